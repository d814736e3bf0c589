// The real program, started headless from a folder of its own, against the
// simulated module: the start-up send, what a missing device and a vanishing
// peer do to it, odd settings files, that SIGTERM ends it without a save, and
// that a stop by signal in the middle of a send leaves the port free for others.

#include "e2eprocess.h"
#include "rawfile.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace ktb::e2e;

namespace {

using ktb::test::bytes;
using ktb::test::entries;

// The 24 bytes of one send sequence, worked out from the wire format: frequency
// in 10 kHz units big-endian, level in the first data byte, the fixed frame,
// pre-emphasis index in the second data byte; the pass goes out twice.
QByteArray expectedSequence(int kHz, int dBuV, int preemphasis)
{
    const int f = kHz / 10;
    const char pass[] = {0x01, char(f >> 8), char(f & 0xFF), 0x02, char(dBuV), 0x00,
                         0x03, 0x00,         0x00,           0x04, 0x00,       char(preemphasis)};
    return QByteArray(pass, sizeof pass).repeated(2);
}

// The frames of the simulator's log ("<micros> HH HH HH" per frame) as bytes.
QByteArray loggedBytes(const QString &logPath)
{
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split(' ');
        for (qsizetype i = 1; i < fields.size(); ++i)
            bytes += QByteArray::fromHex(fields[i]);
    }
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QByteArray iniText(const QByteArray &general, const QString &com1, const QByteArray &eol = "\n")
{
    QByteArray text = "[General]\n" + general + "[Ports]\nCOM1=" + QFile::encodeName(com1) + "\n";
    return text.replace("\n", eol);
}

// Standard error after a send that succeeded holds one line and nothing else: the
// values the simulator decoded from the first pass, the port and device, the time,
// all 24 bytes out and the simulator's echo back.
bool isSendSummary(const QByteArray &err, int comNumber, const QString &device,
                   const QStringList &decoded)
{
    if (decoded.size() != 4)
        return false;
    QString preemphasis = decoded.at(3).mid(QStringLiteral("pre-emphasis ").size());
    if (preemphasis == QLatin1String("none"))
        preemphasis = QStringLiteral("no pre-emphasis");
    const QString values =
        QStringLiteral("%1, %2, %3")
            .arg(decoded.at(0).mid(QStringLiteral("frequency ").size()),
                 decoded.at(1).mid(QStringLiteral("level ").size()), preemphasis);
    const QRegularExpression line(
        QStringLiteral("^ktbctl: Sent %1 to COM%2 \\(%3\\) at \\d\\d:\\d\\d:\\d\\d: 24 of 24 "
                       "bytes, 24 received\n\\z")
            .arg(QRegularExpression::escape(values))
            .arg(comNumber)
            .arg(QRegularExpression::escape(device)));
    return line.match(QString::fromLocal8Bit(err)).hasMatch();
}

// Tries the device as a user who is nobody in particular would: in a child that
// drops to uid and gid 65534 with no other groups when we are root. 0 when the
// open worked, else its error number.
int openAsUnprivileged(const QString &device)
{
    const QByteArray path = QFile::encodeName(device);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(126);
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Where the program looks for lock files and, where it may write, keeps its own.
QStringList systemLockFolders()
{
    QStringList folders;
    for (const QString &folder : {QStringLiteral("/run/lock"), QStringLiteral("/var/lock")}) {
        const QString real = QFileInfo(folder).canonicalFilePath();
        if (!real.isEmpty() && QFileInfo(real).isDir() && !folders.contains(real))
            folders << real;
    }
    return folders;
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void startupSendPutsEveryByteOnTheLine_data();
    void startupSendPutsEveryByteOnTheLine();
    void missingDeviceIsReportedAndProgramRuns();
    void peerVanishingMidSequenceIsReportedWithoutSpinning();
    void oddSettingsFiles_data();
    void oddSettingsFiles();
    void programFolderNamedInLatin1();
    void signalDuringSendReleasesThePort_data();
    void signalDuringSendReleasesThePort();
    void ignoredHangUpStaysIgnored();
    void noDisplaySaysSoAndExits_data();
    void noDisplaySaysSoAndExits();
};

// Runs the program until it has sent a sequence and ends it with SIGTERM, from a
// settings file in several spellings. The file must come through byte for byte:
// ending the program without closing the window saves nothing. Values spelled
// otherwise than a save writes them (hex, leading zeros, quotes, Send=2) make any
// save visible, even one of unchanged values.
void TestProgram::startupSendPutsEveryByteOnTheLine_data()
{
    QTest::addColumn<QByteArray>("general");
    QTest::addColumn<QByteArray>("eol");
    QTest::addColumn<int>("kHz");
    QTest::addColumn<int>("dBuV");
    QTest::addColumn<int>("preemphasis");
    QTest::addColumn<int>("portNum");

    QTest::newRow("plain values, LF")
        << QByteArray("Frequency=100000\nLevel=115\nPreemphasis=0\nPortNum=0\n"
                      "; operator's note: keep this line\nSend=1\n")
        << QByteArray("\n") << 100000 << 115 << 0 << 0;
    QTest::newRow("lower band edge, CRLF, leading zero and quotes")
        << QByteArray("Frequency = 076000\nLevel=\"88\"\nPreemphasis=2\nPortNum=0\nSend=2\n")
        << QByteArray("\r\n") << 76000 << 88 << 2 << 0;
    QTest::newRow("upper band edge in hex, COM9")
        << QByteArray("Frequency=$1A5E0\nLevel=x78\nPreemphasis=1\nPortNum=8\nSend=1\n")
        << QByteArray("\n") << 108000 << 120 << 1 << 8;
}

void TestProgram::startupSendPutsEveryByteOnTheLine()
{
    QFETCH(QByteArray, general);
    QFETCH(QByteArray, eol);
    QFETCH(int, kHz);
    QFETCH(int, dBuV);
    QFETCH(int, preemphasis);
    QFETCH(int, portNum);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString link = root.filePath("ttyKTB");
    const QString log = root.filePath("frames.log");
    Child sim;
    QVERIFY(startSimulator(sim, link, {"--log", log}));

    ProgramCopy copy(root.path());
    QVERIFY(copy.copied);
    // The chosen port maps to the simulator; COM1 to nothing when another is chosen.
    QByteArray ini = iniText(general, portNum == 0 ? link : root.filePath("nothing-here"), eol);
    if (portNum != 0)
        ini += QStringLiteral("COM%1=%2").arg(portNum + 1).arg(link).toUtf8() + eol;
    QVERIFY(copy.writeIni(ini));

    Child program;
    QVERIFY(copy.start(program));
    const QStringList decoded = sim.out.next(8);
    QCOMPARE(decoded.size(), 8);
    QCOMPARE(decoded.first(), QStringLiteral("frequency %1 kHz").arg(kHz));
    QCOMPARE(decoded.at(1), QStringLiteral("level %1 dBuV").arg(dBuV));
    QCOMPARE(loggedBytes(log).toHex(' '), expectedSequence(kHz, dBuV, preemphasis).toHex(' '));

    // Nothing more follows the sequence, and nothing went wrong on the way.
    QVERIFY(!program.process.waitForFinished(300));
    QCOMPARE(sim.out.next(1, 200), QStringList());
    const QByteArray err = program.err.rest();
    QVERIFY2(isSendSummary(err, portNum + 1, link, decoded.mid(0, 4)), err.constData());

    const pid_t pid = program.pid();
    QVERIFY(program.kill(SIGTERM));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
    QCOMPARE(readAll(copy.ini), ini);
    QCOMPARE(entries(copy.dir), QStringList({"ktbctl", "ktbctl.ini"}));
    QCOMPARE(entries(copy.home), QStringList());
}

void TestProgram::missingDeviceIsReportedAndProgramRuns()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    ProgramCopy copy(root.path());
    QVERIFY(copy.copied);
    const QByteArray ini = iniText("Send=1\n", root.filePath("no-such-dir/ttyKTB"));
    QVERIFY(copy.writeIni(ini));

    Child program;
    QVERIFY(copy.start(program));
    const QStringList lines = program.err.next(1);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains("Specified device not found (COM1)."),
             qPrintable(lines.first()));

