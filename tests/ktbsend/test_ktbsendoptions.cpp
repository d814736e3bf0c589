// The tool's decisions without a port: what the command line means, what the
// window would send for a loaded settings file, and the dry run's lines.

#include "options.h"
#include "settings/choices.h"
#include "values.h"

#include <QtTest>

using namespace ktbsend;

Q_DECLARE_METATYPE(ktbsend::Action)

namespace {

// The parsed options as one comparable line, so each row states its whole outcome.
QString describe(const Options &options)
{
    // The list is indexed by int(options.action), so its order has to follow the Action
    // enumerators; a usage error returns before the lookup and shows its message instead.
    static const QStringList actions = {"send", "dry-run", "list", "help", "version", "usage"};
    if (options.action == Action::UsageError)
        return QStringLiteral("usage: ") + options.error;
    // Unset optional values print as "-", so a missing option is told apart from one given as
    // zero; the generic lambda serves each optional type.
    const auto number = [](const auto &value) {
        return value ? QString::number(*value) : QStringLiteral("-");
    };
    // A port chosen by number has an empty devicePath and prints as COM<n>, which is why "com1" on
    // the command line reads back as COM1.
    QString port = QStringLiteral("-");
    if (options.port)
        port = options.port->devicePath.isEmpty()
                   ? QStringLiteral("COM%1").arg(options.port->comNumber)
                   : options.port->devicePath;
    // The multi-argument arg() takes only strings, so the numeric waitMs goes in by a second arg()
    // call, which fills the one placeholder left, %7.
    return QStringLiteral("%1 f=%2 l=%3 p=%4 port=%5 settings=%6 wait=%7")
        .arg(actions[int(options.action)], number(options.frequencyKHz), number(options.levelDBuV),
             number(options.preemphasisIndex), port,
             options.settingsFile.isEmpty() ? QStringLiteral("-") : options.settingsFile)
        .arg(options.waitMs);
}

} // namespace

class TestKtbsendOptions : public QObject
{
    Q_OBJECT

private slots:
    void parseArguments_data();
    void parseArguments();
    void windowPlan_data();
    void windowPlan();
    void optionsOverrideTheFile();
    void frameLines_data();
    void frameLines();
};

