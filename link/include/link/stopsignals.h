#pragma once

namespace ktb {

// For the length of one send, SIGTERM, SIGINT and SIGHUP only note that they came:
// the send looks at requested() after each pause, writes nothing more and closes
// the port the normal way (its line settings back, our marks and lock files gone).
// When the guard ends, the signal that came ends the program as it would have, so
// that its parent sees it killed by that signal and nothing is saved on the way.
// Outside a send nothing is open and each signal keeps its own action; one the
// program was started with ignored (nohup) stays ignored during the send too.
class StopSignalsDuringSend
{
public:
    StopSignalsDuringSend();
    // Puts the previous actions back; then, when a signal came, raises it again
    // with its default action and does not return.
    ~StopSignalsDuringSend();
    StopSignalsDuringSend(const StopSignalsDuringSend &) = delete;
    StopSignalsDuringSend &operator=(const StopSignalsDuringSend &) = delete;

    // Whether one of the signals came since a guard was made.
    static bool requested();
};

} // namespace ktb
