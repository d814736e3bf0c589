/*
 * Decides which device each of COM1 to COM9 opens by filling one number-to-path map in layers:
 * [Ports] entries, then numbers given earlier in this run, then adapters that nothing reaches.
 * On-board ports fill only numbers still empty at the end. Paths are compared with found devices
 * only through `reaches`, so two links to one device count as that device.
 */
#include "core/comnumbers.h"

#include <algorithm>
#include <numeric>

namespace ktb {
namespace {

bool isListed(int number)
{
    return number >= 1 && number <= portCount;
}

} // namespace

PortAssignment assignComNumbers(const PortPaths &mapped, const PortPaths &given,
                                const std::vector<FoundPort> &found, const ReachesPort &reaches)
{
    std::vector<std::size_t> indices(found.size());
    std::iota(indices.begin(), indices.end(), std::size_t(0));
    PortAssignment assignment;
    PortPaths numbered;
    // Numbers outside the list (COM0, COM12) and empty values are dropped here, so they neither
    // win a number nor block one.
    for (const auto &[number, path] : mapped) {
        if (isListed(number) && !path.empty())
            numbered.emplace(number, path);
    }
    // A hand edit since then is the operator's: the number, or the device, it
    // names is theirs now.
    const PortPaths operatorMapped = numbered;
    const auto mappedByOperator = [&](const std::string &path) {
        return std::any_of(operatorMapped.begin(), operatorMapped.end(), [&](const auto &entry) {
            return entry.second == path ||
                   std::any_of(indices.begin(), indices.end(), [&](std::size_t index) {
                       return reaches(path, index) && reaches(entry.second, index);
                   });
        });
    };
    // A given number yields both when [Ports] holds that number and when a [Ports] path under any
    // number reaches its device. One that stands goes into `added` again, so the next save
    // remembers it.
    for (const auto &[number, path] : given) {
        if (isListed(number) && !path.empty() && !operatorMapped.contains(number) &&
            !mappedByOperator(path)) {
            numbered.emplace(number, path);
            assignment.added.emplace(number, path);
        }
    }

    std::map<int, const FoundPort *> onBoard;
    for (const FoundPort &port : found) {
        if (isListed(port.onBoardNumber))
            onBoard.emplace(port.onBoardNumber, &port);
    }
    for (const std::size_t index : indices) {
        const FoundPort &port = found[index];
        // On-board ports never take a number here, even one past the list; they only hold their
        // own.
        if (port.onBoardNumber != 0)
            continue;
        const bool reached = std::any_of(numbered.begin(), numbered.end(), [&](const auto &entry) {
            return reaches(entry.second, index);
        });
        if (reached)
            continue;
        // The lowest free number wins: with ttyS0 on board (COM1) and COM2 mapped, a new adapter
        // gets COM3. With all nine taken, it gets none.
        for (int number = 1; number <= portCount; ++number) {
            if (!numbered.contains(number) && !onBoard.contains(number)) {
                numbered.emplace(number, port.path);
                assignment.added.emplace(number, port.path);
                break;
            }
        }
    }

    for (int number = 1; number <= portCount; ++number) {
        std::string &path = assignment.paths[std::size_t(number - 1)];
        if (const auto it = numbered.find(number); it != numbered.end())
            path = it->second;
        else if (const auto board = onBoard.find(number); board != onBoard.end())
            path = board->second->path;
    }
    return assignment;
}

int comNumber(std::string_view portName)
{
    const auto it = std::find(portNames.begin(), portNames.end(), portName);
    return it == portNames.end() ? 0 : int(it - portNames.begin()) + 1;
}

} // namespace ktb
