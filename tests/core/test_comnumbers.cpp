/*
 * Checks how assignComNumbers decides which device each of COM1 to COM9 reaches. It draws on the
 * mappings from the settings, the numbers given earlier in the run, and the devices found, each
 * with its on-board number or 0 for an adapter. A callback says whether a path reaches a found
 * device, so two names of one device count as one. The result gives a path per number, with index
 * 0 for COM1. added holds the numbers that went to adapters or came from given, where no mapping
 * covers them. comNumber is checked on its own.
 */
#include "core/comnumbers.h"

#include <doctest/doctest.h>
#include <string>
#include <vector>

using ktb::FoundPort;
using ktb::PortPaths;

namespace {

// Two by-id paths for found adapters; reaches gives /dev/ttyUSB0 as a second name only for the
// first.
const std::string ftdi = "/dev/serial/by-id/usb-FTDI";
const std::string cp2102 = "/dev/serial/by-id/usb-CP2102";

struct AssignRow
{
    const char *name;
    PortPaths mapped, given;
    std::vector<FoundPort> found;
    // "n=path" for each number that reaches a device, COM1 first.
    std::vector<std::string> paths;
    PortPaths added;
};

// A mapping wins. Next, an on-board port keeps its own number if it is 1 to 9 and is dropped
// otherwise. An adapter then takes its number from given if that number is still free and no
// mapping reaches the adapter; failing that, it takes the lowest free number in the order found. A
// given entry keeps its number even when its adapter is not found. With ttyS0 at 1 and one
// adapter, the adapter gets 2 and only that is added. Keys outside 1..9 and empty paths are
// skipped in both mapped and given.
const AssignRow assignRows[] = {
    {"nothing found", {}, {}, {}, {}, {}},
    {"adapters in the order found, lowest free numbers",
     {},
     {},
     {{ftdi, 0}, {cp2102, 0}},
     {"1=" + ftdi, "2=" + cp2102},
     {{1, ftdi}, {2, cp2102}}},
    {"on-board port keeps its own number",
     {},
     {},
     {{"/dev/ttyS0", 1}, {ftdi, 0}},
     {"1=/dev/ttyS0", "2=" + ftdi},
     {{2, ftdi}}},
    {"on-board port past the list is no adapter",
     {},
     {},
     {{"/dev/ttyS9", 10}, {ftdi, 0}},
     {"1=" + ftdi},
     {{1, ftdi}}},
    {"mapping wins over an on-board port",
     {{1, "/dev/ttyKTB"}},
     {},
     {{"/dev/ttyS0", 1}, {ftdi, 0}},
     {"1=/dev/ttyKTB", "2=" + ftdi},
     {{2, ftdi}}},
    {"a mapping through another name numbers the adapter",
     {{3, "/dev/ttyUSB0"}},
     {},
     {{ftdi, 0}},
     {"3=/dev/ttyUSB0"},
     {}},
    {"keys outside the list and empty paths are no numbers",
     {{0, "/dev/x"}, {10, "/dev/y"}, {2, ""}},
     {{-1, cp2102}, {4, ""}},
     {{ftdi, 0}},
     {"1=" + ftdi},
     {{1, ftdi}}},
    {"all nine taken: the adapter gets none",
     {{1, "/a"}, {2, "/b"}, {3, "/c"}, {4, "/d"}, {6, "/f"}, {7, "/g"}, {8, "/h"}, {9, "/i"}},
     {},
     {{"/dev/ttyS4", 5}, {ftdi, 0}},
     {"1=/a", "2=/b", "3=/c", "4=/d", "5=/dev/ttyS4", "6=/f", "7=/g", "8=/h", "9=/i"},
     {}},
    // Numbers given earlier in the run and not saved yet.
    {"a number given earlier stands before the order found",
     {},
     {{1, cp2102}},
     {{ftdi, 0}, {cp2102, 0}},
     {"1=" + cp2102, "2=" + ftdi},
     {{1, cp2102}, {2, ftdi}}},
    {"an unplugged adapter keeps the number given earlier",
     {},
     {{1, ftdi}},
     {{cp2102, 0}},
     {"1=" + ftdi, "2=" + cp2102},
     {{1, ftdi}, {2, cp2102}}},
    {"its number since mapped by hand: the adapter gets a free one",
     {{1, "/dev/ttyKTB"}},
     {{1, ftdi}},
     {{ftdi, 0}},
     {"1=/dev/ttyKTB", "2=" + ftdi},
     {{2, ftdi}}},
    {"the adapter since mapped by hand elsewhere: its earlier number is free",
     {{3, ftdi}},
     {{1, ftdi}},
     {{ftdi, 0}},
     {"3=" + ftdi},
     {}},
    {"mapped by hand under another name of the same device",
     {{3, "/dev/ttyUSB0"}},
     {{1, ftdi}},
     {{ftdi, 0}},
     {"3=/dev/ttyUSB0"},
     {}},
};

// The platform's answer: a path reaches a device by its own path, and
// /dev/ttyUSB0 is the FTDI adapter's node.
bool reaches(const std::vector<FoundPort> &found, const std::string &path, std::size_t index)
{
    return path == found[index].path || (path == "/dev/ttyUSB0" && found[index].path == ftdi);
}

// Lists only the numbers that reach a device; paths[index] holds COM(index + 1).
std::vector<std::string> numbered(const ktb::PortAssignment &assignment)
{
    std::vector<std::string> lines;
    for (std::size_t index = 0; index < assignment.paths.size(); ++index) {
        if (!assignment.paths[index].empty())
            lines.push_back(std::to_string(index + 1) + "=" + assignment.paths[index]);
    }
    return lines;
}

} // namespace

TEST_CASE("which device each COM number reaches")
{
    for (const AssignRow &row : assignRows) {
        INFO(std::string(row.name));
        const ktb::PortAssignment assignment = ktb::assignComNumbers(
            row.mapped, row.given, row.found, [&row](const std::string &path, std::size_t index) {
                return reaches(row.found, path, index);
            });
        CHECK(numbered(assignment) == row.paths);
        CHECK(assignment.added == row.added);
    }
}

TEST_CASE("the number a port name stands for")
{
    // Only upper-case COM with a single digit 1 to 9 gives a number; anything else gives 0.
    CHECK(ktb::comNumber("COM1") == 1);
    CHECK(ktb::comNumber("COM9") == 9);
    CHECK(ktb::comNumber("COM0") == 0);
    CHECK(ktb::comNumber("COM10") == 0);
    CHECK(ktb::comNumber("com1") == 0);
    CHECK(ktb::comNumber("") == 0);
}
