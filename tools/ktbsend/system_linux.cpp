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
#include <cstring>
#include <ctime>
#include <poll.h>

namespace ktbsend {

namespace {

class LinuxSendPort : public SendPort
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

    ktb::SerialLink &link() override { return link_; }

    void receive(std::chrono::milliseconds wait) override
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

} // namespace

SettingsFiles programSettings()
{
    const ktb::SettingsLocation location = ktb::settingsLocation(ktb::programDirectory());
    return {location.readPath, location.portPaths};
}

std::string settingsFileError(const std::string &file)
{
    const ktb::profile::FileCheck check = ktb::profile::checkFile(file);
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
    return "--settings: cannot read '" + file + "': " + why;
}

std::string readSettingsText(const std::string &file)
{
    return ktb::profile::readFile(file);
}

std::string portListText(const ktb::PortPaths &mapped)
{
    std::string text;
    for (const ktb::ComPort &port : ktb::numberComPorts(mapped, "/").ports) {
        text += "COM" + std::to_string(port.number) + '\t' + port.devicePath;
        if (!port.description.empty())
            text += '\t' + port.description;
        text += '\n';
    }
    return text;
}

std::unique_ptr<SendPort> makeSendPort(const ktb::PortChoice &choice,
                                       std::function<ktb::PortPaths()> mapped,
                                       std::function<void(std::string_view bytes)> received,
                                       std::function<void(const std::string &)> failed)
{
    return std::make_unique<LinuxSendPort>(choice, std::move(mapped), std::move(received),
                                           std::move(failed));
}

ktb::SendOutcome runSend(ktb::SerialLink &link, const ktb::SendValues &values,
                         std::function<void()> drain)
{
    // A termination signal meanwhile ends the program, once the port is closed.
    const ktb::StopSignalsDuringSend stopSignals;
    return ktb::runSendSequence(link, values, ktb::realTimeServices(std::move(drain)));
}

ktb::CauseFacts causeFacts(const ktb::SendOutcome &outcome)
{
    return ktb::causeFacts(outcome);
}

ktb::TimeOfDay timeOfDay()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return {local.tm_hour, local.tm_min, local.tm_sec};
}

} // namespace ktbsend
