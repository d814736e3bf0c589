// The real ktbsend, copied beside the real window so that both read one settings
// file, against the simulated module and against a pseudo-terminal played by the
// test: the same bytes as the window, the pauses, the replies, the failures and
// the refused options, and that it needs no display.

#include "e2eprocess.h"
#include "ptypair.h"
#include "rawfile.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using namespace ktb::e2e;
using ktb::test::entries;
using ktb::test::PtyPair;
using ktb::test::readRaw;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One send sequence worked out from the wire format: frequency in 10 kHz units
// big-endian, the level in the first data byte, the fixed frame, the pre-emphasis
// index in the second data byte; the pass goes out twice.
QByteArray expectedSequence(int kHz, int dBuV, int preemphasisByte)
{
    const int f = kHz / 10;
    const char pass[] = {0x01, char(f >> 8), char(f & 0xFF), 0x02, char(dBuV),           0x00, 0x03,
                         0x00, 0x00,         0x04,           0x00, char(preemphasisByte)};
    return QByteArray(pass, sizeof pass).repeated(2);
}

// Bytes as the window's response box shows them.
QByteArray hexShown(const QByteArray &bytes)
{
    return bytes.isEmpty() ? QByteArray() : bytes.toHex(' ').toUpper() + ' ';
}

struct LoggedFrame
{
    qint64 micros = 0; // CLOCK_MONOTONIC, as the simulator logs it
    QByteArray bytes;
};

QList<LoggedFrame> loggedFrames(const QString &logPath)
{
    QList<LoggedFrame> frames;
    for (const QByteArray &line : readRaw(logPath).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 2)
            continue;
        LoggedFrame frame{fields[0].toLongLong(), {}};
        for (qsizetype i = 1; i < fields.size(); ++i)
            frame.bytes += QByteArray::fromHex(fields[i]);
        frames << frame;
    }
    return frames;
}

QByteArray joined(const QList<LoggedFrame> &frames)
{
    QByteArray all;
    for (const LoggedFrame &frame : frames)
        all += frame.bytes;
    return all;
}

qint64 monotonicMicros()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// A folder holding the window and ktbsend side by side with their settings file,
// as an installation puts them in one bin folder.
struct Programs : ProgramCopy
{
    explicit Programs(const QString &root)
        : ProgramCopy(root), tool(dir + "/ktbsend"),
          toolCopied(QFile::copy(QStringLiteral(KTBSEND_PATH), tool))
    {}

    // A script's or a boot service's environment: no display of any kind.
    QProcessEnvironment headless() const
    {
        QProcessEnvironment env = environment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        return env;
    }

