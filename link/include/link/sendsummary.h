#pragma once

#include "link/sendsequence.h"

#include <QString>
#include <QTime>

namespace ktb {

// One line that says what a send that ran to its end did, for the response box's
// tooltip and the terminal: the values as the module got them, to which port and
// device, when, how many of the bytes the line took, and how many came back.
// "Sent 100000 kHz, 115 dBuV, 75 us (US) to COM3 (/dev/ttyUSB0) at 14:02:13: 24 of 24
// bytes, 24 received"
QString sendSummary(const SendValues &values, const SendOutcome &outcome, qsizetype bytesReceived,
                    const QTime &at);

} // namespace ktb
