// The five choices as the window loads and saves them: one save is one unit with
// the [Ports] lines it adds, and a settings file that is no regular file reads as
// the defaults and refuses the save.

#include "rawfile.h"
#include "settings/choices.h"
#include "settings/inifile.h"

#include <QTemporaryDir>
#include <QtTest>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// COM number and device path, as a save adds them to [Ports].
using Ports = std::map<int, std::string>;
// Registering both types lets QTest data columns carry them; saveIsOneUnit fetches its Ports
// column through QFETCH.
Q_DECLARE_METATYPE(ktb::Choices)
Q_DECLARE_METATYPE(Ports)

namespace {

using ktb::test::entries;
using ktb::test::readRaw;
using ktb::test::writeRaw;

// Converts the Qt path to the system's bytes, so a path with non-ASCII characters reaches TIniFile
// as the name the filesystem holds.
TIniFile iniFile(const QString &path)
{
    return TIniFile(QFile::encodeName(path).toStdString());
}

// The values every save in this file writes; the expected files show them as Frequency=98500,
// Level=88, Preemphasis=2, PortNum=3 and Send=1, with true written as 1.
const ktb::Choices chosen{98500, 88, 2, 3, true};

} // namespace

class TestChoices : public QObject
{
    Q_OBJECT

private slots:
    void saveIsOneUnit_data();
    void saveIsOneUnit();
    void hostileFileReadsDefaultsAndRefusesSave_data();
    void hostileFileReadsDefaultsAndRefusesSave();
};

void TestChoices::saveIsOneUnit_data()
{
    QTest::addColumn<QByteArray>("before"); // "<none>": no file
    QTest::addColumn<Ports>("portsToAdd");
    QTest::addColumn<QByteArray>("after");

    // The lines a save writes into a [General] section that has none of the five keys, in this
    // order and with LF endings.
    const QByteArray five = "Frequency=98500\nLevel=88\nPreemphasis=2\nPortNum=3\nSend=1\n";
    // With no file, the save creates one holding [General] and the five lines, and an empty Ports
    // map adds no [Ports] section.
    QTest::newRow("new file") << QByteArray("<none>") << Ports() << "[General]\n" + five;
    QTest::newRow("new file with a port") << QByteArray("<none>") << Ports{{4, "/dev/ttyUSB0"}}
                                          << "[General]\n" + five + "[Ports]\nCOM4=/dev/ttyUSB0\n";
    // Send and Level are rewritten where they stand, keeping the spaces around the equals sign.
    // The three missing keys go after the last key of [General], before the blank line. The
    // comment, the Theme key, the CRLF endings and the existing port all stay as they were.
    QTest::newRow("values replaced in place, other lines kept")
        << QByteArray("; note\r\n[General]\r\nSend=0\r\nLevel = 115\r\nTheme=dark\r\n\r\n"
                      "[Ports]\r\nCOM1=/dev/ttyS0\r\n")
        << Ports()
        << QByteArray("; note\r\n[General]\r\nSend=1\r\nLevel = 88\r\nTheme=dark\r\n"
                      "Frequency=98500\r\nPreemphasis=2\r\nPortNum=3\r\n\r\n"
                      "[Ports]\r\nCOM1=/dev/ttyS0\r\n");
    // COM1 keeps /dev/ttyS0 although the save offers /dev/ttyUSB9, and COM2 with an empty value
    // also counts as present. Only COM3 is added, after the last key and before the comment, and
    // it ends in CRLF like the rest of the file.
    QTest::newRow("ports added only where missing, CRLF kept")
        << QByteArray("[General]\r\n[Ports]\r\nCOM1=/dev/ttyS0\r\nCOM2=\r\n; keep\r\n")
        << Ports{{1, "/dev/ttyUSB9"}, {2, "/dev/ttyUSB8"}, {3, "/dev/ttyACM0"}}
        << QByteArray("[General]\r\nFrequency=98500\r\nLevel=88\r\nPreemphasis=2\r\nPortNum=3\r\n"
                      "Send=1\r\n[Ports]\r\nCOM1=/dev/ttyS0\r\nCOM2=\r\nCOM3=/dev/ttyACM0\r\n"
                      "; keep\r\n");
    // Sections and keys match regardless of case, so com5 under [ports] stops a COM5 line. Because
    // the file has no [General], a new one is appended at the end.
    QTest::newRow("port key in another spelling is there already")
        << QByteArray("[ports]\ncom5 = /dev/ttyUSB1\n") << Ports{{5, "/dev/ttyUSB2"}}
        << "[ports]\ncom5 = /dev/ttyUSB1\n[General]\n" + five;
    // The three-byte mark stays at the very start, and the old Frequency value is replaced.
    QTest::newRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBF[General]\nFrequency=100000\n")
                                          << Ports() << "\xEF\xBB\xBF[General]\n" + five;
}

