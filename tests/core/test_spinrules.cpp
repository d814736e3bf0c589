/*
 * Checks the spin-box rules without a window. A field's text is read as a number against the given
 * Limits; one step up or down turns it into new text; leaving the field may replace the text; and
 * a value set in code is clamped. Typed characters are filtered, and the room left under a length
 * limit counts a selection as replaceable.
 */
#include "core/spinrules.h"

#include <doctest/doctest.h>
#include <limits>
#include <optional>
#include <string>

namespace {

using ktb::spin::Limits;
// The up and down rows below show a step of 10 for frequency and 1 for level.
constexpr Limits frequency{76000, 108000, 10, 6};
constexpr Limits level{88, 120, 1, 3};
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();

// onLeaving holds nothing when leaving keeps the text as it is.
struct TextRow
{
    const char *name;
    Limits limits;
    std::string text;
    std::int32_t value;                   // what the text reads as
    std::string up;                       // the text after one step up
    std::string down;                     // ... one step down
    std::optional<std::string> onLeaving; // the text leaving puts in its place
};

// Text outside the range reads as typed, but stepping and leaving clamp it. Text that does not
// read as a number counts as the minimum. Hex "0x7F" is 127, above the level's 120. 100005 steps
// by 10 without snapping. With min equal to max there is no clamping, and stepping up from
// INT32_MAX stays there instead of wrapping.
const TextRow textRows[] = {
    {"in range", frequency, "100000", 100000, "100010", "99990", std::nullopt},
    {"off the increment, not snapped", frequency, "100005", 100005, "100015", "99995",
     std::nullopt},
    {"above, read as typed", frequency, "999999", 999999, "108000", "108000", "108000"},
    {"below", frequency, "5", 5, "76000", "76000", "76000"},
    {"empty reads as the minimum", frequency, "", 76000, "76010", "76000", std::nullopt},
    {"lone minus", frequency, "-", 76000, "76010", "76000", std::nullopt},
    {"minus between digits", frequency, "10-5", 76000, "76010", "76000", std::nullopt},
    {"decimal point", frequency, "98.5", 76000, "76010", "76000", std::nullopt},
    {"hex", level, "0x7F", 127, "120", "120", "120"},
    {"leading spaces", level, "  99", 99, "100", "98", std::nullopt},
    {"at the top", level, "120", 120, "120", "119", std::nullopt},
    {"at the bottom", level, "88", 88, "89", "88", std::nullopt},
    {"int32 max cannot wrap", Limits{0, 0, 10, 0}, "2147483647", int32Max, "2147483647",
     "2147483637", "2147483647"},
};

} // namespace

TEST_CASE("the text gives the value; steps and leaving set it by the range")
{
    for (const TextRow &row : textRows) {
        INFO(std::string(row.name));
        CHECK(ktb::spin::valueOf(row.text, row.limits) == row.value);
        CHECK(ktb::spin::steppedText(row.text, +1, row.limits) == row.up);
        CHECK(ktb::spin::steppedText(row.text, -1, row.limits) == row.down);
        CHECK(ktb::spin::textOnLeaving(row.text, row.limits) == row.onLeaving);
    }
}

TEST_CASE("setting clamps unless the range is empty")
{
    CHECK(ktb::spin::textFor(50000, frequency) == "76000");
    CHECK(ktb::spin::textFor(200000, frequency) == "108000");
    CHECK(ktb::spin::textFor(-7, level) == "88");
    // Equal min and max, as in {5, 5}, leave -7 unclamped.
    CHECK(ktb::spin::textFor(-7, Limits{5, 5, 1, 0}) == "-7");
}

TEST_CASE("typing takes digits, signs, the separator and control characters but Enter")
{
    struct Row
    {
        char32_t character;
        char32_t separator;
        bool accepted;
    };
    // The separator is an argument, so '.' or ',' passes only when it is the separator. Backspace
    // and other control characters pass, but carriage return does not, and digits outside ASCII
    // are refused.
    const Row rows[] = {
        {U'0', U'.', true},       {U'9', U'.', true},
        {U'+', U'.', true},       {U'-', U'.', true},
        {U'.', U'.', true},       {U',', U'.', false},
        {U',', U',', true},       {U'.', U',', false},
        {U'\b', U'.', true},      {U'\x16', U'.', true},
        {U'\r', U'.', false},     {U' ', U'.', false},
        {U'a', U'.', false},      {U'x', U'.', false},
        {U'\u0661', U'.', false}, // Arabic-Indic one
        {U'\uFF11', U'.', false}, // full-width one
    };
    for (const Row &row : rows) {
        INFO("character " << unsigned(row.character));
        CHECK(ktb::spin::acceptsTyped(row.character, row.separator) == row.accepted);
    }
}

TEST_CASE("typing and pasting stop at the length limit; a selection is replaced")
{
    // The rows fit a room equal to the limit minus the length plus the selected count, floored at
    // 0: (6, 2, 6) gives 2.
    CHECK(ktb::spin::room(6, 0, 6) == 0);
    CHECK(ktb::spin::room(5, 0, 6) == 1);
    CHECK(ktb::spin::room(6, 6, 6) == 6);
    CHECK(ktb::spin::room(6, 2, 6) == 2);
    CHECK(ktb::spin::room(9, 0, 6) == 0); // a value set past the limit leaves no room
    CHECK(ktb::spin::room(0, 0, 3) == 3);
    // A limit of 0 gives the largest size_t, meaning no limit.
    CHECK(ktb::spin::room(100, 0, 0) == std::numeric_limits<std::size_t>::max());
}
