/*
 * Reads the kernel's list of consoles and tells whether a device path reaches one of them.
 * parseConsoles splits the text into lines and takes each line's first word as the name and its
 * last word, "major:minor", as the device numbers. readConsoles passes it a whole file's text.
 * consoleAt stats a path and hands the device numbers of a character device to consoleOfDevice,
 * which looks them up in the list and also matches 5:1.
 */
#include "link/consoles.h"

#include "systemfiles.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace ktb {

namespace {

bool readNumber(std::string_view digits, unsigned &number)
{
    // Nine digits at most keeps number below 10^9, so it cannot overflow a 32-bit unsigned; an
    // empty string is refused.
    if (digits.empty() || digits.size() > 9)
        return false;
    number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + unsigned(c - '0');
    }
    return true;
}

// The words of a line, split at runs of blanks.
std::vector<std::string_view> wordsOf(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        at = line.find_first_not_of(" \t\r\v\f", at);
        if (at == std::string_view::npos)
            break;
        // For the last word, find_first_of returns npos, and the min clamps it to the end of the
        // line.
        const std::size_t end = std::min(line.find_first_of(" \t\r\v\f", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

} // namespace

std::vector<ConsoleDevice> parseConsoles(std::string_view text)
{
    std::vector<ConsoleDevice> consoles;
    while (!text.empty()) {
        const std::size_t newline = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, newline);
        // Adding 1 skips the '\n'; when the last line has none, newline equals size, and the min
        // keeps remove_prefix in range.
        text.remove_prefix(std::min(newline + 1, text.size()));
        // The name comes first; the device numbers, where there are any, last. The
        // flags between them may hold blanks: "(EC  p a)".
        const std::vector<std::string_view> words = wordsOf(line);
        // A line needs at least a name and a numbers word.
        if (words.size() < 2)
            continue;
        const std::string_view numbers = words.back();
        const std::size_t colon = numbers.find(':');
        ConsoleDevice console;
        // "4:64" gives major 4 and minor 64; "4:", ":64" or a word without a colon fails, so the
        // line is skipped.
        if (colon == std::string_view::npos ||
            !readNumber(numbers.substr(0, colon), console.major) ||
            !readNumber(numbers.substr(colon + 1), console.minor))
            continue;
        console.name = std::string(words.front());
        consoles.push_back(console);
    }
    return consoles;
}

std::vector<ConsoleDevice> readConsoles(const std::string &path)
{
    // A file of /proc reports no size: read to its end.
    const std::optional<std::string> text = readSmallFile(path);
    return text ? parseConsoles(*text) : std::vector<ConsoleDevice>();
}

std::string consoleOfDevice(unsigned major, unsigned minor,
                            const std::vector<ConsoleDevice> &consoles)
{
    for (const ConsoleDevice &console : consoles) {
        if (console.major == major && console.minor == minor)
            return console.name;
    }
    // Reached only when no listed console matched.
    if (major == 5 && minor == 1)
        return "console";
    return {};
}

std::string consoleAt(const std::string &path, const std::vector<ConsoleDevice> &consoles)
{
    struct stat status = {};
    // stat follows links; a path to a missing node, a regular file or a directory gives an empty
    // name.
    if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode))
        return {};
    return consoleOfDevice(::major(status.st_rdev), ::minor(status.st_rdev), consoles);
}

} // namespace ktb
