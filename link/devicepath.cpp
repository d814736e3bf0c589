#include "link/devicepath.h"

#include <charconv>

namespace ktb {

std::string defaultDevicePath(std::string_view deviceName)
{
    constexpr std::string_view prefix = "COM";
    if (!deviceName.starts_with(prefix))
        return {};
    const std::string_view digits = deviceName.substr(prefix.size());
    // Only the canonical spelling: no sign, no blanks, no leading zero.
    if (digits.empty() || digits.front() < '1' || digits.front() > '9')
        return {};
    int n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (error != std::errc() || end != digits.data() + digits.size())
        return {};
    return "/dev/ttyS" + std::to_string(n - 1);
}

} // namespace ktb
