/*
 * Checks parseInteger, which reads a 32-bit signed integer from text or gives an empty result, and
 * integerText, which writes one as plain decimal. show puts both sides into text, so a failed
 * CHECK prints the number or "not an integer".
 */
#include "core/inttext.h"

#include <cstdint>
#include <doctest/doctest.h>
#include <limits>
#include <optional>
#include <string>

namespace {

using Result = std::optional<std::int32_t>;
// The empty result, meaning the text is no integer.
constexpr Result none;
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();

// Readable failure output.
std::string show(Result r)
{
    return r ? std::to_string(*r) : std::string("not an integer");
}

struct ParseRow
{
    const char *name;
    std::string text;
    Result expected;
};

// Only spaces may come before the number. A sign is taken for decimal only, and hex takes the
// prefix 0x, 0X, $, x or X. Up to eight hex digits after leading zeros fill the 32 bits as two's
// complement, so 0xFFFFFFFF is -1 and 0x80000000 is int32Min; a ninth significant digit gives
// none. Decimal beyond the range gives none rather than the nearest limit. Any character after the
// digits, a tab, a blank after the sign or a non-ASCII digit makes the whole text no integer.
const ParseRow parseRows[] = {
    {"decimal", "100000", 100000},
    {"zero", "0", 0},
    {"plus sign", "+7", 7},
    {"minus sign", "-1", -1},
    {"leading spaces skipped", "   42", 42},
    {"leading zeros decimal", "000115", 115},
    {"int32 max", "2147483647", int32Max},
    {"int32 min", "-2147483648", int32Min},
    {"above int32 max", "2147483648", none},
    {"below int32 min", "-2147483649", none},
    {"far above range, not clamped", "99999999999", none},
    {"twenty digits", "99999999999999999999", none},
    {"hex 0x", "0x186A0", 100000},
    {"hex 0X lower digits", "0X186a0", 100000},
    {"hex $", "$186A0", 100000},
    {"hex x", "x186A0", 100000},
    {"hex X", "X7F", 127},
    {"hex after spaces", "  0x10", 16},
    {"hex FFFFFFFF is -1", "0xFFFFFFFF", -1},
    {"hex $ffffffff is -1", "$ffffffff", -1},
    {"hex 80000000 is int32 min", "0x80000000", int32Min},
    {"hex 7FFFFFFF", "x7FFFFFFF", int32Max},
    {"hex leading zeros not counted", "0x000000001", 1},
    {"hex eight digits after zeros", "$00FFFFFFFF", -1},
    {"hex nine significant digits", "0x100000000", none},
    {"hex all zeros", "0x0000000000", 0},
    {"sign before hex prefix", "-0x10", none},
    {"plus before hex prefix", "+$10", none},
    {"exponent", "1e5", none},
    {"decimal point", "100000.0", none},
    {"unit", "100000 kHz", none},
    {"trailing blank", "100000 ", none},
    {"tab before digits", "\t42", none},
    {"blank after sign", "- 1", none},
    {"hex digit in decimal", "12A", none},
    {"non-hex after prefix", "0x1G", none},
    {"empty", "", none},
    {"only spaces", "   ", none},
    {"lone minus", "-", none},
    {"lone plus", "+", none},
    {"lone $", "$", none},
    {"lone 0x", "0x", none},
    {"lone x", "x", none},
    {"word true", "true", none},
    {"non-ASCII digits", "\u0661\u0662", none},
    {"full-width digits", "\uFF11\uFF12", none},
};

struct TextRow
{
    const char *name;
    std::int32_t value;
    std::string text;
};

const TextRow textRows[] = {
    {"zero", 0, "0"},
    {"positive", 100000, "100000"},
    {"minus one", -1, "-1"},
    {"int32 min", int32Min, "-2147483648"},
    {"int32 max", int32Max, "2147483647"},
};

} // namespace

TEST_CASE("integer text is read by the rules")
{
    for (const ParseRow &row : parseRows) {
        INFO(std::string(row.name));
        CHECK(show(ktb::parseInteger(row.text)) == show(row.expected));
    }
}

// Each value is written, then the text is parsed back, so int32Min, one larger in magnitude than
// int32Max, must survive both ways.
TEST_CASE("integers are written as plain decimal and read back")
{
    for (const TextRow &row : textRows) {
        INFO(std::string(row.name));
        CHECK(ktb::integerText(row.value) == row.text);
        CHECK(show(ktb::parseInteger(row.text)) == show(row.value));
    }
}