void TestKtbsendOptions::parseArguments_data()
{
    // Each row pairs an argument list with the whole describe() line expected from it, values and
    // action together.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("parsed");

    // With no options the action is send, nothing is set, and the wait is 0 ms.
    const QString defaults = "send f=- l=- p=- port=- settings=- wait=0";
    QTest::newRow("nothing: send from the file") << QStringList{} << defaults;
    // The pre-emphasis names map to indices: 75us to 0, 50us to 1, none to 2, the same indices the
    // frame lines carry.
    QTest::newRow("every value, separate")
        << QStringList{"--frequency", "76000", "--level",    "88",    "--preemphasis", "none",
                       "--port",      "COM9",  "--settings", "a.ini", "--wait",        "250"}
        << "send f=76000 l=88 p=2 port=COM9 settings=a.ini wait=250";
    // A value after "=" is split at the first "=" only, so the settings name "/etc/k=1.ini" keeps
    // its second one.
    QTest::newRow("every value, with =")
        << QStringList{"--frequency=108000",      "--level=120",
                       "--preemphasis=50us",      "--port=/dev/ttyUSB0",
                       "--settings=/etc/k=1.ini", "--wait=0"}
        << "send f=108000 l=120 p=1 port=/dev/ttyUSB0 settings=/etc/k=1.ini wait=0";
    QTest::newRow("75us") << QStringList{"--preemphasis", "75us"}
                          << "send f=- l=- p=0 port=- settings=- wait=0";
    // Hex is accepted with "$" or "0x": $1A5E0 is 108000 and 0x58 is 88, both inside their ranges.
    QTest::newRow("numbers as in the settings file: hex")
        << QStringList{"--frequency", "$1A5E0", "--level", "0x58"}
        << "send f=108000 l=88 p=- port=- settings=- wait=0";
    QTest::newRow("port in lower case")
        << QStringList{"--port", "com1"} << "send f=- l=- p=- port=COM1 settings=- wait=0";
    // A repeated option replaces the earlier value, even when a device path replaces a COM number.
    QTest::newRow("a later option wins")
        << QStringList{"--level", "90", "--level", "100", "--port", "COM2", "--port", "/dev/x"}
        << "send f=- l=100 p=- port=/dev/x settings=- wait=0";
    QTest::newRow("-- ends the options")
        << QStringList{"--level", "90", "--"} << "send f=- l=90 p=- port=- settings=- wait=0";
    QTest::newRow("dry run") << QStringList{"--dry-run", "--level", "99"}
                             << "dry-run f=- l=99 p=- port=- settings=- wait=0";
    QTest::newRow("list") << QStringList{"--list", "--settings", "b.ini"}
                          << "list f=- l=- p=- port=- settings=b.ini wait=0";
    QTest::newRow("help") << QStringList{"--help"} << "help f=- l=- p=- port=- settings=- wait=0";
    // Arguments are checked in order and the first bad one ends the parse, so the invalid level is
    // reported even though --help follows.
    QTest::newRow("help stops reading") << QStringList{"--level", "1", "--help", "--bogus"}
                                        << "usage: --level takes a whole "
                                           "number from 88 to 120 (dBuV), "
                                           "not '1'";
    // A leading --help ends the reading before --bogus is seen, so no error is reported.
    QTest::newRow("help before an error")
        << QStringList{"--help", "--bogus"} << "help f=- l=- p=- port=- settings=- wait=0";
    // --version drops values parsed before it: the frequency reads "-" although 76000 was given.
    QTest::newRow("version") << QStringList{"--frequency", "76000", "--version", "x"}
                             << "version f=- l=- p=- port=- settings=- wait=0";

    const QString frequency = "usage: --frequency takes a multiple of 10 from 76000 to 108000 "
                              "(kHz), not '%1'";
    QTest::newRow("frequency below")
        << QStringList{"--frequency", "75990"} << frequency.arg("75990");
    QTest::newRow("frequency above")
        << QStringList{"--frequency", "108010"} << frequency.arg("108010");
    QTest::newRow("frequency off the 10 kHz steps")
        << QStringList{"--frequency=100005"} << frequency.arg("100005");
    // Only plain whole numbers in kHz are taken; decimals and units are refused and the raw text
    // is echoed back.
    QTest::newRow("frequency in MHz")
        << QStringList{"--frequency", "100.0"} << frequency.arg("100.0");
    QTest::newRow("frequency with unit")
        << QStringList{"--frequency", "100000kHz"} << frequency.arg("100000kHz");
    QTest::newRow("frequency empty") << QStringList{"--frequency="} << frequency.arg("");
    // 4294967396 is 2^32 + 100; the row expects the whole text refused, not a value that dropped
    // its high bits and read as 100.
    QTest::newRow("frequency beyond 32 bits")
        << QStringList{"--frequency", "4294967396"} << frequency.arg("4294967396");
    const QString level = "usage: --level takes a whole number from 88 to 120 (dBuV), not '%1'";
    QTest::newRow("level below") << QStringList{"--level", "87"} << level.arg("87");
    QTest::newRow("level above") << QStringList{"--level", "121"} << level.arg("121");
    QTest::newRow("level not a number") << QStringList{"--level", "high"} << level.arg("high");
    QTest::newRow("level negative") << QStringList{"--level", "-100"} << level.arg("-100");
    QTest::newRow("pre-emphasis unknown")
        << QStringList{"--preemphasis", "60us"}
        << "usage: --preemphasis takes 75us, 50us or none, not '60us'";
    QTest::newRow("pre-emphasis as the window's text")
        << QStringList{"--preemphasis", "75 us (US)"}
        << "usage: --preemphasis takes 75us, 50us or none, not '75 us (US)'";
    // Numbered ports run from COM1 to COM9 only; anything else has to be an absolute path.
    const QString port =
        "usage: --port takes COM1 to COM9 or a device path starting with '/', not '%1'";
    QTest::newRow("port COM0") << QStringList{"--port", "COM0"} << port.arg("COM0");
    QTest::newRow("port COM10") << QStringList{"--port", "COM10"} << port.arg("COM10");
    QTest::newRow("port relative path") << QStringList{"--port", "ttyUSB0"} << port.arg("ttyUSB0");
    // The upper bound is INT32_MAX, so 2147483648 is one past it.
    const QString wait = "usage: --wait takes milliseconds from 0 to 2147483647, not '%1'";
    QTest::newRow("wait negative") << QStringList{"--wait", "-1"} << wait.arg("-1");
    QTest::newRow("wait in seconds") << QStringList{"--wait", "2s"} << wait.arg("2s");
    QTest::newRow("wait too long") << QStringList{"--wait", "2147483648"} << wait.arg("2147483648");
    QTest::newRow("settings empty")
        << QStringList{"--settings="} << "usage: --settings takes a file name, not ''";
    // Option names must match exactly; a prefix such as --freq is refused.
    QTest::newRow("unknown option")
        << QStringList{"--freq", "100000"} << "usage: unrecognized option '--freq'";
    QTest::newRow("short option") << QStringList{"-h"} << "usage: unrecognized option '-h'";
    QTest::newRow("missing value")
        << QStringList{"--level"} << "usage: option '--level' needs a value";
    QTest::newRow("value for a flag")
        << QStringList{"--dry-run=yes"} << "usage: option '--dry-run' takes no value";
    QTest::newRow("argument without option")
        << QStringList{"COM1"} << "usage: unexpected argument 'COM1'";
    QTest::newRow("argument after --")
        << QStringList{"--", "--level"} << "usage: unexpected argument '--level'";
    // The two modes exclude each other whichever comes first.
    QTest::newRow("dry run and list")
        << QStringList{"--list", "--dry-run"} << "usage: --dry-run and --list exclude each other";
}

