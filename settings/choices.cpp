#include "settings/choices.h"

#include "settings/inifile.h"
#include "settings/inttext.h"
#include "settings/nativepath.h"
#include "settings/profile.h"
#include "settings/profilefile.h"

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
    // The same text as TIniFile::WriteInteger and WriteBool would write.
    const std::pair<QByteArrayView, QByteArray> values[] = {
        {"Frequency", integerText(choices.frequency).toUtf8()},
        {"Level", integerText(choices.level).toUtf8()},
        {"Preemphasis", integerText(choices.preemphasisIndex).toUtf8()},
        {"PortNum", integerText(choices.portIndex).toUtf8()},
        {"Send", choices.send ? "1" : "0"},
    };
    const auto edit = [&](const QByteArray &old) {
        QByteArray content = old;
        for (const auto &[key, value] : values)
            content = profile::writeValue(content, "General", key, value);
        for (auto port = portsToAdd.cbegin(); port != portsToAdd.cend(); ++port) {
            const QByteArray key = "COM" + QByteArray::number(port.key());
            if (!profile::hasKey(content, "Ports", key))
                content = profile::writeValue(content, "Ports", key, encodePath(port.value()));
        }
        return content;
    };
    const profile::SaveResult saved = profile::updateFile(ini.FileName(), edit);
    if (!saved)
        throw EIniFileException(ini.FileName(), saved.cause());
}

} // namespace ktb
