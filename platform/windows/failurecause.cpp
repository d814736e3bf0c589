#include "windows/failurecause.h"

#include <windows.h>

namespace ktb::windows {

CauseFacts causeFacts(const SendOutcome &outcome)
{
    CauseFacts facts;
    switch (outcome.errorCode) {
    // A port is opened exclusively, and Windows refuses every later opener with
    // "access denied" for as long as the first has it; a sharing violation says
    // the same where a driver answers with that.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        facts.error = CauseFacts::Error::heldByAnotherProgram;
        break;
    default:
        break;
    }
    return facts;
}

} // namespace ktb::windows
