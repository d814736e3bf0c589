#include "app/portmap.h"

#include "link/comports.h"
#include "settings/location.h"
#include "settings/portsection.h"

namespace ktb {

QString portDevicePath(const QString &deviceName, const QString &programDir)
{
    const ComNumbering numbering =
        numberComPorts(readPortMappings(settingsLocation(programDir)), QStringLiteral("/"));
    return comDevicePath(numbering, deviceName);
}

} // namespace ktb
