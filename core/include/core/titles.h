#pragma once

#include <string>
#include <string_view>

namespace ktb {

// How a path names its folders: on Windows "\" and a drive's ":" end them too.
enum class PathSyntax { posix, windows };
#ifdef _WIN32
inline constexpr PathSyntax nativePathSyntax = PathSyntax::windows;
#else
inline constexpr PathSyntax nativePathSyntax = PathSyntax::posix;
#endif

// The program's title, taken from its executable's path: the file name without
// its folders, cut before its first ".", every character after the first in
// lower case. Only ASCII letters change case: the bytes of any other character
// stay as they are, so a name in any ASCII-based encoding keeps its letters.
std::string applicationTitle(std::string_view executablePath, PathSyntax syntax = nativePathSyntax);

// A failure's message as the error report shows it: a "." is added when the last
// character sorts after "." (46), so "...)" and "..." stay as they are. UTF-8: a
// message ending in any non-ASCII character gets the full stop.
std::string errorReportText(std::string message);

} // namespace ktb