    // Still running after a moment, with nothing more to say.
    QVERIFY(!program.process.waitForFinished(1000));
    QCOMPARE(program.err.rest(), QByteArray());
    QVERIFY(program.kill(SIGTERM));
    QCOMPARE(readAll(copy.ini), ini);
}

// The module goes away between two frames. The write that finds the line gone
// fails the sequence; the program reports it and goes back to waiting, and does
// not spin on the dead line.
void TestProgram::peerVanishingMidSequenceIsReportedWithoutSpinning()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString link = root.filePath("ttyKTB");
    Child sim;
    QVERIFY(startSimulator(sim, link));

    ProgramCopy copy(root.path());
    QVERIFY(copy.copied);
    QVERIFY(copy.writeIni(iniText("Send=1\n", link)));

    Child program;
    QVERIFY(copy.start(program));
    QCOMPARE(sim.out.next(1), QStringList{"frequency 100000 kHz"});
    QVERIFY(sim.kill(SIGKILL));

    const QStringList lines = program.err.next(1);
    QCOMPARE(lines.size(), 1);
    // The next frame's write finds the line gone.
    QVERIFY2(lines.first().startsWith("ktbctl: COM1 (" + link + "): Write error"),
             qPrintable(lines.first()));
    QVERIFY(program.running());

    const auto before = cpuSeconds(program.pid());
    QVERIFY(before);
    QTest::qSleep(1000);
    const auto after = cpuSeconds(program.pid());
    QVERIFY(after);
    qInfo("%.2f s of CPU in the second after the failure", *after - *before);
    QVERIFY2(*after - *before < 0.2, "the program is busy when it should wait");
    QVERIFY(program.running());
    QCOMPARE(program.err.rest(), QByteArray());
}

