/*
 * Turns a failed send's error number into facts for its failure message. EACCES stats the device
 * and records its owner, its group, and whether the group may both read and write. EIO and ENXIO
 * mean no hardware; any other error leaves the defaults. Names fall back to numeric ids.
 */
#include "link/failurecause.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ktb {

namespace {

std::string groupName(gid_t gid)
{
    // When the entry does not fit this buffer, or none exists, the lookup fails and the number is
    // returned.
    std::vector<char> buffer(16384);
    group entry{};
    group *found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return std::to_string(gid);
}

std::string userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

} // namespace

CauseFacts causeFacts(const SendOutcome &outcome)
{
    CauseFacts facts;
    switch (outcome.errorCode) {
    case EACCES: {
        facts.error = CauseFacts::Error::permissionRefused;
        struct stat status = {};
        // The error stays permissionRefused, but deviceFound stays false.
        if (outcome.devicePath.empty() || ::stat(outcome.devicePath.c_str(), &status) != 0)
            break;
        facts.deviceFound = true;
        // Both bits are needed: mode 0640 gives false.
        facts.groupMayReadWrite = (status.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
        facts.owner = userName(status.st_uid);
        facts.group = groupName(status.st_gid);
        break;
    }
    // An on-board port whose number the kernel keeps with no chip behind it refuses
    // the open with EIO (ENXIO on some drivers).
    case EIO:
    case ENXIO:
        facts.error = CauseFacts::Error::noHardware;
        break;
    default:
        break;
    }
    return facts;
}

} // namespace ktb
