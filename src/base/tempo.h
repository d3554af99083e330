#pragma once
#include <ctime>

namespace varsolin {
// Local broken-down time (platform code: localtime_r / localtime_s).
std::tm horaLocal(std::time_t t);
}  // namespace varsolin
