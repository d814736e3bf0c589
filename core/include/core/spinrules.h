#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a spin edit does with its text, whichever window draws it. The value lives
// in the text: reading never clamps, so a number typed out of range reads as typed
// until the field is left; only setting the value, stepping and leaving clamp.
namespace ktb::spin {

struct Limits
{
    std::int32_t minValue = 0;
    std::int32_t maxValue = 100;
    std::int32_t increment = 1;
    int maxLength = 0; // 0: no limit
};

// The value the text holds by the integer text rules; the minimum when it holds none.
std::int32_t valueOf(std::string_view text, const Limits &limits);

// The text that setting `value` shows: clamped into the range (unless the range is
// empty, minimum equal to maximum), as plain decimal.
std::string textFor(std::int32_t value, const Limits &limits);

// Stepping by the arrows or the Up and Down keys (direction +1 or -1): the value
// read, plus or minus one increment, set. Never snapped to the increment.
std::string steppedText(std::string_view text, int direction, const Limits &limits);

// Leaving the field: the clamped text when the text reads as a number outside the
// range; nothing when it is inside or reads as no number at all.
std::optional<std::string> textOnLeaving(std::string_view text, const Limits &limits);

// Typing: digits, signs, the user's decimal separator and control characters
// (Backspace, clipboard shortcuts) reach the field; Enter and everything else are
// refused with a beep. The position plays no part.
bool acceptsTyped(char32_t character, char32_t decimalSeparator);

// How many characters typing or pasting may still add: the limit less the text
// that stays (a selection is replaced). Setting the value is not limited.
std::size_t room(std::size_t textLength, std::size_t selectedLength, int maxLength);

// Holding an arrow down: one step after the first delay, then one per interval;
// the release over the arrow adds the click's own step.
inline constexpr std::chrono::milliseconds repeatDelay{400};
inline constexpr std::chrono::milliseconds repeatInterval{100};

} // namespace ktb::spin
