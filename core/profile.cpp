#include "core/profile.h"

#include <cstddef>

namespace ktb::profile {
namespace {

using Size = std::size_t;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmedLeft(std::string_view v)
{
    while (!v.empty() && isBlank(v.front()))
        v.remove_prefix(1);
    return v;
}

std::string_view trimmed(std::string_view v)
{
    v = trimmedLeft(v);
    while (!v.empty() && isBlank(v.back()))
        v.remove_suffix(1);
    return v;
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Only ASCII letters fold: bytes above 0x7F belong to no known character set here.
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (Size i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

struct Line
{
    Size begin; // first byte
    Size end;   // one past the last byte before the line break
    Size next;  // first byte of the following line; == end when no break
};

// A UTF-8 byte-order mark that an editor put at the start is not part of the first line.
Size firstLineBegin(std::string_view content)
{
    return content.starts_with("\xEF\xBB\xBF") ? 3 : 0;
}

// The line that starts at `begin`. Lines are found one at a time as the scan
// goes, never gathered: a file of millions of empty lines costs no more memory
// than its own bytes.
Line lineAt(std::string_view content, Size begin)
{
    const Size size = content.size();
    Size end = begin;
    while (end < size && content[end] != '\n' && content[end] != '\r')
        ++end;
    Size next = end;
    if (next < size && content[next] == '\r')
        ++next;
    if (next < size && content[next] == '\n')
        ++next;
    return {begin, end, next};
}

enum class Kind { Other, Section, Key };

struct Parsed
{
    Kind kind = Kind::Other;
    std::string_view name;
    Size afterEquals = 0; // offset in the line just past the first '='
};

Parsed parseLine(std::string_view text)
{
    const std::string_view lead = trimmedLeft(text);
    if (lead.starts_with('[')) {
        // The header ends at the first ']'; text after it is ignored and a missing
        // ']' is tolerated.
        std::string_view name = lead.substr(1);
        name = name.substr(0, name.find(']'));
        return {Kind::Section, trimmed(name), 0};
    }
    if (lead.starts_with(';'))
        return {};
    const Size equals = text.find('=');
    if (equals == std::string_view::npos)
        return {};
    return {Kind::Key, trimmed(text.substr(0, equals)), equals + 1};
}

// Where a section and a key stand; each has-flag says whether its line exists.
struct Position
{
    bool hasHeader = false;
    bool hasLastKey = false;
    bool hasKey = false;
    Line header = {};
    Line lastKey = {};
    Line key = {};
    Size keyValue = 0; // byte offset in the content just past the key's '='
};

Position locate(std::string_view content, std::string_view section, std::string_view key)
{
    Position pos;
    for (Size begin = firstLineBegin(content); begin < content.size();) {
        const Line line = lineAt(content, begin);
        begin = line.next;
        const Parsed parsed = parseLine(content.substr(line.begin, line.end - line.begin));
        if (parsed.kind == Kind::Section) {
            if (pos.hasHeader)
                break; // the section ends here; a later duplicate is never searched
            if (sameName(parsed.name, section)) {
                pos.hasHeader = true;
                pos.header = line;
            }
        } else if (parsed.kind == Kind::Key && pos.hasHeader) {
            pos.hasLastKey = true;
            pos.lastKey = line;
            if (!pos.hasKey && sameName(parsed.name, key)) {
                pos.hasKey = true;
                pos.key = line;
                pos.keyValue = line.begin + parsed.afterEquals;
            }
        }
    }
    return pos;
}

std::string_view lineBreakOf(std::string_view content)
{
    for (Size i = 0; i < content.size(); ++i) {
        if (content[i] == '\n')
            return "\n";
        if (content[i] == '\r')
            return (i + 1 < content.size() && content[i + 1] == '\n') ? "\r\n" : "\n";
    }
    return "\n";
}

bool endsWithLineBreak(std::string_view content)
{
    return content.ends_with('\n') || content.ends_with('\r');
}

} // namespace

std::string readValue(std::string_view content, std::string_view section, std::string_view key)
{
    const Position pos = locate(content, section, key);
    if (!pos.hasKey)
        return {};
    std::string_view value = trimmed(content.substr(pos.keyValue, pos.key.end - pos.keyValue));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

bool hasKey(std::string_view content, std::string_view section, std::string_view key)
{
    return locate(content, section, key).hasKey;
}

std::string writeValue(std::string_view content, std::string_view section, std::string_view key,
                       std::string_view value)
{
    const std::string_view eol = lineBreakOf(content);
    const Position pos = locate(content, section, key);
    std::string result(content);

    if (pos.hasKey) {
        // Keep the key's spelling and the blanks after '='; the old value goes up
        // to the line end, trailing blanks included.
        const Line &line = pos.key;
        Size valueBegin = pos.keyValue;
        while (valueBegin < line.end && isBlank(content[valueBegin]))
            ++valueBegin;
        std::string replacement(value);
        if (line.next == line.end)
            replacement += eol; // the last line gains the break it lacked
        return result.replace(valueBegin, line.end - valueBegin, replacement);
    }

    const auto keyLine = [&](bool breakBefore) {
        std::string line;
        if (breakBefore)
            line.append(eol);
        line.append(key).append("=").append(value).append(eol);
        return line;
    };
    if (pos.hasHeader) {
        const Line &after = pos.hasLastKey ? pos.lastKey : pos.header;
        return result.insert(after.next, keyLine(after.next == after.end));
    }

    // A file of nothing but the mark gets the section right after it.
    if (result.size() > firstLineBegin(result) && !endsWithLineBreak(result))
        result += eol;
    result.append("[").append(section).append("]").append(eol).append(keyLine(false));
    return result;
}

} // namespace ktb::profile
