#pragma once

#include <map>
#include <string>

namespace ktb::windows {

// What Windows calls each serial port it has a record of (SetupAPI's ports class),
// by COM number: the friendly name ("USB Serial Port (COM5)"), else the device's
// description. Ports without a record are not in it.
std::map<int, std::string> portDescriptions();

} // namespace ktb::windows
