/*
 * Builds the values and port one send would use. windowPlan turns loaded choices into a plan the
 * way the window's controls would, withOptions lays command-line overrides over it, and frameLines
 * renders the frames for those values as lines of hex text.
 */
#include "values.h"

#include "core/frames.h"
#include "core/hextext.h"
#include "settings/choices.h"

#include <algorithm>

namespace ktbsend {

Plan windowPlan(const ktb::Choices &choices)
{
    Plan plan;
    plan.values.frequencyKHz = std::clamp(choices.frequency, minFrequencyKHz, maxFrequencyKHz);
    plan.values.levelDBuV = std::clamp(choices.level, minLevelDBuV, maxLevelDBuV);
    const bool listedEmphasis = choices.preemphasisIndex >= 0 && choices.preemphasisIndex <= 2;
    plan.values.preemphasisIndex = listedEmphasis ? int(choices.preemphasisIndex) : -1;
    const bool listedPort = choices.portIndex >= 0 && choices.portIndex < comPortCount;
    // List index 0 is COM1, so index 2 gives comNumber 3; an index outside the list gives 0.
    plan.port.comNumber = listedPort ? int(choices.portIndex) + 1 : 0;
    return plan;
}

Plan withOptions(Plan plan, const Options &options)
{
    plan.values.frequencyKHz = options.frequencyKHz.value_or(plan.values.frequencyKHz);
    plan.values.levelDBuV = options.levelDBuV.value_or(plan.values.levelDBuV);
    plan.values.preemphasisIndex = options.preemphasisIndex.value_or(plan.values.preemphasisIndex);
    // The port is replaced as a whole when given, never merged field by field.
    plan.port = options.port.value_or(plan.port);
    return plan;
}

QStringList frameLines(const ktb::SendValues &values)
{
    const auto pass =
        ktb::passFrames(values.frequencyKHz, values.levelDBuV, values.preemphasisIndex);
    QStringList lines;
    // The whole pass is repeated ktb::sendPasses times, so the list holds that many copies of one
    // pass's frames.
    for (int round = 0; round < ktb::sendPasses; ++round) {
        for (const ktb::Frame &frame : pass)
            lines << QString::fromLatin1(
                         ktb::hexText(std::string_view(reinterpret_cast<const char *>(frame.data()),
                                                       frame.size())))
                         .trimmed();
    }
    return lines;
}

} // namespace ktbsend
