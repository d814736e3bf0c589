#pragma once

#include "core/choices.h"

#include <map>
#include <string>

class TIniFile;

namespace ktb {

// The five keys as they stand in the file (core/choices.h: readChoices); a
// missing or unreadable file gives the defaults.
Choices loadChoices(const TIniFile &ini);

// One save (core/choices.h: writeChoices): the five keys of [General] in their
// order and the [Ports] lines of `portsToAdd` (COM number, device path) where
// [Ports] has no such key yet. All of it is one read-modify-replace of the file,
// one unit against every other save (another copy of the program closing at the
// same moment included). A refused save throws EIniFileException("Unable to write
// to <path>", with its cause) and leaves the file whole and as it was.
void saveChoices(const TIniFile &ini, const Choices &choices,
                 const std::map<int, std::string> &portsToAdd = {});

} // namespace ktb
