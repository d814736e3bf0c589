#pragma once

#include "core/comnumbers.h"

#include <string>
#include <string_view>
#include <vector>

// Paths here are the system's bytes, kept as they are.
namespace ktb {

// What one COM number reaches.
struct ComPort
{
    int number = 0;
    // What an open of "COMn" opens.
    std::string devicePath;
    // Shown beside "COMn" in the opened port list; empty when there is nothing to say.
    std::string description;
};

// A serial device found on the system, without opening it.
struct SerialDevice
{
    enum class Kind { Adapter, OnBoard };

    Kind kind = Kind::Adapter;
    // What an open uses and what [Ports] remembers: an adapter's /dev/serial/by-id
    // link when it has one, else its own node.
    std::string path;
    // The kernel's name for it: "ttyUSB0", "ttyACM1", "ttyS0".
    std::string kernelName;
    // For an adapter with a by-id link, the name it gives ("FTDI FT232R USB UART").
    std::string adapterName;
    // For an on-board port ttyS<n>: n.
    int onBoardIndex = -1;
};

// The serial devices under `systemRoot` ("/" for the real system): every link in
// dev/serial/by-id, every dev/ttyUSB* and dev/ttyACM* that no such link points to,
// and every dev/ttyS<n> whose sys/class/tty/ttyS<n>/type says a UART is there.
// Reads only names, links and /sys: a device is never opened, since an open can
// change its line settings and disturb a program that is using it. Adapters come
// in the order of their paths, on-board ports by number.
std::vector<SerialDevice> findSerialDevices(const std::string &systemRoot);

// The adapter's name carried by a /dev/serial/by-id link name:
// "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0" gives "FTDI FT232R USB UART".
std::string adapterNameFromById(std::string_view linkName);

// COM1 to COM9 and the devices they reach.
struct ComNumbering
{
    std::vector<ComPort> ports; // COM1 first
    // Numbers of this numbering that [Ports] does not hold, to be remembered there
    // at the next save: those given earlier in this run and still standing, and
    // those given now.
    PortPaths added;
    // The devices the numbering was made from.
    std::vector<SerialDevice> devices;
};

// Numbers the serial devices found (`devices`, under `systemRoot`) by the one rule of
// ktb::assignComNumbers, given [Ports] as it stands (`mapped`) and the numbers given
// earlier in this run (`given`); a number with nothing behind it falls back to
// /dev/ttyS{n-1}. A number that reaches the system console (listed in
// proc/consoles under `systemRoot`) is described as the console.
ComNumbering numberComPorts(const PortPaths &mapped, const PortPaths &given,
                            const std::vector<SerialDevice> &devices,
                            const std::string &systemRoot);

// The same for the devices found now and no numbers given before.
ComNumbering numberComPorts(const PortPaths &mapped, const std::string &systemRoot);

// The device an open of `deviceName` uses, by the same rule as the numbering, with
// [Ports] as it stands now: the window passes the numbers it gave and the devices
// its list shows; empty for a name that is no port of the list (COM0 included), so
// the open reports the device as not found.
std::string comDevicePath(const std::string &deviceName, const PortPaths &mapped,
                          const PortPaths &given, const std::vector<SerialDevice> &devices,
                          const std::string &systemRoot);

// The same for a program that keeps no numbering of its own (ktbsend): the devices
// found under `systemRoot` now, no numbers given before.
std::string comDevicePath(const std::string &deviceName, const PortPaths &mapped,
                          const std::string &systemRoot);

} // namespace ktb
