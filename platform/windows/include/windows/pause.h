#pragma once

#include <chrono>

namespace ktb::windows {

// Blocks the calling thread, handling none of its messages, until the steady clock
// has reached `deadline`: never earlier, whatever the system's timer granularity.
void pauseUntil(std::chrono::steady_clock::time_point deadline);

} // namespace ktb::windows
