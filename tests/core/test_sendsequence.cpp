#include "core/hextext.h"
#include "core/sendsequence.h"

#include <doctest/doctest.h>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Log = std::vector<std::string>;

// A serial link whose line is a recorder: every call goes into one log shared with
// the sequence's services, in the order the sequence makes them, and each write
// takes what the row gives it (all of it unless told otherwise).
class FakeLink : public ktb::SerialLink
{
public:
    explicit FakeLink(Log &log) : log_(log) {}

    void Open() override
    {
        log_.push_back("open");
        if (openFailure)
            throw *openFailure;
    }

    std::size_t WriteCounted(std::span<const std::uint8_t> bytes) override
    {
        const std::size_t write = ++writes_;
        std::string text = ktb::hexText(
            std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
        text.pop_back();
        log_.push_back("write " + text);
        if (write == failingWrite)
            throw EVaCommError("Write error (5), Input/output error", 5);
        const std::size_t taken = write <= takes.size() ? takes[write - 1] : bytes.size();
        line.append(reinterpret_cast<const char *>(bytes.data()), taken);
        return taken;
    }

    void DeliverWaiting() override { log_.push_back("deliver"); }
    void Close() override { log_.push_back("close"); }
    std::string PortName() const override { return "COM3"; }
    std::string DevicePath() const override { return "/dev/ttyUSB0"; }

    std::optional<EVaCommError> openFailure;
    // How many bytes write n (from 1) takes; writes past the list take all.
    std::vector<std::size_t> takes;
    // The write (from 1) the system refuses at once; 0 for none.
    std::size_t failingWrite = 0;
    // What the line took, in order.
    std::string line;

private:
    Log &log_;
    std::size_t writes_ = 0;
};

// The sequence on a fake link, with a clock that moves one second at every reading,
// so that a pause's deadline tells which reading it was counted from, and a pause
// that only notes how far its deadline lies past the last reading.
struct RecordedSend
{
    RecordedSend() : link(log)
    {
        services.clock = [this] {
            log.push_back("clock");
            lastReading += 1s;
            return lastReading;
        };
        services.pauseUntil = [this](ktb::SteadyTime deadline) {
            const auto after =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - lastReading);
            log.push_back("pause " + std::to_string(after.count()) + " ms");
        };
        services.drain = [this] { log.push_back("drain"); };
    }

    ktb::SendOutcome run(const ktb::SendValues &values = {100000, 115, 0})
    {
        return ktb::runSendSequence(link, values, services);
    }

    Log log;
    FakeLink link;
    ktb::SendServices services;
    ktb::SteadyTime lastReading{};
};

std::size_t count(const Log &log, const std::string &prefix)
{
    std::size_t n = 0;
    for (const std::string &entry : log)
        n += entry.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

// What the line holds after `bytes` bytes of the default values' send.
std::string defaultLine(std::size_t bytes)
{
    static const char passes[] = "\x01\x27\x10\x02\x73\x00\x03\x00\x00\x04\x00\x00"
                                 "\x01\x27\x10\x02\x73\x00\x03\x00\x00\x04\x00\x00";
    static_assert(sizeof passes == 24 + 1);
    return std::string(passes, bytes);
}

struct FramesRow
{
    const char *name;
    ktb::SendValues values;
    std::vector<std::string> pass; // the four frames, as hex
};

const FramesRow framesRows[] = {
    {"defaults", {100000, 115, 0}, {"01 27 10", "02 73 00", "03 00 00", "04 00 00"}},
    {"lowest", {76000, 88, 1}, {"01 1D B0", "02 58 00", "03 00 00", "04 00 01"}},
    {"highest", {108000, 120, 2}, {"01 2A 30", "02 78 00", "03 00 00", "04 00 02"}},
    {"truncated, no selection", {99999, 115, -1}, {"01 27 0F", "02 73 00", "03 00 00", "04 00 FF"}},
};

} // namespace

