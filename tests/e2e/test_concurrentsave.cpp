// Copies of the program closing at the same moment: each close is one unit
// against the others, so however the saves meet, the file ends with all five
// keys, all from one copy, and every other byte as it was.

#include "e2eprocess.h"
#include "rawfile.h"

#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace ktb::e2e;

namespace {

const QByteArray before = "; ktbctl settings\r\n"
                          "[Ports]\r\n"
                          "COM1=/dev/serial/by-id/usb-bench-if00-port0\r\n";

// What one save of settings_saver's set leaves in `before`.
QByteArray savedBy(char set)
{
    const QByteArray values = set == 'a' ? "Frequency=100000\r\nLevel=115\r\nPreemphasis=0\r\n"
                                           "PortNum=0\r\nSend=1\r\n"
                                         : "Frequency=98500\r\nLevel=88\r\nPreemphasis=2\r\n"
                                           "PortNum=8\r\nSend=0\r\n";
    return before + "[General]\r\n" + values;
}

} // namespace

class TestConcurrentSave : public QObject
{
    Q_OBJECT

private slots:
    void closesAtTheSameMomentKeepOneWholeSet();
};

void TestConcurrentSave::closesAtTheSameMomentKeepOneWholeSet()
{
    constexpr int rounds = 30;
    constexpr int savers = 4; // two of each set
    constexpr int closes = 5; // by each saver, one after the other
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ktbctl.ini");
    const QByteArray a = savedBy('a');
    const QByteArray b = savedBy('b');
    int wonByA = 0;

    const QByteArray gate = QFile::encodeName(dir.filePath("gate"));
    for (int round = 0; round < rounds; ++round) {
        ktb::test::writeRaw(path, before);
        QVERIFY(::mkfifo(gate.constData(), 0600) == 0);
        // Held open from here on, so the savers' opens do not wait for the test.
        const int gateFd = ::open(gate.constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(gateFd >= 0);
        auto closeGate = qScopeGuard([gateFd] { ::close(gateFd); });
        std::array<std::unique_ptr<Child>, savers> children;
        for (int i = 0; i < savers; ++i) {
            children[i] = std::make_unique<Child>();
            QVERIFY(children[i]->start(
                QStringLiteral(SETTINGS_SAVER_PATH),
                {path, i % 2 == 0 ? "a" : "b", QFile::decodeName(gate), QString::number(closes)}));
        }
        for (auto &child : children)
            QCOMPARE(child->out.next(1), QStringList{"ready"});
        // One byte for each saver, in one write: all of them wake at once.
        QCOMPARE(::write(gateFd, QByteArray(savers, 'g').constData(), savers), ssize_t(savers));
        for (auto &child : children) {
            QCOMPARE(child->out.next(1), QStringList{"saved"});
            QVERIFY(child->process.waitForFinished(waitMs));
            QCOMPARE(child->process.exitCode(), 0);
            QCOMPARE(child->err.rest(), QByteArray());
        }

        const QByteArray after = ktb::test::readRaw(path);
        QVERIFY2(
            after == a || after == b,
            qPrintable(
                QStringLiteral("round %1 left:\n%2").arg(round).arg(QString::fromUtf8(after))));
        wonByA += after == a ? 1 : 0;
        QVERIFY(::unlink(gate.constData()) == 0);
        QCOMPARE(ktb::test::entries(dir.path()), QStringList{"ktbctl.ini"});
    }
    qInfo("last save from set a in %d of %d rounds", wonByA, rounds);
}

QTEST_GUILESS_MAIN(TestConcurrentSave)
#include "test_concurrentsave.moc"
