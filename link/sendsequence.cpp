#include "link/sendsequence.h"

#include "link/frames.h"
#include "link/vacomm.h"

namespace ktb {

SendOutcome runSendSequence(TVaComm &link, const SendValues &values, const SendServices &services)
{
    const auto frames = passFrames(values.frequencyKHz, values.levelDBuV, values.preemphasisIndex);
    try {
        link.Open();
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
    } catch (const EVaCommError &failure) {
        link.Close();
        return {false, QString::fromUtf8(failure.what()), failure.errorCode()};
    } catch (const std::exception &failure) {
        link.Close();
        return {false, QString::fromUtf8(failure.what()), 0};
    }
    return {true, QString(), 0};
}

SendServices realTimeServices(std::function<void()> drain)
{
    return {[] { return std::chrono::steady_clock::now(); }, sleepUntil, std::move(drain)};
}

} // namespace ktb
