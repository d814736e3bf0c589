#include "link/comports.h"

#include "link/consoles.h"
#include "systemfiles.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ktb {
namespace {

std::string underRoot(const std::string &systemRoot, std::string_view path)
{
    return cleanPath(systemRoot + '/' + std::string(path));
}

std::string fileNameOf(std::string_view path)
{
    return std::string(path.substr(path.rfind('/') + 1));
}

std::string folderOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

bool isSymLink(const std::string &path)
{
    struct stat status = {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// What the path finally reaches, links resolved; empty when that does not exist.
std::string canonicalPath(const std::string &path)
{
    char resolved[PATH_MAX];
    return !path.empty() && ::realpath(path.c_str(), resolved) ? std::string(resolved)
                                                               : std::string();
}

// The names in `dir` that start with `prefix`, by name, hidden ones left out;
// broken links included: a link whose target vanished is still a name the system
// shows.
std::vector<std::string> entriesOf(const std::string &dir, std::string_view prefix)
{
    std::vector<std::string> names;
    DIR *folder = ::opendir(dir.c_str());
    if (folder == nullptr)
        return names;
    while (const dirent *entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with('.') && name.starts_with(prefix))
            names.emplace_back(name);
    }
    ::closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// "ttyUSB10" after "ttyUSB9": the kernel numbers its devices, so do we. -1 for a
// name without a number at its end, 0 for one too large to be any.
int trailingNumber(std::string_view name)
{
    std::size_t start = name.size();
    while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1])))
        --start;
    if (start == name.size())
        return -1;
    long long number = 0;
    for (const char c : name.substr(start)) {
        number = number * 10 + (c - '0');
        if (number > INT_MAX)
            return 0;
    }
    return int(number);
}

void sortByNumber(std::vector<std::string> &names)
{
    std::stable_sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return trailingNumber(a) < trailingNumber(b);
    });
}

// Where one link level leads; the path itself when it is no link.
std::string oneLevel(const std::string &path)
{
    if (!isSymLink(path))
        return cleanPath(path);
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0)
        return cleanPath(path);
    target.resize(std::size_t(length));
    return cleanPath(target.starts_with('/') ? target : folderOf(path) + '/' + target);
}

// The kernel's name for what `path` reaches: "ttyUSB0", "pts/3".
std::string kernelNameOf(const std::string &path)
{
    const std::string node = oneLevel(path);
    constexpr std::string_view dev = "/dev/";
    if (node.starts_with(dev))
        return node.substr(dev.size());
    return fileNameOf(node);
}

bool sameDevice(const std::string &mappedPath, const SerialDevice &device)
{
    const std::string mapped = cleanPath(mappedPath);
    if (mapped == device.path || mapped == oneLevel(device.path))
        return true;
    // A hand mapping may name the node or another link to it.
    const std::string canonical = canonicalPath(mapped);
    return !canonical.empty() && canonical == canonicalPath(device.path);
}

std::string describe(const SerialDevice &device)
{
    if (device.kind == SerialDevice::Kind::OnBoard)
        return "on-board (" + device.kernelName + ')';
    if (device.adapterName.empty())
        return device.kernelName;
    return device.adapterName + " (" + device.kernelName + ')';
}

// What a [Ports] mapping reaches, for the opened list: the device found there, or
// what the path itself tells.
std::string describeMapping(const std::string &path, const std::vector<SerialDevice> &devices)
{
    for (const SerialDevice &device : devices) {
        if (sameDevice(path, device))
            return describe(device);
    }
    const std::string clean = cleanPath(path);
    const std::string adapter = fileNameOf(folderOf(clean)) == "by-id"
                                    ? adapterNameFromById(fileNameOf(clean))
                                    : std::string();
    // A remembered adapter that is unplugged keeps its number; say so rather
    // than leave the operator guessing why it does not answer.
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0)
        return adapter.empty() ? std::string() : adapter + " (unplugged)";
    const std::string kernelName = kernelNameOf(path);
    return adapter.empty() ? kernelName : adapter + " (" + kernelName + ')';
}

bool isSerialNumber(std::string_view part)
{
    bool digit = false;
    for (const char c : part) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return digit;
}

// Where "-if00" or "-if00-port0" begins at the end of a by-id name (its length when
// there is none): the interface and port that udev appends to tell a multi-port
// adapter's ports apart.
std::size_t withoutInterfaceSuffix(std::string_view name)
{
    const auto isDecimal = [](char c) { return c >= '0' && c <= '9'; };
    const auto isHex = [&](char c) {
        return isDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    std::size_t end = name.size();
    std::size_t digits = end;
    while (digits > 0 && isDecimal(name[digits - 1]))
        --digits;
    if (digits < end && name.substr(0, digits).ends_with("-port"))
        end = digits - 5;
    const std::size_t interface = name.substr(0, end).rfind("-if");
    if (interface == std::string_view::npos)
        return name.size();
    const std::string_view number = name.substr(0, end).substr(interface + 3);
    if (!number.empty() && std::all_of(number.begin(), number.end(), isHex))
        return interface;
    return name.size();
}

PortAssignment assign(const PortPaths &mapped, const PortPaths &given,
                      const std::vector<SerialDevice> &devices)
{
    std::vector<FoundPort> found;
    for (const SerialDevice &device : devices) {
        const bool onBoard = device.kind == SerialDevice::Kind::OnBoard;
        found.push_back({device.path, onBoard ? device.onBoardIndex + 1 : 0});
    }
    return assignComNumbers(mapped, given, found,
                            [&devices](const std::string &path, std::size_t index) {
                                return sameDevice(path, devices[index]);
                            });
}

// What an open of COMn uses: the assigned device, else the board's own port of that
// number, so the open fails as it always did, naming that device.
std::string pathOf(const PortAssignment &assignment, int number, const std::string &systemRoot)
{
    const std::string &path = assignment.paths[std::size_t(number - 1)];
    if (!path.empty())
        return path;
    return underRoot(systemRoot, "dev/ttyS" + std::to_string(number - 1));
}

} // namespace

