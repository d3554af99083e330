#pragma once
// Writing a whole buffer to a descriptor.
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace varsolin::linux_ {

// False with errno set when a write fails; a signal's interruption is retried.
inline bool escreverTudo(int fd, std::string_view dados) {
  for (size_t feito = 0; feito < dados.size();) {
    ssize_t n = ::write(fd, dados.data() + feito, dados.size() - feito);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    feito += size_t(n);
  }
  return true;
}

}  // namespace varsolin::linux_