    QString tool;
    bool toolCopied;
};

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run finish(QProcess &process)
{
    Run run;
    if (!process.waitForFinished(waitMs) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

Run runTool(const Programs &programs, const QStringList &args, const QString &wrapper = {},
            const QStringList &wrapperArgs = {})
{
    QProcess process;
    process.setProcessEnvironment(programs.headless());
    if (wrapper.isEmpty())
        process.start(programs.tool, args);
    else
        process.start(wrapper, wrapperArgs + QStringList{programs.tool} + args);
    return finish(process);
}

QByteArray withPorts(QByteArray general, const QByteArray &ports, const QString &device)
{
    QByteArray text = "[General]\n" + general + "[Ports]\n" + ports;
    return text.replace("@DEV@", QFile::encodeName(device));
}

// Standard error is this one line, where "@TIME@" stands for a time of day.
bool isErrorLine(const QByteArray &err, const QString &line)
{
    const QString timeOfDay = QRegularExpression::escape(QStringLiteral("@TIME@"));
    const QRegularExpression pattern(
        "^ktbsend: " + QRegularExpression::escape(line).replace(timeOfDay, "\\d\\d:\\d\\d:\\d\\d") +
        "\n\\z");
    return pattern.match(QString::fromLocal8Bit(err)).hasMatch();
}

// Everything on the line so far, without waiting: a write has landed in the
// terminal's queue by the time the writer's process has ended.
QByteArray waitingAtPeer(PtyPair &pty)
{
    return pty.readMaster(1 << 16, 0);
}

} // namespace

class TestKtbsendRun : public QObject
{
    Q_OBJECT

private slots:
    void sameBytesAsTheWindow_data();
    void sameBytesAsTheWindow();
    void repliesInOrderIncludingLateOnes();
    void linkFailures_data();
    void linkFailures();
    void stalledLine_data();
    void stalledLine();
    void peerVanishesMidSend_data();
    void peerVanishesMidSend();
    void refusedOptionsSendNothing_data();
    void refusedOptionsSendNothing();
    void dryRunOpensNothing();
    void listShowsTheNumbering();
    void needsNoDisplayLibrary();
    void helpAndVersion();
};

// Each row: the settings file ktbsend reads, its options, and (when they differ)
// the settings file with which the window sends the same values. "@DEV@" stands
// for the peer's device; COM ports not given there reach nothing.
void TestKtbsendRun::sameBytesAsTheWindow_data()
{
    QTest::addColumn<QByteArray>("general");
    QTest::addColumn<QByteArray>("ports");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("windowGeneral");
    QTest::addColumn<QByteArray>("windowPorts");
    QTest::addColumn<int>("kHz");
    QTest::addColumn<int>("dBuV");
    QTest::addColumn<int>("preemphasisByte");
    QTest::addColumn<QString>("summary"); // after "ktbsend: Sent ", up to " at "

    const QByteArray com1 = "COM1=@DEV@\n";
    QTest::newRow("no values in the file: the window's defaults")
        << QByteArray() << com1 << QStringList() << QByteArray() << QByteArray() << 100000 << 115
        << 0 << "100000 kHz, 115 dBuV, 75 us (US) to COM1 (@DEV@)";
    QTest::newRow("lower ends, none")
        << QByteArray("Frequency=76000\nLevel=88\nPreemphasis=2\nPortNum=0\n") << com1
        << QStringList() << QByteArray() << QByteArray() << 76000 << 88 << 2
        << "76000 kHz, 88 dBuV, no pre-emphasis to COM1 (@DEV@)";
    QTest::newRow("upper ends, 50 us, COM9")
        << QByteArray("Frequency=108000\nLevel=120\nPreemphasis=1\nPortNum=8\n")
        << QByteArray("COM1=/nonexistent\nCOM9=@DEV@\n") << QStringList() << QByteArray()
        << QByteArray() << 108000 << 120 << 1
        << "108000 kHz, 120 dBuV, 50 us (EU, JP) to COM9 (@DEV@)";
    QTest::newRow("hex values") << QByteArray("Frequency=$1A5E0\nLevel=0x58\nPreemphasis=x1\n")
                                << com1 << QStringList() << QByteArray() << QByteArray() << 108000
                                << 88 << 1 << "108000 kHz, 88 dBuV, 50 us (EU, JP) to COM1 (@DEV@)";
    QTest::newRow("out of range in the file: clamped as the window does")
        << QByteArray("Frequency=200000\nLevel=50\n") << com1 << QStringList() << QByteArray()
        << QByteArray() << 108000 << 88 << 0 << "108000 kHz, 88 dBuV, 75 us (US) to COM1 (@DEV@)";
    QTest::newRow("between two steps in the file: cut by the frame")
        << QByteArray("Frequency=99995\n") << com1 << QStringList() << QByteArray() << QByteArray()
        << 99990 << 115 << 0 << "99990 kHz, 115 dBuV, 75 us (US) to COM1 (@DEV@)";
    QTest::newRow("pre-emphasis past the list: none selected")
        << QByteArray("Preemphasis=3\n") << com1 << QStringList() << QByteArray() << QByteArray()
        << 100000 << 115 << 0xFF
        << "100000 kHz, 115 dBuV, pre-emphasis not selected (FF) to COM1 (@DEV@)";
    QTest::newRow("options override every value of the file")
        << QByteArray("Frequency=90000\nLevel=100\nPreemphasis=0\nPortNum=0\n")
        << QByteArray("COM1=/nonexistent\nCOM2=@DEV@\n")
        << QStringList{"--frequency",   "108000", "--level", "88",
                       "--preemphasis", "none",   "--port",  "COM2"}
        << QByteArray("Frequency=108000\nLevel=88\nPreemphasis=2\nPortNum=1\n") << QByteArray()
        << 108000 << 88 << 2 << "108000 kHz, 88 dBuV, no pre-emphasis to COM2 (@DEV@)";
    QTest::newRow("options at the other ends, 50 us, hex")
        << QByteArray("Frequency=108000\nLevel=88\nPreemphasis=2\n") << com1
        << QStringList{"--frequency=0x128E0", "--level=120", "--preemphasis=50us"}
        << QByteArray("Frequency=76000\nLevel=120\nPreemphasis=1\n") << QByteArray() << 76000 << 120
        << 1 << "76000 kHz, 120 dBuV, 50 us (EU, JP) to COM1 (@DEV@)";
    QTest::newRow("one option, the rest from the file")
        << QByteArray("Frequency=88800\nLevel=99\nPreemphasis=1\n") << com1
        << QStringList{"--preemphasis", "75us"} << QByteArray("Frequency=88800\nLevel=99\n")
        << QByteArray() << 88800 << 99 << 0 << "88800 kHz, 99 dBuV, 75 us (US) to COM1 (@DEV@)";
    QTest::newRow("port as a device path")
        << QByteArray() << QByteArray("COM1=/nonexistent\n") << QStringList{"--port", "@DEV@"}
        << QByteArray() << com1 << 100000 << 115 << 0
        << "100000 kHz, 115 dBuV, 75 us (US) to @DEV@";
}

void TestKtbsendRun::sameBytesAsTheWindow()
{
    QFETCH(QByteArray, general);
    QFETCH(QByteArray, ports);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, windowGeneral);
    QFETCH(QByteArray, windowPorts);
    QFETCH(int, kHz);
    QFETCH(int, dBuV);
    QFETCH(int, preemphasisByte);
    QFETCH(QString, summary);
    const QByteArray expected = expectedSequence(kHz, dBuV, preemphasisByte);
    const auto forDevice = [&options](const QString &device) {
        QStringList args = options;
        args.replaceInStrings("@DEV@", device);
        return args;
    };

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString link = root.filePath("ttyKTB");
    const QString log = root.filePath("frames.log");
    Child sim;
    QVERIFY(startSimulator(sim, link, {"--log", log}));
    Programs programs(root.path());
    QVERIFY(programs.copied && programs.toolCopied);

    // The window, sending on start-up from the equivalent file, then ended without a save.
    QVERIFY(programs.writeIni(
        withPorts((windowGeneral.isEmpty() ? general : windowGeneral) + "Send=1\n",
                  windowPorts.isEmpty() ? ports : windowPorts, link)));
    {
        Child window;
        QVERIFY(programs.start(window));
        QCOMPARE(sim.out.next(8).size(), 8);
        QVERIFY(window.kill(SIGTERM));
    }
    const QByteArray fromWindow = joined(loggedFrames(log));
    QCOMPARE(fromWindow.toHex(' '), expected.toHex(' '));

    // ktbsend against the simulator, which echoes every frame.
    const QByteArray ini = withPorts(general, ports, link);
    QVERIFY(programs.writeIni(ini));
    const QStringList before = entries(programs.dir);
    const qint64 startMicros = monotonicMicros();
    const Run run = runTool(programs, forDevice(link));
    const qint64 endMicros = monotonicMicros();
    summary.replace("@DEV@", link);
    QVERIFY2(isErrorLine(run.err, "Sent " + summary + " at @TIME@: 24 of 24 bytes, 24 received"),
             run.err.constData());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, hexShown(expected) + '\n');
    QCOMPARE(sim.out.next(8).size(), 8);
    const QList<LoggedFrame> frames = loggedFrames(log).mid(8);
    QCOMPARE(joined(frames).toHex(' '), fromWindow.toHex(' '));
    // Each frame is followed by its pause, so frame k left no earlier than k pauses
    // after the start, and the program ended no earlier than eight pauses after it.
    for (int k = 0; k < frames.size(); ++k)
        QVERIFY2(
            frames[k].micros >= startMicros + k * 100'000,
            qPrintable(
                QStringLiteral("frame %1 after %2 us").arg(k).arg(frames[k].micros - startMicros)));
    QVERIFY(endMicros >= startMicros + 800'000);
    // The settings file is only read.
    QCOMPARE(readRaw(programs.ini), ini);
    QCOMPARE(entries(programs.dir), before);
    QCOMPARE(entries(programs.home), QStringList());

    // ktbsend against a pseudo-terminal read by this test: the same bytes, and each
    // frame arrives no earlier than its share of the pauses.
    PtyPair pty;
    QVERIFY(pty.isValid());
    QVERIFY(programs.writeIni(withPorts(general, ports, pty.slavePath())));
    QProcess process;
    process.setProcessEnvironment(programs.headless());
    const Clock::time_point start = Clock::now();
    process.start(programs.tool, forDevice(pty.slavePath()));
    QByteArray atPeer;
    for (int k = 0; k < 8; ++k) {
        const QByteArray frame = pty.readMaster(3, waitMs);
        QVERIFY2(Clock::now() >= start + milliseconds(100 * k), qPrintable(QString::number(k)));
        atPeer += frame;
    }
    const Run ptyRun = finish(process);
    QVERIFY(Clock::now() >= start + milliseconds(800));
    QCOMPARE(ptyRun.exitCode, 0);
    QCOMPARE(atPeer.toHex(' '), expected.toHex(' '));
    QCOMPARE(ptyRun.out, QByteArray());
    QVERIFY2(isErrorLine(ptyRun.err, "Sent " + summary.replace(link, pty.slavePath()) +
                                         " at @TIME@: 24 of 24 bytes, no reply"),
             ptyRun.err.constData());
}

