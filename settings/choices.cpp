#include "settings/choices.h"

#include "core/inttext.h"
#include "core/profile.h"
#include "settings/inifile.h"
#include "settings/nativepath.h"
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
    const std::pair<std::string_view, std::string> values[] = {
        {"Frequency", integerText(choices.frequency)},
        {"Level", integerText(choices.level)},
        {"Preemphasis", integerText(choices.preemphasisIndex)},
        {"PortNum", integerText(choices.portIndex)},
        {"Send", choices.send ? "1" : "0"},
    };
    const auto edit = [&](const QByteArray &old) {
        std::string content = old.toStdString();
        for (const auto &[key, value] : values)
            content = profile::writeValue(content, "General", key, value);
        for (auto port = portsToAdd.cbegin(); port != portsToAdd.cend(); ++port) {
            const std::string key = "COM" + std::to_string(port.key());
            if (!profile::hasKey(content, "Ports", key))
                content = profile::writeValue(content, "Ports", key,
                                              encodePath(port.value()).toStdString());
        }
        return QByteArray::fromStdString(content);
    };
    const profile::SaveResult saved = profile::updateFile(ini.FileName(), edit);
    if (!saved)
        throw EIniFileException(ini.FileName(), saved.cause());
}

} // namespace ktb
