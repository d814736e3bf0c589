#include "settings/portsection.h"

#include "core/profile.h"
#include "settings/profilefile.h"

#include <string>
#include <vector>

namespace ktb {

QMap<int, QString> readPortMappings(const SettingsLocation &location)
{
    std::vector<std::string> files;
    for (const QString &path : location.portPaths)
        files.push_back(profile::readFile(path).toStdString());
    QMap<int, QString> mappings;
    for (int number = 1; number <= 9; ++number) {
        const std::string key = "COM" + std::to_string(number);
        // Key by key: the first file that maps this number wins, so a user's own
        // mapping stands and one an administrator added later still reaches them.
        for (const std::string &content : files) {
            const std::string path = profile::readValue(content, "Ports", key);
            if (!path.empty()) {
                mappings.insert(number, QString::fromStdString(path));
                break;
            }
        }
    }
    return mappings;
}

} // namespace ktb