// A peer that answers each frame with bytes of its own, and once more well after
// the last frame: with --wait every reply is printed, in the order sent, as one line.
void TestKtbsendRun::repliesInOrderIncludingLateOnes()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    Programs programs(root.path());
    QVERIFY(programs.toolCopied);
    PtyPair pty;
    QVERIFY(pty.isValid());
    QVERIFY(programs.writeIni(withPorts({}, "COM1=@DEV@\n", pty.slavePath())));

    constexpr int waitMs = 3000;
    QProcess process;
    process.setProcessEnvironment(programs.headless());
    const Clock::time_point start = Clock::now();
    process.start(programs.tool, {"--wait", QString::number(waitMs)});
    QByteArray replies;
    for (int k = 0; k < 8; ++k) {
        QCOMPARE(pty.readMaster(3, ktb::e2e::waitMs).size(), 3);
        // Raw bytes that a cooked line would alter or swallow among them.
        const QByteArray reply = QByteArray::fromHex("A0") + char(k) + "\r\n\x11\x13";
        QVERIFY(pty.writeMaster(reply));
        replies += reply;
    }
    // Later than the window would still be listening after its last pause.
    QTest::qSleep(400);
    QVERIFY(pty.writeMaster(QByteArray::fromHex("FEED")));
    replies += QByteArray::fromHex("FEED");

    const Run run = finish(process);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, hexShown(replies) + '\n');
    // It listened for as long as it was asked, after the eight pauses.
    QVERIFY(Clock::now() >= start + milliseconds(800 + waitMs));
    QVERIFY2(
        isErrorLine(
            run.err,
            "Sent 100000 kHz, 115 dBuV, 75 us (US) to COM1 (" + pty.slavePath() +
                QStringLiteral(") at @TIME@: 24 of 24 bytes, %1 received").arg(replies.size())),
        run.err.constData());
}

