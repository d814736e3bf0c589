/*
 * Reads each candidate file in portPaths order and passes their contents to portMappings; an
 * unreadable file counts as empty text.
 */
#include "settings/portsection.h"

#include "core/choices.h"
#include "settings/profilefile.h"

#include <vector>

namespace ktb {

std::map<int, std::string> readPortMappings(const SettingsLocation &location)
{
    std::vector<std::string> files;
    for (const std::string &path : location.portPaths)
        files.push_back(profile::readFile(path));
    return portMappings(files);
}

} // namespace ktb
