#include "settings/profile.h"

namespace ktb::profile {
namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmedLeft(QByteArrayView v)
{
    while (!v.isEmpty() && isBlank(v.front()))
        v = v.sliced(1);
    return v;
}

QByteArrayView trimmed(QByteArrayView v)
{
    v = trimmedLeft(v);
    while (!v.isEmpty() && isBlank(v.back()))
        v.chop(1);
    return v;
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Only ASCII letters fold: bytes above 0x7F belong to no known character set here.
bool sameName(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

struct Line
{
    qsizetype begin; // first byte
    qsizetype end;   // one past the last byte before the line break
    qsizetype next;  // first byte of the following line; == end when no break
};

// A UTF-8 byte-order mark that an editor put at the start is not part of the first line.
qsizetype firstLineBegin(QByteArrayView content)
{
    return content.startsWith("\xEF\xBB\xBF") ? 3 : 0;
}

// The line that starts at `begin`. Lines are found one at a time as the scan
// goes, never gathered: a file of millions of empty lines costs no more memory
// than its own bytes.
Line lineAt(QByteArrayView content, qsizetype begin)
{
    const qsizetype size = content.size();
    const char *data = content.data();
    qsizetype end = begin;
    while (end < size && data[end] != '\n' && data[end] != '\r')
        ++end;
    qsizetype next = end;
    if (next < size && data[next] == '\r')
        ++next;
    if (next < size && data[next] == '\n')
        ++next;
    return {begin, end, next};
}

enum class Kind { Other, Section, Key };

struct Parsed
{
    Kind kind = Kind::Other;
    QByteArrayView name;
    qsizetype afterEquals = 0; // offset in the line just past the first '='
};

Parsed parseLine(QByteArrayView text)
{
    const QByteArrayView lead = trimmedLeft(text);
    if (lead.startsWith('[')) {
        // The header ends at the first ']'; text after it is ignored and a missing
        // ']' is tolerated.
        QByteArrayView name = lead.sliced(1);
        const qsizetype close = name.indexOf(']');
        if (close >= 0)
            name = name.first(close);
        return {Kind::Section, trimmed(name), 0};
    }
    if (lead.startsWith(';'))
        return {};
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return {};
    return {Kind::Key, trimmed(text.first(equals)), equals + 1};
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
    qsizetype keyValue = -1; // byte offset in the content just past the key's '='
};

Position locate(QByteArrayView content, QByteArrayView section, QByteArrayView key)
{
    Position pos;
    for (qsizetype begin = firstLineBegin(content); begin < content.size();) {
        const Line line = lineAt(content, begin);
        begin = line.next;
        const Parsed parsed = parseLine(content.sliced(line.begin, line.end - line.begin));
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

QByteArrayView lineBreakOf(const QByteArray &content)
{
    for (qsizetype i = 0; i < content.size(); ++i) {
        if (content[i] == '\n')
            return "\n";
        if (content[i] == '\r')
            return (i + 1 < content.size() && content[i + 1] == '\n') ? "\r\n" : "\n";
    }
    return "\n";
}

} // namespace

QByteArray readValue(const QByteArray &content, QByteArrayView section, QByteArrayView key)
{
    const Position pos = locate(content, section, key);
    if (!pos.hasKey)
        return {};
    const Line &line = pos.key;
    QByteArrayView value =
        trimmed(QByteArrayView(content).sliced(pos.keyValue, line.end - pos.keyValue));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    return value.toByteArray();
}

bool hasKey(const QByteArray &content, QByteArrayView section, QByteArrayView key)
{
    return locate(content, section, key).hasKey;
}

QByteArray writeValue(const QByteArray &content, QByteArrayView section, QByteArrayView key,
                      QByteArrayView value)
{
    const QByteArrayView eol = lineBreakOf(content);
    const Position pos = locate(content, section, key);
    QByteArray result = content;

    if (pos.hasKey) {
        // Keep the key's spelling and the blanks after '='; the old value goes up
        // to the line end, trailing blanks included.
        const Line &line = pos.key;
        qsizetype valueBegin = pos.keyValue;
        while (valueBegin < line.end && isBlank(content[valueBegin]))
            ++valueBegin;
        QByteArray replacement = value.toByteArray();
        if (line.next == line.end)
            replacement.append(eol); // the last line gains the break it lacked
        return result.replace(valueBegin, line.end - valueBegin, replacement);
    }

    QByteArray keyLine = key.toByteArray();
    keyLine.append('=').append(value).append(eol);
    if (pos.hasHeader) {
        const Line &after = pos.hasLastKey ? pos.lastKey : pos.header;
        if (after.next == after.end)
            keyLine.prepend(eol);
        return result.insert(after.next, keyLine);
    }

    // A file of nothing but the mark gets the section right after it.
    if (result.size() > firstLineBegin(result) && !result.endsWith('\n') && !result.endsWith('\r'))
        result.append(eol);
    result.append('[').append(section).append(']').append(eol).append(keyLine);
    return result;
}

} // namespace ktb::profile
