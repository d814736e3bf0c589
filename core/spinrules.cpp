/*
 * Rules for a spin field's integer text: valueOf reads it, textFor writes it within the limits,
 * and steppedText and textOnLeaving build on both. acceptsTyped filters keystrokes, and room says
 * how many characters a typed entry may still add.
 */
#include "core/spinrules.h"

#include "core/inttext.h"

#include <algorithm>
#include <limits>

namespace ktb::spin {

std::int32_t valueOf(std::string_view text, const Limits &limits)
{
    // Text that does not parse as an integer counts as the lowest limit.
    return parseInteger(text).value_or(limits.minValue);
}

std::string textFor(std::int32_t value, const Limits &limits)
{
    // Equal limits leave the value unclamped.
    if (limits.minValue != limits.maxValue)
        value = std::clamp(value, limits.minValue, limits.maxValue);
    return integerText(value);
}

std::string steppedText(std::string_view text, int direction, const Limits &limits)
{
    // Summed wide, so a step from the ends of the 32-bit range cannot wrap.
    const std::int64_t next =
        std::int64_t{valueOf(text, limits)} + std::int64_t{direction} * limits.increment;
    constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
    return textFor(static_cast<std::int32_t>(std::clamp(next, lowest, highest)), limits);
}

std::optional<std::string> textOnLeaving(std::string_view text, const Limits &limits)
{
    const auto value = parseInteger(text);
    // Unparsable or in-range text stays as typed; out-of-range text is clamped, e.g. "150" with
    // limits 0 to 100 becomes "100".
    if (!value || (*value >= limits.minValue && *value <= limits.maxValue))
        return std::nullopt;
    return textFor(*value, limits);
}

bool acceptsTyped(char32_t character, char32_t decimalSeparator)
{
    // A carriage return is refused; other control characters pass.
    if (character == U'\r')
        return false;
    if (character < 32)
        return true;
    return (character >= U'0' && character <= U'9') || character == U'+' || character == U'-' ||
           character == decimalSeparator;
}

std::size_t room(std::size_t textLength, std::size_t selectedLength, int maxLength)
{
    if (maxLength <= 0)
        return std::numeric_limits<std::size_t>::max();
    // The selection is replaced, so it frees room: text 5, selection 2, maximum 6 leaves 3.
    const std::size_t staying = textLength - std::min(selectedLength, textLength);
    const auto limit = static_cast<std::size_t>(maxLength);
    return staying >= limit ? 0 : limit - staying;
}

} // namespace ktb::spin
