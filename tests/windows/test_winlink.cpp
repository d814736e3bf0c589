// The Windows link's pieces that need no peer: the pause, the system's messages as
// the link quotes them, and a link whose port is closed.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include "windows/failurecause.h"
#include "windows/pause.h"
#include "windows/systemtext.h"
#include "windows/text.h"
#include "windows/vacomm.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <doctest/doctest.h>

TEST_CASE("a pause never ends before its deadline on the steady clock")
{
    // Measured under Wine: std::this_thread::sleep_until wakes up to 0.65 ms early,
    // which would let a frame go out before its share of the pauses.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (int k = 1; k <= 30; ++k) {
        const Clock::time_point deadline = start + k * std::chrono::milliseconds(7);
        ktb::windows::pauseUntil(deadline);
        const Clock::time_point woke = Clock::now();
        INFO("pause " << k << " woke "
                      << std::chrono::duration<double, std::micro>(woke - deadline).count()
                      << " us after its deadline");
        CHECK(woke >= deadline);
    }
    const Clock::time_point past = Clock::now() - std::chrono::seconds(1);
    ktb::windows::pauseUntil(past); // returns at once
}

TEST_CASE("system messages lose their trailing stops")
{
    struct Row
    {
        const char *name, *text, *expected;
    };
    const Row rows[] = {
        {"full stop and line break", "The system cannot find the file specified.\r\n",
         "The system cannot find the file specified"},
        {"blank after the stop", "Access is denied. \r\n", "Access is denied"},
        {"several stops", "Wait...", "Wait"},
        {"inner stops kept", "Error 5. Access is denied", "Error 5. Access is denied"},
        {"nothing to remove", "Access denied", "Access denied"},
        {"only stops", ". \r\n", ""},
        {"empty", "", ""},
    };
    for (const Row &row : rows) {
        INFO(row.name);
        CHECK(ktb::windows::withoutTrailingStops(row.text) == row.expected);
    }
    // The system's own text for "file not found", as the messages quote it.
    const std::string text = ktb::windows::systemText(2);
    CHECK_FALSE(text.empty());
    CHECK(text == ktb::windows::withoutTrailingStops(text));
}

TEST_CASE("the port's name and device")
{
    TVaComm link;
    CHECK(link.PortName() == "COM0");
    link.setPortNum(3);
    CHECK(link.PortName() == "COM3");
    link.setDeviceName("COM%d");
    link.setPortNum(9);
    CHECK(link.PortName() == "COM9");
    CHECK(link.DevicePath().empty()); // nothing opened yet
}

TEST_CASE("a closed port writes, reads and closes nothing")
{
    TVaComm link;
    link.setPortNum(5);
    bool ran = false;
    link.OnRxChar = [&](TVaComm &, int) { ran = true; };
    const std::array<std::uint8_t, 3> frame = {0x03, 0x00, 0x00};
    CHECK(link.WriteCounted(frame) == 0);
    CHECK_FALSE(link.WriteBytes(frame));
    CHECK(link.WaitingCount() == 0);
    CHECK(link.ReadWaiting().empty());
    link.DeliverWaiting();
    link.Close();
    ktb::windows::drainMessages();
    CHECK_FALSE(link.Active());
    CHECK_FALSE(ran);
}

TEST_CASE("what a failed send's system error tells the operator")
{
    using Error = ktb::CauseFacts::Error;
    struct Row
    {
        const char *name;
        int errorCode;
        Error expected;
    };
    const Row rows[] = {
        {"access denied: another program has the port", 5, Error::heldByAnotherProgram},
        {"sharing violation: the same", 32, Error::heldByAnotherProgram},
        {"no such port", 2, Error::other},
        {"no system error", 0, Error::other},
        {"a device that does not work", 31, Error::other},
    };
    for (const Row &row : rows) {
        INFO(row.name);
        ktb::SendOutcome outcome;
        outcome.errorCode = row.errorCode;
        CHECK(ktb::windows::causeFacts(outcome).error == row.expected);
    }

    // The whole line, as the link words a port held by another program.
    ktb::SendOutcome busy;
    busy.errorCode = 5;
    busy.portName = "COM5";
    busy.devicePath = "\\\\.\\COM5";
    busy.failure =
        "Can't open specified device COM5 (Error 5, " + ktb::windows::systemText(5) + ")";
    const std::string line = ktb::failureCause(busy, ktb::windows::causeFacts(busy));
    CHECK(line.rfind("COM5 (\\\\.\\COM5): " + busy.failure + " - another program", 0) == 0);
}
