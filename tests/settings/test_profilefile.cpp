#include "core/profile.h"
#include "permissions.h"
#include "rawfile.h"
#include "settings/profilefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace ktb::profile;

namespace {

using ktb::test::entries;
using ktb::test::WithoutOverrides;
using ktb::test::writeRaw;

std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// The file as the settings code reads it.
QByteArray readBack(const QString &path)
{
    return QByteArray::fromStdString(readFile(native(path)));
}

// One key set by the save the program makes: its content through one edit.
SaveResult put(const QString &path, std::string_view section, std::string_view key,
               std::string_view value)
{
    return updateFile(native(path), [&](const std::string &content) {
        return ktb::profile::writeValue(content, section, key, value);
    });
}

QString causeOf(const SaveResult &result)
{
    return QString::fromStdString(result.cause());
}

struct stat statOf(const QString &path)
{
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

class UmaskGuard
{
public:
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }

private:
    mode_t old_;
};

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// The system's words for an error number, as a refusal gives them.
QString systemWords(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

// A small tmpfs of our own, filled to the last byte on request: a full disk
// without filling a real one.
class FullDisk
{
public:
    explicit FullDisk(const QString &dir) : native_(QFile::encodeName(dir))
    {
        mounted_ = ::mount("tmpfs", native_.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                           "size=256k,mode=0755") == 0;
    }
    ~FullDisk()
    {
        if (mounted_)
            ::umount2(native_.constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

    // Takes every free block; true once the file system refuses one more byte.
    bool fill()
    {
        const int fd =
            ::open((native_ + "/filler").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'x');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        bool full = errno == ENOSPC;
        while (full && ::write(fd, "x", 1) > 0) {
        }
        full = full && errno == ENOSPC;
        ::close(fd);
        return full;
    }

private:
    QByteArray native_;
    bool mounted_ = false;
};

// The disk fills up between two saves, on a tmpfs of our own at `mountPoint`. The
// save that needs more room than is left must be refused with the file byte for
// byte as it was; with room again it must go through, by the same path. Runs
// where mounting is allowed; says what went wrong, or nothing.
QString fullDiskScenario(const QString &mountPoint, bool readOnlyFolder)
{
    FullDisk disk(mountPoint);
    if (!disk.mounted())
        return "mount: " + QString::fromLocal8Bit(strerror(errno));
    const QString folder = mountPoint + "/program";
    const QString path = folder + "/ktbctl.ini";
    const QByteArray nativeFolder = QFile::encodeName(folder);
    // One page short of a second one: the save's longer content needs another block.
    QByteArray old = "; shared\n[General]\nFrequency=100000\n[Ports]\nCOM1=/dev/ttyUSB0\n";
    old += "; " + QByteArray(4090 - old.size() - 3, '-') + '\n';
    QFile file(path);
    if (!QDir().mkdir(folder) || !file.open(QIODevice::WriteOnly) || file.write(old) != 4090)
        return "cannot write " + path;
    file.close();
    // A folder its user may read but not write, with a writable file inside.
    if (readOnlyFolder && ::chmod(nativeFolder.constData(), 0555) != 0)
        return "cannot make the folder read-only";
    const ino_t inode = statOf(path).st_ino;
    if (!disk.fill())
        return "cannot fill the file system";

    SaveResult saved = SaveResult::refused({});
    {
        const WithoutOverrides user(readOnlyFolder);
        saved = put(path, "General", "Level", "115");
    }
    if (saved)
        return "the save went through on a full disk";
    if (causeOf(saved) != systemWords(ENOSPC))
        return "the refusal gave the cause \"" + causeOf(saved) + '"';
    if (readBack(path) != old)
        return "the refused save changed the file:\n" + QString::fromUtf8(readBack(path).left(200));
    if (statOf(path).st_ino != inode || entries(folder) != QStringList{"ktbctl.ini"})
        return "the refused save replaced the file or left a file behind";

    if (!QFile::remove(mountPoint + "/filler"))
        return "cannot make room again";
    {
        const WithoutOverrides user(readOnlyFolder);
        saved = put(path, "General", "Level", "115");
    }
    ::chmod(nativeFolder.constData(), 0755);
    QByteArray expected = old;
    expected.insert(old.indexOf("[Ports]"), "Level=115\n");
    if (!saved || readBack(path) != expected)
        return "the save with room again failed";
    if (readOnlyFolder && statOf(path).st_ino != inode)
        return "the save in the read-only folder was not made in place";
    return {};
}

// Runs the scenario in a child process that is root in a user and mount namespace
// of its own, where an ordinary user may mount a tmpfs.
QString fullDiskScenarioInNamespace(const QString &mountPoint, bool readOnlyFolder)
{
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // A child that cannot finish is a failure, not a missing capability.
    return ktb::test::runInChild([&]() -> QString {
        const auto writeText = [](const char *file, const QByteArray &text) {
            QFile map(QString::fromLatin1(file));
            return map.open(QIODevice::WriteOnly) && map.write(text) == text.size();
        };
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return "namespace: " + QString::fromLocal8Bit(strerror(errno));
        if (!writeText("/proc/self/setgroups", "deny") ||
            !writeText("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") ||
            !writeText("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
            return "namespace: cannot map the user";
        return fullDiskScenario(mountPoint, readOnlyFolder);
    });
}

// Ids that stand for other users where a test run as root gives files away; no
// process of theirs runs during the tests.
constexpr uid_t AnotherUser = 65534;
constexpr uid_t FolderOwner = 65533;

const QString ForeignLinkCause =
    QStringLiteral("symlink in a shared sticky folder not owned by you or the folder's owner");

bool giveTo(const QString &path, uid_t uid)
{
    return ::lchown(QFile::encodeName(path).constData(), uid, gid_t(-1)) == 0;
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A folder like /tmp: sticky, anyone may write in it, and it belongs to someone
// other than us, so that a link of ours there is not the folder owner's. As root,
// a folder of our own under `base` given to FolderOwner; anyone else cannot give
// a folder away and uses the system's own (/tmp), under names unique to this run
// that are removed at the end.
class SharedFolder
{
public:
    explicit SharedFolder(const QString &base)
    {
        if (runningAsRoot()) {
            path_ = base + "/shared";
            const QByteArray native = QFile::encodeName(path_);
            valid_ = ::mkdir(native.constData(), 0755) == 0 &&
                     ::chmod(native.constData(), 01777) == 0 &&
                     ::chown(native.constData(), FolderOwner, FolderOwner) == 0;
            owner_ = FolderOwner;
            return;
        }
        for (const char *candidate : {"/tmp", "/var/tmp", "/dev/shm"}) {
            struct stat st = {};
            if (::stat(candidate, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
                (st.st_mode & S_IWOTH) && st.st_uid != ::geteuid() &&
                ::access(candidate, W_OK | X_OK) == 0) {
                path_ = QString::fromLatin1(candidate);
                owner_ = st.st_uid;
                valid_ = true;
                return;
            }
        }
    }
    ~SharedFolder()
    {
        for (const QString &path : placed_)
            ::unlink(QFile::encodeName(path).constData());
    }
    SharedFolder(const SharedFolder &) = delete;
    SharedFolder &operator=(const SharedFolder &) = delete;

    bool isValid() const { return valid_; }
    QString path() const { return path_; }
    uid_t owner() const { return owner_; }

    // A name in the folder unique to this run, `name` followed by a suffix;
    // whatever is there at the end is removed.
    QString place(const QString &name)
    {
        const QString path = path_ + u'/' + name + u'.' + QString::number(::getpid()) + u'.' +
                             QString::number(QRandomGenerator::global()->generate(), 16);
        placed_ << path;
        return path;
    }
    // Another name in the folder to remove at the end.
    void removeAtEnd(const QString &path) { placed_ << path; }

private:
    QString path_;
    uid_t owner_ = 0;
    bool valid_ = false;
    QStringList placed_;
};

// Makes the file's modification time an hour old: a new file of a save killed
// that long ago.
void makeOld(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                             QFileDevice::FileModificationTime));
}

} // namespace

class TestProfileFile : public QObject
{
    Q_OBJECT

private slots:
    void readFileMissingOrDirectoryIsEmpty();
    void checkFileTellsWhatIsThere_data();
    void checkFileTellsWhatIsThere();
    void newFileHoldsSectionAndKey();
    void newFileModeFollowsUmask_data();
    void newFileModeFollowsUmask();
    void replaceKeepsModeAndOtherBytes();
    void replaceIsAtomicForOpenReaders();
    void writesThroughSymlink();
    void createsTargetOfDanglingSymlink();
    void refusedWriteCreatesNothing_data();
    void refusedWriteCreatesNothing();
    void inPlaceFallbackKeepsInode();
    void readOnlyDirectoryFallsBackToInPlace();
    void readOnlyOrUnreadableFileRefused_data();
    void readOnlyOrUnreadableFileRefused();
    void abandonedNewFilesAreRemoved();
    void sweepTakesOnlyOurOwnFiles_data();
    void sweepTakesOnlyOurOwnFiles();
    void linkRule_data();
    void linkRule();
    void linksInSharedStickyFolders_data();
    void linksInSharedStickyFolders();
    void someoneElsesFileInOurFolder_data();
    void someoneElsesFileInOurFolder();
    void largestSettingsFileIsRead();
    void fullDiskLeavesTheFileWhole_data();
    void fullDiskLeavesTheFileWhole();
    void lockWaitSleepsUntilLetGoOrBound_data();
    void lockWaitSleepsUntilLetGoOrBound();
};

void TestProfileFile::readFileMissingOrDirectoryIsEmpty()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(readBack(dir.filePath("missing.ini")), QByteArray());
    QCOMPARE(readBack(dir.path()), QByteArray());
    writeRaw(dir.filePath("a.ini"), "[General]\r\nA=1\r\n");
    QCOMPARE(readBack(dir.filePath("a.ini")), QByteArray("[General]\r\nA=1\r\n"));
}

void TestProfileFile::checkFileTellsWhatIsThere_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected"); // the state, and for a failed call its errno name

    QTest::newRow("regular file") << "file"
                                  << "settings file";
    QTest::newRow("link to a regular file") << "link-to-file"
                                            << "settings file";
    QTest::newRow("exactly the limit") << "limit"
                                       << "settings file";
    QTest::newRow("one byte over the limit") << "over"
                                             << "too large";
    QTest::newRow("missing") << "missing"
                             << "missing ENOENT";
    QTest::newRow("dangling link") << "dangling"
                                   << "missing ENOENT";
    QTest::newRow("below a regular file") << "below-file"
                                          << "missing ENOTDIR";
    QTest::newRow("directory") << "dir"
                               << "not regular";
    QTest::newRow("FIFO") << "fifo"
                          << "not regular";
    QTest::newRow("link to /dev/zero") << "zero"
                                       << "not regular";
    QTest::newRow("unreadable file") << "unreadable"
                                     << "unreadable EACCES";
}

// Nothing here may block: the FIFO has no writer.
void TestProfileFile::checkFileTellsWhatIsThere()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    if (kind == "unreadable")
        KTB_NEEDS_PERMISSION_BITS("permission bits do not stop root from reading");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath("ktbctl.ini");
    const QByteArray native = QFile::encodeName(path);
    const auto sized = [&](std::size_t size) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.resize(qint64(size));
    };
    if (kind == "file" || kind == "unreadable" || kind == "below-file") {
        writeRaw(path, "[General]\nA=1\n");
    } else if (kind == "link-to-file") {
        writeRaw(dir.filePath("real.ini"), "[General]\nA=1\n");
        QCOMPARE(::symlink("real.ini", native.constData()), 0);
    } else if (kind == "limit") {
        QVERIFY(sized(MaxFileSize));
    } else if (kind == "over") {
        QVERIFY(sized(MaxFileSize + 1));
    } else if (kind == "dangling") {
        QCOMPARE(::symlink("gone.ini", native.constData()), 0);
    } else if (kind == "dir") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(native.constData(), 0644), 0);
    } else if (kind == "zero") {
        QCOMPARE(::symlink("/dev/zero", native.constData()), 0);
    }
    if (kind == "unreadable")
        QCOMPARE(::chmod(native.constData(), 0200), 0);
    if (kind == "below-file")
        path += "/other.ini";

    const FileCheck check = checkFile(QFile::encodeName(path).toStdString());
    static const QStringList states = {"settings file", "missing", "not regular", "too large",
                                       "unreadable"};
    QString got = states[int(check.state)];
    if (check.error != 0)
        got += u' ' + QString::fromLatin1(strerrorname_np(check.error));
    QCOMPARE(got, expected);
    // The same judgement as the read's.
    QCOMPARE(readBack(path).isEmpty(), check.state != FileState::SettingsFile);
}