std::string adapterNameFromById(std::string_view linkName)
{
    std::string_view name = linkName;
    if (name.starts_with("usb-"))
        name.remove_prefix(4);
    name = name.substr(0, withoutInterfaceSuffix(name));
    // Vendor_Model_Serial, spaces as underscores; the serial number is one word of
    // letters and digits (some adapters have none, then the model ends the name).
    std::vector<std::string_view> parts;
    while (!name.empty()) {
        const std::size_t underscore = std::min(name.find('_'), name.size());
        if (underscore > 0)
            parts.push_back(name.substr(0, underscore));
        name.remove_prefix(std::min(underscore + 1, name.size()));
    }
    if (parts.size() >= 2 && isSerialNumber(parts.back()))
        parts.pop_back();
    std::string adapter;
    for (const std::string_view part : parts)
        adapter += (adapter.empty() ? "" : " ") + std::string(part);
    return adapter.empty() ? std::string(linkName) : adapter;
}

std::vector<SerialDevice> findSerialDevices(const std::string &systemRoot)
{
    std::vector<SerialDevice> devices;
    // Nodes reached through a by-id link, as paths and canonical paths.
    std::vector<std::string> claimed;
    const auto isClaimed = [&claimed](const std::string &path) {
        return !path.empty() && std::find(claimed.begin(), claimed.end(), path) != claimed.end();
    };

    const std::string byId = underRoot(systemRoot, "dev/serial/by-id");
    for (const std::string &name : entriesOf(byId, {})) {
        const std::string link = byId + '/' + name;
        if (!isSymLink(link))
            continue;
        SerialDevice device;
        device.path = cleanPath(link);
        device.kernelName = kernelNameOf(device.path);
        device.adapterName = adapterNameFromById(name);
        claimed.push_back(oneLevel(device.path));
        if (const std::string canonical = canonicalPath(link); !canonical.empty())
            claimed.push_back(canonical);
        devices.push_back(device);
    }

    const std::string dev = underRoot(systemRoot, "dev");
    for (const std::string_view prefix : {"ttyUSB", "ttyACM"}) {
        std::vector<std::string> nodes = entriesOf(dev, prefix);
        sortByNumber(nodes);
        for (const std::string &name : nodes) {
            const std::string path = cleanPath(dev + '/' + name);
            if (isClaimed(path) || isClaimed(canonicalPath(path)))
                continue;
            SerialDevice device;
            device.path = path;
            device.kernelName = name;
            devices.push_back(device);
        }
    }

    // The kernel makes ttyS nodes whether or not a UART is there; its type tells
    // (0 is PORT_UNKNOWN).
    const std::string ttyClass = underRoot(systemRoot, "sys/class/tty");
    std::vector<std::string> ports = entriesOf(ttyClass, "ttyS");
    sortByNumber(ports);
    for (const std::string &name : ports) {
        const int index = trailingNumber(name);
        if (index < 0 || name != "ttyS" + std::to_string(index))
            continue;
        const std::optional<std::string> type = readSmallFile(ttyClass + '/' + name + "/type");
        if (!type)
            continue;
        const std::string_view value = trimmed(*type);
        if (value.empty() || value == "0")
            continue;
        SerialDevice device;
        device.kind = SerialDevice::Kind::OnBoard;
        device.path = underRoot(systemRoot, "dev/" + name);
        device.kernelName = name;
        device.onBoardIndex = index;
        devices.push_back(device);
    }
    return devices;
}

ComNumbering numberComPorts(const PortPaths &mapped, const std::string &systemRoot)
{
    return numberComPorts(mapped, {}, findSerialDevices(systemRoot), systemRoot);
}

ComNumbering numberComPorts(const PortPaths &mapped, const PortPaths &given,
                            const std::vector<SerialDevice> &devices, const std::string &systemRoot)
{
    const PortAssignment assignment = assign(mapped, given, devices);
    ComNumbering numbering;
    numbering.devices = devices;
    numbering.added = assignment.added;

    // Whatever the number reaches, the console is named as such: a send to it is
    // refused, and the list says why before the operator tries.
    const std::vector<ConsoleDevice> consoles =
        readConsoles(underRoot(systemRoot, systemConsolesFile));
    for (int number = 1; number <= portCount; ++number) {
        ComPort port;
        port.number = number;
        port.devicePath = pathOf(assignment, number, systemRoot);
        if (!assignment.paths[std::size_t(number - 1)].empty())
            port.description = describeMapping(port.devicePath, devices);
        if (const std::string console = consoleAt(port.devicePath, consoles); !console.empty())
            port.description = "console (" + console + ')';
        numbering.ports.push_back(port);
    }
    return numbering;
}

std::string comDevicePath(const std::string &deviceName, const PortPaths &mapped,
                          const PortPaths &given, const std::vector<SerialDevice> &devices,
                          const std::string &systemRoot)
{
    const int number = comNumber(deviceName);
    return number == 0 ? std::string() : pathOf(assign(mapped, given, devices), number, systemRoot);
}

std::string comDevicePath(const std::string &deviceName, const PortPaths &mapped,
                          const std::string &systemRoot)
{
    return comDevicePath(deviceName, mapped, {}, findSerialDevices(systemRoot), systemRoot);
}

} // namespace ktb
