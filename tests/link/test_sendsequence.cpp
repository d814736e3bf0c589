#include "core/messages.h"
#include "hexof.h"
#include "link/failurecause.h"
#include "link/vacomm.h"
#include "ptypair.h"

#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace std::chrono_literals;
using ktb::test::PtyPair;

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// The send sequence on the real link and a pseudo-terminal whose other side the test
// holds, for what only a real line shows: a line that stalls, replies that wait in
// the terminal, a line that goes away. (The sequence's own rules are the core's
// tables, on a fake link.) Every service is a recorder and nothing sleeps; at each
// reading of the clock the recorder takes what the peer has received so far.
class RecordedSend
{
public:
    explicit RecordedSend(const QString &devicePath)
    {
        link.setPortNum(1);
        link.setDevicePathResolver([path = QFile::encodeName(devicePath).toStdString()](
                                       const std::string &) { return path; });
        // Lock files are the link's own tests' matter; these runs keep out of the
        // system's lock folders.
        link.setLockFolders({});
        link.OnRxChar = [this](int) {
            log << QStringLiteral("shown ") + hexOf(QByteArray::fromStdString(link.ReadWaiting()));
        };
        link.OnError = [this](const std::string &message) {
            log << "failure " + QString::fromStdString(message);
        };
    }

    ktb::SendOutcome run(const ktb::SendValues &values, PtyPair *peer)
    {
        peer_ = peer;
        ktb::SendServices services;
        services.clock = [this] {
            takeFromLine(3 * (pauses + 1));
            return ktb::SteadyTime{};
        };
        services.pauseUntil = [this](ktb::SteadyTime) {
            ++pauses;
            log << QStringLiteral("pause");
            if (duringPause)
                duringPause(pauses);
        };
        // Handles no events, so whatever is shown was shown by the read before the close.
        services.drain = [this] { log << QStringLiteral("drain"); };
        return ktb::runSendSequence(link, values, services);
    }

    TVaComm link;
    int pauses = 0;
    QStringList log;
    QByteArray atPeer;
    // Called in pause n (1 to 8), as the module would act meanwhile.
    std::function<void(int pause)> duringPause;

private:
    // The terminal passes written bytes on a moment later, so this waits for the
    // frames written so far. Nothing else runs meanwhile: a frame not written yet
    // cannot arrive, and the reading then falls short.
    void takeFromLine(int total)
    {
        if (peer_ && peer_->isValid() && atPeer.size() < total)
            atPeer += peer_->readMaster(total - int(atPeer.size()), 1000);
    }

    PtyPair *peer_ = nullptr;
};

QStringList pausesThen(std::initializer_list<QString> tail)
{
    QStringList expected;
    for (int i = 0; i < 8; ++i)
        expected << QStringLiteral("pause");
    for (const QString &entry : tail)
        expected << entry;
    return expected;
}

} // namespace

