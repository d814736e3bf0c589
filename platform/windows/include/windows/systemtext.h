#pragma once

#include <string>

namespace ktb::windows {

// A system message without the trailing blanks, line breaks and full stops that
// would clash with the punctuation of the link's own messages.
inline std::string withoutTrailingStops(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n' || text.back() == '.'))
        text.pop_back();
    return text;
}

} // namespace ktb::windows
