// Copies of the program closing at the same moment: each close is one unit
// against the others, so however the saves meet, the file ends with all five
// keys, all from one copy, and every other byte as it was.

#include "e2eprocess.h"
#include "rawfile.h"

#include <QStandardPaths>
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
    void closesAtTheSameMomentKeepOneWholeSet_data();
    void closesAtTheSameMomentKeepOneWholeSet();
};

void TestConcurrentSave::closesAtTheSameMomentKeepOneWholeSet_data()
{
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::newRow("file replaced by rename") << false;
    QTest::newRow("read-only folder, file written in place") << true;
}

void TestConcurrentSave::closesAtTheSameMomentKeepOneWholeSet()
{
    QFETCH(bool, readOnlyFolder);
    constexpr int rounds = 30;
    constexpr int savers = 4; // two of each set
    constexpr int closes = 5; // by each saver, one after the other
    // Under /tmp, which every user may pass through, whatever TMPDIR says.
    QTemporaryDir base(QStringLiteral("/tmp/ktbctl-concurrent-XXXXXX"));
    QVERIFY(base.isValid());
    QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
    const QString folder = base.filePath("program");
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + "/ktbctl.ini";
    ktb::test::writeRaw(path, before);

    // The savers must not be able to put a new file in the folder, only to write
    // the file itself. Root would write anywhere: the savers then run as nobody,
    // to whom the folder is another user's, and the file is given to them.
    QString program = QStringLiteral(SETTINGS_SAVER_PATH);
    QStringList prefix;
    const QByteArray nativeFolder = QFile::encodeName(folder);
    if (readOnlyFolder && ::geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable("setpriv");
        if (setpriv.isEmpty())
            QSKIP("running as root without setpriv (util-linux) to run the savers as a user");
        program = setpriv;
        prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", SETTINGS_SAVER_PATH};
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    } else if (readOnlyFolder) {
        QVERIFY(::chmod(nativeFolder.constData(), 0555) == 0);
    }
    auto writable = qScopeGuard([&] { ::chmod(nativeFolder.constData(), 0755); });
    struct stat st = {};
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    const ino_t inode = st.st_ino;
    const QByteArray a = savedBy('a');
    const QByteArray b = savedBy('b');
    int wonByA = 0;

    const QByteArray gate = QFile::encodeName(base.filePath("gate"));
    for (int round = 0; round < rounds; ++round) {
        ktb::test::writeRaw(path, before); // in place: the file keeps its owner
        QVERIFY(::mkfifo(gate.constData(), 0600) == 0);
        QVERIFY(::chmod(gate.constData(), 0666) == 0);
        // Held open from here on, so the savers' opens do not wait for the test.
        const int gateFd = ::open(gate.constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(gateFd >= 0);
        auto closeGate = qScopeGuard([gateFd] { ::close(gateFd); });
        std::array<std::unique_ptr<Child>, savers> children;
        for (int i = 0; i < savers; ++i) {
            children[i] = std::make_unique<Child>();
            const QStringList args = {path, i % 2 == 0 ? "a" : "b", QFile::decodeName(gate),
                                      QString::number(closes)};
            QVERIFY(children[i]->start(program, prefix + args));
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
        QCOMPARE(ktb::test::entries(folder), QStringList{"ktbctl.ini"});
        // The in-place path was taken. (A replaced file's inode number may come
        // round again, so the rename path is not told apart this way.)
        QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
        if (readOnlyFolder)
            QCOMPARE(st.st_ino, inode);
    }
    qInfo("last save from set a in %d of %d rounds", wonByA, rounds);
}

QTEST_GUILESS_MAIN(TestConcurrentSave)
#include "test_concurrentsave.moc"
