#include "link/failurecause.h"

#include <QFile>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ktb {

namespace {

QString groupName(gid_t gid)
{
    std::vector<char> buffer(16384);
    group entry{};
    group *found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

QString userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

QString permissionHint(const QString &devicePath)
{
    struct stat status = {};
    if (devicePath.isEmpty() || ::stat(QFile::encodeName(devicePath).constData(), &status) != 0)
        return QStringLiteral(" - your user must be in the group that owns the device; "
                              "log in again after adding it");
    // Membership helps only where the group may read and write.
    if ((status.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return QStringLiteral(" - only the device's owner (%1) may open it")
            .arg(userName(status.st_uid));
    return QStringLiteral(" - your user must be in the group that owns the device (%1); "
                          "log in again after adding it")
        .arg(groupName(status.st_gid));
}

// An on-board port whose number the kernel keeps with no chip behind it refuses the
// open with EIO (ENXIO on some drivers): the transmitter is most likely on an adapter.
QString noHardwareHint(const SendOutcome &outcome)
{
    return QStringLiteral(" - no serial hardware answers at %1; if the transmitter is on a "
                          "USB adapter, map %2 to it in the [Ports] section of the settings "
                          "file, for example %2=/dev/ttyUSB0")
        .arg(outcome.devicePath, outcome.portName);
}

// The console is refused before the open; the port most likely meant is an adapter.
// A port given by its device path has no number to map.
QString consoleHint(const SendOutcome &outcome)
{
    if (outcome.portName.isEmpty() || outcome.portName == outcome.devicePath)
        return {};
    return QStringLiteral(" - if the transmitter is on a USB adapter, map %1 to it in the "
                          "[Ports] section of the settings file, for example %1=/dev/ttyUSB0")
        .arg(outcome.portName);
}

} // namespace

QString failureCause(const SendOutcome &outcome)
{
    QString line;
    // A port given by its device path names itself; saying it twice adds nothing.
    if (!outcome.portName.isEmpty() && outcome.portName == outcome.devicePath)
        line = outcome.portName + QStringLiteral(": ");
    else if (!outcome.portName.isEmpty())
        line = QStringLiteral("%1 (%2): ")
                   .arg(outcome.portName, outcome.devicePath.isEmpty() ? QStringLiteral("no device")
                                                                       : outcome.devicePath);
    line += outcome.failure;
    if (outcome.systemConsole)
        line += consoleHint(outcome);
    else if (outcome.errorCode == EBUSY && !outcome.holder.isEmpty())
        line += QStringLiteral(" - ") + outcome.holder;
    else if (outcome.errorCode == EACCES)
        line += permissionHint(outcome.devicePath);
    else if (!outcome.portOpened && !outcome.devicePath.isEmpty() &&
             (outcome.errorCode == EIO || outcome.errorCode == ENXIO))
        line += noHardwareHint(outcome);
    return line;
}

} // namespace ktb
