#pragma once

#include <string>
#include <string_view>

// The core speaks UTF-8; the Windows API speaks UTF-16. These convert at the edge.
namespace ktb::windows {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's text for an error code, without the trailing blanks, line breaks
// and full stops that would clash with the punctuation of our own messages.
std::string systemText(unsigned long error);

} // namespace ktb::windows
