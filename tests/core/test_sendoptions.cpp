// ktbsend's decisions without a port: what the command line means, what the window
// would send for a loaded settings file, and the dry run's lines.

#include "core/sendoptions.h"

#include <climits>
#include <doctest/doctest.h>
#include <string>
#include <vector>

using ktb::PortChoice;
using ktb::SendAction;
using ktb::SendOptions;
using ktb::SendPlan;

namespace {

using Args = std::vector<std::string>;

// Prints an optional number as its decimal text, or "-" when it holds nothing, so an option that
// was never given is visible in the describe line.
std::string number(const auto &value)
{
    return value ? std::to_string(*value) : "-";
}

// The parsed options as one comparable line, so each row states its whole outcome.
std::string describe(const SendOptions &options)
{
    // Indexed by the enumerator's integer value, so the order of these names has to follow
    // SendAction's order; a usage error returns its message before the array is read.
    static const char *const actions[] = {"send", "dry-run", "list", "help", "version", "usage"};
    if (options.action == SendAction::UsageError)
        return "usage: " + options.error;
    // A device path wins over the number when it is not empty; otherwise the number is shown with
    // "COM" in front, so comNumber 9 with an empty path prints COM9.
    std::string port = "-";
    if (options.port)
        port = options.port->devicePath.empty() ? "COM" + std::to_string(options.port->comNumber)
                                                : options.port->devicePath;
    return std::string(actions[int(options.action)]) + " f=" + number(options.frequencyKHz) +
           " l=" + number(options.levelDBuV) + " p=" + number(options.preemphasisIndex) +
           " port=" + port +
           " settings=" + (options.settingsFile.empty() ? "-" : options.settingsFile) +
           " wait=" + std::to_string(options.waitMs);
}

// One command line and the whole describe() line it must produce, so a row fails on any field that
// differs, not only on the one it names.
struct ParseRow
{
    const char *name;
    Args args;
    std::string parsed;
};

// The outcome with no options at all: action send, every value unset, and a wait of 0.
const std::string defaults = "send f=- l=- p=- port=- settings=- wait=0";
// Each usage message ends by quoting the rejected text, so the rows append the argument and a
// closing quote to one of these prefixes.
const std::string frequency =
    "usage: --frequency takes a multiple of 10 from 76000 to 108000 (kHz), not '";
const std::string level = "usage: --level takes a whole number from 88 to 120 (dBuV), not '";
const std::string port =
    "usage: --port takes COM1 to COM9 or a device path starting with '/', not '";
// The top of this range is INT_MAX, so the "wait too long" row's 2147483648 is the first value
// past it.
const std::string wait = "usage: --wait takes milliseconds from 0 to 2147483647, not '";

// Pre-emphasis reads 75us as index 0, 50us as 1 and none as 2. "--settings=/etc/k=1.ini" shows
// that only the first '=' splits an option from its value. Hex works both ways: "$1A5E0" is 108000
// and "0x58" is 88. Options are read left to right, and the first help, version or error ends the
// reading. The version row drops the frequency parsed before it. 4294967396 is 2^32 + 100, so a
// 32-bit wrap would have turned it into an accepted 100.
const ParseRow parseRows[] = {
    {"nothing: send from the file", {}, defaults},
    {"every value, separate",
     {"--frequency", "76000", "--level", "88", "--preemphasis", "none", "--port", "COM9",
      "--settings", "a.ini", "--wait", "250"},
     "send f=76000 l=88 p=2 port=COM9 settings=a.ini wait=250"},
    {"every value, with =",
     {"--frequency=108000", "--level=120", "--preemphasis=50us", "--port=/dev/ttyUSB0",
      "--settings=/etc/k=1.ini", "--wait=0"},
     "send f=108000 l=120 p=1 port=/dev/ttyUSB0 settings=/etc/k=1.ini wait=0"},
    {"75us", {"--preemphasis", "75us"}, "send f=- l=- p=0 port=- settings=- wait=0"},
    {"numbers as in the settings file: hex",
     {"--frequency", "$1A5E0", "--level", "0x58"},
     "send f=108000 l=88 p=- port=- settings=- wait=0"},
    {"port in lower case", {"--port", "com1"}, "send f=- l=- p=- port=COM1 settings=- wait=0"},
    {"a later option wins",
     {"--level", "90", "--level", "100", "--port", "COM2", "--port", "/dev/x"},
     "send f=- l=100 p=- port=/dev/x settings=- wait=0"},
    {"-- ends the options", {"--level", "90", "--"}, "send f=- l=90 p=- port=- settings=- wait=0"},
    {"dry run", {"--dry-run", "--level", "99"}, "dry-run f=- l=99 p=- port=- settings=- wait=0"},
    {"list", {"--list", "--settings", "b.ini"}, "list f=- l=- p=- port=- settings=b.ini wait=0"},
    {"help", {"--help"}, "help f=- l=- p=- port=- settings=- wait=0"},
    {"help stops reading", {"--level", "1", "--help", "--bogus"}, level + "1'"},
    {"help before an error", {"--help", "--bogus"}, "help f=- l=- p=- port=- settings=- wait=0"},
    {"version",
     {"--frequency", "76000", "--version", "x"},
     "version f=- l=- p=- port=- settings=- wait=0"},

    {"frequency below", {"--frequency", "75990"}, frequency + "75990'"},
    {"frequency above", {"--frequency", "108010"}, frequency + "108010'"},
    {"frequency off the 10 kHz steps", {"--frequency=100005"}, frequency + "100005'"},
    {"frequency in MHz", {"--frequency", "100.0"}, frequency + "100.0'"},
    {"frequency with unit", {"--frequency", "100000kHz"}, frequency + "100000kHz'"},
    {"frequency empty", {"--frequency="}, frequency + "'"},
    {"frequency beyond 32 bits", {"--frequency", "4294967396"}, frequency + "4294967396'"},
    {"level below", {"--level", "87"}, level + "87'"},
    {"level above", {"--level", "121"}, level + "121'"},
    {"level not a number", {"--level", "high"}, level + "high'"},
    {"level negative", {"--level", "-100"}, level + "-100'"},
    {"pre-emphasis unknown",
     {"--preemphasis", "60us"},
     "usage: --preemphasis takes 75us, 50us or none, not '60us'"},
    {"pre-emphasis as the window's text",
     {"--preemphasis", "75 us (US)"},
     "usage: --preemphasis takes 75us, 50us or none, not '75 us (US)'"},
    {"port COM0", {"--port", "COM0"}, port + "COM0'"},
    {"port COM10", {"--port", "COM10"}, port + "COM10'"},
    {"port relative path", {"--port", "ttyUSB0"}, port + "ttyUSB0'"},
    {"wait negative", {"--wait", "-1"}, wait + "-1'"},
    {"wait in seconds", {"--wait", "2s"}, wait + "2s'"},
    {"wait too long", {"--wait", "2147483648"}, wait + "2147483648'"},
    {"settings empty", {"--settings="}, "usage: --settings takes a file name, not ''"},
    {"unknown option", {"--freq", "100000"}, "usage: unrecognized option '--freq'"},
    {"-h is --help", {"-h", "--bogus"}, "help f=- l=- p=- port=- settings=- wait=0"},
    {"-h takes no value", {"-h=1"}, "usage: option '-h' takes no value"},
    {"other short option", {"-f"}, "usage: unrecognized option '-f'"},
    {"missing value", {"--level"}, "usage: option '--level' needs a value"},
    {"value for a flag", {"--dry-run=yes"}, "usage: option '--dry-run' takes no value"},
    {"argument without option", {"COM1"}, "usage: unexpected argument 'COM1'"},
    {"argument after --", {"--", "--level"}, "usage: unexpected argument '--level'"},
    {"dry run and list", {"--list", "--dry-run"}, "usage: --dry-run and --list exclude each other"},
};

// Where Windows names the port: its own COM names and the device namespace.
const std::string windowsPort = "usage: --port takes COM1 to COM9, a higher COM name such as "
                                "COM12, or a device name starting with '\\\\.\\', not '";

// Escapes aside, the device prefix is backslash, backslash, dot, backslash. COM1 to COM9 stay
// plain numbers. Higher COM names become an upper-case device path, while a device name keeps its
// case even for a low number. COM0, a leading zero, a bare prefix, a path below a device, and
// Linux or file paths are all refused.
const ParseRow windowsPortRows[] = {
    {"a COM number of the list",
     {"--port", "COM5"},
     "send f=- l=- p=- port=COM5 settings=- wait=0"},
    {"in lower case", {"--port", "com9"}, "send f=- l=- p=- port=COM9 settings=- wait=0"},
    {"a higher COM name: its device",
     {"--port", "COM12"},
     "send f=- l=- p=- port=\\\\.\\COM12 settings=- wait=0"},
    {"a higher COM name in lower case",
     {"--port=com256"},
     "send f=- l=- p=- port=\\\\.\\COM256 settings=- wait=0"},
    {"a device name",
     {"--port", "\\\\.\\COM12"},
     "send f=- l=- p=- port=\\\\.\\COM12 settings=- wait=0"},
    {"a device name of the list's numbers stays a device",
     {"--port", "\\\\.\\com3"},
     "send f=- l=- p=- port=\\\\.\\com3 settings=- wait=0"},
    {"a virtual port's own name",
     {"--port", "\\\\.\\CNCA0"},
     "send f=- l=- p=- port=\\\\.\\CNCA0 settings=- wait=0"},
    {"COM0", {"--port", "COM0"}, windowsPort + "COM0'"},
    {"a leading zero", {"--port", "COM012"}, windowsPort + "COM012'"},
    {"not a number", {"--port", "COM1x"}, windowsPort + "COM1x'"},
    {"a Linux path", {"--port", "/dev/ttyUSB0"}, windowsPort + "/dev/ttyUSB0'"},
    {"the namespace alone", {"--port", "\\\\.\\"}, windowsPort + "\\\\.\\'"},
    {"a path below a device", {"--port", "\\\\.\\COM5\\x"}, windowsPort + "\\\\.\\COM5\\x'"},
    {"a file path", {"--port", "C:\\ports\\com5"}, windowsPort + "C:\\ports\\com5'"},
};

// Values as loaded from a settings file, including a port index counted from 0, next to what
// windowPlan must turn them into.
struct PlanRow
{
    const char *name;
    std::int32_t frequency, level, preemphasis, portIndex;
    std::int32_t sentKHz, sentDBuV;
    int sentPreemphasis, comNumber;
};

// Frequency and level are clamped to their ranges but not snapped to 10 kHz steps, and INT32_MIN
// and INT32_MAX clamp without overflow. A pre-emphasis index outside 0 to 2 becomes -1. A port
// index outside 0 to 8 becomes COM0; otherwise index 8 gives COM9.
const PlanRow planRows[] = {
    {"defaults", 100000, 115, 0, 0, 100000, 115, 0, 1},
    {"lower ends", 76000, 88, 2, 8, 76000, 88, 2, 9},
    {"upper ends", 108000, 120, 1, 3, 108000, 120, 1, 4},
    {"below the ranges", 75999, 87, 0, 0, 76000, 88, 0, 1},
    {"above the ranges", 108001, 121, 0, 0, 108000, 120, 0, 1},
    {"far out of range", INT32_MIN, INT32_MAX, 0, 0, 76000, 120, 0, 1},
    {"between 10 kHz steps stays", 100005, 100, 0, 0, 100005, 100, 0, 1},
    {"pre-emphasis past the list", 100000, 115, 3, 0, 100000, 115, -1, 1},
    {"pre-emphasis negative", 100000, 115, -1, 0, 100000, 115, -1, 1},
    {"port past the list: COM0", 100000, 115, 0, 9, 100000, 115, 0, 0},
    {"port negative: COM0", 100000, 115, 0, -5, 100000, 115, 0, 0},
};

// One pass of four frames in hex, as frameLines prints them.
struct FrameRow
{
    const char *name;
    std::int32_t kHz, dBuV;
    int preemphasis;
    std::vector<std::string> pass;
};

// The first frame holds kHz divided by 10: 100000 gives 10000, which is 0x2710, and 100005
// truncates to the same value. 76000 gives 0x1DB0. The level is the byte after 02, so 115 is 0x73,
// and a pre-emphasis of -1 prints as FF.
const FrameRow frameRows[] = {
    {"defaults", 100000, 115, 0, {"01 27 10", "02 73 00", "03 00 00", "04 00 00"}},
    {"lower ends, none", 76000, 88, 2, {"01 1D B0", "02 58 00", "03 00 00", "04 00 02"}},
    {"upper ends, 50 us", 108000, 120, 1, {"01 2A 30", "02 78 00", "03 00 00", "04 00 01"}},
    {"no pre-emphasis selected", 100005, 115, -1, {"01 27 10", "02 73 00", "03 00 00", "04 00 FF"}},
};

} // namespace