// The port cannot be opened: status 1, the window's cause line, nothing sent.
void TestKtbsendRun::linkFailures_data()
{
    QTest::addColumn<QString>("peer"); // none, held, locked, forbidden
    QTest::addColumn<QByteArray>("general");
    QTest::addColumn<QByteArray>("ports");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>(
        "message"); // "@DEV@" stands for the peer's device, "@OWNER@" its owner

    QTest::newRow("missing device behind COM1")
        << "none" << QByteArray() << QByteArray("COM1=@ROOT@/no-such-dir/ttyKTB\n") << QStringList()
        << "COM1 (@ROOT@/no-such-dir/ttyKTB): Specified device not found (COM1).";
    QTest::newRow("missing device given by path")
        << "none" << QByteArray() << QByteArray() << QStringList{"--port", "@ROOT@/ttyUSB7"}
        << "@ROOT@/ttyUSB7: Specified device not found (@ROOT@/ttyUSB7).";
    QTest::newRow("port index past the list: COM0")
        << "held" << QByteArray("PortNum=9\n") << QByteArray("COM1=@DEV@\n") << QStringList()
        << "COM0 (no device): Specified device not found (COM0).";
    QTest::newRow("busy: locked by another program")
        << "locked" << QByteArray() << QByteArray("COM3=@DEV@\n") << QStringList{"--port", "COM3"}
        << "COM3 (@DEV@): Can't open specified device COM3 (Error 16, Device or resource busy) - "
           "locked by another program";
    QTest::newRow("permission refused")
        << "forbidden" << QByteArray() << QByteArray("COM1=@DEV@\n") << QStringList()
        << "COM1 (@DEV@): Can't open specified device COM1 (Error 13, Permission denied) - only "
           "the device's owner (@OWNER@) may open it";
}

