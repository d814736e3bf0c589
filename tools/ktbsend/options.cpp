/*
 * Turns ktbsend's arguments into one Options value, and supplies the help, version and
 * settings-file error texts. parseArguments walks the arguments once and maps -h to --help. It
 * records the two flags in local booleans and hands each value option, with its value, to take.
 * take checks the value with one of the small parsers and either stores it or returns the line
 * built by refused. The first bad argument becomes a fresh Options that carries only
 * Action::UsageError and the message, so nothing parsed before it survives.
 */
#include "options.h"

#include "core/inttext.h"
#include "settings/profilefile.h"

#include <limits>

namespace ktbsend {
namespace {

// Names are matched whole and case-sensitively, and take relies on --wait being the only value
// option that its earlier branches do not test.
const QStringList valueOptions = {"--frequency", "--level",    "--preemphasis",
                                  "--port",      "--settings", "--wait"};
const QStringList flagOptions = {"--dry-run", "--list", "--help", "--version"};

QString refused(const QString &option, const QString &takes, const QString &value)
{
    // For example, ("--preemphasis", "75us, 50us or none", "25us") gives "--preemphasis takes
    // 75us, 50us or none, not '25us'".
    return QStringLiteral("%1 takes %2, not '%3'").arg(option, takes, value);
}

// Numbers follow the settings file's integer rules, so a value that reads one way
// in the file reads the same way on the command line.
std::optional<std::int32_t> inRange(const QString &text, std::int32_t low, std::int32_t high)
{
    const auto value = ktb::parseInteger(text.toStdString());
    // Both bounds are inclusive, so 76000 and 108000 pass, and a text that parseInteger refuses is
    // treated the same as one out of range.
    if (!value || *value < low || *value > high)
        return std::nullopt;
    return value;
}

std::optional<int> preemphasisIndex(const QString &text)
{
    // The position in this list is the stored index: 75us is 0, 50us is 1 and none is 2. Matching
    // is exact, so "75US" is refused.
    static const QStringList names = {"75us", "50us", "none"};
    const qsizetype index = names.indexOf(text);
    return index < 0 ? std::nullopt : std::optional<int>(int(index));
}

std::optional<PortChoice> portChoice(const QString &text)
{
    // Any text starting with '/' is accepted as a device path without checking that it exists, and
    // gets COM number 0.
    if (text.startsWith(u'/'))
        return PortChoice{0, text};
    // The window's list spells them "COM1" to "COM9"; a shell user may not.
    if (text.size() == 4 && text.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) &&
        text[3] >= u'1' && text[3] <= QChar(u'0' + comPortCount))
        return PortChoice{text[3].unicode() - u'0', QString()};
    // Only four-character names pass the COM test, so "com7" gives 7, while "COM10" and "COM0" end
    // up here and are refused.
    return std::nullopt;
}

std::optional<int> milliseconds(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Only ASCII digits pass, so a sign, spaces or any other prefix never reach toInt.
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // Digits alone can still exceed int, and toInt then clears ok, so "99999999999" is refused
    // rather than wrapped.
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Stores one option's value; the error line when the value is refused.
QString take(Options &options, const QString &name, const QString &value)
{
    // Each branch overwrites its field, so a repeated option keeps its last value. An empty return
    // means the value was accepted.
    if (name == QLatin1String("--frequency")) {
        // For example, 98150 passes the range but fails the multiple-of-10 test below, while 98100
        // is stored as it is.
        const auto kHz = inRange(value, minFrequencyKHz, maxFrequencyKHz);
        // The spin edit steps by 10 kHz and the module takes 10 kHz units: a value in
        // between would be cut without a word.
        if (!kHz || *kHz % 10 != 0)
            return refused(name,
                           QStringLiteral("a multiple of 10 from %1 to %2 (kHz)")
                               .arg(minFrequencyKHz)
                               .arg(maxFrequencyKHz),
                           value);
        options.frequencyKHz = kHz;
    } else if (name == QLatin1String("--level")) {
        const auto dBuV = inRange(value, minLevelDBuV, maxLevelDBuV);
        if (!dBuV)
            return refused(name,
                           QStringLiteral("a whole number from %1 to %2 (dBuV)")
                               .arg(minLevelDBuV)
                               .arg(maxLevelDBuV),
                           value);
        options.levelDBuV = dBuV;
    } else if (name == QLatin1String("--preemphasis")) {
        const auto index = preemphasisIndex(value);
        if (!index)
            return refused(name, QStringLiteral("75us, 50us or none"), value);
        options.preemphasisIndex = index;
    } else if (name == QLatin1String("--port")) {
        const auto port = portChoice(value);
        if (!port)
            return refused(name,
                           QStringLiteral("COM1 to COM%1 or a device path starting with '/'")
                               .arg(comPortCount),
                           value);
        options.port = port;
    } else if (name == QLatin1String("--settings")) {
        // Only emptiness is checked here; whether the file can be read is left to
        // settingsFileError.
        if (value.isEmpty())
            return refused(name, QStringLiteral("a file name"), value);
        options.settingsFile = value;
    } else {
        // Reached only for --wait, the last name in valueOptions. Unlike the other values it is
        // stored as a plain int, which stays 0 when the option is not given.
        const auto wait = milliseconds(value);
        if (!wait)
            return refused(
                name,
                QStringLiteral("milliseconds from 0 to %1").arg(std::numeric_limits<int>::max()),
                value);
        options.waitMs = *wait;
    }
    return {};
}

Options usageError(const QString &error)
{
    // A fresh value, so options parsed before the error are dropped and only action and error are
    // set.
    Options options;
    options.action = Action::UsageError;
    options.error = error;
    return options;
}

} // namespace

Options parseArguments(const QStringList &args)
{
    Options options;
    bool dryRun = false;
    bool list = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        // "--" ends the arguments, but the tool takes no positional arguments, so anything after
        // it is an error; a trailing "--" just stops the loop.
        if (arg == QLatin1String("--")) {
            if (i + 1 < args.size())
                return usageError(QStringLiteral("unexpected argument '%1'").arg(args[i + 1]));
            break;
        }
        // A bare word or a lone "-" is not an option, and the tool accepts no operands.
        if (!arg.startsWith(u'-') || arg == QLatin1String("-"))
            return usageError(QStringLiteral("unexpected argument '%1'").arg(arg));

        // Only the first '=' splits, so "--settings=a=b" names the file "a=b", and "--settings="
        // gives an empty value that take refuses.
        const qsizetype eq = arg.indexOf(u'=');
        const QString written = eq < 0 ? arg : arg.left(eq);
        // The one short option: what anyone tries first.
        const QString name = written == QLatin1String("-h") ? QStringLiteral("--help") : written;
        if (flagOptions.contains(name)) {
            // The message uses the spelling as typed, so "-h=1" is reported as '-h'.
            if (eq >= 0)
                return usageError(QStringLiteral("option '%1' takes no value").arg(written));
            if (name == QLatin1String("--help") || name == QLatin1String("--version")) {
                // Returned at once as a fresh Options, so later arguments are never examined and
                // earlier values are dropped.
                Options info;
                info.action = name == QLatin1String("--help") ? Action::Help : Action::Version;
                return info;
            }
            (name == QLatin1String("--dry-run") ? dryRun : list) = true;
            continue;
        }
        if (!valueOptions.contains(name))
            return usageError(QStringLiteral("unrecognized option '%1'").arg(name));

        QString value;
        if (eq >= 0) {
            value = arg.mid(eq + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value even when it starts with '-', so "--settings
            // --list" names a file called "--list".
            value = args[++i];
        } else {
            return usageError(QStringLiteral("option '%1' needs a value").arg(name));
        }
        if (const QString error = take(options, name, value); !error.isEmpty())
            return usageError(error);
    }
    // Checked only after every argument, so the conflict is reported whatever their order, unless
    // the loop has already returned.
    if (dryRun && list)
        return usageError(QStringLiteral("--dry-run and --list exclude each other"));
    options.action = dryRun ? Action::DryRun : list ? Action::List : Action::Send;
    return options;
}

QString settingsFileError(const QString &path)
{
    const ktb::profile::FileCheck check = ktb::profile::checkFile(path.toStdString());
    QString why;
    switch (check.state) {
    case ktb::profile::FileState::SettingsFile:
        return {};
    case ktb::profile::FileState::Missing:
    case ktb::profile::FileState::Unreadable:
        // check.error is a system error code, turned here into the system's own message text.
        why = qt_error_string(check.error);
        break;
    case ktb::profile::FileState::NotRegular:
        why = QStringLiteral("not a regular file");
        break;
    case ktb::profile::FileState::TooLarge:
        // Shifting by 20 turns the byte limit into whole MiB, rounding down.
        why = QStringLiteral("larger than %1 MiB").arg(ktb::profile::MaxFileSize >> 20);
        break;
    }
    return QStringLiteral("--settings: cannot read '%1': %2").arg(path, why);
}

QString usageText()
{
    return QStringLiteral(
        R"(Usage: ktbsend [OPTION]...
Send the carrier frequency, output level and pre-emphasis to a KTB7840 FM
transmitter module, exactly as the ktbctl window's "Send Now" does, without a
display. Values not given as options come from the window's settings file.

  --frequency KHZ       carrier frequency, a multiple of 10 from 76000 to 108000
  --level DBUV          RF output level, 88 to 120
  --preemphasis MODE    75us, 50us or none
  --port PORT           COM1 to COM9 (numbered as in the window), or a device
                        path such as /dev/ttyUSB0
  --settings FILE       read the values and [Ports] from FILE instead
  --wait MS             after the last frame, keep printing replies for MS
                        milliseconds (default 0)
  --dry-run             print the eight frames as hex, one per line; open nothing
  --list                print each COM number with the device it reaches
  -h, --help            display this help and exit
  --version             output version information and exit

The module's replies go to standard output as hex ("01 27 10 "), one line in all;
one line on standard error says what was sent where, or why it was not.
The settings file is only read, never written.

Exit status: 0 when every frame was written, 1 when the port could not be opened
or a write failed, 2 for a usage error.
)");
}

QString versionText()
{
    // KTBCTL_VERSION must expand to a string literal, since QStringLiteral needs one at compile
    // time.
    return QStringLiteral("ktbsend (ktbctl) %1\n"
                          "License MIT: <https://opensource.org/licenses/MIT>.\n"
                          "This is free software: you are free to change and redistribute it.\n"
                          "There is NO WARRANTY, to the extent permitted by law.\n")
        .arg(QStringLiteral(KTBCTL_VERSION));
}

} // namespace ktbsend