TEST_CASE("ktbsend's command line")
{
    for (const ParseRow &row : parseRows) {
        // Naming the row lets a failing CHECK say which case broke.
        INFO(std::string(row.name));
        CHECK(describe(ktb::parseSendOptions(row.args)) == row.parsed);
    }
}

TEST_CASE("ktbsend's port on Windows")
{
    for (const ParseRow &row : windowsPortRows) {
        INFO(std::string(row.name));
        CHECK(describe(ktb::parseSendOptions(row.args, ktb::DeviceNames::windows)) == row.parsed);
    }
    // Everything else reads the same on both systems.
    for (const ParseRow &row : parseRows) {
        // These rows are skipped because the Windows device rules answer them differently: those
        // that expect a /dev/ path, and those that expect the non-Windows port message.
        if (std::string(row.parsed).find("/dev/") != std::string::npos ||
            row.parsed.starts_with(port))
            continue;
        INFO(std::string(row.name));
        CHECK(describe(ktb::parseSendOptions(row.args, ktb::DeviceNames::windows)) == row.parsed);
    }
}

TEST_CASE("what the window would send for the loaded choices")
{
    for (const PlanRow &row : planRows) {
        INFO(std::string(row.name));
        const SendPlan plan =
            ktb::windowPlan(row.frequency, row.level, row.preemphasis, row.portIndex);
        CHECK(plan.frequencyKHz == row.sentKHz);
        CHECK(plan.levelDBuV == row.sentDBuV);
        CHECK(plan.preemphasisIndex == row.sentPreemphasis);
        CHECK(plan.port.comNumber == row.comNumber);
        // windowPlan only ever picks by COM number, never by device path.
        CHECK(plan.port.devicePath.empty());
    }
}

