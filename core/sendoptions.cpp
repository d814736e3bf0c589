/*
 * Turns ktbsend's arguments into SendOptions, renders its help and version text, and builds the
 * SendPlan that one run sends. parseSendOptions walks the arguments once. Flags go to booleans,
 * and each value option goes through take, which checks the value against the shared ranges and
 * lists and stores it. The first refusal becomes a UsageError carrying one line. windowPlan
 * reproduces what the window would send from the file's values, withOptions lays the command-line
 * values over that plan, and frameLines renders the plan's frames as hex lines.
 */
#include "core/sendoptions.h"

#include "core/frames.h"
#include "core/hextext.h"
#include "core/inttext.h"
#include "core/ranges.h"

#include <algorithm>
#include <array>
#include <limits>

namespace ktb {
namespace {

// The pre-emphasis list's entries as a shell user types them, by the list's index.
constexpr std::array<std::string_view, preemphasisNames.size()> preemphasisOptionNames = {
    "75us", "50us", "none"};

// take treats any name it does not match earlier as --wait, so this list and take's branches must
// name the same options.
constexpr std::array<std::string_view, 6> valueOptions = {
    "--frequency", "--level", "--preemphasis", "--port", "--settings", "--wait"};
// "-h" is mapped to "--help" before this list is searched, so it does not appear here.
constexpr std::array<std::string_view, 4> flagOptions = {"--dry-run", "--list", "--help",
                                                         "--version"};

template <std::size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N> &names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string text(std::int32_t value)
{
    return integerText(value);
}

// The error line for a refused value, for example "--level takes a whole number from 88 to 120
// (dBuV), not '130'".
std::string refused(std::string_view option, const std::string &takes, std::string_view value)
{
    return std::string(option) + " takes " + takes + ", not '" + std::string(value) + "'";
}

// Uses the settings file's integer rules, so hex is accepted too ("--level 0x60" reads as 96). A
// value out of range is refused here, whereas windowPlan clamps one.
std::optional<std::int32_t> inRange(std::string_view value, const ValueRange &range)
{
    const auto number = parseInteger(value);
    if (!number || *number < range.minValue || *number > range.maxValue)
        return std::nullopt;
    return number;
}

// An exact, case-sensitive match; the position found is the index into preemphasisNames as well.
std::optional<int> preemphasisIndex(std::string_view value)
{
    const auto found =
        std::find(preemphasisOptionNames.begin(), preemphasisOptionNames.end(), value);
    if (found == preemphasisOptionNames.end())
        return std::nullopt;
    return int(found - preemphasisOptionNames.begin());
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Only the typed side is upper-cased, so `name` must already be in upper case: "com3" and "Com3"
// both match "COM3".
bool sameLetters(std::string_view typed, std::string_view name)
{
    return typed.size() == name.size() && std::equal(typed.begin(), typed.end(), name.begin(),
                                                     [](char a, char b) { return upper(a) == b; });
}

// Where Windows keeps the names of devices, COM ports among them.
constexpr std::string_view deviceNamespace = "\\\\.\\";

// A COM name past the window's list ("COM12"), as the system numbers ports: decimal,
// no leading zero.
bool isHigherComName(std::string_view value)
{
    // Five to thirteen characters means "COM" plus two to ten digits. A single digit from 1 to 9
    // is taken from the list before this check is reached. A leading zero ("COM0", "COM05") is
    // refused.
    if (value.size() < 5 || value.size() > 13 || !sameLetters(value.substr(0, 3), "COM") ||
        value[3] == '0')
        return false;
    return std::all_of(value.begin() + 3, value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The list is checked first, so "com3" always gives COM number 3, even where devices are named the
// Windows way.
std::optional<PortChoice> portChoice(std::string_view value, DeviceNames devices)
{
    // The window's list spells them "COM1" to "COM9"; a shell user may not.
    for (int index = 0; index < portCount; ++index) {
        if (sameLetters(value, portNames[std::size_t(index)]))
            return PortChoice{index + 1, {}};
    }
    if (devices == DeviceNames::paths) {
        if (value.starts_with('/'))
            return PortChoice{0, std::string(value)};
        return std::nullopt;
    }
    // The letters are rewritten in upper case: "com12" becomes "\\.\COM12".
    if (isHigherComName(value))
        return PortChoice{0, std::string(deviceNamespace) + "COM" + std::string(value.substr(3))};
    // One name, not a path below it.
    if (value.starts_with(deviceNamespace) && value.size() > deviceNamespace.size() &&
        value.find_first_of("\\/", deviceNamespace.size()) == std::string_view::npos)
        return PortChoice{0, std::string(value)};
    return std::nullopt;
}

// Stricter than parseInteger: no sign, no blanks and no hex. The running total is checked after
// each digit, so anything above INT_MAX is refused before it can overflow.
std::optional<int> milliseconds(std::string_view value)
{
    if (value.empty())
        return std::nullopt;
    long long total = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        total = total * 10 + (c - '0');
        if (total > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return int(total);
}

std::string rangeText(const ValueRange &range)
{
    return text(range.minValue) + " to " + text(range.maxValue);
}

std::string portRangeText()
{
    return std::string(portNames.front()) + " to " + std::string(portNames.back());
}

// The "takes" part of a refused --port line; it lists only the forms portChoice accepts for this
// kind of device naming.
std::string portTakes(DeviceNames devices)
{
    const std::string list = portRangeText();
    if (devices == DeviceNames::paths)
        return list + " or a device path starting with '/'";
    return list + ", a higher COM name such as COM12, or a device name starting with '" +
           std::string(deviceNamespace) + "'";
}

// Stores one option's value; the error line when the value is refused.
std::string take(SendOptions &options, std::string_view name, std::string_view value,
                 DeviceNames devices)
{
    if (name == "--frequency") {
        const auto kHz = inRange(value, frequencyRange);
        // The spin edit steps by 10 kHz and the module takes 10 kHz units: a value in
        // between would be cut without a word.
        if (!kHz || *kHz % frequencyRange.increment != 0)
            return refused(name,
                           "a multiple of " + text(frequencyRange.increment) + " from " +
                               rangeText(frequencyRange) + " (kHz)",
                           value);
        options.frequencyKHz = kHz;
    } else if (name == "--level") {
        const auto dBuV = inRange(value, levelRange);
        if (!dBuV)
            return refused(name, "a whole number from " + rangeText(levelRange) + " (dBuV)", value);
        options.levelDBuV = dBuV;
    } else if (name == "--preemphasis") {
        const auto index = preemphasisIndex(value);
        if (!index)
            return refused(name,
                           std::string(preemphasisOptionNames[0]) + ", " +
                               std::string(preemphasisOptionNames[1]) + " or " +
                               std::string(preemphasisOptionNames[2]),
                           value);
        options.preemphasisIndex = index;
    } else if (name == "--port") {
        const auto port = portChoice(value, devices);
        if (!port)
            return refused(name, portTakes(devices), value);
        options.port = port;
    } else if (name == "--settings") {
        // Only "--settings=" with nothing after it can reach this check. An empty settingsFile
        // already means the window's file, so an empty value cannot be told apart from none.
        if (value.empty())
            return refused(name, "a file name", value);
        options.settingsFile = std::string(value);
    } else {
        // Only --wait reaches this branch, because parseSendOptions rejects any name missing from
        // valueOptions before calling take.
        const auto wait = milliseconds(value);
        if (!wait)
            return refused(name, "milliseconds from 0 to " + text(std::numeric_limits<int>::max()),
                           value);
        options.waitMs = *wait;
    }
    return {};
}

SendOptions usageError(std::string error)
{
    SendOptions options;
    options.action = SendAction::UsageError;
    options.error = std::move(error);
    return options;
}

} // namespace

// Arguments are handled in order, and a repeated option simply overwrites the earlier value in
// take. Every refusal returns at once, so any later --help goes unread.
SendOptions parseSendOptions(const std::vector<std::string> &args, DeviceNames devices)
{
    SendOptions options;
    bool dryRun = false;
    bool list = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--") {
            // ktbsend takes no positional arguments, so anything after "--" is an error; a
            // trailing "--" alone just ends the scan.
            if (i + 1 < args.size())
                return usageError("unexpected argument '" + args[i + 1] + "'");
            break;
        }
        if (!arg.starts_with('-') || arg == "-")
            return usageError("unexpected argument '" + std::string(arg) + "'");

        const std::size_t eq = arg.find('=');
        const std::string_view written = arg.substr(0, eq);
        // The one short option: what anyone tries first.
        const std::string_view name = written == "-h" ? "--help" : written;
        if (isOneOf(name, flagOptions)) {
            if (eq != std::string_view::npos)
                return usageError("option '" + std::string(written) + "' takes no value");
            if (name == "--help" || name == "--version") {
                // A fresh SendOptions is returned: values stored before --help or --version are
                // dropped.
                SendOptions info;
                info.action = name == "--help" ? SendAction::Help : SendAction::Version;
                return info;
            }
            (name == "--dry-run" ? dryRun : list) = true;
            continue;
        }
        // A short option other than -h falls through to here and is reported as unrecognized.
        if (!isOneOf(name, valueOptions))
            return usageError("unrecognized option '" + std::string(name) + "'");

        std::string_view value;
        if (eq != std::string_view::npos)
            value = arg.substr(eq + 1);
        else if (i + 1 < args.size())
            value = args[++i];
        else
            return usageError("option '" + std::string(name) + "' needs a value");
        if (std::string error = take(options, name, value, devices); !error.empty())
            return usageError(std::move(error));
    }
    // Checked after the loop, so the conflict is reported only when no --help or --version came
    // first.
    if (dryRun && list)
        return usageError("--dry-run and --list exclude each other");
    options.action = dryRun ? SendAction::DryRun : list ? SendAction::List : SendAction::Send;
    return options;
}

std::string sendUsageText(DeviceNames devices)
{
    // Each option line keeps its description in one column, whatever the numbers.
    const auto option = [](std::string_view name, const std::string &what) {
        std::string line = "  " + std::string(name);
        // Pads the name to 24 characters, or adds a single space when the name is longer. An empty
        // name gives an indented continuation line aligned with the descriptions.
        line.resize(std::max<std::size_t>(line.size() + 1, 24), ' ');
        return line + what + "\n";
    };
    return "Usage: ktbsend [OPTION]...\n"
           "Send the carrier frequency, output level and pre-emphasis to a KTB7840 FM\n"
           "transmitter module, exactly as the ktbctl window's \"Send Now\" does, without a\n"
           "display. Values not given as options come from the window's settings file.\n"
           "\n" +
           option("--frequency KHZ", "carrier frequency, a multiple of " +
                                         text(frequencyRange.increment) + " from " +
                                         rangeText(frequencyRange)) +
           option("--level DBUV", "RF output level, " + rangeText(levelRange)) +
           option("--preemphasis MODE", std::string(preemphasisOptionNames[0]) + ", " +
                                            std::string(preemphasisOptionNames[1]) + " or " +
                                            std::string(preemphasisOptionNames[2])) +
           option("--port PORT", portRangeText() + " (numbered as in the window), or a device") +
           option("", devices == DeviceNames::paths
                          ? "path such as /dev/ttyUSB0"
                          : "name such as COM12 or " + std::string(deviceNamespace) + "COM12") +
           // Windows numbers its ports itself: [Ports] is the Linux side's.
           option("--settings FILE", devices == DeviceNames::paths
                                         ? "read the values and [Ports] from FILE instead"
                                         : "read the values from FILE instead") +
           option("--wait MS", "after the last frame, keep printing replies for MS") +
           option("", "milliseconds (default 0)") +
           option("--dry-run", "print the eight frames as hex, one per line; open nothing") +
           option("--list", "print each COM number with the device it reaches") +
           option("-h, --help", "display this help and exit") +
           option("--version", "output version information and exit") +
           "\n"
           "The module's replies go to standard output as hex (\"01 27 10 \"), one line in all;\n"
           "one line on standard error says what was sent where, or why it was not.\n"
           "The settings file is only read, never written.\n"
           "\n"
           "Exit status: 0 when every frame was written, 1 when the port could not be opened\n"
           "or a write failed, 2 for a usage error.\n";
}

std::string sendVersionText(std::string_view version)
{
    return "ktbsend (ktbctl) " + std::string(version) +
           "\n"
           "License MIT: <https://opensource.org/licenses/MIT>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

SendPlan windowPlan(std::int32_t frequency, std::int32_t level, std::int32_t preemphasisIndex,
                    std::int32_t portIndex)
{
    SendPlan plan;
    // Clamping does not snap to the 10 kHz step: 98005 stays 98005, while 120000 becomes 108000.
    plan.frequencyKHz = std::clamp(frequency, frequencyRange.minValue, frequencyRange.maxValue);
    plan.levelDBuV = std::clamp(level, levelRange.minValue, levelRange.maxValue);
    const bool listedEmphasis =
        preemphasisIndex >= 0 && preemphasisIndex < std::int32_t(preemphasisNames.size());
    // An index outside the list becomes -1, which stands for "nothing selected" in the plan.
    plan.preemphasisIndex = listedEmphasis ? int(preemphasisIndex) : -1;
    const bool listedPort = portIndex >= 0 && portIndex < portCount;
    // List index 0 to 8 is COM1 to COM9; any other index gives COM number 0 with no device path.
    plan.port.comNumber = listedPort ? int(portIndex) + 1 : 0;
    return plan;
}

SendPlan withOptions(SendPlan plan, const SendOptions &options)
{
    plan.frequencyKHz = options.frequencyKHz.value_or(plan.frequencyKHz);
    plan.levelDBuV = options.levelDBuV.value_or(plan.levelDBuV);
    plan.preemphasisIndex = options.preemphasisIndex.value_or(plan.preemphasisIndex);
    // The port choice is replaced as a whole, so a command-line COM number also clears any device
    // path in the plan.
    plan.port = options.port.value_or(plan.port);
    return plan;
}

// Renders one pass of frames and repeats its lines `passes` times; a `passes` of zero or less
// gives no lines.
std::vector<std::string> frameLines(const SendPlan &plan, int passes)
{
    const auto pass = passFrames(plan.frequencyKHz, plan.levelDBuV, plan.preemphasisIndex);
    std::vector<std::string> lines;
    for (int round = 0; round < passes; ++round) {
        for (const Frame &frame : pass) {
            std::string line = hexText(
                std::string_view(reinterpret_cast<const char *>(frame.data()), frame.size()));
            line.pop_back(); // the space after the last byte
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

} // namespace ktb
