#include "link/sendsequence.h"

#include "core/frames.h"
#include "link/devicepath.h"
#include "link/vacomm.h"

namespace ktb {

SendOutcome runSendSequence(TVaComm &link, const SendValues &values, const SendServices &services)
{
    const auto frames = passFrames(values.frequencyKHz, values.levelDBuV, values.preemphasisIndex);
    SendOutcome outcome;
    try {
        link.Open();
        outcome.portOpened = true;
        for (int pass = 0; pass < sendPasses; ++pass) {
            for (const Frame &frame : frames) {
                // The result is not looked at: a write the line could not take in
                // time is paced like any other, and the next frame follows.
                link.WriteBytes(QByteArrayView(frame.data(), frame.size()));
                services.pauseUntil(services.clock() + framePause);
            }
        }
        services.drain();
        // A reply that came in during the last pause may not have been announced
        // yet; it was received before the close, so it is shown.
        link.DeliverWaiting();
        link.Close();
        outcome.sent = true;
    } catch (const EVaCommError &failure) {
        link.Close();
        outcome.failure = QString::fromUtf8(failure.what());
        outcome.errorCode = failure.errorCode();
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
    return {[] { return std::chrono::steady_clock::now(); }, sleepUntil, std::move(drain)};
}

} // namespace ktb
