#pragma once

// The lock-file convention that Linux serial programs share: a file
// "LCK..<kernel name of the device>" in the lock folder whose first line is the
// process id of the holder. We write it as ten right-aligned digits and a newline;
// others add their name, host and more on further lines (the layout of Qt's lock
// files), and a few old programs wrote the id as a binary int.

#include <string>
#include <string_view>
#include <vector>

namespace ktb::lockfiles {

// "LCK..ttyUSB0" for the device that the path resolves to; empty when the path
// does not resolve.
std::string lockName(const std::string &devicePath);

// The folders that exist, each once: /var/lock is often a link to /run/lock.
std::vector<std::string> distinctFolders(const std::vector<std::string> &folders);

// The process id that a lock file's content names, 0 when it names none. A number
// that no process can have (0, negative, above `pidMax`, too long to read) names
// none, so it never stands for process 1 or, through kill(-1), for every process.
long holderId(std::string_view content, long pidMax);

// The system's largest process id (/proc/sys/kernel/pid_max).
long systemPidMax();

// Who holds the name in one of the folders, for the operator: "held by process 1234
// (minicom), lock file /run/lock/LCK..ttyUSB0"; empty when nobody alive does. Lock
// files of processes that are gone are stale and removed on the way.
std::string heldElsewhere(const std::vector<std::string> &folders, const std::string &name);

// Creates our own lock file in each folder where we may write, and returns their
// paths. A folder we cannot write to is skipped. `holder` says who, and nothing is
// left behind, when another process created one in the meantime; it is empty
// otherwise.
std::vector<std::string> createOwn(const std::vector<std::string> &folders, const std::string &name,
                                   std::string &holder);

// Removes a lock file only while it still names this process.
void removeOwn(const std::string &path);

} // namespace ktb::lockfiles
