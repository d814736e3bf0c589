/*
 * Checks the frames sent to the module, three bytes each: a command byte, then the value. hex
 * writes a frame as lower-case hex so rows compare it as text.
 */
#include "core/frames.h"

#include <doctest/doctest.h>
#include <string>

namespace {

std::string hex(const ktb::Frame &frame)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : frame) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

struct FrameRow
{
    const char *name;
    ktb::Frame frame;
    const char *expected;
};

// The frequency goes out divided by 10, truncated, high byte first: 100000 gives 10000 (0x2710),
// and 99999 gives 9999 (0x270f). The level keeps its low 8 bits followed by a 0, so 0x158 sends
// 0x58, which is 88. Pre-emphasis -1 goes out as 0xff.
const FrameRow frameRows[] = {
    {"frequency 100000", ktb::frequencyFrame(100000), "012710"},
    {"frequency minimum 76000", ktb::frequencyFrame(76000), "011db0"},
    {"frequency maximum 108000", ktb::frequencyFrame(108000), "012a30"},
    {"frequency 100005 truncated", ktb::frequencyFrame(100005), "012710"},
    {"frequency 99999 truncated", ktb::frequencyFrame(99999), "01270f"},
    {"level minimum 88", ktb::levelFrame(88), "025800"},
    {"level maximum 120", ktb::levelFrame(120), "027800"},
    {"level 115", ktb::levelFrame(115), "027300"},
    {"level low 8 bits only", ktb::levelFrame(0x158), "025800"},
    {"fixed", ktb::fixedFrame(), "030000"},
    {"pre-emphasis 75 us", ktb::preemphasisFrame(0), "040000"},
    {"pre-emphasis 50 us", ktb::preemphasisFrame(1), "040001"},
    {"pre-emphasis none", ktb::preemphasisFrame(2), "040002"},
    {"pre-emphasis no selection", ktb::preemphasisFrame(-1), "0400ff"},
};

} // namespace

TEST_CASE("each frame carries its value where the module reads it")
{
    for (const FrameRow &row : frameRows) {
        INFO(std::string(row.name));
        CHECK(hex(row.frame) == row.expected);
    }
}

TEST_CASE("a pass is frequency, level, fixed, pre-emphasis")
{
    std::string pass;
    // Four frames of three bytes each, 12 bytes in all, joined in the order passFrames returns
    // them.
    for (const ktb::Frame &frame : ktb::passFrames(100000, 115, 0))
        pass += hex(frame);
    CHECK(pass == "012710027300030000040000");
}
