#include "link/stopsignals.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>

namespace ktb {

namespace {

constexpr std::array<int, 3> stopSignals = {SIGTERM, SIGINT, SIGHUP};

// The signal that came, 0 for none. Any thread may take it, not only the one that
// sends, so a lock-free atomic rather than a volatile.
std::atomic<int> caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");

std::array<struct sigaction, stopSignals.size()> previousActions;
std::array<bool, stopSignals.size()> installed{};

extern "C" void noteStop(int signal)
{
    caughtSignal.store(signal);
}

} // namespace

StopSignalsDuringSend::StopSignalsDuringSend()
{
    caughtSignal.store(0);
    struct sigaction action = {};
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    // Reads and writes of other threads go on as if nothing came. The send's pause
    // is not restarted by the system: it sleeps again to its deadline, at most 100 ms.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < stopSignals.size(); ++i) {
        installed[i] = ::sigaction(stopSignals[i], nullptr, &previousActions[i]) == 0 &&
                       previousActions[i].sa_handler != SIG_IGN &&
                       ::sigaction(stopSignals[i], &action, nullptr) == 0;
    }
}

StopSignalsDuringSend::~StopSignalsDuringSend()
{
    // The actions go back before the flag is read: a signal that comes after the
    // read then takes its own action instead of being noted and forgotten.
    for (std::size_t i = 0; i < stopSignals.size(); ++i) {
        if (installed[i])
            ::sigaction(stopSignals[i], &previousActions[i], nullptr);
        installed[i] = false;
    }
    const int signal = caughtSignal.load();
    if (signal == 0)
        return;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    // raise() comes back only where this thread blocks the signal; the program still
    // ends without saving, with the status a shell gives a death by that signal.
    std::_Exit(128 + signal);
}

bool StopSignalsDuringSend::requested()
{
    return caughtSignal.load() != 0;
}

} // namespace ktb
