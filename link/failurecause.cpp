#include "link/failurecause.h"

#include <cerrno>

namespace ktb {

QString failureCause(const QString &linkMessage, int errorCode)
{
    if (errorCode == EACCES)
        return linkMessage +
               QStringLiteral(" - your user must be in the group that owns the device "
                              "(usually dialout); log in again after adding it");
    return linkMessage;
}

} // namespace ktb