class TestSendSequence : public QObject
{
    Q_OBJECT

private slots:
    // Replies that the drain did not show (here it shows nothing) are read just
    // before the close, however long: more than one terminal queue included.
    void repliesReceivedBeforeTheCloseAreShown_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("one frame's echo") << 3;
        QTest::newRow("more than one terminal queue") << 16 * 1024;
    }

    void repliesReceivedBeforeTheCloseAreShown()
    {
        QFETCH(int, size);
        PtyPair pty;
        QVERIFY(pty.isValid());
        RecordedSend send(pty.slavePath());
        QByteArray reply(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            reply[i] = char(i * 7);
        // As much of the reply as the line takes while nobody reads it.
        send.duringPause = [&](int pause) {
            if (pause != 8)
                return;
            const ssize_t taken = ::write(pty.masterFd(), reply.constData(), size_t(reply.size()));
            reply.truncate(taken > 0 ? taken : 0);
            // The real pause lasts long enough for the terminal to pass the reply on.
            // No events are handled meanwhile, as in the program's pause.
            for (int waited = 0; send.link.WaitingCount() == 0 && waited < 5000; ++waited)
                QThread::msleep(1);
        };

        QVERIFY(send.run({100000, 115, 0}, &pty).sent);
        QVERIFY(size < 4096 || reply.size() > 4096);

        QCOMPARE(send.log.mid(0, 9), pausesThen({QStringLiteral("drain")}));
        QCOMPARE(send.log.mid(9).join(QString()).remove(QStringLiteral("shown ")), hexOf(reply));
        QVERIFY(!send.link.Active());
    }

    // The line the window's tooltip and the terminal show for a failed send: the
    // port and the device it maps to, then the link's message as it came, then a
    // hint where the error number gives one. "@PATH@" stands for the device path.
    void failureLine_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("line");

        QTest::newRow("device missing")
            << "missing"
            << "COM1 (/nonexistent/ttyKTB): Specified device not found (COM1).";
        QTest::newRow("port mapped to no device")
            << "none"
            << "COM1 (no device): Specified device not found (COM1).";
        // Busy names the holder where the link knows it.
        const QString busy = QStringLiteral(
            "COM1 (@PATH@): Can't open specified device COM1 (Error 16, Device or resource busy)");
        QTest::newRow("marked exclusive by another program")
            << "exclusive" << busy + " - marked exclusive by another program";
        QTest::newRow("locked by another program")
            << "flock" << busy + " - locked by another program";
        QTest::newRow("held through a lock file")
            << "lock file" << busy + " - held by process @PID@ (@NAME@), lock file @LOCK@";
        // Refused before the open: no system error, and the way out.
        QTest::newRow("system console")
            << "console"
            << "COM1 (@PATH@): Can't open specified device COM1: ttyKTB7 is the system console, "
               "not a transmitter port - if the transmitter is on a USB adapter, map COM1 to it "
               "in the [Ports] section of the settings file, for example COM1=/dev/ttyUSB0";
        QTest::newRow("system console given by its path: no number to map")
            << "console by path"
            << "@PATH@: Can't open specified device @PATH@: ttyKTB7 is the system console, not a "
               "transmitter port";
        // A terminal that nobody has unlocked refuses its open with EIO, as an
        // on-board port with no chip behind it does.
        QTest::newRow("no hardware behind the device")
            << "locked"
            << "COM1 (@PATH@): Can't open specified device COM1 (Error 5, Input/output error) - "
               "no serial hardware answers at @PATH@; if the transmitter is on a USB adapter, "
               "map COM1 to it in the [Ports] section of the settings file, for example "
               "COM1=/dev/ttyUSB0";
        QTest::newRow("line gone after the first frame: EIO, but no such hint")
            << "vanishing"
            << "COM1 (@PATH@): Write error (5), Input/output error";
    }

    void failureLine()
    {
        QFETCH(QString, device);
        QFETCH(QString, line);

        PtyPair pty;
        QVERIFY(pty.isValid());
        QString path = pty.slavePath();
        int lockedMaster = -1;
        if (device == QLatin1String("missing")) {
            path = QStringLiteral("/nonexistent/ttyKTB");
        } else if (device == QLatin1String("none")) {
            path.clear();
        } else if (device == QLatin1String("exclusive")) {
            QCOMPARE(::ioctl(pty.slaveFd(), TIOCEXCL), 0);
        } else if (device == QLatin1String("locked")) {
            lockedMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            QVERIFY(lockedMaster >= 0);
            path = QString::fromLocal8Bit(::ptsname(lockedMaster));
        }
        RecordedSend send(path);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString lockFile = dir.filePath("LCK.." + pty.slavePath().mid(5).replace(u'/', u'_'));
        int other = -1;
        if (device == QLatin1String("flock")) {
            other = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            QVERIFY(other >= 0);
            QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
        } else if (device == QLatin1String("lock file")) {
            send.link.setLockFolders({QFile::encodeName(dir.path()).toStdString()});
            QFile file(lockFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::number(::getpid()) + "\nminicom\nbench-pc\n");
        } else if (device.startsWith(QLatin1String("console"))) {
            struct stat status = {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
            QFile consoles(dir.filePath("consoles"));
            QVERIFY(consoles.open(QIODevice::WriteOnly));
            consoles.write(QStringLiteral("ttyKTB7              -W- (EC  p a) %1:%2\n")
                               .arg(::major(status.st_rdev))
                               .arg(::minor(status.st_rdev))
                               .toLatin1());
            send.link.setConsolesFile(QFile::encodeName(consoles.fileName()).toStdString());
            if (device.endsWith(QLatin1String("by path")))
                send.link.setDeviceName(QFile::encodeName(path).toStdString());
        }
        if (device == QLatin1String("vanishing"))
            send.duringPause = [&](int pause) {
                if (pause == 1)
                    pty.closeMaster();
            };

        const ktb::SendOutcome outcome = send.run({100000, 115, 0}, &pty);
        if (lockedMaster >= 0)
            ::close(lockedMaster);
        if (other >= 0)
            ::close(other);

        QVERIFY(!outcome.sent);
        QCOMPARE(QString::fromStdString(outcome.portName),
                 device == QLatin1String("console by path") ? path : QStringLiteral("COM1"));
        QCOMPARE(QString::fromStdString(outcome.devicePath), path);
        QFile comm(QStringLiteral("/proc/self/comm"));
        QVERIFY(comm.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromStdString(ktb::failureCause(outcome, ktb::causeFacts(outcome))),
                 QString(line)
                     .replace("@PATH@", path)
                     .replace("@PID@", QString::number(::getpid()))
                     .replace("@NAME@", QString::fromLocal8Bit(comm.readAll().trimmed()))
                     .replace("@LOCK@", QFileInfo(lockFile).canonicalFilePath()));
        if (device.startsWith(QLatin1String("console")))
            QCOMPARE(pty.readMaster(1, 200), QByteArray());
    }

    // The hints that depend on the device's owner and group and on the error number,
    // for failures that a test cannot cause as root (a refused permission) or at all
    // without such hardware (ENXIO). The device is a file of the test's, owned by a
    // group that is not the caller's own when the test runs as root.
    void failureHints_data()
    {
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<int>("mode"); // of the device; -1: no such device
        QTest::addColumn<bool>("portOpened");
        QTest::addColumn<QString>("hint"); // @GROUP@, @OWNER@, @PATH@ as they are

        const QString group = QStringLiteral(
            " - your user must be in the group that owns the device (@GROUP@); log in again "
            "after adding it");
        const QString hardware = QStringLiteral(
            " - no serial hardware answers at @PATH@; if the transmitter is on a USB adapter, "
            "map COM3 to it in the [Ports] section of the settings file, for example "
            "COM3=/dev/ttyUSB0");
        QTest::newRow("permission, group may read and write") << EACCES << 0660 << false << group;
        QTest::newRow("permission, group may not write")
            << EACCES << 0640 << false << " - only the device's owner (@OWNER@) may open it";
        QTest::newRow("permission, device gone since")
            << EACCES << -1 << false
            << " - your user must be in the group that owns the device; log in again after "
               "adding it";
        QTest::newRow("no hardware, ENXIO at open") << ENXIO << 0660 << false << hardware;
        QTest::newRow("no hardware, EIO at open") << EIO << 0660 << false << hardware;
        QTest::newRow("EIO once open") << EIO << 0660 << true << "";
        QTest::newRow("busy") << EBUSY << 0660 << false << "";
    }

    void failureHints()
    {
        QFETCH(int, errorCode);
        QFETCH(int, mode);
        QFETCH(bool, portOpened);
        QFETCH(QString, hint);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString device = dir.filePath(QStringLiteral("ttyUSB0"));
        if (mode >= 0) {
            QFile file(device);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            const QByteArray name = QFile::encodeName(device);
            if (::geteuid() == 0)
                QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
            QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
            struct stat status = {};
            QCOMPARE(::stat(name.constData(), &status), 0);
            const group *owningGroup = ::getgrgid(status.st_gid);
            const passwd *owner = ::getpwuid(status.st_uid);
            QVERIFY(owningGroup && owner);
            hint.replace("@GROUP@", QString::fromLocal8Bit(owningGroup->gr_name));
            hint.replace("@OWNER@", QString::fromLocal8Bit(owner->pw_name));
        }
        hint.replace("@PATH@", device);

        ktb::SendOutcome outcome;
        const QString failure = QStringLiteral("Can't open specified device COM3 (Error %1, %2)")
                                    .arg(errorCode)
                                    .arg(QString::fromLocal8Bit(::strerror(errorCode)));
        outcome.failure = failure.toStdString();
        outcome.errorCode = errorCode;
        outcome.portName = "COM3";
        outcome.devicePath = device.toStdString();
        outcome.portOpened = portOpened;
        QCOMPARE(QString::fromStdString(ktb::failureCause(outcome, ktb::causeFacts(outcome))),
                 QStringLiteral("COM3 (%1): ").arg(device) + failure + hint);
    }

    // The line goes away after the first frame: the next write fails, the sequence
    // stops there with the port closed, and no drain runs.
    void writeFailure()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        RecordedSend send(pty.slavePath());
        send.duringPause = [&](int pause) {
            if (pause == 1)
                pty.closeMaster();
        };

        const ktb::SendOutcome outcome = send.run({100000, 115, 0}, &pty);

        QVERIFY(!outcome.sent);
        QVERIFY2(outcome.failure.starts_with("Write error ("), outcome.failure.c_str());
        QVERIFY(outcome.errorCode != 0);
        QCOMPARE(send.log, QStringList{QStringLiteral("pause")});
        QVERIFY(!send.link.Active());
    }

    // The peer stopped reading and the line fills up. A write that puts no byte out
    // lets the sequence go on, counted; one that puts out part of a frame ends it
    // there, since the module would read the next frame's bytes as the rest of it.
    void stalledLine_data()
    {
        QTest::addColumn<int>("room"); // bytes the line still takes
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("pauses");

        const QString cut =
            QStringLiteral("Frame %1 cut short when the line stalled: %2 of 24 bytes went out");
        QTest::newRow("frame 1 cut short") << 2 << cut.arg("1 of 8 (frequency)").arg(2) << 0;
        QTest::newRow("frame 5 cut short") << 13 << cut.arg("5 of 8 (frequency)").arg(13) << 4;
        QTest::newRow("last frame one byte short")
            << 23 << cut.arg("8 of 8 (pre-emphasis)").arg(23) << 7;
        QTest::newRow("line takes nothing") << 0 << QString() << 8;
        QTest::newRow("second pass lost") << 12 << QString() << 8;
    }

    void stalledLine()
    {
        QFETCH(int, room);
        QFETCH(QString, failure);
        QFETCH(int, pauses);

        PtyPair pty;
        QVERIFY(pty.isValid());
        QVERIFY(pty.fillLeaving(room));
        RecordedSend send(pty.slavePath());
        // Nothing takes bytes from the full line meanwhile, so a shorter wait gives
        // up as surely as the second the window waits.
        send.link.setWriteTimeout(100ms);

        const ktb::SendOutcome outcome = send.run({100000, 115, 0}, nullptr);

        QCOMPARE(QString::fromStdString(outcome.failure), failure);
        QCOMPARE(outcome.sent, failure.isEmpty());
        QCOMPARE(outcome.bytesWritten, std::size_t(room));
        QVERIFY(!outcome.complete());
        QStringList log(pauses, QStringLiteral("pause"));
        if (failure.isEmpty())
            log << QStringLiteral("drain");
        QCOMPARE(send.log, log);
        QVERIFY(!send.link.Active());
        // What was counted is what the peer finds after the filling, and no more.
        const QByteArray line = pty.readMaster(1 << 20, 200);
        const QByteArray pass = bytes({1, 0x27, 0x10, 2, 0x73, 0, 3, 0, 0, 4, 0, 0});
        QCOMPARE(line.right(room + 1).toHex(' '),
                 (QByteArray("\xEE") + (pass + pass).left(room)).toHex(' '));
    }

    // Every frame went out before the line vanished in the last pause: that is a
    // send, and the failing read before the close is reported as a read failure.
    void lineGoneInTheLastPause()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        RecordedSend send(pty.slavePath());
        send.duringPause = [&](int pause) {
            if (pause == 8) {
                pty.closeMaster();
            }
        };

        const ktb::SendOutcome outcome = send.run({100000, 115, 0}, &pty);

        QVERIFY(outcome.sent);
        QCOMPARE(send.atPeer.size(), 24);
        QCOMPARE(send.log.size(), 10);
        QCOMPARE(send.log.mid(0, 9), pausesThen({QStringLiteral("drain")}));
        QVERIFY2(send.log.last().startsWith(QStringLiteral("failure ")),
                 qPrintable(send.log.last()));
        QVERIFY(!send.link.Active());
    }
};

QTEST_GUILESS_MAIN(TestSendSequence)
#include "test_sendsequence.moc"