TEST_CASE("two passes of four frames, each one write followed by 100 ms counted from its return")
{
    for (const FramesRow &row : framesRows) {
        INFO(std::string(row.name));
        RecordedSend send;
        const ktb::SendOutcome outcome = send.run(row.values);

        Log expected = {"open"};
        for (int pass = 0; pass < 2; ++pass) {
            for (const std::string &frame : row.pass)
                expected.insert(expected.end(), {"write " + frame, "clock", "pause 100 ms"});
        }
        // The replies that came in the last pause are shown before the close.
        expected.insert(expected.end(), {"drain", "deliver", "close"});
        CHECK(send.log == expected);

        CHECK(outcome.sent);
        CHECK(outcome.complete());
        CHECK_FALSE(outcome.stopped);
        CHECK(outcome.portOpened);
        CHECK(outcome.failure.empty());
        CHECK(outcome.errorCode == 0);
        CHECK(outcome.bytesWritten == 24);
        CHECK(outcome.portName == "COM3");
        CHECK(outcome.devicePath == "/dev/ttyUSB0");
    }
}

TEST_CASE("an open the link refuses: nothing written, no pause, the link's facts kept")
{
    struct Row
    {
        const char *name;
        EVaCommError failure;
    };
    const Row rows[] = {
        {"no such device", EVaCommError("Specified device not found (COM3).", 2)},
        {"busy, holder known",
         EVaCommError("Can't open specified device COM3 (Error 16, Device or resource busy)", 16)
             .withHolder("locked by another program")},
        {"system console", EVaCommError("Can't open specified device COM3: ttyS0 is the system "
                                        "console, not a transmitter port")
                               .asSystemConsole()},
    };
    for (const Row &row : rows) {
        INFO(std::string(row.name));
        RecordedSend send;
        send.link.openFailure = row.failure;
        const ktb::SendOutcome outcome = send.run();

        CHECK(send.log == Log{"open", "close"});
        CHECK_FALSE(outcome.sent);
        CHECK_FALSE(outcome.portOpened);
        CHECK_FALSE(outcome.stopped);
        CHECK(outcome.failure == row.failure.what());
        CHECK(outcome.errorCode == row.failure.errorCode());
        CHECK(outcome.holder == row.failure.holder());
        CHECK(outcome.systemConsole == row.failure.isSystemConsole());
        CHECK(outcome.bytesWritten == 0);
        // Where it was meant to go, for the cause.
        CHECK(outcome.portName == "COM3");
        CHECK(outcome.devicePath == "/dev/ttyUSB0");
    }
}

// A write that puts no byte out lets the sequence go on, counted; one that puts out
// part of a frame ends it there, since the module would read the next frame's bytes
// as the rest of it.
TEST_CASE("a line that gives up: counted bytes, and no torn frame followed by another")
{
    const std::string cut = " cut short when the line stalled: ";
    struct Row
    {
        const char *name;
        std::vector<std::size_t> takes;
        std::string failure;
        std::size_t bytes;
        std::size_t writes;
    };
    const Row rows[] = {
        {"frame 1 cut short",
         {2},
         "Frame 1 of 8 (frequency)" + cut + "2 of 24 bytes went out",
         2,
         1},
        {"frame 5 cut short",
         {3, 3, 3, 3, 1},
         "Frame 5 of 8 (frequency)" + cut + "13 of 24 bytes went out",
         13,
         5},
        {"last frame one byte short",
         {3, 3, 3, 3, 3, 3, 3, 2},
         "Frame 8 of 8 (pre-emphasis)" + cut + "23 of 24 bytes went out",
         23,
         8},
        {"line takes nothing", {0, 0, 0, 0, 0, 0, 0, 0}, "", 0, 8},
        {"second pass lost", {3, 3, 3, 3, 0, 0, 0, 0}, "", 12, 8},
        {"one frame lost, the line back for the rest", {3, 0}, "", 21, 8},
    };
    for (const Row &row : rows) {
        INFO(std::string(row.name));
        RecordedSend send;
        send.link.takes = row.takes;
        const ktb::SendOutcome outcome = send.run();

        const bool torn = !row.failure.empty();
        CHECK(outcome.failure == row.failure);
        CHECK(outcome.sent == !torn);
        CHECK(outcome.portOpened);
        CHECK(outcome.bytesWritten == row.bytes);
        CHECK_FALSE(outcome.complete());
        CHECK(count(send.log, "write ") == row.writes);
        // The torn frame gets no pause: nothing follows it on the line.
        CHECK(count(send.log, "pause 100 ms") == row.writes - (torn ? 1 : 0));
        CHECK(count(send.log, "drain") == (torn ? 0 : 1));
        CHECK(count(send.log, "deliver") == (torn ? 0 : 1));
        CHECK(count(send.log, "close") == 1);
        CHECK(send.log.back() == "close");
        if (row.name == std::string("one frame lost, the line back for the rest"))
            CHECK(send.link.line == defaultLine(3) + defaultLine(24).substr(6));
        else
            CHECK(send.link.line == defaultLine(row.bytes));
    }
}