void TestProfileFile::newFileHoldsSectionAndKey()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ktbctl.ini");
    QVERIFY(put(path, "General", "Frequency", "100000"));
    QVERIFY(put(path, "General", "Level", "115"));
    QCOMPARE(readBack(path), QByteArray("[General]\nFrequency=100000\nLevel=115\n"));
    QCOMPARE(entries(dir.path()), QStringList{"ktbctl.ini"});
}

void TestProfileFile::newFileModeFollowsUmask_data()
{
    QTest::addColumn<uint>("mask");
    QTest::addColumn<uint>("mode");
    QTest::newRow("umask 022") << 022u << 0644u;
    QTest::newRow("umask 077") << 077u << 0600u;
}

void TestProfileFile::newFileModeFollowsUmask()
{
    QFETCH(uint, mask);
    QFETCH(uint, mode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const UmaskGuard guard(mask);
    const QString path = dir.filePath("ktbctl.ini");
    QVERIFY(put(path, "General", "A", "1"));
    QCOMPARE(uint(statOf(path).st_mode & 07777), mode);
}

void TestProfileFile::replaceKeepsModeAndOtherBytes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ktbctl.ini");
    writeRaw(path, "[General]\r\nA=1\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\n");
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
    QVERIFY(put(path, "General", "A", "2"));
    QCOMPARE(readBack(path), QByteArray("[General]\r\nA=2\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\n"));
    QCOMPARE(uint(statOf(path).st_mode & 07777), 0640u);
    QCOMPARE(entries(dir.path()), QStringList{"ktbctl.ini"});
}