TEST_CASE("options given override the file")
{
    // Every loaded value here is out of range, so the plan clamps them: 200000 becomes 108000, 50
    // becomes 88, pre-emphasis 7 becomes -1, and port index 2 becomes COM3.
    const SendPlan file = ktb::windowPlan(200000, 50, 7, 2);
    // Only the level is given, so every other field keeps the file's clamped value.
    const SendPlan onlyLevel = withOptions(file, ktb::parseSendOptions({"--level", "99"}));
    CHECK(onlyLevel.frequencyKHz == 108000);
    CHECK(onlyLevel.levelDBuV == 99);
    CHECK(onlyLevel.preemphasisIndex == -1);
    CHECK(onlyLevel.port == PortChoice{3, {}});

    const SendPlan all = withOptions(
        file, ktb::parseSendOptions({"--frequency", "76000", "--level", "88", "--preemphasis",
                                     "50us", "--port", "/dev/ttyACM0"}));
    CHECK(all.frequencyKHz == 76000);
    CHECK(all.levelDBuV == 88);
    CHECK(all.preemphasisIndex == 1);
    // A path given on the command line replaces the file's COM number with 0 and carries the path.
    CHECK(all.port == PortChoice{0, "/dev/ttyACM0"});
}

TEST_CASE("the dry run's lines")
{
    for (const FrameRow &row : frameRows) {
        INFO(std::string(row.name));
        // The expected list is the row's pass written out twice, to match the 2 given to
        // frameLines.
        std::vector<std::string> twice = row.pass;
        twice.insert(twice.end(), row.pass.begin(), row.pass.end());
        CHECK(ktb::frameLines({row.kHz, row.dBuV, row.preemphasis, {}}, 2) == twice);
    }
}

