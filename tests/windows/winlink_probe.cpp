// Drives the Windows serial link through one scenario on the port it is given, for
// winlink_line.py, which is the peer on the other side of that port (a
// pseudo-terminal that Wine maps to the COM name) and checks what reached the line.
// Everything the link reports is printed on standard output, one fact a line:
//   opened | error <code> <message> | wrote <count> | rx <phase> <count> <hex bytes>
//   | read <count or hex bytes> | closed | counted <count> of <size> | ...
#include "windows/pause.h"
#include "windows/vacomm.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The worked example: 100000 kHz, 115 dBuV, 75 us.
const std::array<std::array<std::uint8_t, 3>, 4> pass = {
    {{0x01, 0x27, 0x10}, {0x02, 0x73, 0x00}, {0x03, 0x00, 0x00}, {0x04, 0x00, 0x00}}};

void say(const std::string &line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string hex(const std::vector<std::uint8_t> &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : bytes) {
        if (!text.empty())
            text.push_back(' ');
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

int portNumber(const char *name)
{
    return std::atoi(name + 3); // "COM5"
}

// The receive handler as the response display has it: it reads what is waiting and
// says in which phase of the run it was called.
struct Receiver
{
    const char *phase = "before";
    std::size_t received = 0;

    void attach(TVaComm &link)
    {
        link.OnRxChar = [this](TVaComm &sender, int count) {
            const std::vector<std::uint8_t> bytes = sender.ReadWaiting();
            received += bytes.size();
            say(std::string("rx ") + phase + " " + std::to_string(count) + " " + hex(bytes));
        };
        link.OnError = [](const std::string &message) { say("notification error " + message); };
    }
};

bool open(TVaComm &link, const char *prefix = "")
{
    try {
        link.Open();
        say(std::string(prefix) + "opened");
        return true;
    } catch (const EVaCommError &failure) {
        say(std::string(prefix) + "error " + std::to_string(failure.errorCode()) + " " +
            failure.what());
        return false;
    }
}

void write(TVaComm &link, std::span<const std::uint8_t> frame)
{
    try {
        say("wrote " + std::to_string(link.WriteCounted(frame)));
    } catch (const EVaCommError &failure) {
        say("write error " + std::to_string(failure.errorCode()) + " " + failure.what());
    }
}

// Handles the thread's messages, as a message loop would, until `done` or the bound.
template <typename Done> void handleMessagesUntil(Done done, std::chrono::milliseconds bound)
{
    const Clock::time_point end = Clock::now() + bound;
    while (!done() && Clock::now() < end) {
        ktb::windows::drainMessages();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// The send sequence's shape: eight frames, each followed by its 100 ms pause to an
// absolute deadline; then the event drain, what is still waiting, and the close.
int send(TVaComm &link, Receiver &receiver)
{
    if (!open(link))
        return 1;
    receiver.phase = "passes";
    const Clock::time_point start = Clock::now();
    for (int k = 0; k < 8; ++k) {
        write(link, pass[k % 4]);
        ktb::windows::pauseUntil(start + (k + 1) * 100ms);
    }
    receiver.phase = "drain";
    ktb::windows::drainMessages();
    receiver.phase = "deliver";
    link.DeliverWaiting();
    receiver.phase = "after";
    link.Close();
    say("closed");
    return 0;
}

// Notifications reach a thread that handles its messages; one that is outstanding
// when the port closes runs later without the handler; and destroying the link with
// one outstanding leaves its thread nothing to touch.
int notify(TVaComm &link, Receiver &receiver)
{
    if (!open(link))
        return 1;
    receiver.phase = "loop";
    write(link, pass[0]);
    handleMessagesUntil([&] { return receiver.received >= 3; }, 5000ms);

    receiver.phase = "late";
    write(link, pass[1]);
    std::this_thread::sleep_for(500ms); // the echo arrives, its notification waits
    link.Close();
    say("closed");
    ktb::windows::drainMessages();
    say("drained");

    auto second = std::make_unique<TVaComm>();
    second->setPortNum(link.PortNum());
    receiver.attach(*second);
    receiver.phase = "destroyed";
    if (!open(*second))
        return 1;
    write(*second, pass[2]);
    std::this_thread::sleep_for(500ms);
    second.reset();
    ktb::windows::drainMessages();
    std::this_thread::sleep_for(200ms); // the old thread ends meanwhile
    say("destroyed");
    return 0;
}

// Open on an open port, a port number assigned while open, Close twice, and an open
// afresh after the close.
int reopen(TVaComm &link, Receiver &)
{
    if (!open(link))
        return 1;
    open(link);
    try {
        link.setPortNum(link.PortNum() + 1);
        say("port number changed");
    } catch (const EVaCommError &failure) {
        say("error " + std::to_string(failure.errorCode()) + " " + failure.what());
    }
    // Nothing waiting: no read is started, so none can stay pending.
    say("read " + std::to_string(link.ReadWaiting().size()));
    write(link, pass[0]);
    link.Close();
    link.Close();
    say("closed twice");
    write(link, pass[1]); // closed: nothing goes out
    if (!open(link))
        return 1;
    write(link, pass[2]);
    link.Close();
    say("closed");
    return 0;
}

// A second opener of the same port while the first holds it.
int twice(TVaComm &link, Receiver &)
{
    if (!open(link))
        return 1;
    TVaComm second;
    second.setPortNum(link.PortNum());
    open(second, "second ");
    second.Close();
    write(link, pass[3]);
    link.Close();
    say("closed");
    return 0;
}

// The port open with its line settings until the peer, having looked at them,
// sends three bytes.
int settings(TVaComm &link, Receiver &receiver)
{
    if (!open(link))
        return 1;
    receiver.phase = "loop";
    write(link, pass[2]);
    handleMessagesUntil([&] { return receiver.received >= 3; }, 5000ms);
    link.Close();
    say("closed");
    return 0;
}

// A write far larger than the line takes within the write time-out, the peer
// reading nothing meanwhile: the count is what the system reports went out.
int counted(TVaComm &link, Receiver &receiver)
{
    if (!open(link))
        return 1;
    const std::vector<std::uint8_t> bytes(1 << 20, 0x5A);
    const std::size_t count = link.WriteCounted(bytes);
    say("counted " + std::to_string(count) + " of " + std::to_string(bytes.size()));
    receiver.phase = "loop";
    handleMessagesUntil([&] { return receiver.received >= 1; }, 10000ms);
    link.Close();
    say("closed");
    return 0;
}

// Bytes left unread by the handler: how many notifications they bring while the
// thread handles its messages, and that none follows once they are read.
int unread(TVaComm &link, Receiver &)
{
    if (!open(link))
        return 1;
    int notifications = 0;
    std::set<int> counts;
    link.OnRxChar = [&](TVaComm &, int count) {
        ++notifications;
        counts.insert(count);
    };
    write(link, pass[0]);
    handleMessagesUntil([&] { return notifications > 0; }, 5000ms);
    handleMessagesUntil([] { return false; }, 300ms);
    std::string line = "unread notifications " + std::to_string(notifications) + " counts";
    for (int count : counts)
        line.append(" ").append(std::to_string(count));
    say(line);
    say("read " + hex(link.ReadWaiting()));
    notifications = 0;
    handleMessagesUntil([] { return false; }, 300ms);
    say("after read notifications " + std::to_string(notifications));
    link.Close();
    say("closed");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs(
            "usage: winlink_probe send|notify|reopen|twice|settings|counted|unread|open COMn\n",
            stderr);
        return 2;
    }
    const std::string scenario = argv[1];
    TVaComm link;
    link.setPortNum(portNumber(argv[2]));
    Receiver receiver;
    receiver.attach(link);

    if (scenario == "send")
        return send(link, receiver);
    if (scenario == "notify")
        return notify(link, receiver);
    if (scenario == "reopen")
        return reopen(link, receiver);
    if (scenario == "twice")
        return twice(link, receiver);
    if (scenario == "settings")
        return settings(link, receiver);
    if (scenario == "counted")
        return counted(link, receiver);
    if (scenario == "unread")
        return unread(link, receiver);
    if (scenario == "open") {
        const bool opened = open(link);
        say("device " + link.DevicePath());
        link.Close();
        return opened ? 0 : 1;
    }
    std::fprintf(stderr, "winlink_probe: no scenario %s\n", scenario.c_str());
    return 2;
}
