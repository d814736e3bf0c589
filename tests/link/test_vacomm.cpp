#include "core/frames.h"
#include "link/consoles.h"
#include "link/vacomm.h"
#include "ptypair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <grp.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using ktb::test::PtyPair;
using namespace std::chrono_literals;

namespace {

const QString portIsOpen = QStringLiteral("Can't perform this operation while port is open");
// Every byte value that a cooked line would eat or translate: NUL, LF, CR, XON, XOFF,
// DEL and 0xFF (the parity-mark escape).
const QByteArray specialBytes("\x00\x0a\x0d\x11\x13\x7f\xff", 7);

// The lock folders of every link in these tests, instead of the system's.
QStringList testLockFolders;

// A path as the link takes it: the system's bytes.
std::string nativePath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

std::vector<std::string> nativePaths(const QStringList &paths)
{
    std::vector<std::string> native;
    for (const QString &path : paths)
        native.push_back(nativePath(path));
    return native;
}

// Port 1 on the given device path, as a "[Ports] COM1=..." mapping would give it.
void useDevice(TVaComm &port, const QString &path)
{
    port.setDevicePathResolver([path = nativePath(path)](const std::string &name) {
        return name == "COM1" ? path : std::string();
    });
    port.setPortNum(1);
    port.setLockFolders(nativePaths(testLockFolders));
}

const QString busy =
    QStringLiteral("Can't open specified device COM1 (Error 16, Device or resource busy)");

// The lock file's name for a pseudo-terminal: /dev/pts/7 gives LCK..pts_7.
QString lockNameOf(const PtyPair &pty)
{
    return QStringLiteral("LCK..") + pty.slavePath().mid(5).replace(u'/', u'_');
}

QByteArray lockContent(qint64 pid)
{
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

// Lock files in the layouts of other programs, for the process `pid`.
QByteArray qtLockContent(qint64 pid)
{
    // The id, the program's name, the host: what Qt-based serial programs write.
    return QByteArray::number(pid) + "\nminicom\nbench-pc\n";
}

QByteArray binaryLockContent(qint64 pid)
{
    const int id = int(pid);
    return QByteArray(reinterpret_cast<const char *>(&id), sizeof id);
}

// The name the kernel keeps for this test's process, as a lock file's holder shows.
QString ownProcessName()
{
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed())
                                          : QString();
}

qint64 systemPidMax()
{
    QFile file(QStringLiteral("/proc/sys/kernel/pid_max"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// A process id that no process has any more: a child that has ended and been reaped.
qint64 goneProcessId()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

QString failureOf(const std::function<void()> &operation, EVaCommError *caught = nullptr)
{
    try {
        operation();
    } catch (const EVaCommError &failure) {
        if (caught)
            *caught = failure;
        return QString::fromUtf8(failure.what());
    }
    return QStringLiteral("(no failure)");
}

std::string frameBytes(const ktb::Frame &frame)
{
    return std::string(reinterpret_cast<const char *>(frame.data()), frame.size());
}

QByteArray readWaiting(TVaComm &port)
{
    return QByteArray::fromStdString(port.ReadWaiting());
}

// Waits for bytes to reach the port's receive queue while the thread handles no
// events, as during the send sequence's writes and pauses.
bool waitWithoutEvents(TVaComm &port, int count)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (port.WaitingCount() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return port.WaitingCount() == count;
}

// Handles events for a while without spinning itself, so that CPU time spent in
// the meantime is the link's.
void runEventsFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

std::chrono::nanoseconds processCpuTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// Whether the tty's exclusive flag is set, asked through the fixture's own slave.
int exclusiveFlag(const PtyPair &pty)
{
    int exclusive = -1;
    ::ioctl(pty.slaveFd(), TIOCGEXCL, &exclusive);
    return exclusive;
}

// Whether another opener may take the lock on the device: 0 when it may, else the
// error number of its try.
int lockFromElsewhere(const PtyPair &pty)
{
    const int fd = ::open(qPrintable(pty.slavePath()), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// The line settings of the pseudo-terminal, as text that a comparison can show.
QString lineSettings(const PtyPair &pty)
{
    termios tio{};
    if (::tcgetattr(pty.masterFd(), &tio) != 0)
        return QStringLiteral("(unreadable)");
    return QStringLiteral("i%1 o%2 c%3 l%4 speed %5/%6 cc %7")
        .arg(tio.c_iflag, 0, 8)
        .arg(tio.c_oflag, 0, 8)
        .arg(tio.c_cflag, 0, 8)
        .arg(tio.c_lflag, 0, 8)
        .arg(::cfgetispeed(&tio))
        .arg(::cfgetospeed(&tio))
        .arg(QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(tio.c_cc), sizeof tio.c_cc).toHex()));
}

// Leaves the line in a state no serial user wants, so that an open which inherits
// anything shows it.
void spoilLineSettings(const PtyPair &pty)
{
    termios tio{};
    QCOMPARE(::tcgetattr(pty.masterFd(), &tio), 0);
    tio.c_iflag = IXON | IXOFF | ICRNL | ISTRIP | INPCK;
    tio.c_oflag = OPOST | ONLCR;
    tio.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    // CS8: a pseudo-terminal keeps 8 data bits whatever it is asked, and the C
    // library reports a refused size as a failure once the line already has it.
    tio.c_cflag = CS8 | CSTOPB | CRTSCTS | HUPCL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 5;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    QCOMPARE(::tcsetattr(pty.masterFd(), TCSANOW, &tio), 0);
}

} // namespace

class TestVaComm : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    QStringList reports_;
    std::vector<std::unique_ptr<QSocketNotifier>> arrivals_;

    // Watches the port's arrivals in this thread's event loop, as the window does,
    // and collects what the link announces as failures of its notifications.
    void watch(TVaComm &port)
    {
        port.OnError = [this](const std::string &message) {
            reports_ << QString::fromStdString(message);
        };
        QSocketNotifier *arrivals =
            arrivals_.emplace_back(std::make_unique<QSocketNotifier>(QSocketNotifier::Read)).get();
        arrivals->setEnabled(false);
        port.OnWatch = [arrivals](int descriptor) {
            if (descriptor < 0) {
                arrivals->setEnabled(false);
                return;
            }
            arrivals->setSocket(descriptor);
            arrivals->setEnabled(true);
        };
        connect(arrivals, &QSocketNotifier::activated, this, [&port] { port.notify(); });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QFile plain(dir_.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("not a serial port");
    }

    // Two lock folders per test, as /run/lock and /var/lock, empty at the start.
    void init()
    {
        reports_.clear();
        arrivals_.clear();
        testLockFolders.clear();
        for (const char *folder : {"run-lock", "var-lock"}) {
            QDir lockDir(dir_.filePath(QLatin1String(folder)));
            QVERIFY(lockDir.removeRecursively());
            QVERIFY(QDir().mkpath(lockDir.path()));
            testLockFolders << lockDir.path();
        }
    }

    void lineSettingsAsThePeerSeesThem()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        TVaComm port;
        useDevice(port, pty.slavePath());

        // The second round is "Close, then Open on the same number".
        for (int round = 1; round <= 2; ++round) {
            spoilLineSettings(pty);
            port.Open();
            QVERIFY(port.Active());

            // On Linux the master reports the slave's settings.
            termios tio{};
            QCOMPARE(::tcgetattr(pty.masterFd(), &tio), 0);
            QCOMPARE(::cfgetispeed(&tio), speed_t(B19200));
            QCOMPARE(::cfgetospeed(&tio), speed_t(B19200));
            QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
            QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL), tcflag_t(0));
            QCOMPARE(tio.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
            QCOMPARE(tio.c_iflag, tcflag_t(0)); // no IXON/IXOFF, no translation, no stripping
            QCOMPARE(tio.c_oflag, tcflag_t(0));
            QCOMPARE(tio.c_lflag, tcflag_t(0));
            QCOMPARE(int(tio.c_cc[VMIN]), 0);
            QCOMPARE(int(tio.c_cc[VTIME]), 0);
            // A pseudo-terminal keeps its exclusive mark after a crash of ours while
            // its other side is open, so the lock alone keeps others out there.
            QCOMPARE(exclusiveFlag(pty), 0);
            QCOMPARE(lockFromElsewhere(pty), EWOULDBLOCK);

            port.Close();
            QVERIFY(!port.Active());
            QCOMPARE(lockFromElsewhere(pty), 0);
        }
    }

    // A holder that ends without closing (killed, crashed) leaves nothing that keeps
    // the next opener out: its lock ended with it and its lock file names a process
    // that is gone. The next opener is this test, refused by a mark left behind
    // unless it is root, and a child that is nobody in particular when it is.
    void crashedHolderLeavesThePseudoTerminalFree()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        QCOMPARE(::chmod(qPrintable(pty.slavePath()), 0666), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            TVaComm port;
            useDevice(port, pty.slavePath());
            port.Open();
            ::kill(::getpid(), SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        QCOMPARE(::waitpid(holder, &status, 0), holder);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const QString lockFile = QDir(testLockFolders.first()).filePath(lockNameOf(pty));
        QCOMPARE(readFile(lockFile), lockContent(holder));

        QCOMPARE(exclusiveFlag(pty), 0);
        if (::geteuid() == 0) {
            const pid_t nobody = ::fork();
            if (nobody == 0) {
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(126);
                const int fd = ::open(qPrintable(pty.slavePath()), O_RDWR | O_NOCTTY | O_CLOEXEC);
                ::_exit(fd >= 0 ? 0 : errno);
            }
            QCOMPARE(::waitpid(nobody, &status, 0), nobody);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
        }
        TVaComm next;
        useDevice(next, pty.slavePath());
        next.Open();
        QVERIFY(next.Active());
        QCOMPARE(readFile(lockFile), lockContent(::getpid()));
    }

    // Only a pseudo-terminal's terminal side goes without the exclusive mark; a
    // serial port's mark ends with its last close.
    void pseudoTerminalByMajorNumber_data()
    {
        QTest::addColumn<unsigned>("major");
        QTest::addColumn<bool>("pseudoTerminal");
        QTest::newRow("/dev/pts, first major") << 136u << true;
        QTest::newRow("/dev/pts, last major") << 143u << true;
        QTest::newRow("old-style /dev/ttyp0") << 3u << true;
        QTest::newRow("pseudo-terminal master") << 128u << false;
        QTest::newRow("after the /dev/pts majors") << 144u << false;
        QTest::newRow("/dev/ttyS0") << 4u << false;
        QTest::newRow("/dev/ttyUSB0") << 188u << false;
        QTest::newRow("/dev/ttyACM0") << 166u << false;
        QTest::newRow("/dev/ttyAMA0") << 204u << false;
    }

    void pseudoTerminalByMajorNumber()
    {
        QFETCH(unsigned, major);
        QFETCH(bool, pseudoTerminal);
        QCOMPARE(ktb::isPseudoTerminalSlave(major), pseudoTerminal);
    }

    void bytesPassUnchangedBothWays()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        TVaComm port;
        useDevice(port, pty.slavePath());
        port.Open();

        QVERIFY(port.WriteBytes(specialBytes.toStdString()));
        QVERIFY(port.WriteBytes(frameBytes(ktb::fixedFrame())));
        QCOMPARE(pty.readMaster(10, 5000), specialBytes + QByteArray("\x03\x00\x00", 3));

        QVERIFY(pty.writeMaster(specialBytes));
        QVERIFY(waitWithoutEvents(port, int(specialBytes.size())));
        QCOMPARE(readWaiting(port), specialBytes);
    }

    void openFailures_data()
    {
        QTest::addColumn<int>("portNum");
        QTest::addColumn<QString>("path"); // what COM1 maps to
        QTest::addColumn<QString>("message");

        QTest::newRow("device path missing")
            << 1 << dir_.filePath(QStringLiteral("absent")) << "Specified device not found (COM1).";
        QTest::newRow("number with no mapping")
            << 3 << dir_.filePath(QStringLiteral("plain")) << "Specified device not found (COM3).";
        QTest::newRow("regular file") << 1 << dir_.filePath(QStringLiteral("plain"))
                                      << "Error writing dcb (25), Inappropriate ioctl for device";
        QTest::newRow("directory")
            << 1 << dir_.path() << "Can't open specified device COM1 (Error 21, Is a directory)";
    }

    void openFailures()
    {
        QFETCH(int, portNum);
        QFETCH(QString, path);
        QFETCH(QString, message);

        TVaComm port;
        useDevice(port, path);
        port.setPortNum(portNum);
        const int descriptors = openDescriptors();
        QCOMPARE(failureOf([&] { port.Open(); }), message);
        QVERIFY(!port.Active());
        QCOMPARE(openDescriptors(), descriptors);
        QCOMPARE(port.WaitingCount(), 0);
    }

    void com0HasNoDeviceByDefault()
    {
        TVaComm port; // no mapping: the built-in names
        QCOMPARE(port.DeviceName(), std::string("COM%d"));
        QCOMPARE(port.PortNum(), 0);
        QCOMPARE(failureOf([&] { port.Open(); }),
                 QStringLiteral("Specified device not found (COM0)."));
        QVERIFY(!port.Active());
    }

    void deviceHeldByAnotherLink()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        TVaComm holder;
        TVaComm port;
        useDevice(holder, pty.slavePath());
        useDevice(port, pty.slavePath());

        holder.Open();
        QCOMPARE(
            failureOf([&] { port.Open(); }),
            QStringLiteral("Can't open specified device COM1 (Error 16, Device or resource busy)"));
        QVERIFY(!port.Active());
        QVERIFY(holder.WriteBytes(frameBytes(ktb::levelFrame(115))));
        QCOMPARE(pty.readMaster(3, 5000), QByteArray("\x02\x73\x00", 3));

        holder.Close();
        port.Open();
        QVERIFY(port.Active());
    }