void TestKtbsendOptions::parseArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, parsed);
    QCOMPARE(describe(ktbsend::parseArguments(args)), parsed);
}

void TestKtbsendOptions::windowPlan_data()
{
    // The first four columns are the window's settings values; the last four are what the window
    // would send and the COM number it would open.
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("preemphasis");
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<int>("sentKHz");
    QTest::addColumn<int>("sentDBuV");
    QTest::addColumn<int>("sentPreemphasis");
    QTest::addColumn<int>("comNumber");

    QTest::newRow("defaults") << 100000 << 115 << 0 << 0 << 100000 << 115 << 0 << 1;
    QTest::newRow("lower ends") << 76000 << 88 << 2 << 8 << 76000 << 88 << 2 << 9;
    QTest::newRow("upper ends") << 108000 << 120 << 1 << 3 << 108000 << 120 << 1 << 4;
    // Values outside the band are clamped to its nearest end: 75999 becomes 76000 and 87 becomes
    // 88.
    QTest::newRow("below the ranges") << 75999 << 87 << 0 << 0 << 76000 << 88 << 0 << 1;
    QTest::newRow("above the ranges") << 108001 << 121 << 0 << 0 << 108000 << 120 << 0 << 1;
    // The extreme ints clamp to the ends like any other out-of-range value.
    QTest::newRow("far out of range") << INT32_MIN << INT32_MAX << 0 << 0 << 76000 << 120 << 0 << 1;
    // The plan keeps an off-step frequency; only the frame's division by 10 cuts it (100005 / 10 =
    // 10000).
    QTest::newRow("between 10 kHz steps stays")
        << 100005 << 100 << 0 << 0 << 100005 << 100 << 0 << 1;
    // Any pre-emphasis index outside 0 to 2 becomes -1, meaning none selected.
    QTest::newRow("pre-emphasis past the list")
        << 100000 << 115 << 3 << 0 << 100000 << 115 << -1 << 1;
    QTest::newRow("pre-emphasis negative") << 100000 << 115 << -1 << 0 << 100000 << 115 << -1 << 1;
    // Port indices 0 to 8 give COM1 to COM9; any other index gives COM0.
    QTest::newRow("port past the list: COM0") << 100000 << 115 << 0 << 9 << 100000 << 115 << 0 << 0;
    QTest::newRow("port negative: COM0") << 100000 << 115 << 0 << -5 << 100000 << 115 << 0 << 0;
}

