#include "settings/profilefile.h"

#include "core/profile.h"
#include "posix/uniquefd.h"
#include "settings/nativepath.h"

#include <QList>
#include <QRandomGenerator>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ktb::profile {
namespace {

std::string_view view(QByteArrayView bytes)
{
    return {bytes.data(), static_cast<std::size_t>(bytes.size())};
}

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for
// ever. O_NOCTTY: a terminal device must never become our controlling terminal.
// O_NOFOLLOW: every path opened here has had its links resolved under our rule,
// so a link found at its end now was put there since.
constexpr int OpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;

// As many links as the kernel follows in one path.
constexpr int MaxLinks = 40;

const QString NotRegularFile = QStringLiteral("not a regular file");
const QString TooLarge = QStringLiteral("too large");
const QString HeldByAnotherSaver = QStringLiteral("held by another saver");
const QString ForeignLink =
    QStringLiteral("symlink in a shared sticky folder not owned by you or the folder's owner");

QString systemCause(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why the file of this status is no settings file; empty when it is one.
QString settingsFileProblem(const struct stat &st)
{
    if (!S_ISREG(st.st_mode))
        return NotRegularFile;
    if (st.st_size > MaxFileSize)
        return TooLarge;
    return {};
}

bool pwriteAll(int fd, const char *data, qsizetype size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(size), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

// The content of an open settings file, or nothing with the cause in `why`.
// Reads at most one byte more than the limit, so a file that grows while it is
// read is refused rather than followed.
std::optional<QByteArray> readOpened(int fd, QString &why)
{
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        why = systemCause(errno);
        return std::nullopt;
    }
    why = settingsFileProblem(st);
    if (!why.isEmpty())
        return std::nullopt;
    QByteArray content(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype have = 0;
    for (;;) {
        if (have == content.size()) {
            if (have > MaxFileSize) {
                why = TooLarge;
                return std::nullopt;
            }
            content.resize(std::min(have * 2, MaxFileSize + 1));
        }
        const ssize_t n = ::pread(fd, content.data() + have, size_t(content.size() - have), have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            why = systemCause(errno);
            return std::nullopt;
        }
        if (n == 0)
            break;
        have += n;
    }
    content.truncate(have);
    return content;
}

// The status is looked at before the open as well as after it: opening some
// devices has effects of its own (a tape rewinds), so a path that is plainly no
// settings file is not opened at all. The check after the open is the one that
// counts, since the path may change in between. `native` has no link in it.
std::optional<QByteArray> readRegular(const QByteArray &native, QString &why)
{
    struct stat st = {};
    if (::lstat(native.constData(), &st) != 0) {
        why = systemCause(errno);
        return std::nullopt;
    }
    why = settingsFileProblem(st);
    if (!why.isEmpty())
        return std::nullopt;
    UniqueFd fd(::open(native.constData(), O_RDONLY | OpenFlags));
    if (!fd) {
        why = errno == ELOOP ? NotRegularFile : systemCause(errno);
        return std::nullopt;
    }
    return readOpened(fd.get(), why);
}

// The file a save changes and a read opens: `path` with every symlink on the way
// resolved here, one level at a time, so that mayFollowLink is asked about each
// link in the folder that holds it. The kernel would apply the same rule only
// where the system turns it on, and never to links we read ourselves. A link
// whose target does not exist yet resolves to that target, which the save
// creates.
struct Target
{
    QByteArray native; // absolute, no link in it up to the first part that is missing
    QByteArray dir;    // its folder
    QByteArray name;   // its own name in that folder
    QString refusal;   // why the path may not be used; empty when it may
};

// The parts of a path still to be resolved, the next one last.
void pushParts(QList<QByteArray> &todo, const QByteArray &path)
{
    const QList<QByteArray> parts = path.split('/');
    for (auto part = parts.crbegin(); part != parts.crend(); ++part) {
        if (!part->isEmpty() && *part != ".")
            todo.push_back(*part);
    }
}

Target resolveTarget(const QString &path)
{
    Target target;
    QList<QByteArray> todo;
    const QByteArray given = encodePath(path);
    pushParts(todo, given);
    // Resolved so far, without a link in it; empty stands for the root.
    QByteArray done;
    if (!given.startsWith('/')) {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            target.refusal = systemCause(errno);
            return target;
        }
        done = cwd;
        if (done == "/")
            done.clear();
    }
    const uid_t user = ::geteuid();
    int links = 0;
    while (!todo.isEmpty()) {
        const QByteArray part = todo.takeLast();
        // `done` holds no link, so its parent is the one the kernel would find.
        if (part == "..") {
            done.truncate(std::max<qsizetype>(done.lastIndexOf('/'), 0));
            continue;
        }
        const QByteArray next = done + '/' + part;
        struct stat st = {};
        if (::lstat(next.constData(), &st) != 0) {
            // Missing (the file a save creates) or out of reach: the rest as it
            // stands, for the read or the save to find out and report.
            done = next;
            while (!todo.isEmpty())
                done += '/' + todo.takeLast();
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            done = next;
            continue;
        }
        struct stat folder = {};
        if (::stat(done.isEmpty() ? "/" : done.constData(), &folder) != 0) {
            target.refusal = systemCause(errno);
            return target;
        }
        if (!mayFollowLink(folder.st_mode, folder.st_uid, st.st_uid, user)) {
            target.refusal = ForeignLink;
            return target;
        }
        if (++links > MaxLinks) {
            target.refusal = systemCause(ELOOP);
            return target;
        }
        QByteArray link(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(next.constData(), link.data(), size_t(link.size()));
        if (n < 0 || n >= link.size()) {
            target.refusal = systemCause(n < 0 ? errno : ENAMETOOLONG);
            return target;
        }
        link.truncate(n);
        if (link.startsWith('/'))
            done.clear();
        pushParts(todo, link);
    }
    target.native = done.isEmpty() ? QByteArray("/") : done;
    const qsizetype slash = target.native.lastIndexOf('/');
    target.dir = slash > 0 ? target.native.left(slash) : QByteArray("/");
    target.name = target.native.mid(slash + 1);
    return target;
}

// One save at a time in a folder. The lock is taken on the folder, not on the
// file: every atomic save puts a new file in the old one's place, so a lock on
// the file would be held on one that is no longer the settings file by the time
// the waiting save gets it, and a file that does not exist yet has nothing to lock
// at all. The folder stays the same object whatever happens to the files in it;
// opening it needs only the right to read it and flock() none to write, so the
// same lock serves the in-place path in a read-only folder. A folder that may be
// searched but not read (mode --x) cannot be opened: then the existing file itself
// is locked, which holds for the in-place path, the only one such a folder leaves
// to anyone but its owner. flock() locks belong to the open file and end with the
// process, so a crashed save never leaves the folder locked.
class SaveLock
{
public:
    explicit SaveLock(const Target &target)
    {
        dir_.reset(::open(target.dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const int dirError = errno;
        UniqueFd lockable(dir_.get() >= 0
                              ? ::dup(dir_.get())
                              : ::open(target.native.constData(), O_RDONLY | OpenFlags));
        if (!lockable) {
            // No file yet in a folder that cannot be opened: the folder is the cause.
            why_ = systemCause(dir_.get() < 0 && errno == ENOENT ? dirError : errno);
            return;
        }
        // Bounded: a save holds the lock for milliseconds, and a process that
        // holds it for ever must not hang the program's close.
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + seconds(10);
        while (::flock(lockable.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                why_ = systemCause(errno);
                return;
            }
            if (steady_clock::now() > deadline) {
                why_ = HeldByAnotherSaver;
                return;
            }
            std::this_thread::sleep_for(milliseconds(2));
        }
        lock_ = std::move(lockable);
    }

    bool held() const { return lock_.valid(); }
    // Why the lock is not held.
    QString why() const { return why_; }
    // The folder's own descriptor, or -1 where it could not be opened.
    int dirFd() const { return dir_.get(); }
    // Whether the folder is ours, the running user's (its effective id).
    bool folderIsOurs() const
    {
        struct stat st = {};
        return dir_.get() >= 0 && ::fstat(dir_.get(), &st) == 0 && st.st_uid == ::geteuid();
    }

private:
    UniqueFd dir_;
    UniqueFd lock_;
    QString why_;
};

QByteArray tempName(const Target &target)
{
    return target.dir + "/." + target.name + '.' +
           QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".tmp";
}

// The file that will take the target's place. Where the file system allows it,
// it has no name until it is complete, so a save killed half-way leaves
// nothing behind; elsewhere it is a hidden name beside the target.
struct NewFile
{
    int fd = -1;
    bool anonymous = false;
    QByteArray name;
    int error = 0;
};

NewFile createNewFile(const Target &target)
{
    NewFile file;
    file.fd = ::open(target.dir.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (file.fd >= 0) {
        file.anonymous = true;
        return file;
    }
    file.error = errno;
    if (file.error == EACCES || file.error == EPERM || file.error == ENOENT)
        return file;
    for (int attempt = 0; attempt < 16; ++attempt) {
        file.name = tempName(target);
        file.fd = ::open(file.name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        file.error = file.fd < 0 ? errno : 0;
        if (file.error != EEXIST)
            break;
    }
    return file;
}

// Gives a complete anonymous file its hidden name, just before the rename.
bool nameNewFile(NewFile &file, const Target &target)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(file.fd);
    for (int attempt = 0; attempt < 16; ++attempt) {
        file.name = tempName(target);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, file.name.constData(),
                     AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    file.name.clear();
    return false;
}

// A save killed in the instant between naming its new file and the rename
// leaves that hidden file behind. One that old belongs to no save still running.
// Only a file that is provably one of ours goes: our name, our owner, in a folder
// of our own. In anyone else's folder, or owned by anyone else, a file of that
// name may be someone's on purpose, and root must not remove it for them.
void removeAbandonedNewFiles(const SaveLock &lock, const Target &target)
{
    if (!lock.folderIsOurs())
        return;
    DIR *dir = ::fdopendir(::dup(lock.dirFd()));
    if (dir == nullptr)
        return;
    const QByteArray prefix = '.' + target.name + '.';
    const time_t abandoned = ::time(nullptr) - 600;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        struct stat st = {};
        if (name.startsWith(prefix) && name.endsWith(".tmp") &&
            ::fstatat(lock.dirFd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_mtime < abandoned)
            ::unlinkat(lock.dirFd(), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Writes `content` over `old`, the file's current content, in the open file.
SaveResult overwriteOpened(int fd, const QByteArray &old, const QByteArray &content)
{
    const qsizetype oldSize = old.size();
    const qsizetype newSize = content.size();
    bool tailWritten = false;
    if (newSize > oldSize) {
        // The room first: once the blocks are the file's, the write below cannot
        // run out of space half-way through. The size stays as it is until the
        // new content is there.
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, newSize) != 0) {
            if (errno != EOPNOTSUPP)
                return SaveResult::systemError(errno);
            // No reservation on this file system: grow the file by the new tail
            // first, so that a full disk stops the save before any old byte is
            // overwritten; cut it back off when it does.
            if (!pwriteAll(fd, content.constData() + oldSize, newSize - oldSize, oldSize)) {
                const int error = errno;
                [[maybe_unused]] const int cut = ::ftruncate(fd, oldSize);
                return SaveResult::systemError(error);
            }
            tailWritten = true;
        }
    }
    const qsizetype head = tailWritten ? oldSize : newSize;
    if (!pwriteAll(fd, content.constData(), head, 0)) {
        // Only an I/O error gets here, the space being there: put back what can be.
        const int error = errno;
        [[maybe_unused]] const bool restored = pwriteAll(fd, old.constData(), oldSize, 0);
        [[maybe_unused]] const int cut = ::ftruncate(fd, oldSize);
        return SaveResult::systemError(error);
    }
    if ((newSize < oldSize && ::ftruncate(fd, newSize) != 0) || ::fsync(fd) != 0)
        return SaveResult::systemError(errno);
    return SaveResult::done();
}

SaveResult closeWritten(UniqueFd &fd)
{
    return fd.close() ? SaveResult::done() : SaveResult::systemError(errno);
}

SaveResult overwriteExisting(const QByteArray &native, const struct stat &expected,
                             const QByteArray &old, const QByteArray &content)
{
    UniqueFd fd(::open(native.constData(), O_RDWR | OpenFlags));
    if (!fd)
        return SaveResult::systemError(errno);
    struct stat st = {};
    if (::fstat(fd.get(), &st) != 0)
        return SaveResult::systemError(errno);
    // The file that was read, not one put in its place since.
    const QString problem = settingsFileProblem(st);
    if (!problem.isEmpty())
        return SaveResult::refused(problem);
    if (st.st_dev != expected.st_dev || st.st_ino != expected.st_ino)
        return SaveResult::refused(QStringLiteral("replaced by someone else during the save"));
    SaveResult result = overwriteOpened(fd.get(), old, content);
    return result ? closeWritten(fd) : result;
}

SaveResult replace(const SaveLock &lock, const Target &target, const struct stat *existing,
                   const QByteArray &old, const QByteArray &content)
{
    NewFile file = createNewFile(target);
    if (file.fd < 0) {
        if ((file.error == EACCES || file.error == EPERM) && existing)
            return overwriteExisting(target.native, *existing, old, content);
        return SaveResult::systemError(file.error);
    }

    UniqueFd fd(file.fd);
    int error = 0;
    const auto step = [&error](bool ok) {
        if (!ok && error == 0)
            error = errno;
        return ok;
    };
    bool ok = true;
    if (existing) {
        // Only root may hand the file back to another owner; anyone else keeps
        // their own ownership, as a fresh file would have it, so failure is fine.
        // The mode comes after, since a change of owner may clear set-id bits.
        [[maybe_unused]] const int owned = ::fchown(fd.get(), existing->st_uid, existing->st_gid);
        ok = step(::fchmod(fd.get(), existing->st_mode & 07777) == 0);
    }
    // Named and renamed back to back, with the data already on disk: only a kill
    // between those two calls leaves a hidden file behind.
    ok = ok && step(pwriteAll(fd.get(), content.constData(), content.size(), 0)) &&
         step(::fsync(fd.get()) == 0);
    ok = ok && (!file.anonymous || step(nameNewFile(file, target)));
    ok = ok && step(::rename(file.name.constData(), target.native.constData()) == 0);
    if (!ok) {
        if (!file.name.isEmpty())
            ::unlink(file.name.constData());
        return SaveResult::systemError(error);
    }
    // Makes the rename itself durable; a failure here does not undo the save.
    if (lock.dirFd() >= 0)
        ::fsync(lock.dirFd());
    removeAbandonedNewFiles(lock, target);
    return SaveResult::done();
}

} // namespace

bool mayFollowLink(mode_t folderMode, uid_t folderOwner, uid_t linkOwner, uid_t user)
{
    const bool shared = (folderMode & S_ISVTX) && (folderMode & S_IWOTH);
    return !shared || linkOwner == user || linkOwner == folderOwner;
}

SaveResult SaveResult::systemError(int error)
{
    return refused(systemCause(error));
}

FileCheck checkFile(const QString &path)
{
    const auto judged = [](const struct stat &st) {
        if (!S_ISREG(st.st_mode))
            return FileCheck{FileState::NotRegular, 0};
        if (!settingsFileProblem(st).isEmpty())
            return FileCheck{FileState::TooLarge, 0};
        return FileCheck{};
    };
    // Through the same link rules as a read, so ktbsend refuses what the window
    // would not read either.
    const Target target = resolveTarget(path);
    if (!target.refusal.isEmpty())
        return {FileState::Unreadable, EACCES};
    const QByteArray &native = target.native;
    struct stat st = {};
    if (::stat(native.constData(), &st) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? FileState::Missing : FileState::Unreadable,
                errno};
    if (const FileCheck before = judged(st); before.state != FileState::SettingsFile)
        return before;
    // Only opening tells whether it may be read.
    UniqueFd fd(::open(native.constData(), O_RDONLY | OpenFlags));
    if (!fd)
        return {FileState::Unreadable, errno};
    if (::fstat(fd.get(), &st) != 0)
        return {FileState::Unreadable, errno};
    return judged(st);
}

QByteArray readFile(const QString &path)
{
    const Target target = resolveTarget(path);
    if (!target.refusal.isEmpty())
        return {};
    QString why;
    return readRegular(target.native, why).value_or(QByteArray());
}

SaveResult updateFile(const QString &path,
                      const std::function<QByteArray(const QByteArray &)> &edit)
{
    const Target target = resolveTarget(path);
    if (!target.refusal.isEmpty())
        return SaveResult::refused(target.refusal);
    const SaveLock lock(target);
    if (!lock.held())
        return SaveResult::refused(lock.why());

    // Looked at only now, under the lock: the save before ours may have created
    // or replaced the file while we waited.
    struct stat st = {};
    const bool exists = ::lstat(target.native.constData(), &st) == 0;
    if (!exists && errno != ENOENT)
        return SaveResult::systemError(errno);
    QByteArray old;
    if (exists) {
        const QString problem = settingsFileProblem(st);
        if (!problem.isEmpty())
            return SaveResult::refused(problem);
        // Asked with our effective rights, which are the ones every call below uses.
        if (::faccessat(AT_FDCWD, target.native.constData(), W_OK, AT_EACCESS) != 0) {
            const int error = errno;
            // Someone else's file in a folder of ours (one that a run through sudo
            // left behind): we may delete it anyway, so the save replaces it rather
            // than leave a window that can never close. Only by the atomic path:
            // the file itself stays closed to us.
            if (error != EACCES || st.st_uid == ::geteuid() || !lock.folderIsOurs())
                return SaveResult::systemError(error);
        }
        // A file that exists but cannot be read must not be rewritten from nothing.
        QString why;
        std::optional<QByteArray> current = readRegular(target.native, why);
        if (!current)
            return SaveResult::refused(why);
        old = std::move(*current);
    }
    const QByteArray content = edit(old);
    // It would never be read back.
    if (content.size() > MaxFileSize)
        return SaveResult::refused(TooLarge);
    return replace(lock, target, exists ? &st : nullptr, old, content);
}

SaveResult putValue(const QString &path, QByteArrayView section, QByteArrayView key,
                    QByteArrayView value)
{
    return updateFile(path, [&](const QByteArray &content) {
        return QByteArray::fromStdString(
            writeValue(content.toStdString(), view(section), view(key), view(value)));
    });
}

SaveResult writeFile(const QString &path, const QByteArray &content)
{
    return updateFile(path, [&](const QByteArray &) { return content; });
}

bool overwriteInPlace(const QString &path, const QByteArray &content)
{
    UniqueFd fd(::open(encodePath(path).constData(), O_RDWR | OpenFlags));
    if (!fd)
        return false;
    QString why;
    const std::optional<QByteArray> old = readOpened(fd.get(), why);
    return old && overwriteOpened(fd.get(), *old, content) && fd.close();
}

} // namespace ktb::profile
