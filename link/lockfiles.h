#pragma once

// The lock-file convention that Linux serial programs share: a file
// "LCK..<kernel name of the device>" in the lock folder, holding the process id
// of the holder as ten right-aligned digits and a newline.

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace ktb::lockfiles {

// "LCK..ttyUSB0" for the device that the path resolves to; empty when the path
// does not resolve.
QByteArray lockName(const QByteArray &devicePath);

// The folders that exist, each once: /var/lock is often a link to /run/lock.
QList<QByteArray> distinctFolders(const QStringList &folders);

// Whether a process that is alive holds the name in one of the folders. Lock files
// of processes that are gone are stale and removed on the way.
bool heldElsewhere(const QList<QByteArray> &folders, const QByteArray &name);

// Creates our own lock file in each folder where we may write, and returns their
// paths. A folder we cannot write to is skipped. `busy` is set, and nothing is
// left behind, when another process created one in the meantime.
QList<QByteArray> createOwn(const QList<QByteArray> &folders, const QByteArray &name, bool &busy);

} // namespace ktb::lockfiles