void TestKtbsendOptions::windowPlan()
{
    QFETCH(int, frequency);
    QFETCH(int, level);
    QFETCH(int, preemphasis);
    QFETCH(int, portIndex);
    QFETCH(int, sentKHz);
    QFETCH(int, sentDBuV);
    QFETCH(int, sentPreemphasis);
    QFETCH(int, comNumber);

    const Plan plan = ktbsend::windowPlan({frequency, level, preemphasis, portIndex, false});
    QCOMPARE(plan.values.frequencyKHz, sentKHz);
    QCOMPARE(plan.values.levelDBuV, sentDBuV);
    QCOMPARE(plan.values.preemphasisIndex, sentPreemphasis);
    QCOMPARE(plan.port.comNumber, comNumber);
    // A plan built from the window's settings always names its port by number, never by a path.
    QVERIFY(plan.port.devicePath.isEmpty());
}

void TestKtbsendOptions::optionsOverrideTheFile()
{
    // The file's values are clamped first: 200000 becomes 108000, pre-emphasis 7 becomes -1, and
    // port index 2 becomes COM3.
    const Plan file = ktbsend::windowPlan({200000, 50, 7, 2, true});
    // Only --level was given, so only the level changes to 99 and every other field keeps the
    // file's clamped value.
    const Plan onlyLevel = withOptions(file, ktbsend::parseArguments({"--level", "99"}));
    QCOMPARE(onlyLevel.values.frequencyKHz, 108000);
    QCOMPARE(onlyLevel.values.levelDBuV, 99);
    QCOMPARE(onlyLevel.values.preemphasisIndex, -1);
    QCOMPARE(onlyLevel.port, (PortChoice{3, QString()}));

    const Plan all = withOptions(
        file, ktbsend::parseArguments({"--frequency", "76000", "--level", "88", "--preemphasis",
                                       "50us", "--port", "/dev/ttyACM0"}));
    QCOMPARE(all.values.frequencyKHz, 76000);
    QCOMPARE(all.values.levelDBuV, 88);
    QCOMPARE(all.values.preemphasisIndex, 1);
    // A device path given as --port replaces the numbered port entirely, leaving comNumber at 0.
    QCOMPARE(all.port, (PortChoice{0, "/dev/ttyACM0"}));
}

void TestKtbsendOptions::frameLines_data()
{
    // Each pass is four three-byte frames as hex text: a command byte, then two data bytes.
    QTest::addColumn<int>("kHz");
    QTest::addColumn<int>("dBuV");
    QTest::addColumn<int>("preemphasis");
    QTest::addColumn<QStringList>("pass");

    // 100000 / 10 = 10000 = 0x2710 gives "01 27 10"; the level 115 = 0x73 becomes the first data
    // byte of frame 02.
    QTest::newRow("defaults") << 100000 << 115 << 0
                              << QStringList{"01 27 10", "02 73 00", "03 00 00", "04 00 00"};
    // 76000 / 10 = 7600 = 0x1DB0; pre-emphasis index 2 sits in the last byte of frame 04.
    QTest::newRow("lower ends, none")
        << 76000 << 88 << 2 << QStringList{"01 1D B0", "02 58 00", "03 00 00", "04 00 02"};
    QTest::newRow("upper ends, 50 us")
        << 108000 << 120 << 1 << QStringList{"01 2A 30", "02 78 00", "03 00 00", "04 00 01"};
    // 100005 / 10 truncates to 10000, and index -1 goes out as the byte FF.
    QTest::newRow("no pre-emphasis selected")
        << 100005 << 115 << -1 << QStringList{"01 27 10", "02 73 00", "03 00 00", "04 00 FF"};
}

void TestKtbsendOptions::frameLines()
{
    QFETCH(int, kHz);
    QFETCH(int, dBuV);
    QFETCH(int, preemphasis);
    QFETCH(QStringList, pass);
    // The sequence is the pass sent twice, hence pass + pass.
    QCOMPARE(ktbsend::frameLines({kHz, dBuV, preemphasis}), pass + pass);
}

// The main function creates no GUI application object, so these tests run without a display.
QTEST_GUILESS_MAIN(TestKtbsendOptions)
#include "test_ktbsendoptions.moc"
