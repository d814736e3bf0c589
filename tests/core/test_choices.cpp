/*
 * Checks how a settings text becomes the five transmitter choices and back. readChoices takes the
 * raw values from the [General] section, and shownChoices turns them into what the controls can
 * show. writeChoices edits a given text in place and adds [Ports] entries, and portMappings merges
 * the [Ports] sections of several texts. Each case is a table row, and the test cases loop over
 * the rows, passing the row name to INFO so a failed check names its row. The write test also
 * reads its output back, so writing and reading must agree on every value.
 */
#include "core/choices.h"

#include <doctest/doctest.h>
#include <string>

using ktb::Choices;

namespace {

// Puts the header first with a CRLF line end, so rows give only their key lines; rows that need LF
// or another section spell out the whole text.
std::string general(const std::string &lines)
{
    return "[General]\r\n" + lines;
}

// Builds a text holding one Frequency line: frequency("98000") gives
// "[General]\r\nFrequency=98000\r\n".
std::string frequency(const std::string &value)
{
    return general("Frequency=" + value + "\r\n");
}

// The field order is frequency, level, pre-emphasis, port and send. readChoices gives these values
// for a key that is missing or not an integer.
const Choices defaults{100000, 115, 0, 0, false};

// read and shown differ only where a value lies outside what a control takes.
struct ReadRow
{
    const char *name;
    std::string content;
    Choices read;  // as the file holds them
    Choices shown; // as the controls show them
};

Choices withFrequency(std::int32_t value)
{
    Choices choices = defaults;
    choices.frequency = value;
    return choices;
}

// Frequency is clamped to 76000..108000 and level to 88..120 only for showing. Pre-emphasis
// outside 0..2 and port outside 0..8 show as -1, no selection. A value that is no 32-bit integer
// gives the default rather than a clamped one, while "$FFFFFFFF" is a valid -1 that shows as
// 76000. Send is true for any non-zero integer. At the cut, 2046 zeros and "98000" leave 2046
// zeros and "9", so 9 is read and 76000 shown.
const ReadRow readRows[] = {
    {"no file", "", defaults, defaults},
    {"other section only", "[Other]\nFrequency=98000\nSend=1\n", defaults, defaults},
    {"all five",
     general("Frequency=98500\r\nLevel=88\r\nPreemphasis=2\r\nPortNum=8\r\nSend=1\r\n"),
     {98500, 88, 2, 8, true},
     {98500, 88, 2, 8, true}},
    {"names in any case, blanks and quotes",
     "[general]\n  FREQUENCY = \"98000\" \nlevel='100'\n",
     {98000, 100, 0, 0, false},
     {98000, 100, 0, 0, false}},
    {"first duplicate wins",
     general("Level=90\r\nLevel=100\r\n"),
     {100000, 90, 0, 0, false},
     {100000, 90, 0, 0, false}},
    {"hex 0x", frequency("0x186A0"), withFrequency(100000), withFrequency(100000)},
    {"hex 0X, lower-case digits", frequency("0X186a0"), withFrequency(100000),
     withFrequency(100000)},
    {"hex $", frequency("$186A0"), withFrequency(100000), withFrequency(100000)},
    {"hex x", frequency("x186A0"), withFrequency(100000), withFrequency(100000)},
    {"leading spaces inside quotes skipped", frequency("\"  98000\""), withFrequency(98000),
     withFrequency(98000)},
    {"below the range clamped", frequency("50000"), withFrequency(50000), withFrequency(76000)},
    {"above the range clamped", frequency("200000"), withFrequency(200000), withFrequency(108000)},
    {"off the spin step kept", frequency("100005"), withFrequency(100005), withFrequency(100005)},
    {"signed hex is no integer", frequency("-0x10"), defaults, defaults},
    {"exponent is no integer", frequency("1e5"), defaults, defaults},
    {"decimal point is no integer", frequency("100000.0"), defaults, defaults},
    {"unit is no integer", frequency("100000kHz"), defaults, defaults},
    {"beyond 32 bits gives the default, not the maximum", frequency("99999999999"), defaults,
     defaults},
    {"nine hex digits are no integer", frequency("$1000186A0"), defaults, defaults},
    {"eight hex digits are 32 bits", frequency("$FFFFFFFF"), withFrequency(-1),
     withFrequency(76000)},
    {"level 0x7F clamped",
     general("Level=0x7F\r\n"),
     {100000, 127, 0, 0, false},
     {100000, 120, 0, 0, false}},
    {"level 0 clamped",
     general("Level=0\r\n"),
     {100000, 0, 0, 0, false},
     {100000, 88, 0, 0, false}},
    {"pre-emphasis 3 selects nothing",
     general("Preemphasis=3\r\n"),
     {100000, 115, 3, 0, false},
     {100000, 115, -1, 0, false}},
    {"pre-emphasis -1 selects nothing",
     general("Preemphasis=-1\r\n"),
     {100000, 115, -1, 0, false},
     {100000, 115, -1, 0, false}},
    {"port 8 is COM9",
     general("PortNum=8\r\n"),
     {100000, 115, 0, 8, false},
     {100000, 115, 0, 8, false}},
    {"port 9 selects nothing",
     general("PortNum=9\r\n"),
     {100000, 115, 0, 9, false},
     {100000, 115, 0, -1, false}},
    {"Send 1", general("Send=1\r\n"), {100000, 115, 0, 0, true}, {100000, 115, 0, 0, true}},
    {"Send 2", general("Send=2\r\n"), {100000, 115, 0, 0, true}, {100000, 115, 0, 0, true}},
    {"Send -1", general("Send=-1\r\n"), {100000, 115, 0, 0, true}, {100000, 115, 0, 0, true}},
    {"Send 0x1", general("Send=0x1\r\n"), {100000, 115, 0, 0, true}, {100000, 115, 0, 0, true}},
    {"Send 0", general("Send=0\r\n"), defaults, defaults},
    {"Send empty", general("Send=\r\n"), defaults, defaults},
    {"Send true is no integer", general("Send=true\r\n"), defaults, defaults},
    // The fetch buffer holds 2047 bytes of a value: what lies beyond is not seen.
    {"2047 zeros then digits: the digits are cut off", frequency(std::string(2046, '0') + "98000"),
     withFrequency(9), withFrequency(76000)},
    {"value of exactly 2047 bytes seen whole", frequency(std::string(2042, '0') + "98000"),
     withFrequency(98000), withFrequency(98000)},
    {"blanks trimmed before the cut", frequency(std::string(3000, ' ') + "98000"),
     withFrequency(98000), withFrequency(98000)},
    {"non-ASCII after the digits", frequency("98000\xc2\xb5"), defaults, defaults},
};

// before is the text handed to writeChoices, portsToAdd maps COM numbers to device paths for
// [Ports], and after is the exact text expected back.
struct WriteRow
{
    const char *name;
    std::string before;
    Choices choices;
    std::map<int, std::string> portsToAdd;
    std::string after;
};

// The five keys in the order writeChoices appends them, with LF line ends as in a new file; they
// spell out chosen below.
const std::string five = "Frequency=98500\nLevel=88\nPreemphasis=2\nPortNum=3\nSend=1\n";
const Choices chosen{98500, 88, 2, 3, true};

// Keys already in the file keep their place, spelling and blanks around "=". Missing keys follow
// the section's last key, ahead of the blank line, in the file's own line ends. A port number that
// already has a key under [Ports] is left alone, even when its value is empty (COM2=) or the key
// is in lower case (com5). A missing [General] is appended after the existing text. Values are
// written unclamped, so 999999 and -1 stand as given.
const WriteRow writeRows[] = {
    {"new file: the five keys in order", "", chosen, {}, "[General]\n" + five},
    {"out-of-range and no selection written as they stand",
     "",
     {999999, 0, -1, -1, false},
     {},
     "[General]\nFrequency=999999\nLevel=0\nPreemphasis=-1\nPortNum=-1\nSend=0\n"},
    {"values replaced where they stand, other lines kept",
     "; note\r\n[General]\r\nSend=0\r\nLevel = "
     "115\r\nTheme=dark\r\n\r\n[Ports]\r\nCOM1=/dev/ttyS0\r\n",
     chosen,
     {},
     "; note\r\n[General]\r\nSend=1\r\nLevel = 88\r\nTheme=dark\r\nFrequency=98500\r\n"
     "Preemphasis=2\r\nPortNum=3\r\n\r\n[Ports]\r\nCOM1=/dev/ttyS0\r\n"},
    {"ports added only where missing",
     "[General]\r\n[Ports]\r\nCOM1=/dev/ttyS0\r\nCOM2=\r\n; keep\r\n",
     chosen,
     {{1, "/dev/ttyUSB9"}, {2, "/dev/ttyUSB8"}, {3, "/dev/ttyACM0"}},
     "[General]\r\nFrequency=98500\r\nLevel=88\r\nPreemphasis=2\r\nPortNum=3\r\nSend=1\r\n"
     "[Ports]\r\nCOM1=/dev/ttyS0\r\nCOM2=\r\nCOM3=/dev/ttyACM0\r\n; keep\r\n"},
    {"port key in another spelling is there already",
     "[ports]\ncom5 = /dev/ttyUSB1\n",
     chosen,
     {{5, "/dev/ttyUSB2"}},
     "[ports]\ncom5 = /dev/ttyUSB1\n[General]\n" + five},
    {"device path bytes kept",
     "",
     chosen,
     {{4, "/dev/serial/by-id/usb-Ger\xe4t-if00"}},
     "[General]\n" + five + "[Ports]\nCOM4=/dev/serial/by-id/usb-Ger\xe4t-if00\n"},
};

// contents are the texts in the order they are searched; expected maps each COM number to its
// device path.
struct PortsRow
{
    const char *name;
    std::vector<std::string> contents;
    std::map<int, std::string> expected;
};

// Only COM1 to COM9 count, matched without regard to case, with blanks and quotes stripped from
// the path. For each number the first text with a non-empty value wins, later texts fill only the
// numbers still open, and keys outside [Ports] are ignored.
const PortsRow portsRows[] = {
    {"no files", {}, {}},
    {"one file",
     {"[Ports]\nCOM1=/dev/ttyUSB0\ncom9 = \"/dev/ttyS8\"\n"},
     {{1, "/dev/ttyUSB0"}, {9, "/dev/ttyS8"}}},
    {"COM0, COM10 and other keys are no ports",
     {"[Ports]\nCOM0=/dev/a\nCOM10=/dev/b\nX=/dev/c\n"},
     {}},
    {"key by key, the first file that maps a number wins",
     {"[Ports]\nCOM2=/dev/mine\n", "[Ports]\nCOM1=/dev/beside\nCOM2=/dev/beside\n",
      "[Ports]\nCOM3=/dev/system\n"},
     {{1, "/dev/beside"}, {2, "/dev/mine"}, {3, "/dev/system"}}},
    {"an empty value maps nothing, a later file may",
     {"[Ports]\nCOM1=\n", "[Ports]\nCOM1=/dev/x\n"},
     {{1, "/dev/x"}}},
    {"only the section Ports", {"[General]\nCOM1=/dev/x\n"}, {}},
};

} // namespace

// shownChoices gets what readChoices returned, not the file, so each row checks the two steps in
// turn.
TEST_CASE("reading the five choices, and what the controls make of them")
{
    for (const ReadRow &row : readRows) {
        INFO(std::string(row.name));
        const Choices read = ktb::readChoices(row.content);
        CHECK(read == row.read);
        CHECK(ktb::shownChoices(read) == row.shown);
    }
}

TEST_CASE("writing the five choices")
{
    for (const WriteRow &row : writeRows) {
        INFO(std::string(row.name));
        const std::string written = ktb::writeChoices(row.before, row.choices, row.portsToAdd);
        CHECK(written == row.after);
        // What is written reads back as it was chosen.
        CHECK(ktb::readChoices(written) == row.choices);
    }
}

TEST_CASE("the ports the settings map")
{
    for (const PortsRow &row : portsRows) {
        INFO(std::string(row.name));
        CHECK(ktb::portMappings(row.contents) == row.expected);
    }
}
