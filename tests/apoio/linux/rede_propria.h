#pragma once
// Moves the calling thread into a fresh network namespace until destruction. Threads
// and processes started meanwhile from this thread stay in it; it disappears with them.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <vector>

#include "apoio/processo.h"
#include "base/endereco.h"

namespace teste {

class RedePropria {
 public:
  // With addresses: loopback comes up holding them (/32 each).
  explicit RedePropria(const std::vector<varsolin::Ipv4>& noLoopback = {}) {
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ok_ = original_ >= 0 && ::unshare(CLONE_NEWNET) == 0;
    if (!ok_ || noLoopback.empty()) return;
    ok_ = rodar({"ip", "link", "set", "lo", "up"}).status == 0;
    for (auto ip : noLoopback)
      ok_ = ok_ && rodar({"ip", "addr", "add", varsolin::textoIp(ip) + "/32", "dev", "lo"}).status == 0;
  }
  ~RedePropria() {
    if (original_ >= 0) {
      ::setns(original_, CLONE_NEWNET);
      ::close(original_);
    }
  }
  RedePropria(const RedePropria&) = delete;
  RedePropria& operator=(const RedePropria&) = delete;
  bool ok() const { return ok_; }

 private:
  int original_ = -1;
  bool ok_ = false;
};

}  // namespace teste