// Settings files that no editor would write. Where the file can carry Send=1 the
// start-up send shows what the program read; every row must leave the program
// running and idle, and the file as it was.
void TestProgram::oddSettingsFiles_data()
{
    QTest::addColumn<QByteArray>("content"); // "@PORT@" stands for the device path
    // When set, ktbctl.ini is a link to this, or a FIFO for "<fifo>".
    QTest::addColumn<QString>("symlinkTarget");
    QTest::addColumn<QStringList>("decoded"); // the first pass; empty when nothing is sent

    QRandomGenerator random(7840);
    QByteArray noise(1 << 20, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    const QStringList defaults = {"frequency 100000 kHz", "level 115 dBuV", "fixed",
                                  "pre-emphasis 75 us (US)"};

    QTest::newRow("1 MiB of random bytes") << noise << QString() << QStringList();
    QTest::newRow("1 MiB of random bytes before the sections")
        << noise + "\r\n[General]\r\nSend=1\r\n[Ports]\r\nCOM1=@PORT@\r\n"
        << QString() << defaults;
    QTest::newRow("100000-character frequency")
        << "[General]\nFrequency=" + QByteArray(100000, '9') +
               "\nLevel=100\nSend=1\n"
               "[Ports]\nCOM1=@PORT@\n"
        << QString()
        << QStringList{"frequency 100000 kHz", "level 100 dBuV", "fixed",
                       "pre-emphasis 75 us (US)"};
    QTest::newRow("NUL bytes around the keys")
        << bytes("\0\0\0\n[General]\n\0\0\0\n;\0note\nJunk=\0\0\nFrequency=98500\nLevel=101\n"
                 "Preemphasis=1\nSend=1\n[Ot\0her]\nX=\0\n[Ports]\n\0\0=\0\nCOM1=@PORT@\n")
        << QString()
        << QStringList{"frequency 98500 kHz", "level 101 dBuV", "fixed",
                       "pre-emphasis 50 us (EU, JP)"};
    // No settings files: each reads as a missing one at once, without hanging the
    // start-up or filling memory.
    QTest::newRow("FIFO") << QByteArray() << QStringLiteral("<fifo>") << QStringList();
    QTest::newRow("link to /dev/zero")
        << QByteArray() << QStringLiteral("/dev/zero") << QStringList();
    QTest::newRow("Send=1 before 8 MiB of empty lines")
        << "[General]\nSend=1\n[Ports]\nCOM1=@PORT@\n" + QByteArray(8 << 20, '\n') << QString()
        << QStringList();
    QTest::newRow("dangling symlink")
        << QByteArray() << QStringLiteral("missing.ini") << QStringList();
}

void TestProgram::oddSettingsFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, symlinkTarget);
    QFETCH(QStringList, decoded);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString link = root.filePath("ttyKTB");
    Child sim;
    QVERIFY(startSimulator(sim, link));

    ProgramCopy copy(root.path());
    QVERIFY(copy.copied);
    content.replace("@PORT@", QFile::encodeName(link));
    if (symlinkTarget.isEmpty())
        QVERIFY(copy.writeIni(content));
    else if (symlinkTarget == "<fifo>")
        QVERIFY(::mkfifo(QFile::encodeName(copy.ini).constData(), 0644) == 0);
    else
        QVERIFY(QFile::link(symlinkTarget, copy.ini));
    const QStringList before = entries(copy.dir);

    Child program;
    QVERIFY(copy.start(program));
    if (!decoded.isEmpty())
        QCOMPARE(sim.out.next(8), decoded + decoded);
    // Give a start-up that reads the file slowly, or not at all, the time to show.
    QVERIFY(!program.process.waitForFinished(1000));
    const auto cpuBefore = cpuSeconds(program.pid());
    QVERIFY(cpuBefore);
    QTest::qSleep(500);
    const auto cpuAfter = cpuSeconds(program.pid());
    QVERIFY(cpuAfter);
    QVERIFY2(*cpuAfter - *cpuBefore < 0.2, "the program is busy when it should wait");
    const QByteArray err = program.err.rest();
    if (decoded.isEmpty())
        QCOMPARE(err, QByteArray());
    else
        QVERIFY2(isSendSummary(err, 1, link, decoded), err.constData());
    QCOMPARE(sim.out.next(1, 100), QStringList());

    QVERIFY(program.kill(SIGTERM));
    QCOMPARE(entries(copy.dir), before);
    if (symlinkTarget.isEmpty())
        QVERIFY(readAll(copy.ini) == content);
    else if (symlinkTarget == "<fifo>") {
        struct stat st = {};
        QVERIFY(::lstat(QFile::encodeName(copy.ini).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    } else
        QCOMPARE(QFileInfo(copy.ini).symLinkTarget(), QDir(copy.dir).filePath(symlinkTarget));
}

// A folder whose name is not UTF-8 ("Ger\xe4t" in Latin-1): the program must find
// its own ktbctl.ini there, values and [Ports] both, and must not fall back to the
// per-user file. Started through a link with an ASCII name, since QProcess can
// only pass names that are text; /proc/self/exe still names the real folder.
void TestProgram::programFolderNamedInLatin1()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString link = root.filePath("ttyKTB");
    Child sim;
    QVERIFY(startSimulator(sim, link));

    ProgramCopy copy(root.path()); // for its private HOME and environment
    QVERIFY(copy.copied);
    const std::filesystem::path folder =
        std::filesystem::path(QFile::encodeName(root.path()).toStdString()) / "Ger\xe4t";
    QVERIFY(std::filesystem::create_directory(folder));
    // QTemporaryDir cannot name it to remove it.
    auto removeFolder = qScopeGuard([&] { std::filesystem::remove_all(folder); });
    QVERIFY(std::filesystem::copy_file(KTBCTL_PATH, folder / "ktbctl"));
    const QByteArray ini = iniText("Frequency=98500\nLevel=101\nPreemphasis=1\nSend=1\n", link);
    {
        std::ofstream file(folder / "ktbctl.ini", std::ios::binary);
        file.write(ini.constData(), ini.size());
        QVERIFY(file.good());
    }
    const QString start = root.filePath("start-ktbctl");
    std::filesystem::create_symlink(folder / "ktbctl", QFile::encodeName(start).toStdString());

    Child program;
    QVERIFY(program.start(start, {}, copy.environment()));
    const QStringList pass = {"frequency 98500 kHz", "level 101 dBuV", "fixed",
                              "pre-emphasis 50 us (EU, JP)"};
    QCOMPARE(sim.out.next(8), pass + pass);
    QCOMPARE(program.err.rest(), QByteArray());
    QVERIFY(program.kill(SIGTERM));

    std::ifstream file(folder / "ktbctl.ini", std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    QCOMPARE(QByteArray::fromStdString(after), ini);
    QCOMPARE(entries(copy.home), QStringList());
}

// A stop by signal while the program sends, on a line whose other side stays open
// (the simulator, as a bridge such as socat would): the program is gone, and the
// device is as free as before it started. A termination signal lets it close the
// port first, its line settings back and its lock file gone; a crash gives it no
// time, yet leaves nothing that keeps the next user out. An exclusive mark would:
// a pseudo-terminal keeps it while its other side is open, refusing every opener
// that is not root. ktbsend does the same, also in the wait for late replies.
void TestProgram::signalDuringSendReleasesThePort_data()
{
    QTest::addColumn<QString>("program"); // ktbctl, or ktbsend with the same settings file
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("framesFirst"); // what the simulator has seen when it comes

    const QStringList none;
    QTest::newRow("ktbctl, SIGTERM") << "ktbctl" << none << int(SIGTERM) << 1;
    QTest::newRow("ktbctl, SIGINT") << "ktbctl" << none << int(SIGINT) << 1;
    QTest::newRow("ktbctl, SIGHUP") << "ktbctl" << none << int(SIGHUP) << 1;
    QTest::newRow("ktbctl, SIGKILL") << "ktbctl" << none << int(SIGKILL) << 1;
    QTest::newRow("ktbctl, SIGQUIT") << "ktbctl" << none << int(SIGQUIT) << 1;
    QTest::newRow("ktbsend, SIGTERM") << "ktbsend" << none << int(SIGTERM) << 1;
    QTest::newRow("ktbsend, SIGKILL") << "ktbsend" << none << int(SIGKILL) << 1;
    QTest::newRow("ktbsend, SIGTERM while it waits for replies")
        << "ktbsend" << QStringList{"--wait", "600000"} << int(SIGTERM) << 8;
}

void TestProgram::signalDuringSendReleasesThePort()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, signal);
    QFETCH(int, framesFirst);
    const bool closesFirst = signal == SIGTERM || signal == SIGINT || signal == SIGHUP;

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString link = root.filePath("ttyKTB");
    Child sim;
    QVERIFY(startSimulator(sim, link));
    const QString device = QFileInfo(link).canonicalFilePath();
    QVERIFY2(device.startsWith("/dev/pts/"), qPrintable(device));
    // Open to everyone, so that only the program's marks can keep the
    // unprivileged opener out.
    QCOMPARE(::chmod(QFile::encodeName(device).constData(), 0666), 0);
    QCOMPARE(openAsUnprivileged(device), 0);

    // Line settings of someone who shares the line, which the program must give back.
    termios shared{};
    {
        const int fd = ::open(QFile::encodeName(device).constData(),
                              O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY2(fd >= 0, std::strerror(errno));
        QCOMPARE(::tcgetattr(fd, &shared), 0);
        shared.c_lflag |= ICANON;
        QCOMPARE(::cfsetspeed(&shared, B9600), 0);
        QCOMPARE(::tcsetattr(fd, TCSANOW, &shared), 0);
        QCOMPARE(::tcgetattr(fd, &shared), 0);
        ::close(fd);
    }

    ProgramCopy copy(root.path());
    QVERIFY(copy.copied);
    const QByteArray ini = iniText("Send=1\n", link);
    QVERIFY(copy.writeIni(ini));

    Child sender;
    // A crash's core file is no matter of this test's.
    sender.process.setChildProcessModifier([] {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
    });
    if (program == "ktbctl")
        QVERIFY(copy.start(sender));
    else
        QVERIFY(sender.start(KTBSEND_PATH, QStringList{"--settings", copy.ini} + args,
                             copy.environment()));
    // In the send, blocked in a pause, or in the wait after the last one, where
    // the replies are printed.
    QCOMPARE(sim.out.next(framesFirst).size(), framesFirst);
    if (args.contains("--wait")) {
        sender.process.setReadChannel(QProcess::StandardOutput);
        QVERIFY(sender.process.bytesAvailable() > 0 || sender.process.waitForReadyRead(waitMs));
    }
    const pid_t pid = sender.pid();
    const QByteArray ownLock = QByteArray::number(pid).rightJustified(10, ' ') + '\n';
    const QString lockName = "LCK.." + device.mid(5).replace('/', '_');
    for (const QString &folder : systemLockFolders()) {
        if (::access(QFile::encodeName(folder).constData(), W_OK) == 0)
            QCOMPARE(readAll(QDir(folder).filePath(lockName)), ownLock);
    }
    {
        // Held by the lock, which ends with the program, and not by the exclusive
        // mark, which a crash would leave behind.
        const int fd = ::open(QFile::encodeName(device).constData(),
                              O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY2(fd >= 0, std::strerror(errno));
        int marked = -1;
        QCOMPARE(::ioctl(fd, TIOCGEXCL, &marked), 0);
        const int lockError = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        ::close(fd);
        QCOMPARE(marked, 0);
        QCOMPARE(lockError, EWOULDBLOCK);
    }

    QVERIFY(sender.kill(signal));
    // Ended by the signal itself, and in the middle of the send.
    QCOMPARE(sender.process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(sender.process.exitCode(), signal);
    if (framesFirst < 8)
        QVERIFY(sim.out.next(7, 300).size() < 7);

    const int fd =
        ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY2(fd >= 0, std::strerror(errno));
    int marked = -1;
    QCOMPARE(::ioctl(fd, TIOCGEXCL, &marked), 0);
    termios after{};
    QCOMPARE(::tcgetattr(fd, &after), 0);
    ::close(fd);
    QCOMPARE(marked, 0);
    if (closesFirst) {
        QCOMPARE(::cfgetospeed(&after), ::cfgetospeed(&shared));
        QCOMPARE(after.c_lflag, shared.c_lflag);
        QCOMPARE(after.c_cflag, shared.c_cflag);
        for (const QString &folder : systemLockFolders()) {
            const QString lockFile = QDir(folder).filePath(lockName);
            QVERIFY2(!QFileInfo::exists(lockFile) || readAll(lockFile) != ownLock,
                     qPrintable(lockFile));
        }
    }
    QCOMPARE(openAsUnprivileged(device), 0);
    // The next user, as root, asks for everything a holder could have left: the
    // mark, the lock and a live lock file. A lock file of the program is stale now.
    {
        Child next;
        QVERIFY(next.start(KTBSEND_PATH, {"--settings", copy.ini}, copy.environment()));
        QVERIFY(next.process.waitForFinished(waitMs));
        const QByteArray err = next.err.rest();
        QVERIFY2(next.process.exitStatus() == QProcess::NormalExit && next.process.exitCode() == 0,
                 err.constData());
    }
    for (const QString &folder : systemLockFolders())
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath(lockName)));
    // The close handler did not run: nothing was saved.
    QCOMPARE(readAll(copy.ini), ini);
}

