// The save the window makes when it closes (saveChoices), into settings files
// as people and other programs leave them: each file of saves/ saved with the
// same choices must come out as its .ref, byte for byte ("new" has no file
// before). Files no editor would write keep every byte that is not one of the
// five values, and a path that cannot be written is refused with the settings
// error and left as it was.

#include "rawfile.h"
#include "settings/choices.h"
#include "settings/inifile.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using ktb::test::bytes;
using ktb::test::entries;

// What every save here writes: Frequency, Level, Preemphasis, PortNum and Send,
// and an adapter numbered COM3 in this run.
const ktb::Choices chosen{98000, 100, 1, 2, false};
const std::map<int, std::string> portsToAdd{{3, "/dev/ttyACM0"}};
const QList<QByteArray> savedValues = {"98000", "100", "1", "2", "0"};

void saveFive(const QString &path)
{
    ktb::saveChoices(TIniFile(QFile::encodeName(path).toStdString()), chosen, portsToAdd);
}

ktb::Choices loadFive(const QString &path)
{
    return ktb::loadChoices(TIniFile(QFile::encodeName(path).toStdString()));
}

// A file with @1@ to @5@ where the five values stand.
QByteArray fill(QByteArray layout, const QList<QByteArray> &values)
{
    for (qsizetype i = 0; i < values.size(); ++i)
        layout.replace("@" + QByteArray::number(i + 1) + "@", values[i]);
    return layout;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeAll(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The section that a save appends to a file without one: a line break first when
// the file does not end in one, and the file's own line breaks (its first one
// decides; a lone CR is not CRLF).
QByteArray appendedSection(const QByteArray &file)
{
    const qsizetype first = file.indexOf('\n') < 0 ? file.indexOf('\r')
                            : file.indexOf('\r') < 0
                                ? file.indexOf('\n')
                                : std::min(file.indexOf('\n'), file.indexOf('\r'));
    const QByteArray eol = first >= 0 && file.mid(first, 2) == "\r\n" ? "\r\n" : "\n";
    QByteArray tail = file.endsWith('\n') || file.endsWith('\r') || file.isEmpty() ? "" : eol;
    tail += "[General]" + eol;
    const char *keys[] = {"Frequency", "Level", "Preemphasis", "PortNum", "Send"};
    for (int i = 0; i < 5; ++i)
        tail += keys[i] + QByteArray("=") + savedValues[i] + eol;
    return tail + "[Ports]" + eol + "COM3=/dev/ttyACM0" + eol;
}

} // namespace

class TestOddSave : public QObject
{
    Q_OBJECT

private slots:
    void saveGivesTheReferenceFile_data();
    void saveGivesTheReferenceFile();
    void saveKeepsEveryByteItDoesNotOwn_data();
    void saveKeepsEveryByteItDoesNotOwn();
    void saveIntoDanglingSymlinkCreatesItsTarget();
    void unwritablePathIsRefusedAndLeftAsItWas_data();
    void unwritablePathIsRefusedAndLeftAsItWas();
};

void TestOddSave::saveGivesTheReferenceFile_data()
{
    QTest::addColumn<QString>("name");
    const QStringList references = QDir(":/saves").entryList({"*.ref"}, QDir::Files, QDir::Name);
    QVERIFY(!references.isEmpty());
    for (const QString &reference : references) {
        const QString name = reference.chopped(4);
        QTest::newRow(qPrintable(name)) << name;
    }
}

void TestOddSave::saveGivesTheReferenceFile()
{
    QFETCH(QString, name);
    const QString before = ":/saves/" + name + ".ini";
    const QByteArray expected = readAll(":/saves/" + name + ".ref");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ktbctl.ini");
    if (QFile::exists(before))
        QVERIFY(writeAll(path, readAll(before)));

    saveFive(path);
    QCOMPARE(readAll(path), expected);
    QVERIFY(loadFive(path) == chosen);
    QCOMPARE(entries(dir.path()), QStringList{"ktbctl.ini"});
}

void TestOddSave::saveKeepsEveryByteItDoesNotOwn_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    const QList<QByteArray> old = {"100000", "115", "0", "0", "1"};
    QRandomGenerator random(7840);
    QByteArray noise(1 << 20, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    // Only the keys' own bytes may change; a random file that happened to hold a
    // [General] header would make this row meaningless.
    QVERIFY(!noise.toLower().contains("[general"));

    QTest::newRow("1 MiB of random bytes") << noise << noise + appendedSection(noise);

    const QByteArray longValue = "[General]\r\nFrequency=@1@\r\nLevel=@2@\r\nPreemphasis=@3@\r\n"
                                 "PortNum=@4@\r\nSend=@5@\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\n";
    QTest::newRow("100000-character frequency")
        << fill(longValue, {QByteArray(100000, '9'), "115", "0", "0", "1"})
        << fill(longValue, savedValues) + "COM3=/dev/ttyACM0\r\n";

    const QByteArray nul = bytes("\0\0\0\n[General]\nFrequency=@1@\n\0\0\0\nLevel = @2@\n;\0note\n"
                                 "Preemphasis=@3@\nJunk=\0\0\nPortNum=@4@\nSend=@5@\n[Ot\0her]\n"
                                 "\0=\0\n");
    const QByteArray nulPorts = "[Ports]\nCOM3=/dev/ttyACM0\n";
    QTest::newRow("NUL bytes around the keys")
        << fill(nul, old) << fill(nul, savedValues) + nulPorts;
    QTest::newRow("NUL bytes in a value") << fill(nul, {"100000", "115", "0", "0", bytes("1\0\0")})
                                          << fill(nul, savedValues) + nulPorts;

    QByteArray bad = noise.left(4096);
    bad.replace('\n', ' ').replace('\r', ' ').replace('[', ' ').replace('=', ' ');
    const QByteArray between = "[General]\n" + bad + "\nFrequency=@1@\nLevel=@2@\n" + bad +
                               "\nPreemphasis=@3@\nPortNum=@4@\nSend=@5@\n" + bad;
    QTest::newRow("binary lines between the keys, no final line break")
        << fill(between, old) << fill(between, savedValues) + "\n[Ports]\nCOM3=/dev/ttyACM0\n";
}

void TestOddSave::saveKeepsEveryByteItDoesNotOwn()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ktbctl.ini");
    QVERIFY(writeAll(path, before));

    saveFive(path);
    QVERIFY(readAll(path) == after);
    QVERIFY(loadFive(path) == chosen);
    QCOMPARE(entries(dir.path()), QStringList{"ktbctl.ini"});
}

