/*
 * Turns bytes into the response box's hex text: the high-nibble digit, the low-nibble digit, then
 * a space, for each byte.
 */
#include "core/hextext.h"

namespace ktb {

std::string hexText(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        text += digits[value >> 4];
        text += digits[value & 0x0F];
        text += ' ';
    }
    return text;
}

} // namespace ktb