void TestProfileFile::replaceIsAtomicForOpenReaders()
{
    // A reader that opened the file before the write still sees the whole old
    // content: the new file replaced the old one instead of overwriting it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ktbctl.ini");
    const QByteArray old = "[General]\nA=1\n";
    writeRaw(path, old);
    QFile reader(path);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    const ino_t oldInode = statOf(path).st_ino;

    QVERIFY(put(path, "General", "A", "2"));
    QCOMPARE(reader.readAll(), old);
    QCOMPARE(readBack(path), QByteArray("[General]\nA=2\n"));
    QVERIFY(statOf(path).st_ino != oldInode);
}

void TestProfileFile::writesThroughSymlink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("real"));
    const QString target = dir.filePath("real/ktbctl.ini");
    const QString link = dir.filePath("ktbctl.ini");
    writeRaw(target, "[General]\nA=1\n");
    // Relative, as links made by hand often are: resolved against the link's folder.
    QVERIFY(QFile::link("real/ktbctl.ini", link));

    QVERIFY(put(link, "General", "A", "2"));
    QVERIFY(S_ISLNK(statOf(link).st_mode));
    QCOMPARE(readBack(target), QByteArray("[General]\nA=2\n"));
    QCOMPARE(entries(dir.filePath("real")), QStringList{"ktbctl.ini"});
}

