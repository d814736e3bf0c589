#include "settings/portsection.h"

#include "settings/profile.h"
#include "settings/profilefile.h"

namespace ktb {

QMap<int, QString> readPortMappings(const SettingsLocation &location)
{
    QList<QByteArray> files;
    for (const QString &path : location.portPaths)
        files << profile::readFile(path);
    QMap<int, QString> mappings;
    for (int number = 1; number <= 9; ++number) {
        const QByteArray key = "COM" + QByteArray::number(number);
        // Key by key: the first file that maps this number wins, so a user's own
        // mapping stands and one an administrator added later still reaches them.
        for (const QByteArray &content : files) {
            const QByteArray path = profile::readValue(content, "Ports", key);
            if (!path.isEmpty()) {
                mappings.insert(number, QString::fromUtf8(path));
                break;
            }
        }
    }
    return mappings;
}

} // namespace ktb