// Started with hang-up ignored (nohup), the program keeps it ignored in a send too:
// the send runs to its end and the program goes on.
void TestProgram::ignoredHangUpStaysIgnored()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString link = root.filePath("ttyKTB");
    Child sim;
    QVERIFY(startSimulator(sim, link));
    ProgramCopy copy(root.path());
    QVERIFY(copy.copied);
    QVERIFY(copy.writeIni(iniText("Send=1\n", link)));

    Child program;
    program.process.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    QVERIFY(copy.start(program));
    QCOMPARE(sim.out.next(1), QStringList{"frequency 100000 kHz"});
    QCOMPARE(::kill(program.pid(), SIGHUP), 0);
    QCOMPARE(sim.out.next(7).size(), 7);
    QCOMPARE(program.err.next(1).size(), 1); // the send's summary
    QVERIFY(program.running());
    QVERIFY(program.kill(SIGTERM));
}

// Started where there is no display, as from a boot script or an ssh login: one
// line that says so and names the tool for that case, status 1, and no abort.
void TestProgram::noDisplaySaysSoAndExits_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display"); // "@DEAD@": a display number no server listens on
    QTest::addColumn<QString>("message");

    const QString headless = "; use ktbsend to send without a window";
    QTest::newRow("nothing set")
        << QString() << QString()
        << "no graphical session (DISPLAY and WAYLAND_DISPLAY are not set)" + headless;
    QTest::newRow("a display no server answers")
        << QString() << "@DEAD@"
        << "no graphical session (the display '@DEAD@' in DISPLAY cannot be opened)" + headless;
    QTest::newRow("xcb asked for, no DISPLAY")
        << "xcb" << QString()
        << "no graphical session (QT_QPA_PLATFORM is xcb and DISPLAY is not set)" + headless;
}

void TestProgram::noDisplaySaysSoAndExits()
{
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, message);

    int number = 4242;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
        ++number;
    const QString dead = QStringLiteral(":%1").arg(number);
    display.replace("@DEAD@", dead);
    message.replace("@DEAD@", dead);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    ProgramCopy copy(root.path());
    QVERIFY(copy.copied);
    QProcessEnvironment env = copy.environment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    if (!platform.isEmpty())
        env.insert("QT_QPA_PLATFORM", platform);
    if (!display.isEmpty())
        env.insert("DISPLAY", display);

    QProcess program;
    program.setProcessEnvironment(env);
    program.start(copy.exe, {});
    QVERIFY(program.waitForFinished(waitMs));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.readAllStandardError(), ("ktbctl: " + message + '\n').toUtf8());
    QCOMPARE(program.exitCode(), 1);
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    // It stopped before the window: nothing was read or written.
    QCOMPARE(entries(copy.dir), QStringList{"ktbctl"});
    QCOMPARE(entries(copy.home), QStringList());
}

QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
