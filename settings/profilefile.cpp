#include "settings/profilefile.h"

#include "posix/uniquefd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <random>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace ktb::profile {
namespace {

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for
// ever. O_NOCTTY: a terminal device must never become our controlling terminal.
// O_NOFOLLOW: every path opened here has had its links resolved under our rule,
// so a link found at its end now was put there since.
constexpr int OpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;

// As many links as the kernel follows in one path.
constexpr int MaxLinks = 40;

constexpr const char *NotRegularFile = "not a regular file";
constexpr const char *TooLarge = "too large";
constexpr const char *HeldByAnotherSaver = "held by another saver";
constexpr const char *ForeignLink =
    "symlink in a shared sticky folder not owned by you or the folder's owner";

std::string systemCause(int error)
{
    return std::strerror(error);
}

// Why the file of this status is no settings file; empty when it is one.
std::string settingsFileProblem(const struct stat &st)
{
    if (!S_ISREG(st.st_mode))
        return NotRegularFile;
    if (std::size_t(st.st_size) > MaxFileSize)
        return TooLarge;
    return {};
}

bool pwriteAll(int fd, const char *data, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
        offset += n;
    }
    return true;
}

// The content of an open settings file, or nothing with the cause in `why`.
// Reads at most one byte more than the limit, so a file that grows while it is
// read is refused rather than followed.
std::optional<std::string> readOpened(int fd, std::string &why)
{
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        why = systemCause(errno);
        return std::nullopt;
    }
    why = settingsFileProblem(st);
    if (!why.empty())
        return std::nullopt;
    std::string content(std::size_t(st.st_size) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == content.size()) {
            if (have > MaxFileSize) {
                why = TooLarge;
                return std::nullopt;
            }
            content.resize(std::min(have * 2, MaxFileSize + 1));
        }
        const ssize_t n = ::pread(fd, content.data() + have, content.size() - have, off_t(have));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            why = systemCause(errno);
            return std::nullopt;
        }
        if (n == 0)
            break;
        have += std::size_t(n);
    }
    content.resize(have);
    return content;
}

// The status is looked at before the open as well as after it: opening some
// devices has effects of its own (a tape rewinds), so a path that is plainly no
// settings file is not opened at all. The check after the open is the one that
// counts, since the path may change in between. `native` has no link in it.
std::optional<std::string> readRegular(const std::string &native, std::string &why)
{
    struct stat st = {};
    if (::lstat(native.c_str(), &st) != 0) {
        why = systemCause(errno);
        return std::nullopt;
    }
    why = settingsFileProblem(st);
    if (!why.empty())
        return std::nullopt;
    UniqueFd fd(::open(native.c_str(), O_RDONLY | OpenFlags));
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
    std::string native;  // absolute, no link in it up to the first part that is missing
    std::string dir;     // its folder
    std::string name;    // its own name in that folder
    std::string refusal; // why the path may not be used; empty when it may
};