void TestKtbsendRun::linkFailures()
{
    QFETCH(QString, peer);
    QFETCH(QByteArray, general);
    QFETCH(QByteArray, ports);
    QFETCH(QStringList, options);
    QFETCH(QString, message);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    Programs programs(root.path());
    QVERIFY(programs.toolCopied);
    PtyPair pty;
    QVERIFY(pty.isValid());
    const auto fill = [&](QString text) {
        struct stat device = {};
        ::stat(QFile::encodeName(pty.slavePath()).constData(), &device);
        const passwd *owner = ::getpwuid(device.st_uid);
        return text.replace("@DEV@", pty.slavePath())
            .replace("@ROOT@", root.path())
            .replace("@OWNER@", owner ? QString::fromLocal8Bit(owner->pw_name)
                                      : QString::number(device.st_uid));
    };
    QVERIFY(programs.writeIni(
        withPorts(general, fill(QString::fromUtf8(ports)).toUtf8(), pty.slavePath())));
    options.replaceInStrings("@ROOT@", root.path());

    QString wrapper;
    QStringList wrapperArgs;
    if (peer == "locked") {
        // The lock every program that follows the convention asks for, root included.
        QCOMPARE(::flock(pty.slaveFd(), LOCK_EX | LOCK_NB), 0);
    } else if (peer == "forbidden") {
        // Nobody but root may open it; as root, ktbsend runs as nobody, so the refusal
        // is the system's and not a test of root's privileges.
        QCOMPARE(::chmod(QFile::encodeName(pty.slavePath()).constData(), 0), 0);
        if (::geteuid() == 0) {
            wrapper = QStandardPaths::findExecutable("setpriv");
            if (wrapper.isEmpty())
                QSKIP("running as root without setpriv to drop privileges");
            wrapperArgs = {"--reuid=65534", "--regid=65534", "--clear-groups"};
            for (const QString &dir : {root.path(), programs.dir})
                QVERIFY(QFile::setPermissions(dir, QFile::permissions(dir) | QFile::ExeOther |
                                                       QFile::ReadOther));
        }
    }

    const Run run = runTool(programs, options, wrapper, wrapperArgs);
    QCOMPARE(run.err, "ktbsend: " + fill(message).toUtf8() + '\n');
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(waitingAtPeer(pty), QByteArray());
}

