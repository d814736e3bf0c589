#include "lockfiles.h"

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

// What a lock file holds: the content (up to a size any layout fits in), or
// `readable` false when we may not read it.
struct LockContent
{
    bool readable = true;
    QByteArray text;
};

LockContent contentOf(const QByteArray &path)
{
    const UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return {errno == ENOENT, {}};
    char text[256];
    ssize_t got;
    do {
        got = ::read(fd.get(), text, sizeof text);
    } while (got < 0 && errno == EINTR);
    return {true, got > 0 ? QByteArray(text, got) : QByteArray()};
}

bool alive(long pid)
{
    // EPERM: it exists, under another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// The name the kernel keeps for the process ("minicom"); empty when it is not ours
// to see.
QString processName(long pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll().trimmed());
}

// Who the lock file stands for when that is a process alive, for the operator;
// empty when it is stale. One we cannot read may well be live: its holder did not
// mean us to look.
QString liveHolder(const QByteArray &path, long pidMax)
{
    const LockContent content = contentOf(path);
    const QString file = QFile::decodeName(path);
    if (!content.readable)
        return QStringLiteral("locked by lock file %1, which we may not read").arg(file);
    const long pid = holderId(content.text, pidMax);
    if (pid <= 0 || !alive(pid))
        return {};
    const QString name = processName(pid);
    if (name.isEmpty())
        return QStringLiteral("held by process %1, lock file %2").arg(pid).arg(file);
    return QStringLiteral("held by process %1 (%2), lock file %3").arg(pid).arg(name, file);
}

std::atomic<int> temporaryCounter{0};

// Ten right-aligned digits and a newline: the form serial programs agree on.
QByteArray ownContent()
{
    return QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n';
}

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

long holderId(QByteArrayView content, long pidMax)
{
    // Binary: four bytes holding an int. A process id never fills the top byte,
    // so the form always has a zero byte, which no text form has.
    if (content.size() == qsizetype(sizeof(int)) && content.contains('\0')) {
        int binary = 0;
        std::memcpy(&binary, content.data(), sizeof binary);
        return binary > 0 && binary <= pidMax ? binary : 0;
    }
    // Text: the first line, blanks around the number. What follows on further
    // lines (a name, a host) or after a blank on the same line is the holder's own.
    qsizetype at = 0;
    while (at < content.size() && (content[at] == ' ' || content[at] == '\t'))
        ++at;
    long pid = 0;
    const qsizetype digitsFrom = at;
    for (; at < content.size() && content[at] >= '0' && content[at] <= '9'; ++at) {
        pid = pid * 10 + (content[at] - '0');
        if (pid > pidMax)
            return 0; // also stops before a long run of digits can overflow
    }
    if (at == digitsFrom)
        return 0;
    if (at < content.size() && !std::strchr(" \t\r\n", content[at]))
        return 0; // "12ab": not a number
    return pid;
}

long systemPidMax()
{
    QFile file(QStringLiteral("/proc/sys/kernel/pid_max"));
    bool read = false;
    const long pidMax = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLong(&read) : 0;
    // The kernel's ceiling for pid_max where the file cannot tell.
    return read && pidMax > 0 ? pidMax : 4194304;
}

QString heldElsewhere(const QList<QByteArray> &folders, const QByteArray &name)
{
    const long pidMax = systemPidMax();
    for (const QByteArray &folder : folders) {
        const QByteArray path = folder + '/' + name;
        struct stat status = {};
        if (::lstat(path.constData(), &status) != 0)
            continue;
        const QString holder = liveHolder(path, pidMax);
        if (!holder.isEmpty())
            return holder;
        // Its process is gone (or it names none): stale. Where we may not remove it,
        // it stops nobody either.
        ::unlink(path.constData());
    }
    return {};
}

QList<QByteArray> createOwn(const QList<QByteArray> &folders, const QByteArray &name,
                            QString &holder)
{
    holder.clear();
    const QByteArray content = ownContent();
    QList<QByteArray> created;
    for (const QByteArray &folder : folders) {
        // Written under a name of our own and then linked to the lock name, so that
        // nobody ever sees the lock file without its process id in it.
        const QByteArray temporary = folder + "/.LTMP.ktbctl." + QByteArray::number(::getpid()) +
                                     '.' + QByteArray::number(temporaryCounter++);
        UniqueFd fd(::open(temporary.constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd)
            continue; // not ours to write to: no lock there
        const bool written =
            ::write(fd.get(), content.constData(), size_t(content.size())) == content.size();
        // Readable by every program that checks for locks, whatever our umask.
        ::fchmod(fd.get(), 0644);
        fd.reset();
        const QByteArray path = folder + '/' + name;
        const bool linked = written && ::link(temporary.constData(), path.constData()) == 0;
        const int linkError = errno;
        ::unlink(temporary.constData());
        if (linked) {
            created << path;
        } else if (written && linkError == EEXIST) {
            // Taken by another process since we looked?
            holder = liveHolder(path, systemPidMax());
            if (!holder.isEmpty())
                break;
        }
        // Otherwise a stale one that we may not remove (another user's in a sticky
        // folder) is in the way: it stops nobody, and we go without a lock here.
    }
    if (!holder.isEmpty()) {
        for (const QByteArray &path : created)
            removeOwn(path);
        created.clear();
    }
    return created;
}

void removeOwn(const QByteArray &path)
{
    if (contentOf(path).text == ownContent())
        ::unlink(path.constData());
}

} // namespace ktb::lockfiles
