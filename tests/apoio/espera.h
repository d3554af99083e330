#pragma once
// Whether another thread of this process is blocked in the system, waiting: tests that
// wake a waiting reader check that it really waits before they wake it.
#include <cstdint>
#include <optional>

namespace teste {

// The calling thread's id as the system knows it.
std::uint64_t minhaThread();

// True when the thread is blocked in a receive or a wait; nullopt where this system
// cannot tell.
std::optional<bool> threadEsperando(std::uint64_t id);

}  // namespace teste
