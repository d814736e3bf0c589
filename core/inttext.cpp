/*
 * Parses and prints the 32-bit integers of the settings text. Leading spaces are skipped; a "0x",
 * "0X", "$", "x" or "X" prefix selects hexadecimal, and anything else is read as decimal with an
 * optional sign. Both parsers refuse any stray character, trailing blanks included, and return
 * nothing rather than a wrapped value. Hex keeps the bit pattern, so it can spell negative
 * numbers, while decimal is checked against the exact int32 range.
 */
#include "core/inttext.h"

#include <limits>

namespace ktb {
namespace {

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Leading zeros do not count toward the eight-digit limit, so "000000001" reads as 1 while
// "100000000" is refused. A bare prefix such as "0x" leaves nothing here and is refused.
std::optional<std::int32_t> parseHex(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    int significant = 0;
    for (const char c : digits) {
        const int d = hexDigitValue(c);
        if (d < 0)
            return std::nullopt;
        if (significant > 0 || d != 0)
            ++significant;
        if (significant > 8)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    // The bits stand as they are: 80000000 and above are negative.
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> parseDecimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    constexpr std::int64_t max = std::numeric_limits<std::int32_t>::max();
    // The negative limit is one larger, so "-2147483648" reads: its magnitude 2147483648 is
    // negated in 64 bits and then fits the int32 cast.
    const std::int64_t limit = negative ? max + 1 : max;
    std::int64_t magnitude = 0;
    for (const char c : text) {
        if (!isDecimalDigit(c))
            return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // Checked per digit, so a long run of digits cannot overflow the accumulator.
        if (magnitude > limit)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

} // namespace

std::optional<std::int32_t> parseInteger(std::string_view text)
{
    // Only spaces are skipped: a leading tab, or any trailing blank, makes the text read as no
    // number.
    while (text.starts_with(' '))
        text.remove_prefix(1);
    // "0x" before "x": otherwise "0x10" would be taken for a decimal 0 followed by junk.
    for (const std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (text.starts_with(prefix))
            return parseHex(text.substr(prefix.size()));
    }
    return parseDecimal(text);
}

std::string integerText(std::int32_t value)
{
    return std::to_string(value);
}

} // namespace ktb