// The parts of a path still to be resolved, the next one last.
void pushParts(std::vector<std::string> &todo, std::string_view path)
{
    std::vector<std::string> parts;
    for (std::size_t begin = 0; begin <= path.size();) {
        const std::size_t slash = std::min(path.find('/', begin), path.size());
        const std::string_view part = path.substr(begin, slash - begin);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        begin = slash + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

Target resolveTarget(const std::string &given)
{
    Target target;
    std::vector<std::string> todo;
    pushParts(todo, given);
    // Resolved so far, without a link in it; empty stands for the root.
    std::string done;
    if (!given.starts_with('/')) {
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
    while (!todo.empty()) {
        const std::string part = std::move(todo.back());
        todo.pop_back();
        // `done` holds no link, so its parent is the one the kernel would find.
        if (part == "..") {
            const std::size_t slash = done.rfind('/');
            done.resize(slash == std::string::npos ? 0 : slash);
            continue;
        }
        const std::string next = done + '/' + part;
        struct stat st = {};
        if (::lstat(next.c_str(), &st) != 0) {
            // Missing (the file a save creates) or out of reach: the rest as it
            // stands, for the read or the save to find out and report.
            done = next;
            for (; !todo.empty(); todo.pop_back())
                done += '/' + todo.back();
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            done = next;
            continue;
        }
        struct stat folder = {};
        if (::stat(done.empty() ? "/" : done.c_str(), &folder) != 0) {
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
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(next.c_str(), link.data(), link.size());
        if (n < 0 || std::size_t(n) >= link.size()) {
            target.refusal = systemCause(n < 0 ? errno : ENAMETOOLONG);
            return target;
        }
        link.resize(std::size_t(n));
        if (link.starts_with('/'))
            done.clear();
        pushParts(todo, link);
    }
    target.native = done.empty() ? "/" : done;
    const std::size_t slash = target.native.rfind('/');
    target.dir = slash > 0 ? target.native.substr(0, slash) : "/";
    target.name = target.native.substr(slash + 1);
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
        dir_.reset(::open(target.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const int dirError = errno;
        UniqueFd lockable(dir_.get() >= 0 ? ::dup(dir_.get())
                                          : ::open(target.native.c_str(), O_RDONLY | OpenFlags));
        if (!lockable) {
            // No file yet in a folder that cannot be opened: the folder is the cause.
            why_ = systemCause(dir_.get() < 0 && errno == ENOENT ? dirError : errno);
            return;
        }
        // Bounded: a save holds the lock for milliseconds, and a process that
        // holds it for ever must not hang the program's close.
        if (const int error = lockWithin(lockable.get(), std::chrono::seconds(10)); error != 0) {
            why_ = error == EWOULDBLOCK ? HeldByAnotherSaver : systemCause(error);
            return;
        }
        lock_ = std::move(lockable);
    }

    bool held() const { return lock_.valid(); }
    // Why the lock is not held.
    const std::string &why() const { return why_; }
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
    std::string why_;
};

// The new file's name, ".<name>.<random>.tmp": hidden, and told apart from
// anyone else's file by its pattern.
std::string newFilePrefix(const Target &target)
{
    return '.' + target.name + '.';
}
constexpr std::string_view NewFileSuffix = ".tmp";

// A save killed between creating its new file and the rename leaves that file
// behind. Under the folder lock no other save of ours is running there, so every
// file of the pattern is such a leftover. Only a file that is provably one of
// ours goes: our name, our owner, in a folder of our own. In anyone else's
// folder, or owned by anyone else, a file of that name may be someone's on
// purpose, and root must not remove it for them.
void removeAbandonedNewFiles(const SaveLock &lock, const Target &target)
{
    if (!lock.folderIsOurs())
        return;
    DIR *dir = ::fdopendir(::dup(lock.dirFd()));
    if (dir == nullptr)
        return;
    const std::string prefix = newFilePrefix(target);
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        struct stat st = {};
        if (name.starts_with(prefix) && name.ends_with(NewFileSuffix) &&
            ::fstatat(lock.dirFd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlinkat(lock.dirFd(), entry->d_name, 0);
    }
    ::closedir(dir);
}

// The file that will take the target's place, created new (never one that is
// there already, which could be anyone's or a link); its name in `name`.
UniqueFd createNewFile(const Target &target, std::string &name, int &error)
{
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char tag[9];
        std::snprintf(tag, sizeof tag, "%08x", unsigned(random()));
        name = target.dir + '/' + newFilePrefix(target) + tag + std::string(NewFileSuffix);
        UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        error = fd ? 0 : errno;
        if (error != EEXIST)
            return fd;
    }
    return {};
}

// Writes `content` over `old`, the file's current content, in the open file.
SaveResult overwriteOpened(int fd, const std::string &old, const std::string &content)
{
    const std::size_t oldSize = old.size();
    const std::size_t newSize = content.size();
    bool tailWritten = false;
    if (newSize > oldSize) {
        // The room first: once the blocks are the file's, the write below cannot
        // run out of space half-way through. The size stays as it is until the
        // new content is there.
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(newSize)) != 0) {
            if (errno != EOPNOTSUPP)
                return SaveResult::systemError(errno);
            // No reservation on this file system: grow the file by the new tail
            // first, so that a full disk stops the save before any old byte is
            // overwritten; cut it back off when it does.
            if (!pwriteAll(fd, content.data() + oldSize, newSize - oldSize, off_t(oldSize))) {
                const int error = errno;
                [[maybe_unused]] const int cut = ::ftruncate(fd, off_t(oldSize));
                return SaveResult::systemError(error);
            }
            tailWritten = true;
        }
    }
    const std::size_t head = tailWritten ? oldSize : newSize;
    if (!pwriteAll(fd, content.data(), head, 0)) {
        // Only an I/O error gets here, the space being there: put back what can be.
        const int error = errno;
        [[maybe_unused]] const bool restored = pwriteAll(fd, old.data(), oldSize, 0);
        [[maybe_unused]] const int cut = ::ftruncate(fd, off_t(oldSize));
        return SaveResult::systemError(error);
    }
    if ((newSize < oldSize && ::ftruncate(fd, off_t(newSize)) != 0) || ::fsync(fd) != 0)
        return SaveResult::systemError(errno);
    return SaveResult::done();
}

// The fallback where the folder takes no new file but the file itself may be
// written.
SaveResult overwriteExisting(const std::string &native, const struct stat &expected,
                             const std::string &old, const std::string &content)
{
    UniqueFd fd(::open(native.c_str(), O_RDWR | OpenFlags));
    if (!fd)
        return SaveResult::systemError(errno);
    struct stat st = {};
    if (::fstat(fd.get(), &st) != 0)
        return SaveResult::systemError(errno);
    // The file that was read, not one put in its place since.
    if (const std::string problem = settingsFileProblem(st); !problem.empty())
        return SaveResult::refused(problem);
    if (st.st_dev != expected.st_dev || st.st_ino != expected.st_ino)
        return SaveResult::refused("replaced by someone else during the save");
    const SaveResult result = overwriteOpened(fd.get(), old, content);
    if (result && !fd.close())
        return SaveResult::systemError(errno);
    return result;
}

SaveResult replace(const SaveLock &lock, const Target &target, const struct stat *existing,
                   const std::string &old, const std::string &content)
{
    removeAbandonedNewFiles(lock, target);
    std::string name;
    int error = 0;
    UniqueFd fd = createNewFile(target, name, error);
    if (!fd) {
        if ((error == EACCES || error == EPERM) && existing)
            return overwriteExisting(target.native, *existing, old, content);
        return SaveResult::systemError(error);
    }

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
    ok = ok && step(pwriteAll(fd.get(), content.data(), content.size(), 0)) &&
         step(::fsync(fd.get()) == 0) && step(fd.close()) &&
         step(::rename(name.c_str(), target.native.c_str()) == 0);
    if (!ok) {
        ::unlink(name.c_str());
        return SaveResult::systemError(error);
    }
    // Makes the rename itself durable; a failure here does not undo the save.
    if (lock.dirFd() >= 0)
        ::fsync(lock.dirFd());
    return SaveResult::done();
}

} // namespace

namespace {

// Interrupts a wait for a lock at its deadline. Sent to the waiting thread alone,
// and caught by a handler that does nothing, installed without SA_RESTART, so
// that the blocked flock() returns EINTR.
const int wakeSignal = SIGRTMAX;

extern "C" void ignoreWake(int) {}

// A timer that sends wakeSignal to the calling thread at `bound` from now, and again
// every few milliseconds after, so that a signal that came just before the wait
// began cannot leave it without a deadline.
class WakeTimer
{
public:
    explicit WakeTimer(std::chrono::milliseconds bound)
    {
        static const int installError = [] {
            struct sigaction action = {};
            action.sa_handler = ignoreWake;
            sigemptyset(&action.sa_mask);
            return ::sigaction(wakeSignal, &action, nullptr) == 0 ? 0 : errno;
        }();
        if ((error_ = installError) != 0)
            return;
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, wakeSignal);
        if ((error_ = ::pthread_sigmask(SIG_UNBLOCK, &wake, &previousMask_)) != 0)
            return;
        unblocked_ = true;
        sigevent event = {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = wakeSignal;
        event._sigev_un._tid = ::gettid();
        if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) {
            error_ = errno;
            return;
        }
        created_ = true;
        using namespace std::chrono;
        const auto toTimespec = [](nanoseconds span) {
            return timespec{time_t(duration_cast<seconds>(span).count()),
                            long((span % seconds(1)).count())};
        };
        const itimerspec when{toTimespec(milliseconds(5)), toTimespec(bound)};
        error_ = ::timer_settime(timer_, 0, &when, nullptr) == 0 ? 0 : errno;
    }
    ~WakeTimer()
    {
        if (created_)
            ::timer_delete(timer_);
        if (unblocked_)
            ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    }
    WakeTimer(const WakeTimer &) = delete;
    WakeTimer &operator=(const WakeTimer &) = delete;

    // 0 once the timer runs, else why it does not.
    int error() const { return error_; }

private:
    timer_t timer_ = timer_t();
    sigset_t previousMask_;
    bool unblocked_ = false;
    bool created_ = false;
    int error_ = 0;
};

} // namespace

int lockWithin(int fd, std::chrono::milliseconds bound)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return 0;
    if (errno != EWOULDBLOCK && errno != EINTR)
        return errno;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + bound;
    if (bound <= std::chrono::milliseconds(0))
        return EWOULDBLOCK;
    const WakeTimer timer(bound);
    if (timer.error() != 0)
        return timer.error(); // nothing would end the wait
    for (;;) {
        if (::flock(fd, LOCK_EX) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
        // Woken by our timer or by any other signal: only the deadline ends the wait.
        if (Clock::now() >= deadline)
            return EWOULDBLOCK;
    }
}

bool mayFollowLink(mode_t folderMode, uid_t folderOwner, uid_t linkOwner, uid_t user)
{
    const bool shared = (folderMode & S_ISVTX) && (folderMode & S_IWOTH);
    return !shared || linkOwner == user || linkOwner == folderOwner;
}

SaveResult SaveResult::systemError(int error)
{
    return refused(systemCause(error));
}

FileCheck checkFile(const std::string &path)
{
    const auto judged = [](const struct stat &st) {
        if (!S_ISREG(st.st_mode))
            return FileCheck{FileState::NotRegular, 0};
        if (!settingsFileProblem(st).empty())
            return FileCheck{FileState::TooLarge, 0};
        return FileCheck{};
    };
    // Through the same link rules as a read, so ktbsend refuses what the window
    // would not read either.
    const Target target = resolveTarget(path);
    if (!target.refusal.empty())
        return {FileState::Unreadable, EACCES};
    const std::string &native = target.native;
    struct stat st = {};
    if (::stat(native.c_str(), &st) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? FileState::Missing : FileState::Unreadable,
                errno};
    if (const FileCheck before = judged(st); before.state != FileState::SettingsFile)
        return before;
    // Only opening tells whether it may be read.
    UniqueFd fd(::open(native.c_str(), O_RDONLY | OpenFlags));
    if (!fd)
        return {FileState::Unreadable, errno};
    if (::fstat(fd.get(), &st) != 0)
        return {FileState::Unreadable, errno};
    return judged(st);
}

std::string readFile(const std::string &path)
{
    const Target target = resolveTarget(path);
    if (!target.refusal.empty())
        return {};
    std::string why;
    return readRegular(target.native, why).value_or(std::string());
}

SaveResult updateFile(const std::string &path,
                      const std::function<std::string(const std::string &)> &edit)
{
    const Target target = resolveTarget(path);
    if (!target.refusal.empty())
        return SaveResult::refused(target.refusal);
    const SaveLock lock(target);
    if (!lock.held())
        return SaveResult::refused(lock.why());

    // Looked at only now, under the lock: the save before ours may have created
    // or replaced the file while we waited.
    struct stat st = {};
    const bool exists = ::lstat(target.native.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return SaveResult::systemError(errno);
    std::string old;
    if (exists) {
        if (const std::string problem = settingsFileProblem(st); !problem.empty())
            return SaveResult::refused(problem);
        // Asked with our effective rights, which are the ones every call below uses.
        if (::faccessat(AT_FDCWD, target.native.c_str(), W_OK, AT_EACCESS) != 0) {
            const int error = errno;
            // Someone else's file in a folder of ours (one that a run through sudo
            // left behind): we may delete it anyway, so the save replaces it rather
            // than leave a window that can never close. Only by the atomic path:
            // the file itself stays closed to us.
            if (error != EACCES || st.st_uid == ::geteuid() || !lock.folderIsOurs())
                return SaveResult::systemError(error);
        }
        // A file that exists but cannot be read must not be rewritten from nothing.
        std::string why;
        std::optional<std::string> current = readRegular(target.native, why);
        if (!current)
            return SaveResult::refused(why);
        old = std::move(*current);
    }
    const std::string content = edit(old);
    // It would never be read back.
    if (content.size() > MaxFileSize)
        return SaveResult::refused(TooLarge);
    return replace(lock, target, exists ? &st : nullptr, old, content);
}

} // namespace ktb::profile
