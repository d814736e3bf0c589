/*
 * Reads small system files whole and turns text, paths and error codes into plain byte strings;
 * cleanPath works on the text alone, never the file system.
 */
#include "systemfiles.h"

#include "posix/uniquefd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <vector>

namespace ktb {

std::optional<std::string> readSmallFile(const std::string &path)
{
    // Far more than any of them holds; a file that goes on is not one of them.
    constexpr std::size_t limit = std::size_t(1) << 20;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    std::string content;
    char buffer[4096];
    // The size is checked before each read, so the result may pass 1 MiB by up to 4095 bytes.
    while (content.size() < limit) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // A failed read ends the loop like end of file does, returning what came so far.
        if (got <= 0)
            break;
        content.append(buffer, std::size_t(got));
    }
    return content;
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // For " ab ", first is 1 and the last non-blank is 2, giving "ab".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string cleanPath(std::string_view path)
{
    if (path.empty())
        return {};
    const bool absolute = path.starts_with('/');
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = std::min(path.find('/'), path.size());
        const std::string_view part = path.substr(0, slash);
        path.remove_prefix(std::min(slash + 1, path.size()));
        if (part.empty() || part == ".")
            continue;
        // ".." drops the previous real part; with none, a relative path keeps it ("../a/../.."
        // gives "../..") and an absolute one loses it at the root.
        if (part == ".." && !parts.empty() && parts.back() != "..")
            parts.pop_back();
        else if (part != ".." || !absolute)
            parts.push_back(part);
    }
    std::string clean = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            clean += '/';
        clean += parts[i];
    }
    // Only a relative path that cancels out, such as "a/..", arrives here empty and becomes ".".
    return clean.empty() ? "." : clean;
}

std::string systemText(int error)
{
    char buffer[256];
    std::string text = ::strerror_r(error, buffer, sizeof buffer);
    while (!text.empty() && (std::strchr(" \t\n\r\v\f.", text.back()) != nullptr))
        text.pop_back();
    return text;
}

} // namespace ktb
