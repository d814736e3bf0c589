#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace ktbsend {

// The window's ranges: its spin edits' limits and the pre-emphasis list's entries.
inline constexpr std::int32_t minFrequencyKHz = 76000;
inline constexpr std::int32_t maxFrequencyKHz = 108000;
inline constexpr std::int32_t minLevelDBuV = 88;
inline constexpr std::int32_t maxLevelDBuV = 120;
inline constexpr int comPortCount = 9;

// Where to send: a COM number of the window's list, or a device named directly.
struct PortChoice
{
    int comNumber = 0;  // 1 to 9; 0 when a device path is given
    QString devicePath; // absolute; empty when a COM number is given

    bool operator==(const PortChoice &) const = default;
};

enum class Action { Send, DryRun, List, Help, Version, UsageError };

// What the command line asked for. Values left unset come from the settings file.
struct Options
{
    Action action = Action::Send;
    std::optional<std::int32_t> frequencyKHz;
    std::optional<std::int32_t> levelDBuV;
    std::optional<int> preemphasisIndex;
    std::optional<PortChoice> port;
    QString settingsFile; // empty: the window's settings file
    int waitMs = 0;
    // For Action::UsageError: the one line that says what is wrong, without the
    // program name.
    QString error;
};

// Reads the arguments after the program name, GNU style: "--name VALUE" or
// "--name=VALUE", a later option of the same name wins, "--" ends the options;
// -h is --help.
// --help and --version act where they stand, so an error before them is reported
// and anything after them is not looked at.
Options parseArguments(const QStringList &args);

// Why FILE, given with --settings, cannot be read as a settings file: the line
// for the usage error, without the program name; empty when it can be read.
// Opens nothing that could block, so a FIFO or a device never holds the tool up.
QString settingsFileError(const QString &path);

QString usageText();
QString versionText();

} // namespace ktbsend
