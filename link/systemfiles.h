#pragma once

// Small helpers of the link for the system's own files and paths, all as bytes.

#include <optional>
#include <string>
#include <string_view>

namespace ktb {

// The whole content of a small file (a /proc or /sys entry, a lock file), read to
// its end since such files report no size; nothing when it cannot be opened. Opens
// nothing that could block.
std::optional<std::string> readSmallFile(const std::string &path);

// `text` without the blanks and line breaks around it.
std::string_view trimmed(std::string_view text);

// The path with "." and empty parts removed, ".." taken lexically, and no trailing
// '/' (except the root itself): "/a//b/../c/" gives "/a/c"; empty stays empty. Links
// are not looked at.
std::string cleanPath(std::string_view path);

// The system's text for an error code, without the trailing blanks, line breaks and
// full stops that would clash with the punctuation of our own messages.
std::string systemText(int error);

} // namespace ktb
