#include "settings/profilefile.h"

#include "core/profile.h"
#include "posix/uniquefd.h"
#include "settings/nativepath.h"

#include <QRandomGenerator>
#include <cerrno>
#include <chrono>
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
constexpr int OpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool isSettingsFile(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_size <= MaxFileSize;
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

// The content of an open settings file. Reads at most one byte more than the
// limit, so a file that grows while it is read is refused rather than followed.
std::optional<QByteArray> readOpened(int fd)
{
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !isSettingsFile(st))
        return std::nullopt;
    QByteArray content(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype have = 0;
    for (;;) {
        if (have == content.size()) {
            if (have > MaxFileSize)
                return std::nullopt;
            content.resize(std::min(have * 2, MaxFileSize + 1));
        }
        const ssize_t n = ::pread(fd, content.data() + have, size_t(content.size() - have), have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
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
// counts, since the path may change in between.
std::optional<QByteArray> readRegular(const QByteArray &native)
{
    struct stat st = {};
    if (::stat(native.constData(), &st) != 0 || !isSettingsFile(st))
        return std::nullopt;
    UniqueFd fd(::open(native.constData(), O_RDONLY | OpenFlags));
    if (!fd)
        return std::nullopt;
    return readOpened(fd.get());
}

// The file a save changes: `path` with symlinks resolved (a link whose target
// does not exist yet resolves to that target, which the save creates).
struct Target
{
    QByteArray native;
    QByteArray dir;  // its folder
    QByteArray name; // its own name in that folder
};

Target resolveTarget(const QString &path)
{
    QByteArray native = encodePath(path);
    for (int depth = 0; depth < 40; ++depth) {
        QByteArray link(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(native.constData(), link.data(), size_t(link.size()));
        if (n < 0 || n >= link.size())
            break;
        link.truncate(n);
        if (!link.startsWith('/'))
            link.prepend(native.left(native.lastIndexOf('/') + 1));
        native = link;
    }
    const qsizetype slash = native.lastIndexOf('/');
    Target target;
    target.native = native;
    target.dir = slash > 0 ? native.left(slash) : slash == 0 ? QByteArray("/") : QByteArray(".");
    target.name = native.mid(slash + 1);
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
        UniqueFd lockable(dir_.get() >= 0
                              ? ::dup(dir_.get())
                              : ::open(target.native.constData(), O_RDONLY | OpenFlags));
        if (!lockable)
            return;
        // Bounded: a save holds the lock for milliseconds, and a process that
        // holds it for ever must not hang the program's close.
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + seconds(10);
        while (::flock(lockable.get(), LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || steady_clock::now() > deadline)
                return;
            std::this_thread::sleep_for(milliseconds(2));
        }
        lock_ = std::move(lockable);
    }

    bool held() const { return lock_.valid(); }
    // The folder's own descriptor, or -1 where it could not be opened.
    int dirFd() const { return dir_.get(); }

private:
    UniqueFd dir_;
    UniqueFd lock_;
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
void removeAbandonedNewFiles(const SaveLock &lock, const Target &target)
{
    if (lock.dirFd() < 0)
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
            S_ISREG(st.st_mode) && st.st_mtime < abandoned)
            ::unlinkat(lock.dirFd(), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Writes `content` over `old`, the file's current content, in the open file.
bool overwriteOpened(int fd, const QByteArray &old, const QByteArray &content)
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
                return false;
            // No reservation on this file system: grow the file by the new tail
            // first, so that a full disk stops the save before any old byte is
            // overwritten; cut it back off when it does.
            if (!pwriteAll(fd, content.constData() + oldSize, newSize - oldSize, oldSize)) {
                [[maybe_unused]] const int cut = ::ftruncate(fd, oldSize);
                return false;
            }
            tailWritten = true;
        }
    }
    const qsizetype head = tailWritten ? oldSize : newSize;
    if (!pwriteAll(fd, content.constData(), head, 0)) {
        // Only an I/O error gets here, the space being there: put back what can be.
        [[maybe_unused]] const bool restored = pwriteAll(fd, old.constData(), oldSize, 0);
        [[maybe_unused]] const int cut = ::ftruncate(fd, oldSize);
        return false;
    }
    if (newSize < oldSize && ::ftruncate(fd, newSize) != 0)
        return false;
    return ::fsync(fd) == 0;
}

bool overwriteExisting(const QByteArray &native, const struct stat &expected, const QByteArray &old,
                       const QByteArray &content)
{
    UniqueFd fd(::open(native.constData(), O_RDWR | OpenFlags));
    struct stat st = {};
    // The file that was read, not one put in its place since.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !isSettingsFile(st) || st.st_dev != expected.st_dev ||
        st.st_ino != expected.st_ino)
        return false;
    return overwriteOpened(fd.get(), old, content) && fd.close();
}

bool replace(const SaveLock &lock, const Target &target, const struct stat *existing,
             const QByteArray &old, const QByteArray &content)
{
    NewFile file = createNewFile(target);
    if (file.fd < 0) {
        if ((file.error == EACCES || file.error == EPERM) && existing)
            return overwriteExisting(target.native, *existing, old, content);
        return false;
    }

    UniqueFd fd(file.fd);
    bool ok = true;
    if (existing) {
        // Only root may hand the file back to another owner; anyone else keeps
        // their own ownership, as a fresh file would have it, so failure is fine.
        // The mode comes after, since a change of owner may clear set-id bits.
        [[maybe_unused]] const int owned = ::fchown(fd.get(), existing->st_uid, existing->st_gid);
        ok = ::fchmod(fd.get(), existing->st_mode & 07777) == 0;
    }
    // Named and renamed back to back, with the data already on disk: only a kill
    // between those two calls leaves a hidden file behind.
    ok =
        ok && pwriteAll(fd.get(), content.constData(), content.size(), 0) && ::fsync(fd.get()) == 0;
    ok = ok && (!file.anonymous || nameNewFile(file, target));
    ok = ok && ::rename(file.name.constData(), target.native.constData()) == 0;
    if (!ok) {
        if (!file.name.isEmpty())
            ::unlink(file.name.constData());
        return false;
    }
    // Makes the rename itself durable; a failure here does not undo the save.
    if (lock.dirFd() >= 0)
        ::fsync(lock.dirFd());
    removeAbandonedNewFiles(lock, target);
    return true;
}

} // namespace

QByteArray readFile(const QString &path)
{
    return readRegular(encodePath(path)).value_or(QByteArray());
}

bool updateFile(const QString &path, const std::function<QByteArray(const QByteArray &)> &edit)
{
    const Target target = resolveTarget(path);
    const SaveLock lock(target);
    if (!lock.held())
        return false;

    // Looked at only now, under the lock: the save before ours may have created
    // or replaced the file while we waited.
    struct stat st = {};
    const bool exists = ::stat(target.native.constData(), &st) == 0;
    if (!exists && errno != ENOENT)
        return false;
    if (exists && (!isSettingsFile(st) || ::access(target.native.constData(), W_OK) != 0))
        return false;
    QByteArray old;
    if (exists) {
        // A file that exists but cannot be read must not be rewritten from nothing.
        std::optional<QByteArray> current = readRegular(target.native);
        if (!current)
            return false;
        old = std::move(*current);
    }
    const QByteArray content = edit(old);
    // It would never be read back.
    if (content.size() > MaxFileSize)
        return false;
    return replace(lock, target, exists ? &st : nullptr, old, content);
}

bool putValue(const QString &path, QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    return updateFile(path, [&](const QByteArray &content) {
        return QByteArray::fromStdString(
            writeValue(content.toStdString(), view(section), view(key), view(value)));
    });
}

bool writeFile(const QString &path, const QByteArray &content)
{
    return updateFile(path, [&](const QByteArray &) { return content; });
}

bool overwriteInPlace(const QString &path, const QByteArray &content)
{
    UniqueFd fd(::open(encodePath(path).constData(), O_RDWR | OpenFlags));
    if (!fd)
        return false;
    const std::optional<QByteArray> old = readOpened(fd.get());
    return old && overwriteOpened(fd.get(), *old, content) && fd.close();
}

} // namespace ktb::profile
