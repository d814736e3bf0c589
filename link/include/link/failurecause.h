#pragma once

#include "link/sendsequence.h"

#include <QString>

namespace ktb {

// One line that says why a send failed, for the response box's tooltip and the
// terminal: the port and the device it maps to, then the link's own message as it
// came, then what to do where the system error number tells: for a busy port who
// holds it, for a refused permission the group that owns the device (looked up on
// the device now), for an open that finds no hardware behind the port or a port
// that is the system console how to map the port to an adapter.
QString failureCause(const SendOutcome &outcome);

} // namespace ktb