    // Someone else holds the port: whoever it is, root or not, the open is refused
    // as busy before anything of the port is changed, and the holder's marks stay.
    // The failure says who, where that is known. Lock files come in the layouts of
    // other programs; each names this process, which is alive.
    void busyWhenHeldElsewhere_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QByteArray>("content"); // of the lock file, for "lock file" holders
        QTest::addColumn<QString>("said");       // @PID@, @NAME@, @LOCK0@ (in the first folder)

        const QString byLockFile =
            QStringLiteral("held by process @PID@ (@NAME@), lock file @LOCK");
        const qint64 pid = ::getpid();
        QTest::newRow("another link") << "link" << QByteArray() << byLockFile + "0@";
        QTest::newRow("another program's exclusive mark")
            << "TIOCEXCL" << QByteArray() << "marked exclusive by another program";
        QTest::newRow("another program's flock")
            << "flock" << QByteArray() << "locked by another program";
        QTest::newRow("live lock file in the first folder")
            << "lock file 0" << lockContent(pid) << byLockFile + "0@";
        QTest::newRow("live lock file in the second folder")
            << "lock file 1" << lockContent(pid) << byLockFile + "1@";
        QTest::newRow("Qt-style lock file: id, name, host")
            << "lock file 0" << qtLockContent(pid) << byLockFile + "0@";
        QTest::newRow("id alone, no newline")
            << "lock file 0" << QByteArray::number(pid) << byLockFile + "0@";
        QTest::newRow("binary int") << "lock file 1" << binaryLockContent(pid) << byLockFile + "1@";
    }

    void busyWhenHeldElsewhere()
    {
        QFETCH(QString, holder);
        QFETCH(QByteArray, content);
        QFETCH(QString, said);
        PtyPair pty;
        QVERIFY(pty.isValid());
        TVaComm holderLink;
        useDevice(holderLink, pty.slavePath());
        const int other = ::open(qPrintable(pty.slavePath()), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(other >= 0);
        const QString lockFile =
            holder.startsWith(QLatin1String("lock file"))
                ? QDir(testLockFolders.at(holder.back().digitValue())).filePath(lockNameOf(pty))
                : QString();
        if (holder == QLatin1String("link"))
            holderLink.Open();
        else if (holder == QLatin1String("TIOCEXCL"))
            QCOMPARE(::ioctl(other, TIOCEXCL), 0);
        else if (holder == QLatin1String("flock"))
            QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
        else // this process is alive, and it is not the link that holds the lock
            QVERIFY(writeFile(lockFile, content));
        const int markBefore = exclusiveFlag(pty);
        spoilLineSettings(pty);
        termios before{};
        QCOMPARE(::tcgetattr(pty.masterFd(), &before), 0);

        TVaComm port;
        useDevice(port, pty.slavePath());
        EVaCommError failure{std::string()};
        QCOMPARE(failureOf([&] { port.Open(); }, &failure), busy);
        QCOMPARE(failure.errorCode(), EBUSY);
        for (int folder = 0; folder < testLockFolders.size(); ++folder)
            said.replace(QStringLiteral("@LOCK%1@").arg(folder),
                         QDir(QFileInfo(testLockFolders.at(folder)).canonicalFilePath())
                             .filePath(lockNameOf(pty)));
        said.replace(QStringLiteral("@PID@"), QString::number(::getpid()))
            .replace(QStringLiteral("@NAME@"), ownProcessName());
        QCOMPARE(QString::fromStdString(failure.holder()), said);
        QVERIFY(!port.Active());
        QCOMPARE(exclusiveFlag(pty), markBefore);
        termios after{};
        QCOMPARE(::tcgetattr(pty.masterFd(), &after), 0);
        QCOMPARE(after.c_cflag, before.c_cflag);
        if (!lockFile.isEmpty())
            QCOMPARE(readFile(lockFile), content);

        // The holder lets go; then the port is ours.
        holderLink.Close();
        ::ioctl(other, TIOCNXCL);
        ::close(other);
        if (!lockFile.isEmpty())
            QVERIFY(QFile::remove(lockFile));
        port.Open();
        QVERIFY(port.Active());
    }

    // A lock file whose process is gone, or that names no process, is removed, and
    // ours takes its place. A number that no process can have is no process: not
    // process 1 by wrapping round, not every process through kill(-1).
    void staleLockFileIsReplaced_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("process gone") << lockContent(goneProcessId());
        QTest::newRow("process gone, id without padding")
            << QByteArray::number(goneProcessId()) + '\n';
        QTest::newRow("process gone, Qt-style") << qtLockContent(goneProcessId());
        QTest::newRow("process gone, binary int") << binaryLockContent(goneProcessId());
        QTest::newRow("no process id") << QByteArray();
        QTest::newRow("not a process id") << QByteArray("garbage\n");
        QTest::newRow("id followed by letters") << QByteArray::number(::getpid()) + "abc\n";
        QTest::newRow("process id 0") << lockContent(0);
        QTest::newRow("negative") << lockContent(-5);
        QTest::newRow("above pid_max") << lockContent(systemPidMax() + 1);
        QTest::newRow("2^32 + 1, process 1 when cut to 32 bits") << lockContent(4294967297);
        QTest::newRow("20 digits") << QByteArray("18446744073709551615\n");
        QTest::newRow("binary 0") << binaryLockContent(0);
        QTest::newRow("binary negative") << binaryLockContent(-5);
    }
    void staleLockFileIsReplaced()
    {
        QFETCH(QByteArray, content);
        PtyPair pty;
        QVERIFY(pty.isValid());
        const QString lockFile = QDir(testLockFolders.first()).filePath(lockNameOf(pty));
        QVERIFY(writeFile(lockFile, content));

        TVaComm port;
        useDevice(port, pty.slavePath());
        port.Open();
        QVERIFY(port.Active());
        QCOMPARE(readFile(lockFile), lockContent(::getpid()));
        port.Close();
        QVERIFY(!QFile::exists(lockFile));
    }

    // The system console is never opened: it is known by the device numbers that the
    // console list gives, also through a link, and the refusal comes before any
    // open, so the line neither sees a byte nor has its settings touched. The list
    // is the test's own, naming the test's pseudo-terminal.
    void systemConsoleIsNeverOpened_data()
    {
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<int>("minorOffset"); // 0: the list names this device
        QTest::newRow("the console's own node") << false << 0;
        QTest::newRow("a link to the console") << true << 0;
        QTest::newRow("another device is the console") << false << 1000;
    }

    void systemConsoleIsNeverOpened()
    {
        QFETCH(bool, throughLink);
        QFETCH(int, minorOffset);
        PtyPair pty;
        QVERIFY(pty.isValid());
        struct stat device = {};
        QCOMPARE(::stat(QFile::encodeName(pty.slavePath()).constData(), &device), 0);
        const QString consoles = dir_.filePath(QStringLiteral("consoles"));
        QVERIFY(writeFile(consoles, QStringLiteral("netcon0              -W- (E     )\n"
                                                   "ttyKTB7              -W- (EC  p a) %1:%2\n")
                                        .arg(::major(device.st_rdev))
                                        .arg(::minor(device.st_rdev) + unsigned(minorOffset))
                                        .toLatin1()));
        QString path = pty.slavePath();
        if (throughLink) {
            path = dir_.filePath(QStringLiteral("ttyConsoleLink"));
            QFile::remove(path);
            QVERIFY(QFile::link(pty.slavePath(), path));
        }
        spoilLineSettings(pty);
        const QString before = lineSettings(pty);
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(pty.slavePath()).constData(),
                                    IN_OPEN) >= 0);

        TVaComm port;
        useDevice(port, path);
        port.setConsolesFile(nativePath(consoles));
        EVaCommError failure{std::string()};
        const QString message = failureOf(
            [&] {
                port.Open();
                port.WriteBytes(frameBytes(ktb::fixedFrame()));
                port.Close();
            },
            &failure);
        char events[4096];
        const ssize_t opened = ::read(watch, events, sizeof events);
        if (minorOffset != 0) {
            QCOMPARE(message, QStringLiteral("(no failure)"));
            QCOMPARE(pty.readMaster(3, 5000), QByteArray("\x03\x00\x00", 3));
            QVERIFY(opened > 0); // the watch does see an open when there is one
            return;
        }
        QCOMPARE(message, QStringLiteral("Can't open specified device COM1: ttyKTB7 is the system "
                                         "console, not a transmitter port"));
        QVERIFY(failure.isSystemConsole());
        QCOMPARE(failure.errorCode(), 0);
        QVERIFY(!port.Active());
        QCOMPARE(opened, ssize_t(-1)); // nothing to read: no open at all
        QCOMPARE(pty.readMaster(1, 200), QByteArray());
        QCOMPARE(lineSettings(pty), before);
        QCOMPARE(exclusiveFlag(pty), 0);
        for (const QString &folder : testLockFolders)
            QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                     QStringList());
    }

    // The console list as the kernel writes it: the name first, the device numbers
    // last, the flags between them with blanks of their own.
    void consoleList_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("consoles"); // name=major:minor
        QTest::newRow("serial console")
            << QByteArray("ttyS0                -W- (EC  p a)    4:64\n")
            << QStringList{"ttyS0=4:64"};
        QTest::newRow("virtual terminal and serial, no final newline")
            << QByteArray("tty0                 -WU (E  p  )    4:1\n"
                          "ttyS1                -W- (EC  p a)    4:65")
            << QStringList{"tty0=4:1", "ttyS1=4:65"};
        QTest::newRow("network console has no tty")
            << QByteArray(
                   "netcon0              -W- (E     )\nttyAMA0              -W- (EC   a)  204:64\n")
            << QStringList{"ttyAMA0=204:64"};
        QTest::newRow("empty") << QByteArray() << QStringList();
        QTest::newRow("numbers that do not read")
            << QByteArray("ttyS0 -W- (EC p a) 4:\nttyS1 -W- (EC p a) x:65\nttyS2 -W- 4:6x\n"
                          "ttyS3 -W- 12345678901:1\n4:64\n")
            << QStringList();
    }

    void consoleList()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, consoles);
        QStringList got;
        for (const ktb::ConsoleDevice &console : ktb::parseConsoles(text.toStdString()))
            got << QStringLiteral("%1=%2:%3")
                       .arg(QString::fromStdString(console.name))
                       .arg(console.major)
                       .arg(console.minor);
        QCOMPARE(got, consoles);
    }

    void consoleOfDevice()
    {
        const std::vector<ktb::ConsoleDevice> consoles{{"ttyS0", 4, 64}};
        QCOMPARE(ktb::consoleOfDevice(4, 64, consoles), std::string("ttyS0"));
        QCOMPARE(ktb::consoleOfDevice(4, 65, consoles), std::string());
        QCOMPARE(ktb::consoleOfDevice(64, 4, consoles), std::string());
        // /dev/console is the console whatever the list holds, even nothing.
        QCOMPARE(ktb::consoleOfDevice(5, 1, {}), std::string("console"));
        QCOMPARE(ktb::consoleOfDevice(5, 0, {}), std::string()); // /dev/tty
    }

    // A line that others use too is left as it was found: the settings it had
    // before the open are back after the close, also when the open fails after it
    // wrote ours. The late failure: no descriptor is left for the event watch.
    void lineSettingsPutBack_data()
    {
        QTest::addColumn<bool>("openFailsLate");
        QTest::newRow("after a send and the close") << false;
        QTest::newRow("after an open that failed late") << true;
    }

    void lineSettingsPutBack()
    {
        QFETCH(bool, openFailsLate);
        PtyPair pty;
        QVERIFY(pty.isValid());
        spoilLineSettings(pty);
        const QString before = lineSettings(pty);
        TVaComm port;
        useDevice(port, pty.slavePath());
        port.setLockFolders({}); // no lock file takes a descriptor of its own
        const QString consoles = dir_.filePath(QStringLiteral("no-consoles"));
        QVERIFY(writeFile(consoles, {}));
        port.setConsolesFile(nativePath(consoles));

        if (openFailsLate) {
            // The lowest free descriptor is the last one allowed: the device gets it.
            const int lowestFree = ::dup(0);
            QVERIFY(lowestFree >= 0);
            ::close(lowestFree);
            rlimit limit{};
            QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
            const rlimit saved = limit;
            limit.rlim_cur = rlim_t(lowestFree) + 1;
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
            const QString message = failureOf([&] { port.Open(); });
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
            QCOMPARE(message, QStringLiteral(" Error setting EventMask (24), Too many open files"));
            QVERIFY(!port.Active());
        } else {
            port.Open();
            QVERIFY(lineSettings(pty) != before);
            QVERIFY(port.WriteBytes(frameBytes(ktb::fixedFrame())));
            QCOMPARE(pty.readMaster(3, 5000), QByteArray("\x03\x00\x00", 3));
            port.Close();
        }
        QCOMPARE(lineSettings(pty), before);
        QCOMPARE(exclusiveFlag(pty), 0);
    }

    // While the port is open our lock file is in every lock folder we may write to,
    // named after the device the path resolves to; a folder that is missing or not
    // ours to write to is no failure. The close removes ours, and only ours.
    void ownLockFileWhileOpen_data()
    {
        QTest::addColumn<QString>("folders");
        QTest::newRow("both folders") << "run-lock var-lock";
        QTest::newRow("second a link to the first") << "run-lock link-to-run-lock";
        QTest::newRow("no lock folder") << "missing";
        QTest::newRow("folder without write permission") << "read-only";
        QTest::newRow("a file where the folder should be") << "plain";
    }

    void ownLockFileWhileOpen()
    {
        QFETCH(QString, folders);
        const QDir dir(dir_.path());
        QDir(dir.filePath(QStringLiteral("read-only"))).removeRecursively();
        QVERIFY(dir.mkpath(QStringLiteral("read-only")));
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("read-only")),
                                      QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                          QFile::ExeOther));
        QFile::remove(dir.filePath(QStringLiteral("link-to-run-lock")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("run-lock")),
                            dir.filePath(QStringLiteral("link-to-run-lock"))));
        QStringList lockFolders;
        for (const QString &folder : folders.split(u' '))
            lockFolders << dir.filePath(folder);

        PtyPair pty;
        QVERIFY(pty.isValid());
        // Through a link, as [Ports] often names a device: the lock names the device.
        const QString byLink = dir.filePath(QStringLiteral("ttyKTB"));
        QFile::remove(byLink);
        QVERIFY(QFile::link(pty.slavePath(), byLink));
        TVaComm port;
        useDevice(port, byLink);
        port.setLockFolders(nativePaths(lockFolders));
        port.Open();
        QVERIFY(port.Active());

        QStringList expected;
        QStringList present;
        QStringList writable;
        for (const QString &folder : lockFolders) {
            const QString real = QFileInfo(folder).canonicalFilePath();
            if (QFileInfo(real).isDir() && ::access(QFile::encodeName(real), W_OK) == 0 &&
                !writable.contains(real))
                writable << real;
        }
        for (const QString &folder : writable)
            expected << QDir(folder).filePath(lockNameOf(pty));
        for (const QString &folder : lockFolders) {
            const QString real = QFileInfo(folder).canonicalFilePath();
            const QStringList inFolder =
                QFileInfo(real).isDir()
                    ? QDir(real).entryList(QDir::Files | QDir::Hidden | QDir::System)
                    : QStringList();
            for (const QString &entry : inFolder)
                if (!present.contains(QDir(real).filePath(entry)))
                    present << QDir(real).filePath(entry);
        }
        QCOMPARE(present, expected);
        for (const QString &file : expected) {
            QCOMPARE(readFile(file), lockContent(::getpid()));
            struct stat status = {};
            QCOMPARE(::stat(QFile::encodeName(file).constData(), &status), 0);
            QCOMPARE(status.st_mode & 07777, mode_t(0644)); // readable by every checker
        }
        port.Close();
        for (const QString &file : expected)
            QVERIFY2(!QFile::exists(file), qPrintable(file));
        QCOMPARE(exclusiveFlag(pty), 0);

        // A lock file that someone else put in the place of ours stays.
        port.Open();
        if (!expected.isEmpty())
            QVERIFY(writeFile(expected.first(), lockContent(::getppid())));
        port.Close();
        if (!expected.isEmpty())
            QCOMPARE(readFile(expected.first()), lockContent(::getppid()));
    }

    // Bytes that reach the line while nobody has the port open belong to no reply
    // of ours: an open starts with an empty receive queue, and only what comes
    // after it is announced.
    void bytesFromBeforeTheOpenAreDropped_data()
    {
        QTest::addColumn<bool>("openedBefore");
        QTest::newRow("before the first open") << false;
        QTest::newRow("between a close and the next open") << true;
    }

    void bytesFromBeforeTheOpenAreDropped()
    {
        QFETCH(bool, openedBefore);
        PtyPair pty;
        QVERIFY(pty.isValid());
        TVaComm port;
        watch(port);
        useDevice(port, pty.slavePath());
        QByteArray received;
        port.OnRxChar = [&](int) { received += readWaiting(port); };
        if (openedBefore) {
            port.Open();
            port.Close();
        }

        QVERIFY(pty.writeMaster("\x06\x06\x06"));
        // The bytes are in the device's queue, seen through the fixture's own side.
        int queued = 0;
        for (int waited = 0; queued < 3 && waited < 5000; ++waited) {
            ::ioctl(pty.slaveFd(), FIONREAD, &queued);
            std::this_thread::sleep_for(1ms);
        }
        QCOMPARE(queued, 3);

        port.Open();
        QCOMPARE(port.WaitingCount(), 0);
        runEventsFor(50ms);
        QCOMPARE(received, QByteArray());
        QVERIFY(pty.writeMaster("\x01\x27\x10"));
        QTRY_COMPARE(received, QByteArray("\x01\x27\x10"));
        QVERIFY(reports_.isEmpty());
    }

    void openAndPortNumWhileOpen()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        TVaComm port;
        useDevice(port, pty.slavePath());
        port.Open();

        QCOMPARE(failureOf([&] { port.Open(); }), portIsOpen);
        QCOMPARE(failureOf([&] { port.setPortNum(2); }), portIsOpen);
        QVERIFY(port.Active());
        QCOMPARE(port.PortNum(), 1);

        QVERIFY(port.WriteBytes(frameBytes(ktb::fixedFrame())));
        QCOMPARE(pty.readMaster(3, 5000), QByteArray("\x03\x00\x00", 3));
        QVERIFY(pty.writeMaster("\x42"));
        QVERIFY(waitWithoutEvents(port, 1));
        QCOMPARE(readWaiting(port), QByteArray("\x42"));
    }

    void closedPort()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        TVaComm port;
        useDevice(port, pty.slavePath());

        QVERIFY(!port.WriteBytes(frameBytes(ktb::fixedFrame()))); // never opened
        port.Open();
        port.Close();
        port.Close();
        QVERIFY(!port.Active());
        QVERIFY(!port.WriteBytes(frameBytes(ktb::fixedFrame())));
        QCOMPARE(pty.readMaster(1, 200), QByteArray());

        QVERIFY(pty.writeMaster("\x01\x02"));
        QCOMPARE(port.WaitingCount(), 0);
        QCOMPARE(readWaiting(port), QByteArray());
    }

    void readWaitingTakesWhatIsThere()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        TVaComm port;
        useDevice(port, pty.slavePath());
        port.Open();

        QCOMPARE(readWaiting(port), QByteArray());
        const QByteArray five("\x00\x11\x13\x41\xff", 5);
        QVERIFY(pty.writeMaster(five));
        QVERIFY(waitWithoutEvents(port, 5));
        QCOMPARE(readWaiting(port), five);
        QCOMPARE(readWaiting(port), QByteArray());
    }

    void writeGivesUpWhenThePeerDoesNotRead()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        TVaComm port;
        useDevice(port, pty.slavePath());
        port.Open();

        // Far more than a pseudo-terminal buffers, and nobody reads the master.
        QElapsedTimer timer;
        timer.start();
        const std::vector<std::uint8_t> lots(1 << 20, 'x');
        const qsizetype taken = qsizetype(port.WriteCounted(lots));
        QVERIFY2(timer.elapsed() >= 1000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(taken > 0 && taken < (1 << 20));
        QVERIFY(port.Active());

        // Still full: the next write gives up after the time it was given.
        port.setWriteTimeout(std::chrono::milliseconds(50));
        timer.restart();
        QVERIFY(!port.WriteBytes(frameBytes(ktb::fixedFrame())));
        QVERIFY(timer.elapsed() >= 50);
        // What was counted is what the peer gets; the write that gave up added nothing.
        QCOMPARE(pty.readMaster(1 << 21, 500), QByteArray(taken, 'x'));
    }

    void noNotificationWhileTheThreadIsBusy()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        TVaComm port;
        watch(port);
        useDevice(port, pty.slavePath());
        QList<int> counts;
        QByteArray received;
        port.OnRxChar = [&](int count) {
            counts << count;
            received += readWaiting(port);
        };
        port.Open();

        QVERIFY(pty.writeMaster(QByteArray("\x01\x27\x10", 3)));
        QVERIFY(waitWithoutEvents(port, 3));
        QVERIFY(pty.writeMaster(QByteArray("\x02\x73\x00\x03", 4)));
        QVERIFY(waitWithoutEvents(port, 7));
        QCOMPARE(counts, QList<int>());

        QCoreApplication::processEvents(); // the send sequence's event drain
        QCOMPARE(counts, QList<int>{7});
        QCOMPARE(received, QByteArray("\x01\x27\x10\x02\x73\x00\x03", 7));

        runEventsFor(100ms);
        QCOMPARE(counts, QList<int>{7});
        QVERIFY(reports_.isEmpty());
    }

    void bytesPendingAtCloseRunNoHandler()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        TVaComm port;
        watch(port);
        useDevice(port, pty.slavePath());
        int calls = 0;
        port.OnRxChar = [&](int) { ++calls; };
        port.Open();

        QVERIFY(pty.writeMaster("\x01\x02\x03"));
        QVERIFY(waitWithoutEvents(port, 3));
        port.Close();
        runEventsFor(100ms);
        QCOMPARE(calls, 0);

        port.Open(); // the bytes were discarded with the close
        QCOMPARE(port.WaitingCount(), 0);
        runEventsFor(50ms);
        QCOMPARE(calls, 0);
        QVERIFY(reports_.isEmpty());
    }

    void handlerFailureIsReported()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        TVaComm port;
        watch(port);
        useDevice(port, pty.slavePath());
        int calls = 0;
        port.OnRxChar = [&](int) {
            ++calls;
            throw std::runtime_error("handler failed");
        };
        port.Open();

        QVERIFY(pty.writeMaster("\x01"));
        QTRY_COMPARE(reports_, QStringList{QStringLiteral("handler failed")});
        // The byte it left unread does not run it again; the next arrival does.
        runEventsFor(100ms);
        QCOMPARE(calls, 1);
        QVERIFY(pty.writeMaster("\x02"));
        QTRY_COMPARE(calls, 2);
        QCOMPARE(reports_.size(), 2);
        QVERIFY(port.Active());
    }

    void peerGoneStopsWatching()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        TVaComm port;
        watch(port);
        useDevice(port, pty.slavePath());
        int calls = 0;
        port.OnRxChar = [&](int) { ++calls; };
        port.Open();

        pty.closeMaster();
        QElapsedTimer wall;
        wall.start();
        const auto cpuBefore = processCpuTime();
        runEventsFor(500ms);
        const auto cpu = processCpuTime() - cpuBefore;
        const auto elapsed = std::chrono::milliseconds(wall.elapsed());
        // A notifier left watching a hung-up line fires without pause and takes a core.
        QVERIFY2(cpu < elapsed / 5,
                 qPrintable(QStringLiteral("%1 ms CPU in %2 ms")
                                .arg(std::chrono::duration<double, std::milli>(cpu).count())
                                .arg(elapsed.count())));
        QCOMPARE(calls, 0);
        QCOMPARE(reports_, QStringList());

        QCOMPARE(failureOf([&] { port.WaitingCount(); }),
                 QStringLiteral("Error retrieving statistics (5), Input/output error"));
        QCOMPARE(failureOf([&] { port.WriteBytes(frameBytes(ktb::fixedFrame())); }),
                 QStringLiteral("Write error (5), Input/output error"));
        port.Close();
        QVERIFY(!port.Active());
    }

    // The window owns its link: its end releases the device, and the watch on
    // the descriptor, which is closed with it, ends first.
    void destroyingTheLinkReleasesTheDevice()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        auto link = std::make_unique<TVaComm>();
        watch(*link);
        useDevice(*link, pty.slavePath());
        link->Open();
        QVERIFY(arrivals_.back()->isEnabled());
        link.reset();
        QVERIFY(!arrivals_.back()->isEnabled());
        QCOMPARE(exclusiveFlag(pty), 0);
        QCOMPARE(lockFromElsewhere(pty), 0);

        TVaComm next;
        useDevice(next, pty.slavePath());
        next.Open();
        QVERIFY(next.Active());
    }
};

QTEST_GUILESS_MAIN(TestVaComm)
#include "test_vacomm.moc"
