#include "link/sendsequence.h"

#include "core/frames.h"
#include "link/devicepath.h"
#include "link/stopsignals.h"
#include "link/vacomm.h"

#include <stdexcept>

namespace ktb {
namespace {

// In the order passFrames gives them.
constexpr std::array<const char *, 4> frameNames = {"frequency", "level", "fixed", "pre-emphasis"};
static_assert(frameNames.size() == std::tuple_size_v<decltype(passFrames(0, 0, 0))>);

QString cutShort(int frameNumber, qsizetype bytesWritten)
{
    return QStringLiteral("Frame %1 of %2 (%3) cut short when the line stalled: %4 of %5 bytes "
                          "went out")
        .arg(frameNumber)
        .arg(sendFrames)
        .arg(QLatin1String(frameNames[std::size_t(frameNumber - 1) % frameNames.size()]))
        .arg(bytesWritten)
        .arg(sendBytes);
}

} // namespace

SendOutcome runSendSequence(TVaComm &link, const SendValues &values, const SendServices &services)
{
    const auto frames = passFrames(values.frequencyKHz, values.levelDBuV, values.preemphasisIndex);
    SendOutcome outcome;
    try {
        link.Open();
        outcome.portOpened = true;
        int frameNumber = 0;
        for (int pass = 0; pass < sendPasses && !outcome.stopped; ++pass) {
            for (const Frame &frame : frames) {
                ++frameNumber;
                const qsizetype written =
                    link.WriteCounted(QByteArrayView(frame.data(), frame.size()));
                outcome.bytesWritten += written;
                // The module would take the next frame's first bytes as the rest of
                // this one and act on a frame nobody sent (a wrong frequency on air):
                // nothing more goes out. A frame the line took none of does no such
                // harm, and the second pass is there to repeat what the first lost.
                if (written > 0 && written < qsizetype(frame.size()))
                    throw std::runtime_error(
                        cutShort(frameNumber, outcome.bytesWritten).toStdString());
                services.pauseUntil(services.clock() + framePause);
                if (services.stopRequested && services.stopRequested()) {
                    outcome.stopped = true;
                    break;
                }
            }
        }
        if (!outcome.stopped) {
            services.drain();
            // A reply that came in during the last pause may not have been announced
            // yet; it was received before the close, so it is shown.
            link.DeliverWaiting();
        }
        link.Close();
        outcome.sent = !outcome.stopped;
    } catch (const EVaCommError &failure) {
        link.Close();
        outcome.failure = QString::fromUtf8(failure.what());
        outcome.errorCode = failure.errorCode();
        outcome.holder = failure.holder();
        outcome.systemConsole = failure.isSystemConsole();
    } catch (const std::exception &failure) {
        link.Close();
        outcome.failure = QString::fromUtf8(failure.what());
    }
    // The link keeps the path its open resolved, also when the open failed.
    outcome.portName = deviceName(link.DeviceName(), link.PortNum());
    outcome.devicePath = link.DevicePath();
    return outcome;
}

SendServices realTimeServices(std::function<void()> drain)
{
    return {[] { return std::chrono::steady_clock::now(); }, sleepUntil, std::move(drain),
            StopSignalsDuringSend::requested};
}

} // namespace ktb
