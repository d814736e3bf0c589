#pragma once

#include "core/frames.h"
#include "link/sendsequence.h"

#include <QString>
#include <QTime>
#include <tuple>

namespace ktb {

// What a send that succeeded puts on the line: every frame of every pass.
inline constexpr qsizetype sendBytes = sendPasses *
                                       qsizetype(std::tuple_size_v<decltype(passFrames(0, 0, 0))>) *
                                       qsizetype(std::tuple_size_v<Frame>);

// One line that says what a send that succeeded did, for the response box's
// tooltip and the terminal: how many bytes went to which port and device, how
// many came back, and when.
// "Sent 24 bytes to COM3 (/dev/ttyUSB0) at 14:02:13, received 24 bytes"
QString sendSummary(const QString &portName, const QString &devicePath, qsizetype bytesSent,
                    qsizetype bytesReceived, const QTime &at);

} // namespace ktb
