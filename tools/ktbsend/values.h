#pragma once

#include "core/sendsequence.h"
#include "options.h"

#include <QString>
#include <QStringList>

namespace ktb {
struct Choices;
}

namespace ktbsend {

// What one run sends and where.
struct Plan
{
    ktb::SendValues values;
    PortChoice port;
};

// What the window would send after loading these choices: each spin edit clamps a
// loaded number into its range (a frequency between two 10 kHz steps stays as it
// is, and the frame cuts it), and a list index outside its list selects nothing,
// which sends pre-emphasis 0xFF or opens COM0 (no device).
Plan windowPlan(const ktb::Choices &choices);

// The plan with the values given on the command line in place of the file's.
Plan withOptions(Plan plan, const Options &options);

// The eight frames of one send, "01 27 10" each, in the order they go out.
QStringList frameLines(const ktb::SendValues &values);

} // namespace ktbsend
