// ktbsend's seam on Linux: the settings where the window keeps them, the devices
// under /, and the termios link, whose arrivals are read in the sequence's drain.

#include "link/comports.h"
#include "link/failurecause.h"
#include "link/pause.h"
#include "link/stopsignals.h"
#include "link/vacomm.h"
#include "settings/location.h"
#include "settings/profilefile.h"
#include "system.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>

namespace ktbsend {

namespace {

// The port one send uses, and how its arrivals reach the tool: read in the
// sequence's drain, and for --wait until the wait has run out.
class LinuxSendPort
{
public:
    LinuxSendPort(const ktb::PortChoice &choice, std::function<ktb::PortPaths()> mapped,
                  std::function<void(std::string_view)> received,
                  std::function<void(const std::string &)> failed)
    {
        if (!choice.devicePath.empty()) {
            // The path itself is the port's name, so every message names what was
            // opened.
            link_.setDeviceName(choice.devicePath);
            link_.setDevicePathResolver(
                [path = choice.devicePath](const std::string &) { return path; });
        } else {
            link_.setPortNum(choice.comNumber);
            link_.setDevicePathResolver([mapped = std::move(mapped)](const std::string &name) {
                return ktb::comDevicePath(name, mapped(), "/");
            });
        }
        link_.OnRxChar = [this, received = std::move(received)](int) {
            const std::string bytes = link_.ReadWaiting();
            if (!bytes.empty())
                received(bytes);
        };
        link_.OnError = std::move(failed);
    }

    ktb::SerialLink &link() { return link_; }

    void receive(std::chrono::milliseconds wait)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + wait;
        // What has come so far, once, as one pass of an event loop would hand it over.
        arrivals(std::chrono::milliseconds(0));
        // A service being stopped must not wait out a long --wait: the signal only
        // notes itself, so it is looked for at least once a frame pause.
        while (!ktb::StopSignalsDuringSend::requested()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= std::chrono::milliseconds(0))
                return;
            arrivals(std::min(left, std::chrono::milliseconds(ktb::framePause)));
        }
    }

private:
    // Waits up to `timeout` for the link to announce bytes, and lets it hand them
    // over when it does. A negative descriptor (nothing to watch: a line that hung
    // up) is left out by poll(), which then only waits.
    void arrivals(std::chrono::milliseconds timeout)
    {
        pollfd watched{link_.watchedDescriptor(), POLLIN, 0};
        if (::poll(&watched, 1, int(timeout.count())) > 0 && (watched.revents & POLLIN))
            link_.notify();
    }

    TVaComm link_;
};

// Where a run reads its settings: the five choices from one file, [Ports] key by
// key from the others in order. The window's own files unless one was given.
struct SettingsFiles
{
    std::string choicesFile;
    std::vector<std::string> portFiles;
};

SettingsFiles settingsFiles(const std::string &given)
{
    if (!given.empty())
        return {given, {given}};
    const ktb::SettingsLocation location = ktb::settingsLocation(ktb::programDirectory());
    return {location.readPath, location.portPaths};
}

// [Ports] as it stands now, key by key from the files in order.
ktb::PortPaths portMappings(const SettingsFiles &settings)
{
    std::vector<std::string> texts;
    for (const std::string &file : settings.portFiles)
        texts.push_back(ktb::profile::readFile(file));
    return ktb::portMappings(texts);
}

void writeAll(std::FILE *stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

std::vector<std::string> arguments(int argc, char *argv[])
{
    // The bytes they are: a path is passed on unchanged.
    return {argv + std::min(argc, 1), argv + argc};
}

ktb::DeviceNames deviceNames()
{
    return ktb::DeviceNames::paths;
}

std::string settingsFileProblem(const std::string &path)
{
    const ktb::profile::FileCheck check = ktb::profile::checkFile(path);
    std::string why;
    switch (check.state) {
    case ktb::profile::FileState::SettingsFile:
        return {};
    case ktb::profile::FileState::Missing:
    case ktb::profile::FileState::Unreadable:
        why = std::strerror(check.error);
        break;
    case ktb::profile::FileState::NotRegular:
        why = "not a regular file";
        break;
    case ktb::profile::FileState::TooLarge:
        why = "larger than " + std::to_string(ktb::profile::MaxFileSize >> 20) + " MiB";
        break;
    }
    return "cannot read '" + path + "': " + why;
}

ktb::Choices loadChoices(const std::string &settingsFile)
{
    return ktb::readChoices(ktb::profile::readFile(settingsFiles(settingsFile).choicesFile));
}

std::string portList(const std::string &settingsFile)
{
    std::string text;
    for (const ktb::ComPort &port :
         ktb::numberComPorts(portMappings(settingsFiles(settingsFile)), "/").ports) {
        text += "COM" + std::to_string(port.number) + '\t' + port.devicePath;
        if (!port.description.empty())
            text += '\t' + port.description;
        text += '\n';
    }
    return text;
}

SendResult send(const ktb::SendPlan &plan, const std::string &settingsFile, int waitMs,
                const std::function<void(std::string_view bytes)> &onReplies)
{
    const ktb::SendValues values{plan.frequencyKHz, plan.levelDBuV, plan.preemphasisIndex};
    const SettingsFiles settings = settingsFiles(settingsFile);
    SendResult result;
    // As the window: [Ports] is read when the port is opened.
    LinuxSendPort port(
        plan.port, [&settings] { return portMappings(settings); },
        [&](std::string_view replies) {
            onReplies(replies);
            result.received += replies.size();
        },
        [](const std::string &failure) { writeError("ktbsend: " + failure + '\n'); });

    // The sequence lets arrivals through once, after the last pause and before it
    // reads what is left and closes: the place to keep listening for late replies.
    bool waited = false;
    const auto drain = [&] {
        port.receive(std::chrono::milliseconds(waited ? 0 : waitMs));
        waited = true;
    };
    {
        // A termination signal meanwhile ends the program, once the port is closed.
        const ktb::StopSignalsDuringSend stopSignals;
        result.outcome = ktb::runSendSequence(port.link(), values, ktb::realTimeServices(drain));
    }
    if (!result.outcome.sent)
        result.facts = ktb::causeFacts(result.outcome);
    return result;
}

ktb::TimeOfDay timeOfDay()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return {local.tm_hour, local.tm_min, local.tm_sec};
}

void writeOut(std::string_view text)
{
    writeAll(stdout, text);
}

void writeError(std::string_view text)
{
    writeAll(stderr, text);
}

} // namespace ktbsend