// The peer has stopped reading and the line is full. A write that puts nothing out
// gives up after its second and the sequence goes on; a frame cut short ends it.
// Either way not all 24 bytes went out: status 1.
void TestKtbsendRun::stalledLine_data()
{
    QTest::addColumn<int>("room");        // bytes the line still takes
    QTest::addColumn<QString>("message"); // "@DEV@" stands for the peer's device

    QTest::newRow("peer never reads: every write gives up")
        << 0
        << "Incomplete send of 100000 kHz, 115 dBuV, 75 us (US) to COM1 (@DEV@) at @TIME@: 0 of "
           "24 bytes, no reply";
    QTest::newRow("first frame cut short")
        << 2
        << "COM1 (@DEV@): Frame 1 of 8 (frequency) cut short when the line stalled: 2 of 24 bytes "
           "went out";
}

void TestKtbsendRun::stalledLine()
{
    QFETCH(int, room);
    QFETCH(QString, message);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    Programs programs(root.path());
    QVERIFY(programs.toolCopied);
    PtyPair pty;
    QVERIFY(pty.isValid());
    QVERIFY(programs.writeIni(withPorts({}, "COM1=@DEV@\n", pty.slavePath())));
    QVERIFY(pty.fillLeaving(room));

    const Run run = runTool(programs, {});
    QVERIFY2(isErrorLine(run.err, message.replace("@DEV@", pty.slavePath())), run.err.constData());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    // Behind the filling, what went out and nothing else.
    const QByteArray line = pty.readMaster(1 << 20, 200);
    QCOMPARE(line.right(room + 1).toHex(' '),
             ('\xEE' + expectedSequence(100000, 115, 0).left(room)).toHex(' '));
}

// The peer goes away after the first frame: the next write fails, status 1.
void TestKtbsendRun::peerVanishesMidSend_data()
{
    QTest::addColumn<bool>("simulator");
    QTest::newRow("simulator killed") << true;
    QTest::newRow("pseudo-terminal closed") << false;
}

void TestKtbsendRun::peerVanishesMidSend()
{
    QFETCH(bool, simulator);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    Programs programs(root.path());
    QVERIFY(programs.toolCopied);
    const QString link = root.filePath("ttyKTB");
    Child sim;
    PtyPair pty;
    if (simulator)
        QVERIFY(startSimulator(sim, link));
    else
        QVERIFY(pty.isValid());
    QVERIFY(programs.writeIni(withPorts({}, "COM1=@DEV@\n", simulator ? link : pty.slavePath())));

    QProcess process;
    process.setProcessEnvironment(programs.headless());
    process.start(programs.tool, {});
    if (simulator) {
        QCOMPARE(sim.out.next(1), QStringList{"frequency 100000 kHz"});
        QVERIFY(sim.kill(SIGKILL));
    } else {
        QCOMPARE(pty.readMaster(3, waitMs).toHex(' '), QByteArray("01 27 10"));
        pty.closeMaster();
    }
    const Run run = finish(process);
    QCOMPARE(run.err, "ktbsend: COM1 (" +
                          QFile::encodeName(simulator ? QFileInfo(link).absoluteFilePath()
                                                      : pty.slavePath()) +
                          "): Write error (5), Input/output error\n");
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
}

