/*
 * Checks the texts shown after a send. portName fills a port pattern with its number. failureCause
 * builds the line for a failed send from the SendOutcome and the CauseFacts gathered about the
 * device. sendSummary describes a send that ran to its end. Each row is copied into a fresh
 * SendOutcome and the whole text is compared, so any change of wording or punctuation shows.
 */
#include "core/messages.h"

#include <doctest/doctest.h>
#include <string>

using Error = ktb::CauseFacts::Error;

TEST_CASE("a port's name is the pattern with its number")
{
    struct Row
    {
        const char *name;
        const char *pattern;
        int number;
        std::string expected;
    };
    // Every %d takes the number, 0 included. A pattern without %d, such as the device path here,
    // comes back unchanged with its other % markers.
    const Row rows[] = {
        {"first list entry", "COM%d", 1, "COM1"},
        {"last list entry", "COM%d", 9, "COM9"},
        {"no selection", "COM%d", 0, "COM0"},
        {"two digits", "COM%d", 12, "COM12"},
        {"every marker", "COM%d/%d", 3, "COM3/3"},
        {"a device path names itself, other markers and all", "/dev/tty%1%5", 3, "/dev/tty%1%5"},
        {"marker at the start", "%dCOM", 4, "4COM"},
    };
    for (const Row &row : rows) {
        INFO(std::string(row.name));
        CHECK(ktb::portName(row.pattern, row.number) == row.expected);
    }
}

