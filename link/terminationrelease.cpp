#include "link/terminationrelease.h"

#include "heldports.h"

#include <cerrno>
#include <csignal>

namespace ktb {

namespace {

extern "C" void releaseAndEnd(int signal)
{
    const int savedErrno = errno;
    heldports::releaseAll();
    // The default action ends the program with this signal, as a parent expects.
    // The signal is blocked while this handler runs, so it is delivered again as
    // soon as the handler returns.
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, nullptr);
    ::raise(signal);
    errno = savedErrno;
}

} // namespace

void releasePortOnTerminationSignals()
{
    struct sigaction action = {};
    action.sa_handler = releaseAndEnd;
    // One release at a time: a second signal waits until the first has ended us.
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&action.sa_mask, signal);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current = {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace ktb
