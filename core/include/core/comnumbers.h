#pragma once

#include "core/ranges.h"

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Which device each of COM1 to COM9 reaches where the system gives serial devices no
// numbers of its own: one rule for the window and ktbsend alike.
namespace ktb {

// Device paths by COM number.
using PortPaths = std::map<int, std::string>;

// A serial device the platform found, without opening it.
struct FoundPort
{
    // What an open uses and what [Ports] remembers.
    std::string path;
    // The number an on-board port has by its own index (ttyS0 is COM1), which can
    // lie past the list; 0 for an adapter, which is given one.
    int onBoardNumber = 0;
};

// Whether a path written in [Ports] reaches the found device of that index; the
// platform knows links and device nodes.
using ReachesPort = std::function<bool(const std::string &path, std::size_t foundIndex)>;

struct PortAssignment
{
    // By index, COM1 first: the device an open of that number uses; empty when
    // nothing stands behind the number.
    std::array<std::string, portCount> paths;
    // The numbers of this assignment that [Ports] does not hold: those given
    // earlier and still standing, and those given now, to be remembered there.
    PortPaths added;
};

// `mapped` is [Ports] as it stands, `given` the numbers given earlier in this run
// and not saved yet, `found` the devices in the order they were found. A mapping
// wins; then a number given earlier, unless [Ports] now has that number or reaches
// that device; then an on-board port its own number; then each adapter nothing
// reaches the lowest number still free. Entries outside COM1 to COM9, and empty
// paths, are no numbers.
PortAssignment assignComNumbers(const PortPaths &mapped, const PortPaths &given,
                                const std::vector<FoundPort> &found, const ReachesPort &reaches);

// The number a port name of the list stands for ("COM3" gives 3); 0 for any other
// name, COM0 included.
int comNumber(std::string_view portName);

} // namespace ktb
