/*
 * Converts a time_t to local calendar time through the thread-safe localtime_r.
 */
#include "base/tempo.h"

namespace varsolin {
std::tm horaLocal(std::time_t t) {
  std::tm r{};
  localtime_r(&t, &r);
  return r;
}
}  // namespace varsolin
