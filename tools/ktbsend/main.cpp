// ktbsend: what the window's "Send Now" does, from a script or a service, with no
// display. See ktb::sendUsageText(). The same source on every system; what differs
// is behind system.h.

#include "core/choices.h"
#include "core/hextext.h"
#include "core/messages.h"
#include "core/sendoptions.h"
#include "system.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr int exitSent = 0;
constexpr int exitLinkFailure = 1;
constexpr int exitUsage = 2;

// Flushed at once: a script or the journal reads replies as they come.
void writeOut(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void writeErrorLine(const std::string &text)
{
    const std::string line = "ktbsend: " + text + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

int usageError(const std::string &error)
{
    writeErrorLine(error + " (see ktbsend --help)");
    return exitUsage;
}

// [Ports] as it stands now, key by key from the files in order.
ktb::PortPaths portMappings(const ktbsend::SettingsFiles &settings)
{
    std::vector<std::string> texts;
    for (const std::string &file : settings.portFiles)
        texts.push_back(ktbsend::readSettingsText(file));
    return ktb::portMappings(texts);
}

int send(const ktb::SendPlan &plan, const ktbsend::SettingsFiles &settings, int waitMs)
{
    const ktb::SendValues values{plan.frequencyKHz, plan.levelDBuV, plan.preemphasisIndex};
    std::size_t received = 0;
    // As the window: [Ports] is read when the port is opened.
    const auto port = ktbsend::makeSendPort(
        plan.port, [&settings] { return portMappings(settings); },
        [&received](std::string_view replies) {
            writeOut(ktb::hexText(replies));
            received += replies.size();
        },
        writeErrorLine);

    // The sequence lets arrivals through once, after the last pause and before it
    // reads what is left and closes: the place to keep listening for late replies.
    bool waited = false;
    const ktb::SendOutcome outcome = ktbsend::runSend(port->link(), values, [&] {
        port->receive(std::chrono::milliseconds(waited ? 0 : waitMs));
        waited = true;
    });
    // The replies are one line of text, as in the window's response box.
    if (received > 0)
        writeOut("\n");
    if (!outcome.sent) {
        writeErrorLine(ktb::failureCause(outcome, ktbsend::causeFacts(outcome)));
        return exitLinkFailure;
    }
    writeErrorLine(ktb::sendSummary(values, outcome, received, ktbsend::timeOfDay()));
    // A script must not take a send the line took only part of for done.
    return outcome.complete() ? exitSent : exitLinkFailure;
}

} // namespace

int main(int argc, char *argv[])
{
    // The arguments as the bytes they are: a path is passed on unchanged.
    const ktb::SendOptions options = ktb::parseSendOptions({argv + std::min(argc, 1), argv + argc});

    switch (options.action) {
    case ktb::SendAction::Help:
        writeOut(ktb::sendUsageText());
        return exitSent;
    case ktb::SendAction::Version:
        writeOut(ktb::sendVersionText(KTBCTL_VERSION));
        return exitSent;
    case ktb::SendAction::UsageError:
        return usageError(options.error);
    default:
        break;
    }

    // Only ever read: the window owns the file and is the one that writes it.
    ktbsend::SettingsFiles settings;
    if (options.settingsFile.empty()) {
        settings = ktbsend::programSettings();
    } else {
        // A name mistyped in a service file must not quietly send the defaults, nor
        // a FIFO hold a boot service up for ever.
        const std::string &file = options.settingsFile;
        if (const std::string error = ktbsend::settingsFileError(file); !error.empty())
            return usageError(error);
        settings = {file, {file}};
    }

    if (options.action == ktb::SendAction::List) {
        writeOut(ktbsend::portListText(portMappings(settings)));
        return exitSent;
    }

    const ktb::Choices choices = ktb::readChoices(ktbsend::readSettingsText(settings.choicesFile));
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
    return send(plan, settings, options.waitMs);
}