// Checks three things: the exact bytes written, a load that returns the saved choices, and a
// folder that holds nothing but the settings file afterwards, so no temporary or backup file is
// left behind.
void TestChoices::saveIsOneUnit()
{
    QFETCH(QByteArray, before);
    QFETCH(Ports, portsToAdd);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ktbctl.ini");
    if (before != "<none>")
        writeRaw(path, before);

    // The same TIniFile serves both the save and the load that follows it.
    const TIniFile ini = iniFile(path);
    ktb::saveChoices(ini, chosen, portsToAdd);
    QCOMPARE(readRaw(path), after);
    QVERIFY(ktb::loadChoices(ini) == chosen);
    QCOMPARE(entries(dir.path()), QStringList{"ktbctl.ini"});
}

void TestChoices::hostileFileReadsDefaultsAndRefusesSave_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cause"); // as the refusal names it for the operator
    // Each row puts a different object at the settings path. The first three are not regular files
    // (a symbolic link to a character device is one of them). The last one is regular, but its
    // size is over the limit.
    QTest::newRow("FIFO") << "fifo"
                          << "not a regular file";
    QTest::newRow("link to /dev/zero") << "zero"
                                       << "not a regular file";
    QTest::newRow("socket") << "socket"
                            << "not a regular file";
    QTest::newRow("file over 8 MiB") << "big"
                                     << "too large";
}

void TestChoices::hostileFileReadsDefaultsAndRefusesSave()
{
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ktbctl.ini");
    const QByteArray native = QFile::encodeName(path);
    // -1 marks that no descriptor is open; the guard closes the socket on every exit, including
    // the early return of a failed QVERIFY.
    int socket = -1;
    auto closeSocket = qScopeGuard([&] {
        if (socket >= 0)
            ::close(socket);
    });
    QByteArray big;
    if (kind == "fifo") {
        QVERIFY(::mkfifo(native.constData(), 0644) == 0);
    } else if (kind == "zero") {
        QVERIFY(::symlink("/dev/zero", native.constData()) == 0);
    } else if (kind == "socket") {
        socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // Strictly less than, so the zeroed address still has a terminating zero after the copied
        // path.
        QVERIFY(size_t(native.size()) < sizeof address.sun_path);
        ::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        QVERIFY(::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    } else {
        // Settings a save would change, behind 8 MiB and one byte of blank lines.
        big = "[General]\nFrequency=98500\nSend=1\n" + QByteArray(8 << 20, '\n');
        writeRaw(path, big);
    }

    const TIniFile ini = iniFile(path);
    // Every kind loads as the default choices, including the oversized file, even though it holds
    // a Frequency and a Send value.
    QVERIFY(ktb::loadChoices(ini) == ktb::Choices());
    // The save must throw EIniFileException. If it returns, QFAIL ends the row, and any other
    // exception type escapes the test.
    try {
        ktb::saveChoices(ini, chosen, {{1, "/dev/ttyUSB0"}});
        QFAIL("the save went through");
    } catch (const EIniFileException &refused) {
        // The message joins "Unable to write to " with the full path, while fileName() and cause()
        // give the path and the row's reason on their own.
        QCOMPARE(QString::fromUtf8(refused.what()), "Unable to write to " + path);
        QCOMPARE(QString::fromStdString(refused.fileName()), path);
        QCOMPARE(QString::fromStdString(refused.cause()), cause);
    }
    // The refused save adds nothing beside the path, leaves the link pointing where it did and
    // leaves the large file's bytes as they were.
    QCOMPARE(entries(dir.path()), QStringList{"ktbctl.ini"});
    if (kind == "zero")
        QCOMPARE(QFile::symLinkTarget(path), QStringLiteral("/dev/zero"));
    if (kind == "big")
        QVERIFY(readRaw(path) == big);
}

QTEST_GUILESS_MAIN(TestChoices)
#include "test_choices.moc"
