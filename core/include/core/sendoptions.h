#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ktbsend's command line: what it asks for, and what one run sends where.
namespace ktb {

// Where to send: a COM number of the window's list, or a device named directly.
struct PortChoice
{
    int comNumber = 0;      // 1 to 9; 0 when a device path is given
    std::string devicePath; // absolute ("\\.\COM12" on Windows); empty for a COM number

    bool operator==(const PortChoice &) const = default;
};

// How --port names a device that is not one of the window's list: by its path where
// devices are files ("/dev/ttyUSB0"), or on Windows, where the system gives every
// serial port a COM name of its own, by that name ("COM12") or by its name in the
// device namespace ("\\.\COM12"); either gives the namespace form.
enum class DeviceNames { paths, windows };

enum class SendAction { Send, DryRun, List, Help, Version, UsageError };

// What the command line asked for. Values left unset come from the settings file.
struct SendOptions
{
    SendAction action = SendAction::Send;
    std::optional<std::int32_t> frequencyKHz;
    std::optional<std::int32_t> levelDBuV;
    std::optional<int> preemphasisIndex;
    std::optional<PortChoice> port;
    // Empty: the window's settings file. Recorded as given; whether it can be read
    // is the platform's question.
    std::string settingsFile;
    int waitMs = 0;
    // For SendAction::UsageError: the one line that says what is wrong, without the
    // program name.
    std::string error;
};

// Reads the arguments after the program name, GNU style: "--name VALUE" or
// "--name=VALUE", a later option of the same name wins, "--" ends the options;
// -h is --help. Numbers follow the settings file's integer rules.
// --help and --version act where they stand, so an error before them is reported
// and anything after them is not looked at.
SendOptions parseSendOptions(const std::vector<std::string> &args,
                             DeviceNames devices = DeviceNames::paths);

std::string sendUsageText(DeviceNames devices = DeviceNames::paths);
std::string sendVersionText(std::string_view version);

// What one run sends and where.
struct SendPlan
{
    std::int32_t frequencyKHz = 0;
    std::int32_t levelDBuV = 0;
    int preemphasisIndex = 0;
    PortChoice port;
};

// What the window would send after loading these choices: each spin edit clamps a
// loaded number into its range (a frequency between two 10 kHz steps stays as it
// is, and the frame cuts it), and a list index outside its list selects nothing,
// which sends pre-emphasis 0xFF or opens COM0 (no device).
SendPlan windowPlan(std::int32_t frequency, std::int32_t level, std::int32_t preemphasisIndex,
                    std::int32_t portIndex);

// The plan with the values given on the command line in place of the file's.
SendPlan withOptions(SendPlan plan, const SendOptions &options);

// The frames of `passes` passes, "01 27 10" each, in the order they go out.
std::vector<std::string> frameLines(const SendPlan &plan, int passes);

} // namespace ktb
