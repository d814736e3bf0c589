/*
 * Sleeps on the monotonic clock to an absolute deadline, and bundles that sleep with the real
 * clock, the caller's drain and the stop-signal check as a send's services.
 */
#include "link/pause.h"

#include "link/stopsignals.h"

#include <cerrno>
#include <ctime>

namespace ktb {

void sleepUntil(SteadyTime deadline)
{
    // steady_clock is CLOCK_MONOTONIC with libstdc++ on Linux.
    const auto sinceEpoch = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds);
    const timespec until{static_cast<time_t>(seconds.count()),
                         static_cast<long>(nanoseconds.count())};
    // With an absolute deadline, a sleep that a signal cut short just starts again to the same
    // instant.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

SendServices realTimeServices(std::function<void()> drain)
{
    return {[] { return std::chrono::steady_clock::now(); }, sleepUntil, std::move(drain),
            StopSignalsDuringSend::requested};
}

} // namespace ktb
