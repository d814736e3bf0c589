#pragma once

#include "core/messages.h"

namespace ktb {

// What Linux tells of a failed send, for the core's failure line: what the error
// number means, and for a refused permission the device's owner and group as they
// are now.
CauseFacts causeFacts(const SendOutcome &outcome);

} // namespace ktb
