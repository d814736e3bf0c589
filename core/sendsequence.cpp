#include "core/sendsequence.h"

#include <array>
#include <span>
#include <stdexcept>

namespace ktb {
namespace {

// In the order passFrames gives them.
constexpr std::array<const char *, 4> frameNames = {"frequency", "level", "fixed", "pre-emphasis"};
static_assert(frameNames.size() == std::tuple_size_v<decltype(passFrames(0, 0, 0))>);

// "5 of 8 (frequency)"
std::string frameText(int frameNumber)
{
    return std::to_string(frameNumber) + " of " + std::to_string(sendFrames) + " (" +
           frameNames[std::size_t(frameNumber - 1) % frameNames.size()] + ")";
}

std::string bytesText(std::size_t bytesWritten)
{
    return std::to_string(bytesWritten) + " of " + std::to_string(sendBytes) + " bytes went out";
}

std::string cutShort(int frameNumber, std::size_t bytesWritten)
{
    return "Frame " + frameText(frameNumber) +
           " cut short when the line stalled: " + bytesText(bytesWritten);
}

std::string stoppedAfter(int frameNumber, std::size_t bytesWritten)
{
    return "Stopped after frame " + frameText(frameNumber) + ": " + bytesText(bytesWritten);
}

} // namespace

SendOutcome runSendSequence(SerialLink &link, const SendValues &values,
                            const SendServices &services)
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
                const std::size_t written = link.WriteCounted(std::span(frame));
                outcome.bytesWritten += written;
                // The module would take the next frame's first bytes as the rest of
                // this one and act on a frame nobody sent (a wrong frequency on air):
                // nothing more goes out. A frame the line took none of does no such
                // harm, and the second pass is there to repeat what the first lost.
                if (written > 0 && written < frame.size())
                    throw std::runtime_error(cutShort(frameNumber, outcome.bytesWritten));
                services.pauseUntil(services.clock() + framePause);
                // Only between frames: a frame is never left half written.
                if (services.stopRequested && services.stopRequested()) {
                    outcome.stopped = true;
                    outcome.failure = stoppedAfter(frameNumber, outcome.bytesWritten);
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
        outcome.failure = failure.what();
        outcome.errorCode = failure.errorCode();
        outcome.holder = failure.holder();
        outcome.systemConsole = failure.isSystemConsole();
    } catch (const std::exception &failure) {
        link.Close();
        outcome.failure = failure.what();
    }
    // The link keeps the path its open resolved, also when the open failed.
    outcome.portName = link.PortName();
    outcome.devicePath = link.DevicePath();
    return outcome;
}

} // namespace ktb
