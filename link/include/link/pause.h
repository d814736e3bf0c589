#pragma once

#include "core/sendsequence.h"

#include <functional>

namespace ktb {

// Blocks the calling thread until the deadline, handling no events meanwhile.
// Sleeping to an absolute deadline keeps each pause from drifting the way a
// chain of relative sleeps does under load.
void sleepUntil(SteadyTime deadline);

// The send sequence's services in the real program: the steady clock, the sleep
// above, and a stop when a termination signal came (see StopSignalsDuringSend);
// the drain is the caller's.
SendServices realTimeServices(std::function<void()> drain);

} // namespace ktb
