#pragma once

// The system console: where the kernel writes its messages, and often a login
// prompt. It is no transmitter port, and a send must never reach it.

#include <string>
#include <string_view>
#include <vector>

namespace ktb {

// Where the kernel lists its consoles.
inline constexpr char systemConsolesFile[] = "/proc/consoles";

// One console: its name ("ttyS0") and the device numbers of its tty.
struct ConsoleDevice
{
    std::string name;
    unsigned major = 0;
    unsigned minor = 0;

    friend bool operator==(const ConsoleDevice &, const ConsoleDevice &) = default;
};

// The consoles in the text of /proc/consoles, one a line:
// "ttyS0                -W- (EC  p a)    4:64". A console without a tty (a network
// console) has no device numbers and is left out, as are lines that do not read.
std::vector<ConsoleDevice> parseConsoles(std::string_view text);

// The consoles listed in the file; none when it cannot be read.
std::vector<ConsoleDevice> readConsoles(const std::string &path);

// The name of the console whose tty has these device numbers, empty for none.
// /dev/console (5:1) is always one, whatever the list says.
std::string consoleOfDevice(unsigned major, unsigned minor,
                            const std::vector<ConsoleDevice> &consoles);

// The same for what `path` reaches, links followed, so that a link to the console
// (a by-id name, a hand-made one) is known too; empty when the path names no
// character device. Only looks at the path: nothing is opened.
std::string consoleAt(const std::string &path, const std::vector<ConsoleDevice> &consoles);

} // namespace ktb