void TestProfileFile::createsTargetOfDanglingSymlink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("ktbctl.ini");
    QVERIFY(QFile::link(dir.filePath("elsewhere.ini"), link));
    QVERIFY(put(link, "General", "A", "1"));
    QVERIFY(S_ISLNK(statOf(link).st_mode));
    QCOMPARE(readBack(dir.filePath("elsewhere.ini")), QByteArray("[General]\nA=1\n"));
}

void TestProfileFile::refusedWriteCreatesNothing_data()
{
    // Each of these stops root as well as anyone else.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("cause");
    QTest::newRow("directory does not exist") << ""
                                              << "missing/ktbctl.ini" << systemWords(ENOENT);
    QTest::newRow("parent is a regular file") << "file"
                                              << "file/ktbctl.ini" << systemWords(ENOTDIR);
    QTest::newRow("path is a directory") << "dir"
                                         << "dir"
                                         << "not a regular file";
    QTest::newRow("symlink into missing directory") << "link"
                                                    << "link" << systemWords(ENOENT);
}

void TestProfileFile::refusedWriteCreatesNothing()
{
    QFETCH(QString, setup);
    QFETCH(QString, relativePath);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (setup == "file")
        writeRaw(dir.filePath("file"), "not a directory");
    else if (setup == "dir")
        QVERIFY(QDir(dir.path()).mkdir("dir"));
    else if (setup == "link")
        QVERIFY(QFile::link(dir.filePath("missing/ktbctl.ini"), dir.filePath("link")));
    const QStringList before = entries(dir.path());

    const SaveResult saved = put(dir.filePath(relativePath), "General", "A", "1");
    QVERIFY(!saved);
    QCOMPARE(causeOf(saved), cause);
    QCOMPARE(entries(dir.path()), before);
    if (setup == "dir")
        QCOMPARE(entries(dir.filePath("dir")), QStringList());
    if (setup == "file")
        QCOMPARE(readBack(dir.filePath("file")), QByteArray("not a directory"));
}

void TestProfileFile::inPlaceFallbackKeepsInode()
{
    // The fallback as root meets it too: root without the capabilities that carry
    // it past a read-only folder. A shorter content cuts the file to its length.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ktbctl.ini");
    writeRaw(path, "[General]\nA=1\nB=a much longer value than what replaces it\n");
    const ino_t inode = statOf(path).st_ino;
    QVERIFY(setMode(dir.path(), 0555));
    SaveResult written = SaveResult::refused({});
    bool bitsApply = false;
    {
        const WithoutOverrides user(runningAsRoot());
        bitsApply = ktb::test::permissionBitsApply();
        written = updateFile(native(path), [](const std::string &) { return "[General]\nA=2\n"; });
    }
    QVERIFY(setMode(dir.path(), 0755));
    if (!bitsApply)
        QSKIP("nothing here is stopped by a read-only folder");
    QVERIFY2(written, qPrintable(causeOf(written)));
    QCOMPARE(readBack(path), QByteArray("[General]\nA=2\n"));
    QCOMPARE(statOf(path).st_ino, inode);
    QCOMPARE(entries(dir.path()), QStringList{"ktbctl.ini"});
}

