#include "lockfiles.h"

#include "posix/uniquefd.h"
#include "systemfiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ktb::lockfiles {

namespace {

std::string realPath(const std::string &path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// What a lock file holds: the content (up to a size any layout fits in), or
// `readable` false when we may not read it.
struct LockContent
{
    bool readable = true;
    std::string text;
};

LockContent contentOf(const std::string &path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return {errno == ENOENT, {}};
    char text[256];
    ssize_t got;
    do {
        got = ::read(fd.get(), text, sizeof text);
    } while (got < 0 && errno == EINTR);
    return {true, got > 0 ? std::string(text, std::size_t(got)) : std::string()};
}

bool alive(long pid)
{
    // EPERM: it exists, under another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// The name the kernel keeps for the process ("minicom"); empty when it is not ours
// to see.
std::string processName(long pid)
{
    const std::optional<std::string> comm = readSmallFile("/proc/" + std::to_string(pid) + "/comm");
    return comm ? std::string(trimmed(*comm)) : std::string();
}

// Who the lock file stands for when that is a process alive, for the operator;
// empty when it is stale. One we cannot read may well be live: its holder did not
// mean us to look.
std::string liveHolder(const std::string &path, long pidMax)
{
    const LockContent content = contentOf(path);
    if (!content.readable)
        return "locked by lock file " + path + ", which we may not read";
    const long pid = holderId(content.text, pidMax);
    if (pid <= 0 || !alive(pid))
        return {};
    const std::string name = processName(pid);
    const std::string process = "held by process " + std::to_string(pid);
    if (name.empty())
        return process + ", lock file " + path;
    return process + " (" + name + "), lock file " + path;
}

std::atomic<int> temporaryCounter{0};

// Ten right-aligned digits and a newline: the form serial programs agree on.
std::string ownContent()
{
    const std::string pid = std::to_string(::getpid());
    return std::string(pid.size() < 10 ? 10 - pid.size() : 0, ' ') + pid + '\n';
}

} // namespace

std::string lockName(const std::string &devicePath)
{
    std::string name = realPath(devicePath);
    if (name.empty())
        return {};
    if (name.starts_with("/dev/"))
        name.erase(0, 5);
    else
        name.erase(0, name.rfind('/') + 1);
    // A lock name has no '/': a device in a subfolder of /dev (pseudo-terminals,
    // pts/3) takes '_' in its place, as in LCK..pts_3.
    std::replace(name.begin(), name.end(), '/', '_');
    return "LCK.." + name;
}

std::vector<std::string> distinctFolders(const std::vector<std::string> &folders)
{
    std::vector<std::string> distinct;
    for (const std::string &folder : folders) {
        const std::string real = realPath(folder);
        struct stat status = {};
        if (!real.empty() && ::stat(real.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
            std::find(distinct.begin(), distinct.end(), real) == distinct.end())
            distinct.push_back(real);
    }
    return distinct;
}

long holderId(std::string_view content, long pidMax)
{
    // Binary: four bytes holding an int. A process id never fills the top byte,
    // so the form always has a zero byte, which no text form has.
    if (content.size() == sizeof(int) && content.find('\0') != std::string_view::npos) {
        int binary = 0;
        std::memcpy(&binary, content.data(), sizeof binary);
        return binary > 0 && binary <= pidMax ? binary : 0;
    }
    // Text: the first line, blanks around the number. What follows on further
    // lines (a name, a host) or after a blank on the same line is the holder's own.
    std::size_t at = 0;
    while (at < content.size() && (content[at] == ' ' || content[at] == '\t'))
        ++at;
    long pid = 0;
    const std::size_t digitsFrom = at;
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
    const std::optional<std::string> text = readSmallFile("/proc/sys/kernel/pid_max");
    const std::string_view digits = text ? trimmed(*text) : std::string_view();
    long pidMax = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pidMax);
    // The kernel's ceiling for pid_max where the file cannot tell.
    const bool read = error == std::errc() && end == digits.data() + digits.size();
    return read && pidMax > 0 ? pidMax : 4194304;
}

std::string heldElsewhere(const std::vector<std::string> &folders, const std::string &name)
{
    const long pidMax = systemPidMax();
    for (const std::string &folder : folders) {
        const std::string path = folder + '/' + name;
        struct stat status = {};
        if (::lstat(path.c_str(), &status) != 0)
            continue;
        const std::string holder = liveHolder(path, pidMax);
        if (!holder.empty())
            return holder;
        // Its process is gone (or it names none): stale. Where we may not remove it,
        // it stops nobody either.
        ::unlink(path.c_str());
    }
    return {};
}

std::vector<std::string> createOwn(const std::vector<std::string> &folders, const std::string &name,
                                   std::string &holder)
{
    holder.clear();
    const std::string content = ownContent();
    std::vector<std::string> created;
    for (const std::string &folder : folders) {
        // Written under a name of our own and then linked to the lock name, so that
        // nobody ever sees the lock file without its process id in it.
        const std::string temporary = folder + "/.LTMP.ktbctl." + std::to_string(::getpid()) + '.' +
                                      std::to_string(temporaryCounter++);
        UniqueFd fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd)
            continue; // not ours to write to: no lock there
        const bool written =
            ::write(fd.get(), content.data(), content.size()) == ssize_t(content.size());
        // Readable by every program that checks for locks, whatever our umask.
        ::fchmod(fd.get(), 0644);
        fd.reset();
        const std::string path = folder + '/' + name;
        const bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
        const int linkError = errno;
        ::unlink(temporary.c_str());
        if (linked) {
            created.push_back(path);
        } else if (written && linkError == EEXIST) {
            // Taken by another process since we looked?
            holder = liveHolder(path, systemPidMax());
            if (!holder.empty())
                break;
        }
        // Otherwise a stale one that we may not remove (another user's in a sticky
        // folder) is in the way: it stops nobody, and we go without a lock here.
    }
    if (!holder.empty()) {
        for (const std::string &path : created)
            removeOwn(path);
        created.clear();
    }
    return created;
}

void removeOwn(const std::string &path)
{
    if (contentOf(path).text == ownContent())
        ::unlink(path.c_str());
}

} // namespace ktb::lockfiles
