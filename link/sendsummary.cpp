#include "link/sendsummary.h"

#include <array>

namespace ktb {
namespace {

QString preemphasisText(int index)
{
    static const std::array<QString, 3> listed = {QStringLiteral("75 us (US)"),
                                                  QStringLiteral("50 us (EU, JP)"),
                                                  QStringLiteral("no pre-emphasis")};
    if (index >= 0 && index < int(listed.size()))
        return listed[std::size_t(index)];
    // The byte on the wire is all the module gets.
    return QStringLiteral("pre-emphasis not selected (%1)")
        .arg(QString::number(index & 0xFF, 16).toUpper().rightJustified(2, u'0'));
}

} // namespace

QString sendSummary(const SendValues &values, const SendOutcome &outcome, qsizetype bytesReceived,
                    const QTime &at)
{
    // The frame carries 10 kHz units, so that is what the module was given: a
    // frequency between two steps went out as the step below.
    const QString what = QStringLiteral("%1 kHz, %2 dBuV, %3")
                             .arg(values.frequencyKHz / 10 * 10)
                             .arg(values.levelDBuV)
                             .arg(preemphasisText(values.preemphasisIndex));
    // A port given by its device path names itself; saying it twice adds nothing.
    const QString where = outcome.devicePath.isEmpty() || outcome.devicePath == outcome.portName
                              ? outcome.portName
                              : QStringLiteral("%1 (%2)").arg(outcome.portName, outcome.devicePath);
    // A silent module is worth saying outright: "0 received" reads like a count
    // that was not taken.
    const QString reply = bytesReceived == 0 ? QStringLiteral("no reply")
                                             : QStringLiteral("%1 received").arg(bytesReceived);
    // "Sent" only when every byte went out: a send the line took part of says so
    // before anything else.
    const QString verb =
        outcome.complete() ? QStringLiteral("Sent ") : QStringLiteral("Incomplete send of ");
    // One pass of arg(), so that nothing a device path holds is taken for a marker.
    return QStringLiteral("%1%2 to %3 at %4: %5 of %6 bytes, %7")
        .arg(verb, what, where, at.toString(QStringLiteral("HH:mm:ss")),
             QString::number(outcome.bytesWritten), QString::number(sendBytes), reply);
}

} // namespace ktb
