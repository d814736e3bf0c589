#pragma once

#include "link/comports.h"

#include <QString>
#include <map>
#include <string>

namespace ktb {

// COM1 to COM9 for the settings file of `programDir` and the devices under
// `systemRoot`: the [Ports] section as it stands, with `pending` (numbers given
// earlier in this run and not saved yet) where the file has no key of that number.
ComNumbering numberPorts(const std::string &programDir, const PortMappings &pending,
                         const QString &systemRoot);

// The device a port name such as "COM1" opens: the key of that name in [Ports]
// as the file stands now, else what `numbering` gives it. Empty when the name
// stands for no device (COM0).
QString portDevicePath(const QString &deviceName, const std::string &programDir,
                       const ComNumbering &numbering);

// The link's mappings from and for the settings file, whose paths are bytes.
PortMappings portMappings(const std::map<int, std::string> &fromSettings);
std::map<int, std::string> settingsPorts(const PortMappings &mappings);

} // namespace ktb