void TestProfileFile::readOnlyDirectoryFallsBackToInPlace()
{
    KTB_NEEDS_PERMISSION_BITS(
        "root writes into a read-only directory; inPlaceFallbackKeepsInode covers this");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("ro"));
    const QString roDir = dir.filePath("ro");
    const QString path = roDir + "/ktbctl.ini";
    writeRaw(path, "[General]\nA=1\n");
    const ino_t inode = statOf(path).st_ino;
    QVERIFY(::chmod(QFile::encodeName(roDir).constData(), 0555) == 0);

    const SaveResult written = put(path, "General", "A", "2");
    const SaveResult newFileWritten = put(roDir + "/new.ini", "General", "A", "1");
    ::chmod(QFile::encodeName(roDir).constData(), 0755);

    QVERIFY(written);
    QCOMPARE(readBack(path), QByteArray("[General]\nA=2\n"));
    QCOMPARE(statOf(path).st_ino, inode);
    QVERIFY(!newFileWritten);
    QCOMPARE(causeOf(newFileWritten), systemWords(EACCES));
    QCOMPARE(entries(roDir), QStringList{"ktbctl.ini"});
}

void TestProfileFile::readOnlyOrUnreadableFileRefused_data()
{
    QTest::addColumn<uint>("mode");
    QTest::newRow("read-only file") << 0444u;
    QTest::newRow("write-only file") << 0200u;
}

void TestProfileFile::readOnlyOrUnreadableFileRefused()
{
    // A read-only file is not replaced behind its owner's back, and a file that
    // cannot be read is not rewritten from nothing.
    KTB_NEEDS_PERMISSION_BITS(
        "permission bits do not stop root; refusedWriteCreatesNothing covers refusal");
    QFETCH(uint, mode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ktbctl.ini");
    writeRaw(path, "[General]\nA=1\n");
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);

    const SaveResult written = put(path, "General", "A", "2");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    QVERIFY(!written);
    QCOMPARE(causeOf(written), systemWords(EACCES));
    QCOMPARE(readBack(path), QByteArray("[General]\nA=1\n"));
    QCOMPARE(entries(dir.path()), QStringList{"ktbctl.ini"});
}

void TestProfileFile::abandonedNewFilesAreRemoved()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ktbctl.ini");
    // What saves killed before their rename leave, long ago or just now: under the
    // folder lock no save of ours is running there, so both are leftovers. A
    // stranger's file of another name stays, and so does a folder of our pattern.
    const QString old = dir.filePath(".ktbctl.ini.1a2b.tmp");
    const QString recent = dir.filePath(".ktbctl.ini.3c4d.tmp");
    const QString other = dir.filePath(".other.ini.5e6f.tmp");
    const QString folder = dir.filePath(".ktbctl.ini.7a8b.tmp");
    for (const QString &name : {old, recent, other})
        writeRaw(name, "[General]\nFrequency=1");
    makeOld(old);
    QVERIFY(QDir(dir.path()).mkdir(".ktbctl.ini.7a8b.tmp"));

    QVERIFY(put(path, "General", "Level", "115"));
    QVERIFY(!QFile::exists(old));
    QVERIFY(!QFile::exists(recent));
    QVERIFY(QFile::exists(other));
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(readBack(path), QByteArray("[General]\nLevel=115\n"));
}

void TestProfileFile::sweepTakesOnlyOurOwnFiles_data()
{
    // Only root can make another user's file, so only root runs that row.
    QTest::addColumn<bool>("othersFile"); // else our own file in someone else's folder
    if (runningAsRoot())
        QTest::newRow("another user's file in our folder") << true;
    QTest::newRow("our file in a shared folder of someone else's") << false;
}

// Files of our name pattern that a save must not sweep away: one that belongs
// to someone else, who may have made it on purpose, and any file at all in a
// folder that is not ours, where root must not tidy up for its owner.
void TestProfileFile::sweepTakesOnlyOurOwnFiles()
{
    QFETCH(bool, othersFile);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    SharedFolder shared(base.path());
    QVERIFY2(shared.isValid(), "no sticky folder that others may write and that is not ours");
    const QString path = othersFile ? base.filePath("ktbctl.ini") : shared.place("ktbctl.ini");
    const QString folder = QFileInfo(path).path();
    const QString name = QFileInfo(path).fileName();
    const QString theirs = folder + "/." + name + ".5e6f.tmp";
    const QString ours = folder + "/." + name + ".1a2b.tmp";
    shared.removeAtEnd(theirs);
    shared.removeAtEnd(ours);
    for (const QString &file : {ours, theirs}) {
        if (othersFile || file == ours) {
            writeRaw(file, "[General]\nFrequency=1");
            makeOld(file);
        }
    }
    if (othersFile)
        QVERIFY(giveTo(theirs, AnotherUser));

    QVERIFY(put(path, "General", "Level", "115"));
    QCOMPARE(readBack(path), QByteArray("[General]\nLevel=115\n"));
    if (othersFile) {
        QVERIFY(QFile::exists(theirs));
        // The sweep did run: our own one went.
        QVERIFY(!QFile::exists(ours));
    } else {
        QVERIFY(QFile::exists(ours));
    }
}

