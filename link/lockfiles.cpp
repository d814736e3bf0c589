#include "lockfiles.h"

#include "heldports.h"
#include "posix/uniquefd.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ktb::lockfiles {

namespace {

QByteArray realPath(const QByteArray &path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.constData(), resolved) ? QByteArray(resolved) : QByteArray();
}

// The holder's process id, 0 when the file holds none, -1 when we may not read it.
// Besides the ten-column text, a few old programs wrote the id as a binary int;
// such a file is four bytes.
long holderOf(const QByteArray &path)
{
    const UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return errno == ENOENT ? 0 : -1;
    char text[64];
    ssize_t got;
    do {
        got = ::read(fd.get(), text, sizeof text - 1);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return 0;
    text[got] = '\0';
    char *end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    const bool onlyBlanksAfter =
        end != text && QByteArray(end).trimmed().isEmpty() && QByteArray(text).trimmed().size() > 0;
    if (onlyBlanksAfter)
        return pid > 0 ? pid : 0;
    if (got == sizeof(int)) {
        int binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        return binary > 0 ? binary : 0;
    }
    return 0;
}

bool alive(long pid)
{
    // EPERM: it exists, under another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Whether the lock file stands for a process that is alive. One we cannot read may
// well be: its holder did not mean us to look.
bool isLive(const QByteArray &path)
{
    const long holder = holderOf(path);
    return holder < 0 || (holder > 0 && alive(holder));
}

std::atomic<int> temporaryCounter{0};

} // namespace

QByteArray lockName(const QByteArray &devicePath)
{
    QByteArray name = realPath(devicePath);
    if (name.isEmpty())
        return {};
    if (name.startsWith("/dev/"))
        name.remove(0, 5);
    else
        name = name.mid(name.lastIndexOf('/') + 1);
    // A lock name has no '/': a device in a subfolder of /dev (pseudo-terminals,
    // pts/3) takes '_' in its place, as in LCK..pts_3.
    name.replace('/', '_');
    return "LCK.." + name;
}

QList<QByteArray> distinctFolders(const QStringList &folders)
{
    QList<QByteArray> distinct;
    for (const QString &folder : folders) {
        const QByteArray real = realPath(QFile::encodeName(folder));
        struct stat status = {};
        if (!real.isEmpty() && ::stat(real.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
            !distinct.contains(real))
            distinct << real;
    }
    return distinct;
}

bool heldElsewhere(const QList<QByteArray> &folders, const QByteArray &name)
{
    for (const QByteArray &folder : folders) {
        const QByteArray path = folder + '/' + name;
        struct stat status = {};
        if (::lstat(path.constData(), &status) != 0)
            continue;
        if (isLive(path))
            return true;
        // Its process is gone (or it names none): stale. Where we may not remove it,
        // it stops nobody either.
        ::unlink(path.constData());
    }
    return false;
}

QList<QByteArray> createOwn(const QList<QByteArray> &folders, const QByteArray &name, bool &busy)
{
    busy = false;
    char content[11];
    heldports::formatLockContent(long(::getpid()), content);
    QList<QByteArray> created;
    for (const QByteArray &folder : folders) {
        if (created.size() == heldports::maxLockFiles)
            break;
        // Written under a name of our own and then linked to the lock name, so that
        // nobody ever sees the lock file without its process id in it.
        const QByteArray temporary = folder + "/.LTMP.ktbctl." + QByteArray::number(::getpid()) +
                                     '.' + QByteArray::number(temporaryCounter++);
        UniqueFd fd(::open(temporary.constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd)
            continue; // not ours to write to: no lock there
        const bool written = ::write(fd.get(), content, sizeof content) == ssize_t(sizeof content);
        // Readable by every program that checks for locks, whatever our umask.
        ::fchmod(fd.get(), 0644);
        fd.reset();
        const QByteArray path = folder + '/' + name;
        const bool linked = written && ::link(temporary.constData(), path.constData()) == 0;
        const int linkError = errno;
        ::unlink(temporary.constData());
        if (linked) {
            created << path;
        } else if (written && linkError == EEXIST && isLive(path)) {
            // Taken by another process since we looked.
            busy = true;
            break;
        }
        // Otherwise a stale one that we may not remove (another user's in a sticky
        // folder) is in the way: it stops nobody, and we go without a lock here.
    }
    if (busy) {
        for (const QByteArray &path : created)
            heldports::removeOwnLockFile(path.constData());
        created.clear();
    }
    return created;
}

} // namespace ktb::lockfiles
