#include "link/hextext.h"
#include "link/sendsequence.h"
#include "link/vacomm.h"
#include "ptypair.h"

#include <QtTest>
#include <cerrno>
#include <functional>
#include <unistd.h>
#include <vector>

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

// The send sequence with every service replaced by a recorder, on a pseudo-terminal
// whose other side the test holds. The clock is fake (one second further at every
// reading), so a pause's deadline says exactly where its 100 ms were counted from,
// and nothing sleeps. At each reading of the clock the recorder also notes how many
// bytes the peer has received, which tells whether the reading came after the write.
class RecordedSend
{
public:
    struct Pause
    {
        int bytesAtPeer = 0; // when the clock was read
        ktb::SteadyTime clockRead;
        ktb::SteadyTime deadline;
    };

    explicit RecordedSend(const QString &devicePath)
    {
        link.setPortNum(1);
        link.setDevicePathResolver([devicePath](const QString &) { return devicePath; });
        link.OnRxChar = [this](QObject *, int) {
            log << QStringLiteral("shown ") + ktb::hexText(link.ReadWaiting());
        };
        QObject::connect(&link, &TVaComm::errorOccurred,
                         [this](const QString &message) { log << "failure " + message; });
    }

    ktb::SendOutcome run(const ktb::SendValues &values, PtyPair *peer)
    {
        peer_ = peer;
        ktb::SendServices services;
        services.clock = [this] {
            takeFromLine(3 * int(pauses.size() + 1));
            now_ += 1s;
            pauses.push_back({int(atPeer.size()), now_, {}});
            return now_;
        };
        services.pauseUntil = [this](ktb::SteadyTime deadline) {
            pauses.back().deadline = deadline;
            log << QStringLiteral("pause");
            if (duringPause)
                duringPause(int(pauses.size()));
        };
        // Handles no events, so whatever is shown was shown by the read before the close.
        services.drain = [this] { log << QStringLiteral("drain"); };
        return ktb::runSendSequence(link, values, services);
    }

    TVaComm link;
    std::vector<Pause> pauses;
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
    ktb::SteadyTime now_{};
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
    void framesOnTheLine_data()
    {
        QTest::addColumn<int>("kHz");
        QTest::addColumn<int>("dBuV");
        QTest::addColumn<int>("preemphasis");
        QTest::addColumn<QByteArray>("pass");

        QTest::newRow("defaults") << 100000 << 115 << 0
                                  << bytes({1, 0x27, 0x10, 2, 0x73, 0, 3, 0, 0, 4, 0, 0});
        QTest::newRow("lowest") << 76000 << 88 << 1
                                << bytes({1, 0x1D, 0xB0, 2, 0x58, 0, 3, 0, 0, 4, 0, 1});
        QTest::newRow("highest") << 108000 << 120 << 2
                                 << bytes({1, 0x2A, 0x30, 2, 0x78, 0, 3, 0, 0, 4, 0, 2});
        QTest::newRow("truncated, no selection")
            << 99999 << 115 << -1 << bytes({1, 0x27, 0x0F, 2, 0x73, 0, 3, 0, 0, 4, 0, 0xFF});
    }

    // Two identical passes of four frames; each pause 100 ms from the moment its
    // write returned; one drain after the last pause; the link closed at the end.
    void framesOnTheLine()
    {
        QFETCH(int, kHz);
        QFETCH(int, dBuV);
        QFETCH(int, preemphasis);
        QFETCH(QByteArray, pass);
        PtyPair pty;
        QVERIFY(pty.isValid());
        RecordedSend send(pty.slavePath());

        const ktb::SendOutcome outcome = send.run({kHz, dBuV, preemphasis}, &pty);

        QVERIFY(outcome.sent);
        QCOMPARE(send.atPeer, pass + pass);
        QCOMPARE(send.log, pausesThen({QStringLiteral("drain")}));
        QCOMPARE(int(send.pauses.size()), 8);
        for (int i = 0; i < 8; ++i) {
            const RecordedSend::Pause &pause = send.pauses[std::size_t(i)];
            QCOMPARE(pause.bytesAtPeer, 3 * (i + 1)); // the clock was read after the write
            QCOMPARE(pause.deadline - pause.clockRead, ktb::SteadyTime::duration(100ms));
        }
        QVERIFY(!send.link.Active());
    }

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
        QCOMPARE(send.log.mid(9).join(QString()).remove(QStringLiteral("shown ")),
                 ktb::hexText(reply));
        QVERIFY(!send.link.Active());
    }

    // A port that cannot be opened: nothing sent, no pause, no drain, and the
    // link's message with its system error number.
    void openFailure()
    {
        RecordedSend send(QStringLiteral("/nonexistent/ttyKTB"));
        const ktb::SendOutcome outcome = send.run({100000, 115, 0}, nullptr);

        QVERIFY(!outcome.sent);
        QCOMPARE(outcome.failure, QStringLiteral("Specified device not found (COM1)."));
        QCOMPARE(outcome.errorCode, ENOENT);
        QVERIFY(send.log.isEmpty());
        QVERIFY(!send.link.Active());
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
        QVERIFY2(outcome.failure.startsWith(QStringLiteral("Write error (")),
                 qPrintable(outcome.failure));
        QVERIFY(outcome.errorCode != 0);
        QCOMPARE(send.log, QStringList{QStringLiteral("pause")});
        QVERIFY(!send.link.Active());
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
