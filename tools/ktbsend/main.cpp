// ktbsend: what the window's "Send Now" does, from a script or a service, with no
// display. See ktb::sendUsageText(). The same source on Linux and Windows; what
// differs is in system.h.

#include "core/hextext.h"
#include "core/messages.h"
#include "core/sendoptions.h"
#include "system.h"

#include <string>
#include <vector>

namespace {

using namespace ktbsend;

constexpr int exitSent = 0;
constexpr int exitLinkFailure = 1;
constexpr int exitUsage = 2;

void writeErrorLine(const std::string &text)
{
    writeError("ktbsend: " + text + '\n');
}

int usageError(const std::string &error)
{
    writeErrorLine(error + " (see ktbsend --help)");
    return exitUsage;
}

int send(const ktb::SendPlan &plan, const std::string &settingsFile, int waitMs)
{
    const SendResult result = ktbsend::send(
        plan, settingsFile, waitMs, [](std::string_view bytes) { writeOut(ktb::hexText(bytes)); });
    // The replies are one line of text, as in the window's response box.
    if (result.received > 0)
        writeOut("\n");
    if (!result.outcome.sent) {
        writeErrorLine(ktb::failureCause(result.outcome, result.facts));
        return exitLinkFailure;
    }
    const ktb::SendValues values{plan.frequencyKHz, plan.levelDBuV, plan.preemphasisIndex};
    writeErrorLine(ktb::sendSummary(values, result.outcome, result.received, timeOfDay()));
    // A script must not take a send the line took only part of for done.
    return result.outcome.complete() ? exitSent : exitLinkFailure;
}

} // namespace

int main(int argc, char *argv[])
{
    const ktb::SendOptions options = ktb::parseSendOptions(arguments(argc, argv), deviceNames());

    switch (options.action) {
    case ktb::SendAction::Help:
        writeOut(ktb::sendUsageText(deviceNames()));
        return exitSent;
    case ktb::SendAction::Version:
        writeOut(ktb::sendVersionText(KTBCTL_VERSION));
        return exitSent;
    case ktb::SendAction::UsageError:
        return usageError(options.error);
    default:
        break;
    }

    // A name mistyped in a service file must not quietly send the defaults, nor a
    // FIFO hold a boot service up for ever.
    if (!options.settingsFile.empty()) {
        if (const std::string problem = settingsFileProblem(options.settingsFile); !problem.empty())
            return usageError("--settings: " + problem);
    }

    if (options.action == ktb::SendAction::List) {
        writeOut(portList(options.settingsFile));
        return exitSent;
    }

    const ktb::Choices choices = loadChoices(options.settingsFile);
    const ktb::SendPlan plan =
        ktb::withOptions(ktb::windowPlan(choices.frequency, choices.level, choices.preemphasisIndex,
                                         choices.portIndex),
                         options);
    if (options.action == ktb::SendAction::DryRun) {
        std::string lines;
        for (const std::string &line : ktb::frameLines(plan, ktb::sendPasses))
            lines += line + '\n';
        writeOut(lines);
        return exitSent;
    }
    return send(plan, options.settingsFile, options.waitMs);
}
