#pragma once

#include <QMap>
#include <QString>
#include <cstdint>

class TIniFile;

namespace ktb {

// The operator's five choices as the settings file keeps them in [General]. The
// values are stored as given: correcting them is the business of whoever shows them.
struct Choices
{
    std::int32_t frequency = 100000;
    std::int32_t level = 115;
    std::int32_t preemphasisIndex = 0;
    std::int32_t portIndex = 0;
    bool send = false;
};

// Reads the five keys in order; a missing or unreadable value takes its default.
Choices loadChoices(const TIniFile &ini);

// One save: the five keys of [General] in their order and, for each entry of
// `portsToAdd` (COM number, device path), a line COMn=<path> added to [Ports] only
// where [Ports] has no COMn key yet, so no line already in the file is changed or
// removed. All of it is one read-modify-replace of the file, one unit against every
// other save (another copy of the program closing at the same moment included).
// A refused save throws EIniFileException("Unable to write to <path>", with its
// cause) and leaves the file whole and as it was.
void saveChoices(TIniFile &ini, const Choices &choices, const QMap<int, QString> &portsToAdd = {});

} // namespace ktb