// Option names are padded so every description starts in column 25, and a wrapped description line
// is indented by 24 spaces to stay in that column.
TEST_CASE("the help names every option in one column")
{
    const std::string help = ktb::sendUsageText();
    CHECK(help.starts_with("Usage: ktbsend [OPTION]...\n"));
    CHECK(help.find("  --frequency KHZ       carrier frequency, a multiple of 10 from 76000 to "
                    "108000\n") != std::string::npos);
    CHECK(help.find("  --level DBUV          RF output level, 88 to 120\n") != std::string::npos);
    CHECK(help.find("  --port PORT           COM1 to COM9 (numbered as in the window), or a "
                    "device\n                        path such as /dev/ttyUSB0\n") !=
          std::string::npos);
    CHECK(ktb::sendUsageText(ktb::DeviceNames::windows)
              .find("  --port PORT           COM1 to COM9 (numbered as in the window), or a "
                    "device\n                        name such as COM12 or \\\\.\\COM12\n") !=
          std::string::npos);
    CHECK(help.find("  --settings FILE       read the values and [Ports] from FILE instead\n") !=
          std::string::npos);
    // With Windows device names the settings line leaves out [Ports].
    CHECK(ktb::sendUsageText(ktb::DeviceNames::windows)
              .find("  --settings FILE       read the values from FILE instead\n") !=
          std::string::npos);
    CHECK(ktb::sendVersionText("1.2.3").starts_with("ktbsend (ktbctl) 1.2.3\n"));
}
