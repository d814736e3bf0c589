#pragma once

// What ktbsend needs from the system it runs on, behind one seam so that main.cpp
// is the same on every system: system_linux.cpp is Linux's. Paths and names are the
// system's bytes.

#include "core/comnumbers.h"
#include "core/messages.h"
#include "core/sendoptions.h"
#include "core/sendsequence.h"
#include "core/seriallink.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ktbsend {

// Where a run reads its settings: the five choices from one file, [Ports] key by
// key from the others in order.
struct SettingsFiles
{
    std::string choicesFile;
    std::vector<std::string> portFiles;
};

// The window's own settings files, found as the window finds them.
SettingsFiles programSettings();

// Why FILE, given with --settings, cannot be read as a settings file: the usage
// error's text without the program name; empty when it can be read. Opens nothing
// that could block, so a FIFO or a device never holds the tool up.
std::string settingsFileError(const std::string &file);

// The whole text of a settings file; empty when it cannot be read.
std::string readSettingsText(const std::string &file);

// COM1 to COM9 and what each reaches now, one line each:
// "COMn<TAB>device[<TAB>what it is]".
std::string portListText(const ktb::PortPaths &mapped);

// The port one send uses, and how its arrivals reach the tool on this system.
class SendPort
{
public:
    virtual ~SendPort() = default;
    virtual ktb::SerialLink &link() = 0;
    // Hands whatever has arrived to the receiver; with a wait above zero it keeps
    // doing so until the wait has run out or a termination signal asked to stop.
    virtual void receive(std::chrono::milliseconds wait) = 0;
};

// The port of `choice`: the device it names (which the messages then name by its
// path), or its COM number, whose device the window's rule finds at the open with
// [Ports] as `mapped()` gives it then. `received` gets the bytes as they come;
// `failed` a failure while they are handed over.
std::unique_ptr<SendPort> makeSendPort(const ktb::PortChoice &choice,
                                       std::function<ktb::PortPaths()> mapped,
                                       std::function<void(std::string_view bytes)> received,
                                       std::function<void(const std::string &)> failed);

// Runs one send sequence on this system's clock and pauses, with `drain` where the
// sequence lets arrivals through. A termination signal meanwhile only stops the
// send after its pause; once the port is closed again, it ends the program.
ktb::SendOutcome runSend(ktb::SerialLink &link, const ktb::SendValues &values,
                         std::function<void()> drain);

// What the system tells of a failed send, for the failure line.
ktb::CauseFacts causeFacts(const ktb::SendOutcome &outcome);

// The local time now.
ktb::TimeOfDay timeOfDay();

} // namespace ktbsend
