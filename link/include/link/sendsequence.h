#pragma once

#include "core/frames.h"
#include "link/pause.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <tuple>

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
// passes recorders and runs it without a window. stopRequested, looked at after
// each pause, ends the send there: nothing more is written and the link is closed.
struct SendServices
{
    std::function<SteadyTime()> clock;
    std::function<void(SteadyTime deadline)> pauseUntil;
    std::function<void()> drain;
    std::function<bool()> stopRequested;
};

// Each frame is followed by this pause, counted from the moment its write returned,
// so a write that had to wait for the line never eats into the pause.
inline constexpr std::chrono::milliseconds framePause{100};
inline constexpr int sendPasses = 2;
inline constexpr int sendFrames =
    sendPasses * int(std::tuple_size_v<decltype(passFrames(0, 0, 0))>);
// What a send puts on the line when the line takes every frame.
inline constexpr qsizetype sendBytes = sendFrames * qsizetype(std::tuple_size_v<Frame>);

// What became of one send: it ran to its end (every write made, the port closed
// again), or the failure that stopped it, with its system error number (0 when
// there is none); how many bytes the line took; and where it went: the port's name
// and the device path that name mapped to (empty for none).
struct SendOutcome
{
    bool sent = false;
    QString failure;
    int errorCode = 0;
    QString portName;
    QString devicePath;
    bool portOpened = false; // the failure came after the open succeeded
    qsizetype bytesWritten = 0;
    // Who holds a busy port, where the link knows.
    QString holder;
    // The port is the system console, which is never opened.
    bool systemConsole = false;
    // Asked to stop (a termination signal): ended after a pause, the link closed.
    bool stopped = false;

    // A write that gave up with nothing out lets the sequence go on, so a send can
    // end without every byte having gone out.
    bool complete() const { return sent && bytesWritten == sendBytes; }
};

// Opens the link (its port number already set), writes the two passes of the four
// command frames with a pause after each, lets pending events through once, shows
// whatever was received and not yet shown, and closes the link. A failure to open,
// write or close ends the sequence with the link closed, so the next send starts
// afresh; so does a frame that went out only in part, since the module would read
// the bytes after it as the rest of that frame.
SendOutcome runSendSequence(TVaComm &link, const SendValues &values, const SendServices &services);

// The services of the real program: steady clock, sleep, and a stop when a
// termination signal came (see StopSignalsDuringSend); the drain is the caller's.
SendServices realTimeServices(std::function<void()> drain);

} // namespace ktb
