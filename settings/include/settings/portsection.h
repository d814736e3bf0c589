#pragma once

#include "settings/location.h"

#include <QMap>
#include <QString>

namespace ktb {

// The [Ports] section: the device that the operator (or an earlier run) gave each of
// COM1 to COM9, by number, looked up key by key in the location's portPaths in
// order. Other keys, COM0 among them, are not ports of the list.
QMap<int, QString> readPortMappings(const SettingsLocation &location);

} // namespace ktb
