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

// Writes the five keys in order, then remembers in [Ports] each COM number of
// `portsToAdd` (number -> device path) that has no key there yet. Throws
// EIniFileException at the first refused write; the keys written before it keep
// their new values.
void saveChoices(TIniFile &ini, const Choices &choices, const QMap<int, QString> &portsToAdd = {});

} // namespace ktb
