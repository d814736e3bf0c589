#pragma once

#include "core/messages.h"

namespace ktb::windows {

// What the system's error number behind a failed send means to the operator, for
// the core's words (ktb::failureCause).
CauseFacts causeFacts(const SendOutcome &outcome);

} // namespace ktb::windows