void TestProfileFile::linkRule_data()
{
    QTest::addColumn<uint>("folderMode");
    QTest::addColumn<uint>("folderOwner");
    QTest::addColumn<uint>("linkOwner");
    QTest::addColumn<uint>("user");
    QTest::addColumn<bool>("followed");
    QTest::newRow("plain folder, another user's link") << 0755u << 0u << 7u << 0u << true;
    QTest::newRow("shared but not sticky") << 0777u << 0u << 7u << 0u << true;
    QTest::newRow("sticky, only its group may write") << 01775u << 0u << 7u << 0u << true;
    QTest::newRow("sticky shared, another user's link") << 01777u << 0u << 7u << 9u << false;
    QTest::newRow("sticky shared, another user's link, root") << 01777u << 9u << 7u << 0u << false;
    QTest::newRow("sticky shared, the user's own link") << 01777u << 0u << 7u << 7u << true;
    QTest::newRow("sticky shared, the folder owner's link") << 01777u << 7u << 7u << 0u << true;
}

void TestProfileFile::linkRule()
{
    QFETCH(uint, folderMode);
    QFETCH(uint, folderOwner);
    QFETCH(uint, linkOwner);
    QFETCH(uint, user);
    QFETCH(bool, followed);
    QCOMPARE(mayFollowLink(S_IFDIR | folderMode, folderOwner, linkOwner, user), followed);
}

void TestProfileFile::linksInSharedStickyFolders_data()
{
    QTest::addColumn<QString>("folder"); // "shared": sticky, others may write; "plain": not sticky
    QTest::addColumn<QString>("owner");  // the link's: "us", "folder owner", "another user"
    QTest::addColumn<QString>(
        "shape"); // "file", "missing" file, "chain" of two links, "folder" link
    QTest::addColumn<bool>("followed");
    // Only root can give a link away, so only root runs the rows of other owners.
    const auto row = [](const char *name, const char *folder, const char *owner, const char *shape,
                        bool followed) {
        if (runningAsRoot() || qstrcmp(owner, "us") == 0)
            QTest::newRow(name) << folder << owner << shape << followed;
    };
    row("another user's link", "shared", "another user", "file", false);
    row("another user's link to a missing file", "shared", "another user", "missing", false);
    row("another user's link second in a chain", "shared", "another user", "chain", false);
    row("another user's link to the folder on the way", "shared", "another user", "folder", false);
    row("the folder owner's link", "shared", "folder owner", "file", true);
    row("the folder owner's link to a missing file", "shared", "folder owner", "missing", true);
    row("our own link", "shared", "us", "file", true);
    row("our own link to a missing file", "shared", "us", "missing", true);
    row("our own links in a chain", "shared", "us", "chain", true);
    row("another user's link, folder not sticky", "plain", "another user", "file", true);
    row("our own link, folder not sticky", "plain", "us", "file", true);
}

