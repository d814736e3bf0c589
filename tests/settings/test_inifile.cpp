// The settings file as the window reaches it: a TIniFile only names the file,
// each load and save goes to the file afresh, and a refused save throws the
// settings error with the file's full path. The text rules themselves are the
// core's (tests/core/test_choices.cpp).

#include "permissions.h"
#include "rawfile.h"
#include "settings/choices.h"
#include "settings/inifile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ktb::test::readRaw;
using ktb::test::writeRaw;

// Passes the system's bytes of the path, so the folder name with accented letters used below
// reaches TIniFile unchanged.
TIniFile iniFile(const QString &path)
{
    return TIniFile(QFile::encodeName(path).toStdString());
}

} // namespace

class TestIniFile : public QObject
{
    Q_OBJECT

private slots:
    void constructionTouchesNothing();
    void everyLoadAndSaveGoesToTheFileAfresh();
    void refusedSaveThrowsWithFullPath();
    void refusedSaveLeavesReadOnlyFileUnchanged();
};

// Neither constructing a TIniFile nor loading from a missing file creates it. FileName() gives
// back the path as given, and the load yields the defaults.
void TestIniFile::constructionTouchesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ktbctl.ini");
    const TIniFile ini = iniFile(path);
    QCOMPARE(QString::fromStdString(ini.FileName()), path);
    QVERIFY(ktb::loadChoices(ini) == ktb::Choices());
    QVERIFY(!QFile::exists(path));
}

// Two objects name one path; the reader sees both the writer's save and an outside rewrite, so
// neither object keeps a copy of the contents between calls.
void TestIniFile::everyLoadAndSaveGoesToTheFileAfresh()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ktbctl.ini");
    const TIniFile reader = iniFile(path);
    const TIniFile writer = iniFile(path);
    // 115 is the Level a load gives when the file does not exist yet.
    QCOMPARE(ktb::loadChoices(reader).level, 115);
    ktb::saveChoices(writer, {100000, 100, 0, 0, false});
    QCOMPARE(ktb::loadChoices(reader).level, 100);
    writeRaw(path, "[General]\nLevel=90\nTheme=dark\n");
    QCOMPARE(ktb::loadChoices(reader).level, 90);
    // A save starts from the file as it is now, not from an earlier copy.
    ktb::saveChoices(writer, {100000, 95, 0, 0, false});
    // Level is replaced where it stands, Theme from the outside rewrite survives, and the four
    // missing keys follow it in the usual order.
    QCOMPARE(readRaw(path), QByteArray("[General]\nLevel=95\nTheme=dark\nFrequency=100000\n"
                                       "Preemphasis=0\nPortNum=0\nSend=0\n"));
}

void TestIniFile::refusedSaveThrowsWithFullPath()
{
    // A directory where the file should be stops root too.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ktbctl.ini");
    // A folder at the file's path cannot be replaced by a file whatever the user's rights are.
    QVERIFY(QDir(dir.path()).mkdir("ktbctl.ini"));
    // A file inside the folder shows whether the refused save disturbed the folder's contents.
    writeRaw(path + "/keep", "unchanged");

    try {
        ktb::saveChoices(iniFile(path), {});
        QFAIL("the save did not throw");
    } catch (const EIniFileException &e) {
        QCOMPARE(QString::fromUtf8(e.what()), "Unable to write to " + path);
        QCOMPARE(e.cause(), std::string("not a regular file"));
    }
    QVERIFY(QFileInfo(path).isDir());
    QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"keep"});
    QCOMPARE(readRaw(path + "/keep"), QByteArray("unchanged"));
}

void TestIniFile::refusedSaveLeavesReadOnlyFileUnchanged()
{
    KTB_NEEDS_PERMISSION_BITS(
        "permission bits do not stop root; refusedSaveThrowsWithFullPath covers this");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString roDir = dir.filePath("ro");
    QVERIFY(QDir(dir.path()).mkdir("ro"));
    // The folder name is not ASCII, so the message is also checked to carry the full path through
    // the byte encoding intact.
    const QString path = roDir + QString::fromUtf8("/\u00e9t\u00e9/ktbctl.ini");
    QVERIFY(QDir(roDir).mkdir(QString::fromUtf8("\u00e9t\u00e9")));
    const QByteArray old = "[General]\r\nFrequency=98500\r\nLevel=100\r\n";
    writeRaw(path, old);
    const QByteArray parent = QFile::encodeName(QFileInfo(path).absolutePath());
    // Both modes are needed: the file at 0444 blocks rewriting it in place, and the folder at 0555
    // blocks creating a file beside it.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
    QVERIFY(::chmod(parent.constData(), 0555) == 0);

    // The exception is caught into a string rather than failing at once, so the folder's mode is
    // put back before any check can return early. A folder at 0555 would keep QTemporaryDir from
    // removing the tree. If nothing is thrown, the message stays empty and the comparison fails.
    QString message;
    try {
        ktb::saveChoices(iniFile(path), {});
    } catch (const EIniFileException &e) {
        message = QString::fromUtf8(e.what());
    }
    ::chmod(parent.constData(), 0755);
    QCOMPARE(message, "Unable to write to " + path);
    QCOMPARE(readRaw(path), old);
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "test_inifile.moc"
