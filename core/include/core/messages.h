#pragma once

#include "core/sendsequence.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace ktb {

// The response box's one line for a send that did not run to its end, whatever
// the cause.
inline constexpr std::string_view sendFailedLine = "Unable to open the COM port!";

// The port's name: the pattern with every "%d" replaced by the number in decimal
// ("COM%d", 3 -> "COM3"; 0 -> "COM0").
std::string portName(std::string_view pattern, int number);

// What the system tells of a failed send beyond the link's message. The platform
// the link runs on looks it up when the failure happens; the words are the core's.
struct CauseFacts
{
    // What the link's system error number means to the operator.
    enum class Error {
        other,
        permissionRefused,
        noHardware, // the open found no serial hardware behind the device
        // The system refused the open because another program has the port: how
        // Windows answers a second opener (its access denied).
        heldByAnotherProgram,
    };
    Error error = Error::other;

    // For a refused permission, the device as the system has it now: its owner and
    // group by name, and whether that group may read and write it. deviceFound is
    // false when the device could not be looked at.
    bool deviceFound = false;
    bool groupMayReadWrite = false;
    std::string owner;
    std::string group;
};

// One line that says why a send failed, for the response box's tooltip and the
// terminal: the port and the device it maps to, then the link's own message as it
// came, then what to do where the facts tell: for a busy port who holds it, for a
// refused permission the group that owns the device, for a port another program
// holds what to do about it, for an open that finds no hardware behind the port or
// a port that is the system console how to map the port to an adapter.
std::string failureCause(const SendOutcome &outcome, const CauseFacts &facts = {});

// A clock time, as the system's local time gives it.
struct TimeOfDay
{
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
};

// One line that says what a send that ran to its end did, for the response box's
// tooltip and the terminal: the values as the module got them, to which port and
// device, when, how many of the bytes the line took, and how many came back.
// "Sent 100000 kHz, 115 dBuV, 75 us (US) to COM3 (/dev/ttyUSB0) at 14:02:13: 24 of 24
// bytes, 24 received"
std::string sendSummary(const SendValues &values, const SendOutcome &outcome,
                        std::size_t bytesReceived, TimeOfDay at);

} // namespace ktb