// Root running a copy from a folder like /tmp must not write where someone
// else's link there points, nor create the file a dangling one names, nor read
// it: the kernel's protected-symlinks rule, which cannot help here since the
// links are read by our own code, and is off on some systems anyway.
void TestProfileFile::linksInSharedStickyFolders()
{
    QFETCH(QString, folder);
    QFETCH(QString, owner);
    QFETCH(QString, shape);
    QFETCH(bool, followed);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    SharedFolder shared(base.path());
    QVERIFY2(shared.isValid(), "no sticky folder that others may write and that is not ours");
    QVERIFY(QDir(base.path()).mkdir("real"));
    const QString target = base.filePath("real/ktbctl.ini");
    const QByteArray before = "[General]\nA=1\n";
    if (shape != "missing")
        writeRaw(target, before);

    QString linkFolder = shared.path();
    if (folder == "plain") {
        linkFolder = base.filePath("plain");
        QVERIFY(QDir(base.path()).mkdir("plain"));
        QVERIFY(setMode(linkFolder, 0777));
    }
    const uid_t linkOwner = owner == "us"             ? ::geteuid()
                            : owner == "folder owner" ? shared.owner()
                                                      : AnotherUser;
    // The link under test, in the folder, pointing at `to`.
    const auto plant = [&](const QString &to) {
        const QString link =
            folder == "plain" ? linkFolder + "/ktbctl.ini.link" : shared.place("ktbctl.ini.link");
        if (!QFile::link(to, link) || (linkOwner != ::geteuid() && !giveTo(link, linkOwner)))
            return QString();
        return link;
    };
    QString path;
    if (shape == "chain") {
        // Ours and in a folder of ours, then the one under test.
        const QString second = plant(target);
        QVERIFY(!second.isEmpty());
        path = base.filePath("ktbctl.ini");
        QVERIFY(QFile::link(second, path));
    } else if (shape == "folder") {
        const QString realFolder = plant(base.filePath("real"));
        QVERIFY(!realFolder.isEmpty());
        path = realFolder + "/ktbctl.ini";
    } else {
        path = plant(target);
        QVERIFY(!path.isEmpty());
    }

    QCOMPARE(readBack(path), followed && shape != "missing" ? before : QByteArray());
    const SaveResult saved = put(path, "General", "A", "2");
    if (followed) {
        QVERIFY2(saved, qPrintable(causeOf(saved)));
        QCOMPARE(readBack(target), QByteArray("[General]\nA=2\n"));
    } else {
        QVERIFY(!saved);
        QCOMPARE(causeOf(saved), ForeignLinkCause);
        if (shape == "missing")
            QVERIFY(!QFile::exists(target));
        else
            QCOMPARE(ktb::test::readRaw(target), before);
    }
    QCOMPARE(entries(base.filePath("real")),
             shape == "missing" && !followed ? QStringList() : QStringList{"ktbctl.ini"});
}

void TestProfileFile::someoneElsesFileInOurFolder_data()
{
    QTest::addColumn<bool>("rootsFile");   // else the user's own file, made read-only
    QTest::addColumn<bool>("usersFolder"); // else a folder root owns and anyone may write
    QTest::addColumn<bool>("replaced");
    // Only root can leave a file of its own for the user to find.
    if (runningAsRoot()) {
        QTest::newRow("root's file in the user's folder") << true << true << true;
        QTest::newRow("root's file in a shared folder of root's") << true << false << false;
    }
    QTest::newRow("the user's own read-only file") << false << true << false;
}

// One save through sudo leaves a file of root's in a folder of the user's (a
// copy of the program in their home). The user's next save replaces it, as
// they could delete it anyway, keeping its mode; a window that could never
// close again is the alternative. A read-only file of the user's own stays
// refused, and so does root's file in a folder that is not the user's.
void TestProfileFile::someoneElsesFileInOurFolder()
{
    QFETCH(bool, rootsFile);
    QFETCH(bool, usersFolder);
    QFETCH(bool, replaced);
    if (!runningAsRoot())
        KTB_NEEDS_PERMISSION_BITS("a read-only file stops nobody here");
    // As root, the user is nobody, in a child process; anyone else is the user.
    const uid_t user = runningAsRoot() ? AnotherUser : ::geteuid();
    const gid_t group = runningAsRoot() ? AnotherUser : ::getegid();
    QTemporaryDir base;
    QVERIFY(base.isValid());
    QVERIFY(setMode(base.path(), 0755));
    const QString folder = base.filePath("home");
    QVERIFY(QDir(base.path()).mkdir("home"));
    if (usersFolder)
        QVERIFY(::chown(QFile::encodeName(folder).constData(), user, group) == 0);
    else
        QVERIFY(setMode(folder, 0777));
    const QString path = folder + "/ktbctl.ini";
    const QByteArray before = "[General]\nA=1\n";
    writeRaw(path, before);
    QVERIFY(setMode(path, rootsFile ? 0644 : 0444));
    if (!rootsFile)
        QVERIFY(::chown(QFile::encodeName(path).constData(), user, group) == 0);

    const QString outcome = ktb::test::runAsUser(user, group, [&] {
        const SaveResult saved = put(path, "General", "A", "2");
        return saved ? QString() : "refused: " + causeOf(saved);
    });

    if (replaced) {
        QCOMPARE(outcome, QString());
        QCOMPARE(readBack(path), QByteArray("[General]\nA=2\n"));
        QCOMPARE(uint(statOf(path).st_mode & 07777), 0644u);
        QCOMPARE(statOf(path).st_uid, user);
    } else {
        QCOMPARE(outcome, "refused: " + systemWords(EACCES));
        QCOMPARE(readBack(path), before);
    }
    QCOMPARE(entries(folder), QStringList{"ktbctl.ini"});
}

