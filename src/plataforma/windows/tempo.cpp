/*
 * Gives local calendar time through localtime_s, filling a zeroed struct.
 */
#include "base/tempo.h"

#include <time.h>

namespace varsolin {
std::tm horaLocal(std::time_t t) {
  std::tm r{};
  localtime_s(&r, &t);
  return r;
}
}  // namespace varsolin
