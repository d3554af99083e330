#include "apoio/espera.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace teste {

std::uint64_t minhaThread() { return std::uint64_t(::gettid()); }

std::optional<bool> threadEsperando(std::uint64_t id) {
  // While a thread sleeps in a system call, this file starts with the call's number.
  std::ifstream f("/proc/self/task/" + std::to_string(id) + "/syscall");
  long chamada = -1;
  if (!(f >> chamada)) return false;  // "running", or the thread is gone
  for (long c : {long(SYS_recvfrom), long(SYS_recvmsg), long(SYS_recvmmsg), long(SYS_poll), long(SYS_ppoll)})
    if (chamada == c) return true;
  return false;
}

}  // namespace teste
