#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The facts of the window's controls that every front end and ktbsend share: one
// definition each.
namespace ktb {

struct ValueRange
{
    std::int32_t minValue;
    std::int32_t maxValue;
    std::int32_t increment;
    int maxLength; // characters the field takes by typing or pasting
};

inline constexpr ValueRange frequencyRange{76000, 108000, 10, 6}; // kHz
inline constexpr ValueRange levelRange{88, 120, 1, 3};            // dBuV

// The pre-emphasis list, by index.
inline constexpr std::array<std::string_view, 3> preemphasisNames = {"75 us (US)", "50 us (EU, JP)",
                                                                     "none"};

// The port list: "COM1" to "COM9", by index; a port's number is its index plus 1.
inline constexpr int portCount = 9;
inline constexpr std::array<std::string_view, portCount> portNames = {
    "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"};

} // namespace ktb
