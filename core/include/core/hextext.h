#pragma once

#include <string>
#include <string_view>

namespace ktb {

// Received bytes as the response box shows them: two upper-case hexadecimal
// digits and one space per byte, "06 00 A5 " for 06 00 A5.
std::string hexText(std::string_view bytes);

} // namespace ktb