TEST_CASE("a write the system refuses at once ends the send with the port closed")
{
    for (const std::size_t failing : {1u, 3u, 8u}) {
        INFO("write " << failing);
        RecordedSend send;
        send.link.failingWrite = failing;
        const ktb::SendOutcome outcome = send.run();

        CHECK_FALSE(outcome.sent);
        CHECK(outcome.portOpened);
        CHECK(outcome.failure == "Write error (5), Input/output error");
        CHECK(outcome.errorCode == 5);
        CHECK(outcome.bytesWritten == 3 * (failing - 1));
        CHECK(count(send.log, "write ") == failing);
        CHECK(count(send.log, "pause 100 ms") == failing - 1);
        CHECK(count(send.log, "drain") == 0);
        CHECK(count(send.log, "deliver") == 0);
        CHECK(send.log.back() == "close");
        CHECK(count(send.log, "close") == 1);
    }
}

// Asked after each pause, so a stop never leaves a frame half written and never
// waits for more than one pause.
TEST_CASE("a stop requested ends the send after the pause it came in")
{
    struct Row
    {
        const char *name;
        int stopAt; // the asking that answers yes, from 1; 0 never
        std::string failure;
    };
    const Row rows[] = {
        {"after the first frame", 1,
         "Stopped after frame 1 of 8 (frequency): 3 of 24 bytes went out"},
        {"after the first pass", 4,
         "Stopped after frame 4 of 8 (pre-emphasis): 12 of 24 bytes went out"},
        {"after the last frame", 8,
         "Stopped after frame 8 of 8 (pre-emphasis): 24 of 24 bytes went out"},
        {"never", 0, ""},
    };
    for (const Row &row : rows) {
        INFO(std::string(row.name));
        RecordedSend send;
        int asked = 0;
        send.services.stopRequested = [&] {
            send.log.push_back("stop?");
            return ++asked == row.stopAt;
        };
        const ktb::SendOutcome outcome = send.run();

        const std::size_t frames = row.stopAt == 0 ? 8 : std::size_t(row.stopAt);
        Log expected = {"open"};
        const std::vector<std::string> frameHex = {"01 27 10", "02 73 00", "03 00 00", "04 00 00"};
        for (std::size_t frame = 0; frame < frames; ++frame)
            expected.insert(expected.end(),
                            {"write " + frameHex[frame % 4], "clock", "pause 100 ms", "stop?"});
        if (row.stopAt == 0)
            expected.insert(expected.end(), {"drain", "deliver"});
        expected.push_back("close");
        CHECK(send.log == expected);

        CHECK(outcome.stopped == (row.stopAt != 0));
        CHECK(outcome.sent == (row.stopAt == 0));
        CHECK(outcome.portOpened);
        CHECK(outcome.failure == row.failure);
        CHECK(outcome.errorCode == 0);
        CHECK(outcome.bytesWritten == 3 * frames);
        CHECK(outcome.complete() == (row.stopAt == 0));
        CHECK(send.link.line == defaultLine(3 * frames));
    }
}