void TestOddSave::saveIntoDanglingSymlinkCreatesItsTarget()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ktbctl.ini");
    QVERIFY(QFile::link("shared/settings.ini", path));
    QVERIFY(QDir(dir.path()).mkdir("shared"));

    saveFive(path);
    QCOMPARE(QFileInfo(path).symLinkTarget(), dir.filePath("shared/settings.ini"));
    QCOMPARE(readAll(dir.filePath("shared/settings.ini")), readAll(":/saves/new.ref"));
    QCOMPARE(entries(dir.filePath("shared")), QStringList{"settings.ini"});
}

void TestOddSave::unwritablePathIsRefusedAndLeftAsItWas_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("dangling symlink into a missing folder") << "link";
    QTest::newRow("a folder where the file should be") << "folder";
    QTest::newRow("a file where the folder should be") << "file";
}

void TestOddSave::unwritablePathIsRefusedAndLeftAsItWas()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath("ktbctl.ini");
    if (kind == "link") {
        QVERIFY(QFile::link("missing/settings.ini", path));
    } else if (kind == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("ktbctl.ini"));
    } else {
        QVERIFY(writeAll(dir.filePath("program"), "not a folder"));
        path = dir.filePath("program/ktbctl.ini");
    }
    const QStringList before = entries(dir.path());

    try {
        saveFive(path);
        QFAIL("the save went through");
    } catch (const EIniFileException &refused) {
        QCOMPARE(QString::fromUtf8(refused.what()), "Unable to write to " + path);
    }
    QCOMPARE(entries(dir.path()), before);
    if (kind == "folder")
        QCOMPARE(entries(path), QStringList());
    if (kind == "file")
        QCOMPARE(readAll(dir.filePath("program")), QByteArray("not a folder"));
}

QTEST_GUILESS_MAIN(TestOddSave)
#include "test_oddsave.moc"
