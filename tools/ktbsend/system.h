#pragma once

// What ktbsend needs of the system it runs on. main.cpp is the same on Linux and
// Windows; system_linux.cpp and system_windows.cpp each give these, over their
// own platform layer. Text is UTF-8 throughout; paths are UTF-8 on Windows and
// the bytes the system gave on Linux.

#include "core/choices.h"
#include "core/messages.h"
#include "core/sendoptions.h"
#include "core/sendsequence.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ktbsend {

// The arguments after the program name, as UTF-8 on Windows (where argv holds them
// in the ANSI code page, which cannot hold every path) and as the bytes they are on
// Linux.
std::vector<std::string> arguments(int argc, char *argv[]);

// How --port names a device on this system.
ktb::DeviceNames deviceNames();

// Why the file named with --settings cannot be read as a settings file, as the
// end of a usage error ("cannot read 'x': not a regular file"); empty when it
// can. Opens nothing that could block: a FIFO or a device never holds the tool up.
std::string settingsFileProblem(const std::string &path);

// The five choices the window would load: from `settingsFile`, or where it is
// empty from the window's own settings (the program's location rules). Never
// written: the window owns the file.
ktb::Choices loadChoices(const std::string &settingsFile);

// COM1 to COM9 and what each reaches, a line each, tab-separated: the number,
// the device, and what the system calls it where known. On Linux [Ports] from
// `settingsFile` or the window's settings has its say; Windows numbers its ports
// itself (COMn is \\.\COMn).
std::string portList(const std::string &settingsFile);

struct SendResult
{
    ktb::SendOutcome outcome;
    ktb::CauseFacts facts; // for ktb::failureCause when the send failed
    std::size_t received = 0;
};

// One send of the plan's values to its port (a COM number reaches what portList
// says), with the termination signals (Ctrl+C, Ctrl+Break, console close on
// Windows) watched: one that comes ends the send after its pause with the port
// closed, and the process then ends as that signal ends it. `onReplies` is handed each batch of
// received bytes when the event drain shows it; `waitMs` keeps listening after
// the last frame.
SendResult send(const ktb::SendPlan &plan, const std::string &settingsFile, int waitMs,
                const std::function<void(std::string_view bytes)> &onReplies);

// The local time of day, for the summary.
ktb::TimeOfDay timeOfDay();

// Text to standard output and standard error, flushed at once (a script or the
// journal reads replies as they come), in the form the system's terminal takes.
void writeOut(std::string_view text);
void writeError(std::string_view text);

} // namespace ktbsend
