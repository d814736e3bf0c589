#include "app/portmap.h"

#include "settings/location.h"
#include "settings/portsection.h"

namespace ktb {

ComNumbering numberPorts(const QString &programDir, const PortMappings &pending,
                         const QString &systemRoot)
{
    PortMappings mapped = readPortMappings(settingsLocation(programDir));
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        if (!mapped.contains(it.key()))
            mapped.insert(it.key(), it.value());
    }
    return numberComPorts(mapped, systemRoot);
}

QString portDevicePath(const QString &deviceName, const QString &programDir,
                       const ComNumbering &numbering)
{
    return comDevicePath(numbering, readPortMappings(settingsLocation(programDir)), deviceName);
}

} // namespace ktb
