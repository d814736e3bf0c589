#pragma once

// What the signal handler of terminationrelease.h needs to give an open port back
// while the thread that opened it is blocked in a write or a pause: each open port
// publishes its descriptor, whether we set the exclusive mark, the lock files we
// created and the line settings it had before ours, in a fixed slot that a handler can read without
// locks or allocation.

#include <QByteArray>
#include <QList>
#include <csignal>
#include <termios.h>

namespace ktb::heldports {

// The lock files of one port: one per distinct writable lock folder.
inline constexpr int maxLockFiles = 4;

// Blocks SIGTERM, SIGINT and SIGHUP on the calling thread while marks are taken or
// given back, so that a handler on this thread never finds them half done; a signal
// that comes meanwhile is handled once the block ends.
class TerminationSignalsBlocked
{
public:
    TerminationSignalsBlocked();
    ~TerminationSignalsBlocked();
    TerminationSignalsBlocked(const TerminationSignalsBlocked &) = delete;
    TerminationSignalsBlocked &operator=(const TerminationSignalsBlocked &) = delete;

private:
    sigset_t previous_;
};

// Takes a free slot for a port being opened; -1 when all are taken (the port then
// works, but a termination signal does not release it).
int claim();
// What a port had and what we set on it, to give back exactly that.
struct Held
{
    bool exclusiveSet = false;
    QList<QByteArray> lockFiles;
    // The line settings found at the open, put back at the release; unset when we
    // have not changed them.
    bool restoreSettings = false;
    termios foundSettings{};
};

// Fills the claimed slot and makes it visible to the handler.
void publish(int slot, int fd, const Held &held);
// Gives the device back (puts its line settings back, clears the mark if we set it,
// removes our lock files, unlocks, closes) and frees the slot. False when a handler has already
// taken the slot to release it: the process is ending.
bool release(int slot);
// Frees a claimed slot that was never published.
void abandon(int slot);

// Releases every published port. Async-signal-safe.
void releaseAll() noexcept;

// "%10d\n" of the pid, as lock files hold it. Async-signal-safe; returns 11.
int formatLockContent(long pid, char (&text)[11]) noexcept;
// Removes the lock file only when it holds our own process id. Async-signal-safe.
void removeOwnLockFile(const char *path) noexcept;

// Gives the device back as release() does, for a descriptor no slot holds.
void releaseDevice(int fd, const Held &held);

} // namespace ktb::heldports
