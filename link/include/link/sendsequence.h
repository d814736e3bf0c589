#pragma once

#include "link/pause.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>

class TVaComm;

namespace ktb {

// The operator's values as one send puts them on the line.
struct SendValues
{
    std::int32_t frequencyKHz = 0;
    std::int32_t levelDBuV = 0;
    int preemphasisIndex = 0;
};

// How the sequence tells time, waits and lets events through. The program uses the
// steady clock, a sleep to the deadline and the application's event drain; a test
// passes recorders and runs it without a window.
struct SendServices
{
    std::function<SteadyTime()> clock;
    std::function<void(SteadyTime deadline)> pauseUntil;
    std::function<void()> drain;
};

// What became of one send: every frame went out, or the link's failure that
// stopped it, with its system error number (0 when there is none); and where it
// went: the port's name and the device path that name mapped to (empty for none).
struct SendOutcome
{
    bool sent = false;
    QString failure;
    int errorCode = 0;
    QString portName;
    QString devicePath;
    bool portOpened = false; // the failure came after the open succeeded
    // Who holds a busy port, where the link knows.
    QString holder;
    // The port is the system console, which is never opened.
    bool systemConsole = false;
};

// Each frame is followed by this pause, counted from the moment its write returned,
// so a write that had to wait for the line never eats into the pause.
inline constexpr std::chrono::milliseconds framePause{100};
inline constexpr int sendPasses = 2;

// Opens the link (its port number already set), writes the two passes of the four
// command frames with a pause after each, lets pending events through once, shows
// whatever was received and not yet shown, and closes the link. A failure to open,
// write or close ends the sequence with the link closed, so the next send starts
// afresh.
SendOutcome runSendSequence(TVaComm &link, const SendValues &values, const SendServices &services);

// The services of the real program: steady clock and sleep; the drain is the caller's.
SendServices realTimeServices(std::function<void()> drain);

} // namespace ktb
