#pragma once

#include <string>
#include <string_view>

namespace ktb {

// The device a port name stands for when no mapping is configured: "COMn" (n >= 1)
// is the n-th built-in serial port, /dev/ttyS{n-1}. Any other name (COM0 included)
// names no device and gives an empty string.
std::string defaultDevicePath(std::string_view deviceName);

} // namespace ktb
