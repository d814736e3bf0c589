/*
 * Tests where the settings file is read and written, which files are searched for port mappings,
 * and how the XDG variables give the configuration folders. Most cases hand settingsLocation a
 * LocationEnvironment with the program folder, its writability, a build prefix, the user's
 * configuration folder, the system folders and an existence check all injected, so the decision
 * runs without touching the real system. Other cases use real temporary folders, modes and
 * environment variables. Paths stay as the system's bytes throughout, converted from Qt strings by
 * bytesOf and natives. prepareWritePath is called before a save to create the per-user folder.
 */
#include "permissions.h"
#include "rawfile.h"
#include "settings/choices.h"
#include "settings/inifile.h"
#include "settings/location.h"
#include "settings/portsection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace ktb;

namespace {

using ktb::test::entries;
using ktb::test::readRaw;
using ktb::test::writeRaw;

// Sets an environment variable for one test and puts the old value back.
class EnvGuard
{
public:
    // had_ tells a variable that was set but empty from one that was unset, which old_ alone
    // cannot, because qgetenv gives an empty array for both. The destructor restores the right
    // state even when a failed check returns early.
    EnvGuard(const char *name, const QByteArray &value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvGuard()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char *name_;
    bool had_;
    QByteArray old_;
};

using Paths = std::vector<std::string>;

// The system's bytes of a path that Qt names.
std::string bytesOf(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Converts each path in order, so comparisons with a result list also check the order of the
// chain.
Paths natives(const QStringList &paths)
{
    Paths result;
    for (const QString &path : paths)
        result.push_back(bytesOf(path));
    return result;
}

} // namespace

class TestLocation : public QObject
{
    Q_OBJECT

private slots:
    void programDirectoryIsTheExecutablesFolder();
    void folderNamedInLatin1KeepsItsBytes();
    void configHomeFromEnvironment_data();
    void configHomeFromEnvironment();
    void configDirsFromEnvironment_data();
    void configDirsFromEnvironment();
    void decision_data();
    void decision();
    void portsAreLookedUpKeyByKey();
    void prepareCreatesTheFolderAndCopiesNothing();
    void realReadOnlyProgramDirectory();
};

void TestLocation::programDirectoryIsTheExecutablesFolder()
{
    // The folder comes back as bytes with a trailing slash and must equal the canonical folder of
    // the running test binary.
    const QString dir = QFile::decodeName(QByteArray::fromStdString(programDirectory()));
    QVERIFY(dir.endsWith('/'));
    QCOMPARE(dir, QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath() + '/');
    QVERIFY(QFileInfo::exists(dir + QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
}

// A folder whose name is not UTF-8 (Latin-1, as an old system or a copied USB
// stick has them): the program beside the file finds it, and a save writes that
// very file, not one of a name with its bytes replaced.
void TestLocation::folderNamedInLatin1KeepsItsBytes()
{
    QTemporaryDir base;
    QVERIFY(base.isValid());
    // Built as bytes, because the byte after "Ger" is not valid UTF-8 on its own and would not
    // survive a trip through QString.
    const std::string folder = bytesOf(base.path()) + "/Ger\xe4t/";
    QVERIFY(::mkdir(folder.c_str(), 0755) == 0);
    // Removes the file and the folder by their bytes on every exit, including an early return from
    // a failed check.
    auto removeFolder = qScopeGuard([&] {
        ::unlink((folder + "ktbctl.ini").c_str());
        ::rmdir(folder.c_str());
    });
    // The program folder is writable and the existence check reports nothing, so both reading and
    // writing resolve to the file beside the program.
    const LocationEnvironment environment{
        folder, true, {}, "/nonexistent", {"/etc/xdg"}, [](const std::string &) { return false; }};
    const SettingsLocation location = settingsLocation(environment);
    QCOMPARE(location.writePath, folder + "ktbctl.ini");

    const ktb::Choices chosen{98500, 101, 1, 2, true};
    ktb::saveChoices(TIniFile(prepareWritePath(location)), chosen);
    QVERIFY(ktb::loadChoices(TIniFile(location.readPath)) == chosen);
    struct stat st = {};
    // The save created a regular file under exactly those bytes, not under a name with the byte
    // replaced.
    QVERIFY(::stat((folder + "ktbctl.ini").c_str(), &st) == 0 && S_ISREG(st.st_mode));
}

void TestLocation::configHomeFromEnvironment_data()
{
    QTest::addColumn<QByteArray>("xdg");
    QTest::addColumn<QString>("expected"); // relative to $HOME when not absolute
    QTest::newRow("absolute XDG_CONFIG_HOME") << QByteArray("/srv/conf") << "/srv/conf";
    QTest::newRow("empty XDG_CONFIG_HOME") << QByteArray() << ".config";
    QTest::newRow("relative XDG_CONFIG_HOME ignored") << QByteArray("conf") << ".config";
}

void TestLocation::configHomeFromEnvironment()
{
    QFETCH(QByteArray, xdg);
    QFETCH(QString, expected);
    const EnvGuard home("HOME", "/home/op");
    const EnvGuard config("XDG_CONFIG_HOME", xdg);
    // Relative expectations resolve against the HOME set above: ".config" becomes
    // "/home/op/.config".
    QCOMPARE(QString::fromStdString(configHome()),
             expected.startsWith('/') ? expected : "/home/op/" + expected);
}

void TestLocation::configDirsFromEnvironment_data()
{
    QTest::addColumn<QByteArray>("xdg");
    QTest::addColumn<QStringList>("expected");
    // An empty value falls back to /etc/xdg. Listed entries keep their order, while relative and
    // empty entries are dropped. If nothing is left, the fallback applies again.
    QTest::newRow("unset or empty") << QByteArray() << QStringList{"/etc/xdg"};
    QTest::newRow("list in order")
        << QByteArray("/etc/site:/etc/xdg") << QStringList{"/etc/site", "/etc/xdg"};
    QTest::newRow("relative entries ignored")
        << QByteArray("conf::/etc/site") << QStringList{"/etc/site"};
    QTest::newRow("only relative entries") << QByteArray("conf") << QStringList{"/etc/xdg"};
}

void TestLocation::configDirsFromEnvironment()
{
    QFETCH(QByteArray, xdg);
    QFETCH(QStringList, expected);
    const EnvGuard dirs("XDG_CONFIG_DIRS", xdg);
    QCOMPARE(configDirs(), natives(expected));
}

// Where the file is read and written, for the ways the program is run. "P" is the
// file beside the program, "U" the per-user file, "S" the system-wide one.
void TestLocation::decision_data()
{
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<bool>("writable"); // the folder or its ktbctl.ini, for this user
    QTest::addColumn<QString>("home");  // the user's configuration folder
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("readPath");
    QTest::addColumn<QString>("writePath");
    QTest::addColumn<QStringList>("portPaths");

    // The portable copy lives in Ann's home folder; annChain is the port search order for an
    // unwritable installed program: user file, then the file beside the program, then the
    // system-wide file.
    const QString copy = "/home/ann/ktb/";
    const QString ann = "/home/ann/.config/ktbctl/ktbctl.ini";
    const QString root = "/root/.config/ktbctl/ktbctl.ini";
    const QString site = "/etc/xdg/ktbctl/ktbctl.ini";
    const QStringList annChain{ann, "/usr/bin/ktbctl.ini", site};

    // A writable folder outside the system prefixes is used for reading, writing and ports alone,
    // even though the user and system-wide files exist.
    QTest::newRow("portable copy in the user's folder")
        << copy << true << "/home/ann/.config" << QStringList{ann, site} << copy + "ktbctl.ini"
        << copy + "ktbctl.ini" << QStringList{copy + "ktbctl.ini"};
    // Writes move to the user file, but reading stays with the only existing file, the one beside
    // the program, and the port chain puts the user file first.
    QTest::newRow("portable copy whose folder the user may not write")
        << copy << false << "/home/ann/.config" << QStringList{copy + "ktbctl.ini"}
        << copy + "ktbctl.ini" << ann << QStringList{ann, copy + "ktbctl.ini", site};
    // A usr/bin path below another folder counts as a portable location.
    QTest::newRow("staged install tree under a prefix")
        << "/tmp/stage/usr/bin/" << true << "/home/ann/.config" << QStringList()
        << "/tmp/stage/usr/bin/ktbctl.ini"
        << "/tmp/stage/usr/bin/ktbctl.ini" << QStringList{"/tmp/stage/usr/bin/ktbctl.ini"};
    // The folder matches the build prefix from the environment, so it counts as installed and uses
    // the user file although it is writable.
    QTest::newRow("installed to the build's own prefix in a home folder")
        << "/home/ann/.local/bin/" << true << "/home/ann/.config" << QStringList() << ann << ann
        << QStringList{ann, "/home/ann/.local/bin/ktbctl.ini", site};
    // Even for root, a writable /usr/bin is not written; root's own user file takes both roles.
    QTest::newRow("/usr as root, nothing yet")
        << "/usr/bin/" << true << "/root/.config" << QStringList() << root << root
        << QStringList{root, "/usr/bin/ktbctl.ini", site};
    // When the system-wide file is the only one that exists, reading uses it, while writes still
    // go to the user file.
    QTest::newRow("/usr as root, system-wide file")
        << "/usr/bin/" << true << "/root/.config" << QStringList{site} << site << root
        << QStringList{root, "/usr/bin/ktbctl.ini", site};
    QTest::newRow("/usr as a user, nothing yet")
        << "/usr/bin/" << false << "/home/ann/.config" << QStringList() << ann << ann << annChain;
    QTest::newRow("/usr as a user, system-wide file")
        << "/usr/bin/" << false << "/home/ann/.config" << QStringList{site} << site << ann
        << annChain;
    // The file beside the program is read before the system-wide file when both exist.
    QTest::newRow("/usr as a user, file beside the program before the system-wide one")
        << "/usr/bin/" << false << "/home/ann/.config" << QStringList{site, "/usr/bin/ktbctl.ini"}
        << "/usr/bin/ktbctl.ini" << ann << annChain;
    // Once the user file exists, it is read ahead of the system-wide file.
    QTest::newRow("/usr as a user who saved before")
        << "/usr/bin/" << false << "/home/ann/.config" << QStringList{site, ann} << ann << ann
        << annChain;
    QTest::newRow("/usr/local as root")
        << "/usr/local/bin/" << true << "/root/.config" << QStringList() << root << root
        << QStringList{root, "/usr/local/bin/ktbctl.ini", site};
    QTest::newRow("/opt as root") << "/opt/ktbctl/" << true << "/root/.config" << QStringList()
                                  << root << root
                                  << QStringList{root, "/opt/ktbctl/ktbctl.ini", site};
    // Only the real system prefixes count; a home folder named usr stays portable.
    QTest::newRow("a folder merely named usr is no system location")
        << "/home/ann/usr/" << true << "/home/ann/.config" << QStringList()
        << "/home/ann/usr/ktbctl.ini"
        << "/home/ann/usr/ktbctl.ini" << QStringList{"/home/ann/usr/ktbctl.ini"};
}

void TestLocation::decision()
{
    QFETCH(QString, programDir);
    QFETCH(bool, writable);
    QFETCH(QString, home);
    QFETCH(QStringList, existing);
    QFETCH(QString, readPath);
    QFETCH(QString, writePath);
    QFETCH(QStringList, portPaths);

    // The existence check answers from the row's list, so no real file is consulted.
    const LocationEnvironment environment{
        bytesOf(programDir),
        writable,
        "/home/ann/.local/bin",
        bytesOf(home),
        {"/etc/xdg"},
        [&](const std::string &path) { return existing.contains(QString::fromStdString(path)); }};
    const SettingsLocation location = settingsLocation(environment);
    QCOMPARE(location.readPath, bytesOf(readPath));
    QCOMPARE(location.writePath, bytesOf(writePath));
    QCOMPARE(location.portPaths, natives(portPaths));
}

// A user who saved before an administrator mapped a port still gets the mapping;
// the user's own mapping of a number wins over the others.
void TestLocation::portsAreLookedUpKeyByKey()
{
    // Each COM number is taken from the first file in the chain that has it with a value. COM1
    // comes from the user file. COM2 is empty there, so it comes from the file beside the program
    // rather than the system-wide one. COM3 and COM9 come from the system-wide file. The missing
    // file is skipped, and COM0 does not appear in the result.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString user = dir.filePath("user.ini");
    const QString beside = dir.filePath("beside.ini");
    const QString site = dir.filePath("site.ini");
    writeRaw(user, "[General]\nFrequency=98500\n[Ports]\nCOM1=/dev/ttyUSB7\nCOM2=\n");
    writeRaw(beside, "[Ports]\nCOM1=/dev/ttyS0\nCOM2=/dev/ttyUSB1\nCOM0=/dev/null\n");
    writeRaw(site, "[Ports]\nCOM2=/dev/ttyUSB2\nCOM3=/dev/ttyACM0\nCOM9=/dev/ttyUSB9\n");
    SettingsLocation location{bytesOf(user), bytesOf(user),
                              natives({user, beside, dir.filePath("missing.ini"), site})};
    const std::map<int, std::string> expected{
        {1, "/dev/ttyUSB7"}, {2, "/dev/ttyUSB1"}, {3, "/dev/ttyACM0"}, {9, "/dev/ttyUSB9"}};
    QCOMPARE(readPortMappings(location), expected);
}

void TestLocation::prepareCreatesTheFolderAndCopiesNothing()
{
    QTemporaryDir program;
    QTemporaryDir config;
    QVERIFY(program.isValid() && config.isValid());
    const QString dir = program.path() + '/';
    // A file beside the program with general settings and a port mapping, shared by all users.
    const QByteArray shared = "[General]\r\nFrequency=98500\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\n";
    writeRaw(dir + "ktbctl.ini", shared);

    // The program folder is not writable, and the configuration home points at a folder that does
    // not exist yet; the existence check looks at the real filesystem.
    const LocationEnvironment environment{
        bytesOf(dir),
        false,
        {},
        bytesOf(config.path() + "/deep"),
        {bytesOf(config.path() + "/site")},
        [](const std::string &path) { return QFileInfo::exists(QString::fromStdString(path)); }};
    const SettingsLocation location = settingsLocation(environment);
    // The shared file is read because it is the only existing candidate.
    QCOMPARE(location.readPath, bytesOf(dir + "ktbctl.ini"));
    const QString path = QString::fromStdString(prepareWritePath(location));
    QCOMPARE(path, config.path() + "/deep/ktbctl/ktbctl.ini");
    QVERIFY(QFileInfo(config.path() + "/deep/ktbctl").isDir());
    // In Qt's permission flags, the mask keeps the User, Group and Other groups. 0x0700 means
    // read, write and execute for the current user and nothing for group or others.
    QCOMPARE(QFileInfo(config.path() + "/deep/ktbctl").permissions() & 0x0777, 0x0700);
    // The per-user file comes from the save alone.
    QVERIFY(!QFileInfo::exists(path));
    // The shared file is neither changed nor copied, and nothing else appears beside it.
    QCOMPARE(readRaw(dir + "ktbctl.ini"), shared);
    QCOMPARE(entries(dir), QStringList{"ktbctl.ini"});
}

// This overload takes only the program folder and reads writability and XDG_CONFIG_HOME from the
// real system.
void TestLocation::realReadOnlyProgramDirectory()
{
    KTB_NEEDS_PERMISSION_BITS(
        "root may write any directory; the decision is tested with injected writability");
    QTemporaryDir program;
    QTemporaryDir config;
    QVERIFY(program.isValid() && config.isValid());
    const QString dir = program.path() + '/';
    const EnvGuard xdg("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QByteArray native = QFile::encodeName(program.path());

    // The mode is restored right after each call, so later checks and QTemporaryDir's cleanup find
    // a writable folder.
    QVERIFY(::chmod(native.constData(), 0555) == 0);
    const SettingsLocation readOnly = settingsLocation(bytesOf(dir));
    QVERIFY(::chmod(native.constData(), 0755) == 0);
    // With neither the folder nor a file in it writable, writes go to the configuration home's
    // ktbctl folder.
    QCOMPARE(readOnly.writePath, bytesOf(config.path() + "/ktbctl/ktbctl.ini"));

    // A writable file in a read-only directory still counts as writable.
    writeRaw(dir + "ktbctl.ini", "[General]\n");
    // The file just written stays writable inside the read-only folder, so writes go beside the
    // program.
    QVERIFY(::chmod(native.constData(), 0555) == 0);
    const SettingsLocation fileWritable = settingsLocation(bytesOf(dir));
    QVERIFY(::chmod(native.constData(), 0755) == 0);
    QCOMPARE(fileWritable.writePath, bytesOf(dir + "ktbctl.ini"));
}

QTEST_GUILESS_MAIN(TestLocation)
#include "test_location.moc"