// A value the window would not take, or a command line that makes no sense:
// status 2, one line naming the option, and the port is never opened.
void TestKtbsendRun::refusedOptionsSendNothing_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");

    const QString help = " (see ktbsend --help)";
    QTest::newRow("frequency below the band")
        << QStringList{"--frequency", "75990"}
        << "--frequency takes a multiple of 10 from 76000 to 108000 (kHz), not '75990'" + help;
    QTest::newRow("frequency above the band")
        << QStringList{"--frequency=108010"}
        << "--frequency takes a multiple of 10 from 76000 to 108000 (kHz), not '108010'" + help;
    QTest::newRow("frequency between steps")
        << QStringList{"--frequency", "100005"}
        << "--frequency takes a multiple of 10 from 76000 to 108000 (kHz), not '100005'" + help;
    QTest::newRow("level below") << QStringList{"--level", "87"}
                                 << "--level takes a whole number from 88 to 120 (dBuV), not '87'" +
                                        help;
    QTest::newRow("level above")
        << QStringList{"--level", "121"}
        << "--level takes a whole number from 88 to 120 (dBuV), not '121'" + help;
    QTest::newRow("level not a number")
        << QStringList{"--level", "max"}
        << "--level takes a whole number from 88 to 120 (dBuV), not 'max'" + help;
    QTest::newRow("pre-emphasis") << QStringList{"--preemphasis", "25us"}
                                  << "--preemphasis takes 75us, 50us or none, not '25us'" + help;
    QTest::newRow("port") << QStringList{"--port", "COM0"}
                          << "--port takes COM1 to COM9 or a device path starting with '/', not "
                             "'COM0'" +
                                 help;
    QTest::newRow("wait") << QStringList{"--wait", "-5"}
                          << "--wait takes milliseconds from 0 to 2147483647, not '-5'" + help;
    QTest::newRow("settings file missing")
        << QStringList{"--settings", "@ROOT@/missing.ini"}
        << "--settings: cannot read '@ROOT@/missing.ini': No such file or directory" + help;
    // Opening a FIFO to read waits for a writer: a boot service would hang for ever.
    QTest::newRow("settings file is a FIFO")
        << QStringList{"--settings", "@ROOT@/fifo.ini"}
        << "--settings: cannot read '@ROOT@/fifo.ini': not a regular file" + help;
    // Reads as no file at all, so the defaults would go out.
    QTest::newRow("settings file is a device")
        << QStringList{"--settings=/dev/zero"}
        << "--settings: cannot read '/dev/zero': not a regular file" + help;
    QTest::newRow("settings file is a directory")
        << QStringList{"--settings", "@ROOT@"}
        << "--settings: cannot read '@ROOT@': not a regular file" + help;
    QTest::newRow("settings file over 8 MiB")
        << QStringList{"--settings", "@ROOT@/large.ini"}
        << "--settings: cannot read '@ROOT@/large.ini': larger than 8 MiB" + help;
    QTest::newRow("unknown option")
        << QStringList{"--send"} << "unrecognized option '--send'" + help;
    QTest::newRow("missing value")
        << QStringList{"--frequency"} << "option '--frequency' needs a value" + help;
    QTest::newRow("stray argument") << QStringList{"COM1"} << "unexpected argument 'COM1'" + help;
}

void TestKtbsendRun::refusedOptionsSendNothing()
{
    QFETCH(QStringList, options);
    QFETCH(QString, message);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    Programs programs(root.path());
    QVERIFY(programs.toolCopied);
    PtyPair pty;
    QVERIFY(pty.isValid());
    QVERIFY(programs.writeIni(withPorts({}, "COM1=@DEV@\n", pty.slavePath())));
    options.replaceInStrings("@ROOT@", root.path());
    // What --settings may name that is no settings file.
    QCOMPARE(::mkfifo(QFile::encodeName(root.filePath("fifo.ini")).constData(), 0600), 0);
    QFile large(root.filePath("large.ini"));
    QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(9 << 20));
    large.close();

    const Run run = runTool(programs, options);
    QCOMPARE(run.err, "ktbsend: " + message.replace("@ROOT@", root.path()).toUtf8() + '\n');
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(waitingAtPeer(pty), QByteArray());
}

void TestKtbsendRun::dryRunOpensNothing()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    Programs programs(root.path());
    QVERIFY(programs.toolCopied);
    PtyPair pty;
    QVERIFY(pty.isValid());
    // COM1 is the peer; a lock on it would make any open fail, so a dry run that
    // tried to open would show.
    QVERIFY(programs.writeIni(
        withPorts("Frequency=$128E0\nPreemphasis=2\n", "COM1=@DEV@\n", pty.slavePath())));
    QCOMPARE(::flock(pty.slaveFd(), LOCK_EX | LOCK_NB), 0);

    const Run run = runTool(programs, {"--dry-run", "--level", "120"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, QByteArray("01 1D B0\n02 78 00\n03 00 00\n04 00 02\n"
                                 "01 1D B0\n02 78 00\n03 00 00\n04 00 02\n"));
    QCOMPARE(waitingAtPeer(pty), QByteArray());
}

