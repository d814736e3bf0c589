#include "settings/portsection.h"

#include "settings/inifile.h"

namespace ktb {

QMap<int, QString> readPortMappings(const SettingsLocation &location)
{
    const TIniFile ini(location.readPath);
    QMap<int, QString> mappings;
    for (int number = 1; number <= 9; ++number) {
        const QString path =
            ini.ReadString(QStringLiteral("Ports"), QStringLiteral("COM%1").arg(number), QString());
        if (!path.isEmpty())
            mappings.insert(number, path);
    }
    return mappings;
}

} // namespace ktb
