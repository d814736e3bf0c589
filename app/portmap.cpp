/*
 * Converts port mappings between the settings file's byte paths and the link's PortMappings. Each
 * call reads the [Ports] section again, so numbering and lookups follow the file as it stands.
 */
#include "app/portmap.h"

#include "settings/location.h"
#include "settings/portsection.h"

namespace ktb {

PortMappings portMappings(const std::map<int, std::string> &fromSettings)
{
    PortMappings mappings;
    for (const auto &[number, path] : fromSettings)
        mappings.insert(number, QString::fromStdString(path));
    return mappings;
}

std::map<int, std::string> settingsPorts(const PortMappings &mappings)
{
    std::map<int, std::string> paths;
    for (auto it = mappings.cbegin(); it != mappings.cend(); ++it)
        paths.emplace(it.key(), it.value().toStdString());
    return paths;
}

ComNumbering numberPorts(const std::string &programDir, const PortMappings &pending,
                         const QString &systemRoot)
{
    PortMappings mapped = portMappings(readPortMappings(settingsLocation(programDir)));
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        // A number the file already has wins: if the file has 1 and pending has 1 and 2, the
        // result keeps the file's 1 and adds the pending 2.
        if (!mapped.contains(it.key()))
            mapped.insert(it.key(), it.value());
    }
    return numberComPorts(mapped, systemRoot);
}

QString portDevicePath(const QString &deviceName, const std::string &programDir,
                       const ComNumbering &numbering)
{
    return comDevicePath(numbering, portMappings(readPortMappings(settingsLocation(programDir))),
                         deviceName);
}

} // namespace ktb
