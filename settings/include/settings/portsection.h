#pragma once

#include "settings/location.h"

#include <map>
#include <string>

namespace ktb {

// The [Ports] section: the device that the operator (or an earlier run) gave each of
// COM1 to COM9, by number, looked up key by key in the location's portPaths in
// order (core/choices.h: portMappings).
std::map<int, std::string> readPortMappings(const SettingsLocation &location);

} // namespace ktb