void TestKtbsendRun::listShowsTheNumbering()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    Programs programs(root.path());
    QVERIFY(programs.toolCopied);
    const QString other = root.filePath("other.ini");
    QVERIFY(programs.writeIni(withPorts({}, "COM3=/dev/serial/by-id/usb-beside\n", {})));
    ktb::test::writeRaw(other, "[Ports]\nCOM7=/dev/serial/by-id/usb-other\n");

    for (const auto &[args, line] :
         {std::pair{QStringList{"--list"}, QStringLiteral("COM3\t/dev/serial/by-id/usb-beside")},
          std::pair{QStringList{"--list", "--settings", other},
                    QStringLiteral("COM7\t/dev/serial/by-id/usb-other")}}) {
        const Run run = runTool(programs, args);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QByteArray());
        const QStringList lines = QString::fromUtf8(run.out).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 9);
        for (int n = 1; n <= 9; ++n)
            QVERIFY2(lines[n - 1].startsWith(QStringLiteral("COM%1\t/").arg(n)),
                     qPrintable(lines[n - 1]));
        const int number = line.mid(3, 1).toInt();
        // The device, then its description when the numbering has one.
        QVERIFY2(lines[number - 1] == line || lines[number - 1].startsWith(line + '\t'),
                 qPrintable(lines[number - 1]));
    }
}

// What a headless board has: no Qt library at all behind the tool, no display.
void TestKtbsendRun::needsNoDisplayLibrary()
{
    QProcess ldd;
    ldd.start("ldd", {QStringLiteral(KTBSEND_PATH)});
    QVERIFY(ldd.waitForFinished(waitMs));
    QCOMPARE(ldd.exitCode(), 0);
    const QByteArray libraries = ldd.readAllStandardOutput();
    QVERIFY2(libraries.contains("libc.so"), libraries.constData());
    for (const char *library :
         {"libQt6", "libX11", "libEGL", "libGL", "libxcb", "libicu", "libglib"})
        QVERIFY2(!libraries.contains(library), library);

    // Every other run here has no display as well; this one shows nothing is loaded
    // later either (a platform plugin would be found through this variable).
    QTemporaryDir root;
    QVERIFY(root.isValid());
    Programs programs(root.path());
    QVERIFY(programs.toolCopied);
    QProcess process;
    QProcessEnvironment env = programs.headless();
    env.insert("QT_DEBUG_PLUGINS", "1");
    process.setProcessEnvironment(env);
    process.start(programs.tool, {"--dry-run"});
    const Run run = finish(process);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out.count('\n'), 8);
}

void TestKtbsendRun::helpAndVersion()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    Programs programs(root.path());
    QVERIFY(programs.toolCopied);

    const Run help = runTool(programs, {"--help", "--bogus"});
    QCOMPARE(help.exitCode, 0);
    QCOMPARE(help.err, QByteArray());
    QVERIFY(help.out.startsWith("Usage: ktbsend [OPTION]...\n"));
    for (const char *option : {"--frequency", "--level", "--preemphasis", "--port", "--settings",
                               "--wait", "--dry-run", "--list", "-h, --help", "--version"})
        QVERIFY2(help.out.contains(option), option);

    const Run shortHelp = runTool(programs, {"-h"});
    QCOMPARE(shortHelp.exitCode, 0);
    QCOMPARE(shortHelp.err, QByteArray());
    QCOMPARE(shortHelp.out, help.out);

    const Run version = runTool(programs, {"--version"});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.err, QByteArray());
    QVERIFY2(version.out.startsWith("ktbsend (ktbctl) " KTBCTL_VERSION "\n"),
             version.out.constData());
}

QTEST_GUILESS_MAIN(TestKtbsendRun)
#include "test_ktbsendrun.moc"
