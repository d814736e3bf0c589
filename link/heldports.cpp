#include "heldports.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ktb::heldports {

namespace {

// A slot's life: free, claimed (being filled by the opener or given back by the
// closer), published (the handler may take it), taken by a handler.
enum : int { Free, Claimed, Published, Taken };

struct Slot
{
    std::atomic<int> state{Free};
    int fd = -1;
    bool exclusiveSet = false;
    bool restoreSettings = false;
    termios foundSettings{};
    int lockCount = 0;
    char lockFiles[maxLockFiles][PATH_MAX] = {};
};

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");

// A program has one port; the tests open a few at once.
constexpr int slotCount = 8;
Slot heldSlots[slotCount];

void releaseSlot(Slot &slot) noexcept
{
    // tcsetattr is async-signal-safe; done while the port is still ours.
    if (slot.restoreSettings)
        ::tcsetattr(slot.fd, TCSANOW, &slot.foundSettings);
    if (slot.exclusiveSet)
        ::ioctl(slot.fd, TIOCNXCL);
    for (int i = 0; i < slot.lockCount; ++i)
        removeOwnLockFile(slot.lockFiles[i]);
    ::flock(slot.fd, LOCK_UN);
    ::close(slot.fd);
}

sigset_t terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

TerminationSignalsBlocked::TerminationSignalsBlocked()
{
    const sigset_t set = terminationSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

TerminationSignalsBlocked::~TerminationSignalsBlocked()
{
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int claim()
{
    for (int i = 0; i < slotCount; ++i) {
        int expected = Free;
        if (heldSlots[i].state.compare_exchange_strong(expected, Claimed))
            return i;
    }
    return -1;
}

void publish(int slot, int fd, const Held &held)
{
    if (slot < 0)
        return;
    Slot &s = heldSlots[slot];
    s.fd = fd;
    s.exclusiveSet = held.exclusiveSet;
    s.restoreSettings = held.restoreSettings;
    s.foundSettings = held.foundSettings;
    s.lockCount = 0;
    for (const QByteArray &path : held.lockFiles) {
        if (s.lockCount == maxLockFiles || path.size() >= PATH_MAX)
            break;
        std::memcpy(s.lockFiles[s.lockCount], path.constData(), size_t(path.size()) + 1);
        ++s.lockCount;
    }
    s.state.store(Published);
}

bool release(int slot)
{
    Slot &s = heldSlots[slot];
    int expected = Published;
    if (!s.state.compare_exchange_strong(expected, Claimed))
        return false;
    releaseSlot(s);
    s.state.store(Free);
    return true;
}

void abandon(int slot)
{
    if (slot >= 0)
        heldSlots[slot].state.store(Free);
}

void releaseAll() noexcept
{
    for (Slot &s : heldSlots) {
        // A slot claimed by another thread is being filled or given back right
        // now, which takes microseconds: wait for it, within a bound.
        for (int tries = 0; tries < 200; ++tries) {
            int expected = Published;
            if (s.state.compare_exchange_strong(expected, Taken)) {
                releaseSlot(s);
                break;
            }
            if (expected != Claimed)
                break;
            const timespec pause{0, 1'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

int formatLockContent(long pid, char (&text)[11]) noexcept
{
    // Right-aligned in ten columns, then a newline: the form serial programs agree on.
    for (int i = 0; i < 10; ++i)
        text[i] = ' ';
    text[10] = '\n';
    int at = 9;
    do {
        text[at--] = char('0' + pid % 10);
        pid /= 10;
    } while (pid > 0 && at >= 0);
    return 11;
}

void removeOwnLockFile(const char *path) noexcept
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    char ours[11];
    formatLockContent(long(::getpid()), ours);
    char found[sizeof ours + 1];
    ssize_t got;
    do {
        got = ::read(fd, found, sizeof found);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got == ssize_t(sizeof ours) && std::memcmp(found, ours, sizeof ours) == 0)
        ::unlink(path);
}

void releaseDevice(int fd, const Held &held)
{
    if (held.restoreSettings)
        ::tcsetattr(fd, TCSANOW, &held.foundSettings);
    if (held.exclusiveSet)
        ::ioctl(fd, TIOCNXCL);
    for (const QByteArray &path : held.lockFiles)
        removeOwnLockFile(path.constData());
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

} // namespace ktb::heldports
