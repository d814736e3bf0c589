#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ktb {

// The integer text rules shared by the settings file and the spin edit:
// leading spaces (only ' ') are skipped; then either a decimal number (optional
// '+' or '-', within the 32-bit range) or a hexadecimal one after "$", "x", "X",
// "0x" or "0X" with at most eight significant digits, whose 32 bits are taken as
// they stand (FFFFFFFF is -1). The digits must run to the end of the text; a
// trailing blank, a unit, a decimal point or an exponent make it not an integer.
// The text is UTF-8 (or any ASCII-compatible encoding): every character outside
// ASCII makes it not an integer, as it is no digit.
std::optional<std::int32_t> parseInteger(std::string_view text);

// Plain signed decimal: '-' for negatives, no '+', no leading zeros, no separators.
std::string integerText(std::int32_t value);

} // namespace ktb
