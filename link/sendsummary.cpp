#include "link/sendsummary.h"

namespace ktb {
namespace {

QString byteCount(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(count);
}

} // namespace

QString sendSummary(const QString &portName, const QString &devicePath, qsizetype bytesSent,
                    qsizetype bytesReceived, const QTime &at)
{
    const QString where =
        devicePath.isEmpty() ? portName : QStringLiteral("%1 (%2)").arg(portName, devicePath);
    // A silent module is worth saying outright: "received 0 bytes" reads like a
    // count that was not taken.
    const QString reply = bytesReceived == 0
                              ? QStringLiteral("no reply")
                              : QStringLiteral("received ") + byteCount(bytesReceived);
    return QStringLiteral("Sent %1 to %2 at %3, %4")
        .arg(byteCount(bytesSent), where, at.toString(QStringLiteral("HH:mm:ss")), reply);
}

} // namespace ktb
