#pragma once
// Keeps the tests' protected data away from the real user's: on Linux a per-user key
// in a temporary folder (XDG_CONFIG_HOME) for the object's life; on Windows nothing
// (DPAPI under the account that runs the tests).
#include <memory>

namespace teste {

class ProtecaoIsolada {
 public:
  ProtecaoIsolada();
  ~ProtecaoIsolada();
  ProtecaoIsolada(const ProtecaoIsolada&) = delete;
  ProtecaoIsolada& operator=(const ProtecaoIsolada&) = delete;

 private:
  struct Estado;
  std::unique_ptr<Estado> estado_;
};

}  // namespace teste
