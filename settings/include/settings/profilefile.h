#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>

// File access for the settings file. Paths are the system's bytes, kept as they
// are: a folder named in Latin-1 is found again. Nothing is cached: every call
// reads the file afresh, so another process sees a save at once and a save never
// undoes someone else's change to other keys.
//
// Only a regular file of at most MaxFileSize bytes is a settings file. Anything
// else at the path (a FIFO, a device or a link to one, a socket, a directory, a
// larger file) reads as a missing file and refuses every save. Nothing is opened
// in a way that could block: a FIFO never holds up the program.
//
// Symlinks on the way to the file are followed by this code, level by level, not
// left to the kernel, and under the kernel's protected-symlinks rule whether or
// not the system turns it on (see mayFollowLink). A link the rule does not let us
// follow makes the file read as missing and refuses the save.
namespace ktb::profile {

inline constexpr std::size_t MaxFileSize = std::size_t(8) << 20;

// Whether a symlink owned by `linkOwner`, in a folder of `folderMode` owned by
// `folderOwner`, may be followed by `user`: in a sticky folder that others may
// write (/tmp), only a link of the user's own or of the folder's owner. Anyone
// can plant a link there, and root following it would write wherever it points.
bool mayFollowLink(mode_t folderMode, uid_t folderOwner, uid_t linkOwner, uid_t user);

// Takes the exclusive flock() of `fd`, waiting for another holder to let it go for
// at most `bound`, blocked in the system meanwhile (no polling: the wait runs on
// the UI thread when the window closes). 0 when the lock is held, EWOULDBLOCK
// when the bound ran out, else the error. The wait is ended by a timer signal to
// the calling thread: SIGRTMAX is this code's own, and its action is set once to
// a handler that does nothing.
int lockWithin(int fd, std::chrono::milliseconds bound);

// A save's outcome: done, or refused with its cause in a few words for one line
// to the operator, the system's own for an error number ("Permission denied",
// "No space left on device") and ours where the system has none.
class SaveResult
{
public:
    static SaveResult done() { return SaveResult(true, {}); }
    static SaveResult refused(std::string cause) { return SaveResult(false, std::move(cause)); }
    static SaveResult systemError(int error);

    explicit operator bool() const { return saved_; }
    const std::string &cause() const { return cause_; }

private:
    SaveResult(bool saved, std::string cause) : saved_(saved), cause_(std::move(cause)) {}

    bool saved_;
    std::string cause_;
};

// The whole file; empty when it is missing, is no settings file, cannot be read
// or is reached only through a link that may not be followed. Never throws.
std::string readFile(const std::string &path);

// What stands at a path, judged as readFile judges it, for a caller that must
// tell a missing file from one that is no settings file. Like readFile, it opens
// nothing that could block.
enum class FileState { SettingsFile, Missing, NotRegular, TooLarge, Unreadable };

struct FileCheck
{
    FileState state = FileState::SettingsFile;
    int error = 0; // errno for Missing and Unreadable, else 0
};

FileCheck checkFile(const std::string &path);

// One save: the file's current content (empty when it does not exist yet) goes
// through `edit` and the result replaces it, as one unit against every other save
// of a file in the same folder, so no key that another process wrote in between
// is lost. Follows symlinks, so a link keeps pointing at its (updated) target.
//
// The result goes to a new file beside the target, ".<name>.<random>.tmp", that
// is synced to disk and renamed over the old one, so a crash leaves either the
// old or the new file, never a truncated one. A save killed before its rename
// leaves its new file behind; the next save in that folder removes it (see
// updateFile in profilefile.cpp for which files it may remove). The old file's
// permission bits (and, where allowed, owner) are kept; a new file gets 0666 less
// the umask. Only when the folder refuses the new file but the file itself is
// writable is the file overwritten in place, its room reserved first, so a full
// disk refuses the save with the old content whole.
//
// A file we may not write is replaced all the same when it belongs to someone
// else and the folder is ours: one we could delete anyway, typically left by a
// run through sudo. Our own read-only file stays refused: its owner made it so.
//
// Refused: a missing directory, a path that is no settings file, a file that
// exists but may not be read or written, a link that may not be followed, a
// full disk, a result over MaxFileSize, or another save that holds the folder
// for too long. A refused save leaves the file byte for byte as it was and its
// directory as it was.
SaveResult updateFile(const std::string &path,
                      const std::function<std::string(const std::string &)> &edit);

} // namespace ktb::profile
