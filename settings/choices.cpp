#include "settings/choices.h"

#include "settings/inifile.h"

namespace ktb {
namespace {

const QString general = QStringLiteral("General");

} // namespace

Choices loadChoices(const TIniFile &ini)
{
    const Choices defaults;
    Choices choices;
    choices.frequency = ini.ReadInteger(general, QStringLiteral("Frequency"), defaults.frequency);
    choices.level = ini.ReadInteger(general, QStringLiteral("Level"), defaults.level);
    choices.preemphasisIndex =
        ini.ReadInteger(general, QStringLiteral("Preemphasis"), defaults.preemphasisIndex);
    choices.portIndex = ini.ReadInteger(general, QStringLiteral("PortNum"), defaults.portIndex);
    choices.send = ini.ReadBool(general, QStringLiteral("Send"), defaults.send);
    return choices;
}

void saveChoices(TIniFile &ini, const Choices &choices, const QMap<int, QString> &portsToAdd)
{
    ini.WriteInteger(general, QStringLiteral("Frequency"), choices.frequency);
    ini.WriteInteger(general, QStringLiteral("Level"), choices.level);
    ini.WriteInteger(general, QStringLiteral("Preemphasis"), choices.preemphasisIndex);
    ini.WriteInteger(general, QStringLiteral("PortNum"), choices.portIndex);
    ini.WriteBool(general, QStringLiteral("Send"), choices.send);

    // A number already in [Ports] stays as it is: the operator's line wins.
    const QString ports = QStringLiteral("Ports");
    for (auto it = portsToAdd.cbegin(); it != portsToAdd.cend(); ++it) {
        const QString key = QStringLiteral("COM%1").arg(it.key());
        if (ini.ReadString(ports, key, QString()).isEmpty())
            ini.WriteString(ports, key, it.value());
    }
}

} // namespace ktb