// The port and the device it maps to, then the link's message as it came, then a
// hint where the facts give one.
TEST_CASE("the cause of a failed send")
{
    struct Row
    {
        const char *name;
        std::string port, device, failure;
        std::string holder;
        bool systemConsole;
        bool portOpened;
        ktb::CauseFacts facts;
        std::string expected;
    };
    // Failure texts in the form the link reports them; failureCause copies them into its output as
    // they are.
    const std::string notFound = "Specified device not found (COM1).";
    const std::string busy = "Can't open specified device COM1 (Error 16, Device or resource busy)";
    const std::string denied = "Can't open specified device COM3 (Error 13, Permission denied)";
    const std::string noAnswer = "Can't open specified device COM3 (Error 5, Input/output error)";
    const std::string console =
        "Can't open specified device COM1: ttyS0 is the system console, not a transmitter port";
    const std::string mapHint = " to it in the [Ports] section of the settings file, for example ";
    // CauseFacts holds the error kind, two flags, then an owner and a group name. With both flags
    // true the permission hint names the group, and with only the first true it names the owner.
    // With neither, it gives the group advice without a name.
    const ktb::CauseFacts groupMayOpen{Error::permissionRefused, true, true, "root", "dialout"};
    const ktb::CauseFacts onlyOwner{Error::permissionRefused, true, false, "alice", "alice"};
    const ktb::CauseFacts deviceGone{Error::permissionRefused, false, false, "", ""};
    // These carry only the error kind; their hints appear only while portOpened is false.
    const ktb::CauseFacts noHardware{Error::noHardware, false, false, "", ""};
    const ktb::CauseFacts held{Error::heldByAnotherProgram, false, false, "", ""};
    const std::string deniedOnWindows =
        "Can't open specified device COM5 (Error 5, Access is denied)";
    const std::string heldHint =
        " - another program most likely has the port open, and only one at a time may: close it "
        "there and send again";
    // The prefix is "port (device): ", or "port (no device): " when the device path is empty. It
    // is just "port: " when the port name is the device path itself, and there is none without a
    // port name. A known holder follows after " - ". The console and missing-hardware hints offer
    // a [Ports] mapping only for a COM name. Once the port was open, the same error gets no hint.
    const Row rows[] = {
        {"device missing",
         "COM1",
         "/nonexistent/ttyKTB",
         notFound,
         "",
         false,
         false,
         {},
         "COM1 (/nonexistent/ttyKTB): " + notFound},
        {"port mapped to no device",
         "COM1",
         "",
         notFound,
         "",
         false,
         false,
         {},
         "COM1 (no device): " + notFound},
        {"no port name", "", "", "Something failed", "", false, false, {}, "Something failed"},
        {"busy, holder named",
         "COM1",
         "/dev/ttyUSB0",
         busy,
         "marked exclusive by another program",
         false,
         false,
         {},
         "COM1 (/dev/ttyUSB0): " + busy + " - marked exclusive by another program"},
        {"busy, holder unknown",
         "COM1",
         "/dev/ttyUSB0",
         busy,
         "",
         false,
         false,
         {},
         "COM1 (/dev/ttyUSB0): " + busy},
        {"system console",
         "COM1",
         "/dev/ttyS0",
         console,
         "",
         true,
         false,
         {},
         "COM1 (/dev/ttyS0): " + console + " - if the transmitter is on a USB adapter, map COM1" +
             mapHint + "COM1=/dev/ttyUSB0"},
        {"system console given by its path: no number to map",
         "/dev/ttyS0",
         "/dev/ttyS0",
         "Can't open specified device /dev/ttyS0: ttyS0 is the system console, not a transmitter "
         "port",
         "",
         true,
         false,
         {},
         "/dev/ttyS0: Can't open specified device /dev/ttyS0: ttyS0 is the system console, not a "
         "transmitter port"},
        {"permission, group may read and write", "COM3", "/dev/ttyUSB0", denied, "", false, false,
         groupMayOpen,
         "COM3 (/dev/ttyUSB0): " + denied +
             " - your user must be in the group that owns the device (dialout); log in again "
             "after adding it"},
        {"permission, group may not write", "COM3", "/dev/ttyUSB0", denied, "", false, false,
         onlyOwner,
         "COM3 (/dev/ttyUSB0): " + denied + " - only the device's owner (alice) may open it"},
        {"permission, device gone since", "COM3", "/dev/ttyUSB0", denied, "", false, false,
         deviceGone,
         "COM3 (/dev/ttyUSB0): " + denied +
             " - your user must be in the group that owns the device; log in again after adding "
             "it"},
        {"no hardware behind the device at the open", "COM3", "/dev/ttyS2", noAnswer, "", false,
         false, noHardware,
         "COM3 (/dev/ttyS2): " + noAnswer +
             " - no serial hardware answers at /dev/ttyS2; if the transmitter is on a USB "
             "adapter, map COM3" +
             mapHint + "COM3=/dev/ttyUSB0"},
        {"the same error once open: the line went away", "COM3", "/dev/ttyS2",
         "Write error (5), Input/output error", "", false, true, noHardware,
         "COM3 (/dev/ttyS2): Write error (5), Input/output error"},
        {"held by another program at the open", "COM5", "\\\\.\\COM5", deniedOnWindows, "", false,
         false, held, "COM5 (\\\\.\\COM5): " + deniedOnWindows + heldHint},
        {"the same error once open is no open refused", "COM5", "\\\\.\\COM5",
         "Write error (5), Access is denied", "", false, true, held,
         "COM5 (\\\\.\\COM5): Write error (5), Access is denied"},
        {"stopped",
         "COM3",
         "/dev/ttyUSB0",
         "Stopped after frame 2 of 8 (level): 6 of 24 bytes went out",
         "",
         false,
         true,
         {},
         "COM3 (/dev/ttyUSB0): Stopped after frame 2 of 8 (level): 6 of 24 bytes went out"},
    };
    for (const Row &row : rows) {
        INFO(std::string(row.name));
        // A fresh outcome per row, so no field carries over from the row before; the facts go in
        // beside it.
        ktb::SendOutcome outcome;
        outcome.portName = row.port;
        outcome.devicePath = row.device;
        outcome.failure = row.failure;
        outcome.holder = row.holder;
        outcome.systemConsole = row.systemConsole;
        outcome.portOpened = row.portOpened;
        CHECK(ktb::failureCause(outcome, row.facts) == row.expected);
    }
}