void TestProfileFile::largestSettingsFileIsRead()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ktbctl.ini");
    QByteArray content = "[General]\nFrequency=98500\n";
    content += QByteArray(qsizetype(MaxFileSize) - content.size(), '\n');
    writeRaw(path, content);
    QCOMPARE(readBack(path).size(), qsizetype(MaxFileSize));
    QVERIFY(readBack(path) == content);
    // A save that would take it over the limit is refused: it could not be read back.
    const SaveResult tooLarge = put(path, "General", "Level", "115");
    QVERIFY(!tooLarge);
    QCOMPARE(causeOf(tooLarge), QStringLiteral("too large"));
    QCOMPARE(statOf(path).st_size, off_t(MaxFileSize));
    QVERIFY(put(path, "General", "Frequency", "98600"));
    QCOMPARE(readBack(path).left(26), QByteArray("[General]\nFrequency=98600\n"));
}

void TestProfileFile::fullDiskLeavesTheFileWhole_data()
{
    QTest::addColumn<bool>("readOnlyFolder"); // the in-place path, else the atomic one
    QTest::newRow("atomic replace") << false;
    QTest::newRow("in place, read-only folder, writable file") << true;
}

// The disk fills up between two saves. The save that needs more room than is left
// is refused and the file keeps every byte; the in-place path used to truncate
// the file first and then leave it cut.
void TestProfileFile::fullDiskLeavesTheFileWhole()
{
    QFETCH(bool, readOnlyFolder);
    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    const QString failure = runningAsRoot()
                                ? fullDiskScenario(mountPoint.path(), readOnlyFolder)
                                : fullDiskScenarioInNamespace(mountPoint.path(), readOnlyFolder);
    if (failure.startsWith("mount:") || failure.startsWith("namespace:"))
        QSKIP(qPrintable("a tmpfs cannot be mounted here (" + failure + ")"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// How often a thread of this process has given up the processor of its own accord:
// a wait that polls does so at every poll, a wait that blocks once.
long voluntarySwitches(pid_t thread)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(thread));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLong();
    }
    return -1;
}

// Another saver (another open of the folder, as another process has) holds the
// folder lock. The save waits asleep in the system, not polling: the window's close
// waits on the UI thread. It goes on once the lock is let go, and gives up at the
// bound when the holder keeps it.
void TestProfileFile::lockWaitSleepsUntilLetGoOrBound_data()
{
    QTest::addColumn<bool>("letGo"); // during the wait; otherwise kept past the bound
    QTest::newRow("the save goes on once the other lets go") << true;
    QTest::newRow("the wait gives up at its bound") << false;
}

void TestProfileFile::lockWaitSleepsUntilLetGoOrBound()
{
    QFETCH(bool, letGo);
    using namespace std::chrono;
    constexpr milliseconds held(300);
    constexpr milliseconds bound(200);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ktbctl.ini");
    writeRaw(path, "[General]\nA=1\n");
    const int holder =
        ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);

    std::atomic<pid_t> waiter{0};
    std::atomic<bool> released{false};
    std::atomic<bool> releasedBeforeTheEnd{false};
    SaveResult saved = SaveResult::refused("not run");
    int waited = -1;
    const auto started = steady_clock::now();
    std::thread saver([&] {
        waiter = ::gettid();
        if (letGo) {
            saved = put(path, "General", "A", "2");
        } else {
            const int lockable = ::open(QFile::encodeName(dir.path()).constData(),
                                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            waited = lockWithin(lockable, bound);
            ::close(lockable);
        }
        releasedBeforeTheEnd = released.load();
    });
    while (waiter == 0)
        std::this_thread::yield();
    const long switchesBefore = voluntarySwitches(waiter);
    std::this_thread::sleep_for(letGo ? held : bound / 2);
    const long switchesWaiting = voluntarySwitches(waiter) - switchesBefore;
    if (letGo) {
        QCOMPARE(readBack(path), QByteArray("[General]\nA=1\n")); // still waiting
        released = true;
        ::flock(holder, LOCK_UN);
    }
    saver.join();
    const auto elapsed = steady_clock::now() - started;
    ::close(holder);

    QVERIFY(switchesBefore >= 0);
    // A poll every few milliseconds would have switched dozens of times by now.
    QVERIFY2(switchesWaiting <= 5, qPrintable(QString::number(switchesWaiting)));
    if (letGo) {
        QVERIFY2(saved, saved.cause().c_str());
        QVERIFY(releasedBeforeTheEnd);
        QCOMPARE(readBack(path), QByteArray("[General]\nA=2\n"));
    } else {
        QCOMPARE(waited, EWOULDBLOCK);
        QVERIFY(elapsed >= bound);
        QCOMPARE(readBack(path), QByteArray("[General]\nA=1\n"));
    }
}

QTEST_GUILESS_MAIN(TestProfileFile)
#include "test_profilefile.moc"
