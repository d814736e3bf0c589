/*
 * Links the file named by a TIniFile to the choices text: loading reads the whole file once, and
 * saving runs writeChoices inside one updateFile call and throws when the save is refused.
 */
#include "settings/choices.h"

#include "settings/inifile.h"
#include "settings/profilefile.h"

namespace ktb {

Choices loadChoices(const TIniFile &ini)
{
    return readChoices(profile::readFile(ini.FileName()));
}

void saveChoices(const TIniFile &ini, const Choices &choices,
                 const std::map<int, std::string> &portsToAdd)
{
    const profile::SaveResult saved =
        profile::updateFile(ini.FileName(), [&](const std::string &old) {
            return writeChoices(old, choices, portsToAdd);
        });
    if (!saved)
        throw EIniFileException(ini.FileName(), saved.cause());
}

} // namespace ktb
