#pragma once
// A one-shot signal: set once, stays set, any number of threads may wait on it.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace varsolin {

class Sinal {
 public:
  void definir() {
    {
      std::lock_guard l(mu_);
      definido_ = true;
    }
    cv_.notify_all();
  }
  bool definido() const {
    std::lock_guard l(mu_);
    return definido_;
  }
  void esperar() const {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return definido_; });
  }
  // True when set within the time.
  template <class R, class P>
  bool esperarPor(std::chrono::duration<R, P> tempo) const {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, tempo, [&] { return definido_; });
  }

 private:
  mutable std::mutex mu_;  // guards definido_
  mutable std::condition_variable cv_;
  bool definido_ = false;
};

}  // namespace varsolin
