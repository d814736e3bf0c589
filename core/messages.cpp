#include "core/messages.h"

#include "core/hextext.h"
#include "core/ranges.h"

namespace ktb {
namespace {

// A port given by its device path names itself; saying it twice adds nothing.
bool namedByItsPath(const SendOutcome &outcome)
{
    return !outcome.portName.empty() && outcome.portName == outcome.devicePath;
}

std::string permissionHint(const CauseFacts &facts)
{
    if (!facts.deviceFound)
        return " - your user must be in the group that owns the device; log in again after "
               "adding it";
    // Membership helps only where the group may read and write.
    if (!facts.groupMayReadWrite)
        return " - only the device's owner (" + facts.owner + ") may open it";
    return " - your user must be in the group that owns the device (" + facts.group +
           "); log in again after adding it";
}

// An on-board port whose number the system keeps with no chip behind it refuses the
// open: the transmitter is most likely on an adapter.
std::string noHardwareHint(const SendOutcome &outcome)
{
    return " - no serial hardware answers at " + outcome.devicePath +
           "; if the transmitter is on a USB adapter, map " + outcome.portName +
           " to it in the [Ports] section of the settings file, for example " + outcome.portName +
           "=/dev/ttyUSB0";
}

// The console is refused before the open; the port most likely meant is an adapter.
// A port given by its device path has no number to map.
std::string consoleHint(const SendOutcome &outcome)
{
    if (outcome.portName.empty() || namedByItsPath(outcome))
        return {};
    return " - if the transmitter is on a USB adapter, map " + outcome.portName +
           " to it in the [Ports] section of the settings file, for example " + outcome.portName +
           "=/dev/ttyUSB0";
}

std::string preemphasisText(int index)
{
    if (index >= 0 && std::size_t(index) < preemphasisNames.size()) {
        const std::string_view name = preemphasisNames[std::size_t(index)];
        // The list's "none" reads as a missing value in the middle of a sentence.
        return name == "none" ? "no pre-emphasis" : std::string(name);
    }
    // The byte on the wire is all the module gets.
    const char byte = char(index & 0xFF);
    std::string hex = hexText(std::string_view(&byte, 1));
    hex.pop_back();
    return "pre-emphasis not selected (" + hex + ")";
}

// Of a clock time's hours, minutes or seconds.
std::string twoDigits(int value)
{
    const char digits[] = {char('0' + value / 10 % 10), char('0' + value % 10)};
    return std::string(digits, sizeof digits);
}

} // namespace

std::string portName(std::string_view pattern, int number)
{
    static constexpr std::string_view marker = "%d";
    const std::string digits = std::to_string(number);
    std::string name;
    std::size_t from = 0;
    for (std::size_t at; (at = pattern.find(marker, from)) != std::string_view::npos;
         from = at + marker.size())
        name.append(pattern.substr(from, at - from)).append(digits);
    return name.append(pattern.substr(from));
}

std::string failureCause(const SendOutcome &outcome, const CauseFacts &facts)
{
    std::string line;
    if (namedByItsPath(outcome))
        line = outcome.portName + ": ";
    else if (!outcome.portName.empty())
        line = outcome.portName + " (" +
               (outcome.devicePath.empty() ? std::string("no device") : outcome.devicePath) + "): ";
    line += outcome.failure;
    if (outcome.systemConsole)
        line += consoleHint(outcome);
    else if (!outcome.holder.empty()) // the link names a holder only for a busy port
        line += " - " + outcome.holder;
    else if (facts.error == CauseFacts::Error::permissionRefused)
        line += permissionHint(facts);
    else if (facts.error == CauseFacts::Error::heldByAnotherProgram && !outcome.portOpened)
        line += " - another program most likely has the port open, and only one at a time may: "
                "close it there and send again";
    else if (facts.error == CauseFacts::Error::noHardware && !outcome.portOpened &&
             !outcome.devicePath.empty())
        line += noHardwareHint(outcome);
    return line;
}

std::string sendSummary(const SendValues &values, const SendOutcome &outcome,
                        std::size_t bytesReceived, TimeOfDay at)
{
    // The frame carries 10 kHz units, so that is what the module was given: a
    // frequency between two steps went out as the step below.
    const std::string what = std::to_string(values.frequencyKHz / 10 * 10) + " kHz, " +
                             std::to_string(values.levelDBuV) + " dBuV, " +
                             preemphasisText(values.preemphasisIndex);
    const std::string where = outcome.devicePath.empty() || namedByItsPath(outcome)
                                  ? outcome.portName
                                  : outcome.portName + " (" + outcome.devicePath + ")";
    // A silent module is worth saying outright: "0 received" reads like a count
    // that was not taken.
    const std::string reply =
        bytesReceived == 0 ? "no reply" : std::to_string(bytesReceived) + " received";
    // "Sent" only when every byte went out: a send the line took part of says so
    // before anything else.
    const std::string verb = outcome.complete() ? "Sent " : "Incomplete send of ";
    return verb + what + " to " + where + " at " + twoDigits(at.hours) + ':' +
           twoDigits(at.minutes) + ':' + twoDigits(at.seconds) + ": " +
           std::to_string(outcome.bytesWritten) + " of " + std::to_string(sendBytes) + " bytes, " +
           reply;
}

} // namespace ktb