TEST_CASE("the summary of a send that ran to its end")
{
    struct Row
    {
        const char *name;
        int kHz, preemphasis;
        std::string port, device;
        std::size_t written, received;
        // Hours, minutes and seconds, each printed as two digits, so {9, 5, 7} gives 09:05:07.
        ktb::TimeOfDay at;
        std::string expected;
    };
    const ktb::TimeOfDay morning{9, 5, 7};
    // The frequency shown is what the frame carries, so 100005 reads 100000. Pre-emphasis 0, 1 and
    // 2 read "75 us (US)", "50 us (EU, JP)" and "no pre-emphasis", and -1 reads "pre-emphasis not
    // selected (FF)". 24 bytes is a full send; fewer turns "Sent" into "Incomplete send of", and
    // nothing received reads "no reply". The device is shown in parentheses unless it is empty or
    // equal to the port name, and % markers in it stay as they are.
    const Row rows[] = {
        {"echo",
         100000,
         0,
         "COM3",
         "/dev/ttyUSB0",
         24,
         24,
         {14, 2, 13},
         "Sent 100000 kHz, 115 dBuV, 75 us (US) to COM3 (/dev/ttyUSB0) at 14:02:13: 24 of 24 "
         "bytes, 24 received"},
        {"one byte back, 50 us", 100000, 1, "COM3", "/dev/ttyUSB0", 24, 1, morning,
         "Sent 100000 kHz, 115 dBuV, 50 us (EU, JP) to COM3 (/dev/ttyUSB0) at 09:05:07: 24 of 24 "
         "bytes, 1 received"},
        {"silent module, none", 76000, 2, "COM3", "/dev/ttyS2", 24, 0, morning,
         "Sent 76000 kHz, 115 dBuV, no pre-emphasis to COM3 (/dev/ttyS2) at 09:05:07: 24 of 24 "
         "bytes, no reply"},
        {"device unknown", 108000, 0, "COM3", "", 24, 2, morning,
         "Sent 108000 kHz, 115 dBuV, 75 us (US) to COM3 at 09:05:07: 24 of 24 bytes, 2 received"},
        {"device path, between two steps: what the module gets", 100005, 1, "/dev/ttyUSB0",
         "/dev/ttyUSB0", 24, 0, morning,
         "Sent 100000 kHz, 115 dBuV, 50 us (EU, JP) to /dev/ttyUSB0 at 09:05:07: 24 of 24 bytes, "
         "no reply"},
        {"no pre-emphasis selected", 76000, -1, "COM2", "/dev/ttyS1", 24, 0, morning,
         "Sent 76000 kHz, 115 dBuV, pre-emphasis not selected (FF) to COM2 (/dev/ttyS1) at "
         "09:05:07: 24 of 24 bytes, no reply"},
        {"line took nothing", 100000, 0, "COM3", "/dev/ttyUSB0", 0, 0, morning,
         "Incomplete send of 100000 kHz, 115 dBuV, 75 us (US) to COM3 (/dev/ttyUSB0) at "
         "09:05:07: 0 of 24 bytes, no reply"},
        {"second pass lost", 100000, 0, "COM3", "/dev/ttyUSB0", 12, 12, morning,
         "Incomplete send of 100000 kHz, 115 dBuV, 75 us (US) to COM3 (/dev/ttyUSB0) at "
         "09:05:07: 12 of 24 bytes, 12 received"},
        {"markers in the device path stay as they are",
         100000,
         0,
         "COM3",
         "/dev/tty%1%5",
         24,
         0,
         {0, 0, 0},
         "Sent 100000 kHz, 115 dBuV, 75 us (US) to COM3 (/dev/tty%1%5) at 00:00:00: 24 of 24 "
         "bytes, no reply"},
    };
    for (const Row &row : rows) {
        INFO(std::string(row.name));
        ktb::SendOutcome outcome;
        // Every row ran to its end, so sent is set and failure is left empty; the level passed in
        // is always 115.
        outcome.sent = true;
        outcome.portName = row.port;
        outcome.devicePath = row.device;
        outcome.bytesWritten = row.written;
        CHECK(ktb::sendSummary({row.kHz, 115, row.preemphasis}, outcome, row.received, row.at) ==
              row.expected);
    }
}
