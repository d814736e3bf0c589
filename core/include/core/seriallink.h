#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

// A failure of the serial link on any system; what() is the link's message as the
// operator's tooltip quotes it, errorCode() the system's error number behind it (0
// when the link itself refused).
class EVaCommError : public std::runtime_error
{
public:
    explicit EVaCommError(const std::string &message, int errorCode = 0)
        : std::runtime_error(message), errorCode_(errorCode)
    {}

    int errorCode() const { return errorCode_; }

    // For a busy port, who holds it where that is known ("held by process 1234
    // (minicom), lock file /run/lock/LCK..ttyUSB0", "marked exclusive by another
    // program"); empty otherwise.
    const std::string &holder() const { return holder_; }
    EVaCommError &withHolder(std::string holder)
    {
        holder_ = std::move(holder);
        return *this;
    }

    // The device is the system console, which the link refuses to open.
    bool isSystemConsole() const { return systemConsole_; }
    EVaCommError &asSystemConsole()
    {
        systemConsole_ = true;
        return *this;
    }

private:
    int errorCode_;
    std::string holder_;
    bool systemConsole_ = false;
};

namespace ktb {

// The serial link as the send sequence drives it, whichever system carries it:
// the Linux link on termios and the Windows link on the communications API both
// implement it, and a test can put a recorder in its place.
class SerialLink
{
public:
    virtual ~SerialLink() = default;

    // Opens the port its number names, with the line settings; throws EVaCommError.
    virtual void Open() = 0;
    // Writes `bytes` in order within the write time-out and returns how many the
    // line took: all of them, none (the time-out ran out first), or, where the
    // system can tell, part of them. A write the system refuses at once throws
    // EVaCommError ("Write error (%d), %s").
    virtual std::size_t WriteCounted(std::span<const std::uint8_t> bytes) = 0;
    // Runs the receive handler for every byte received and not yet handed over, as
    // notifications would, within a short bound.
    virtual void DeliverWaiting() = 0;
    // Releases the port; nothing when it is closed.
    virtual void Close() = 0;

    // The port's name ("COM3") and the device its last open resolved the name to
    // (empty when the name maps to none), for the messages.
    virtual std::string PortName() const = 0;
    virtual std::string DevicePath() const = 0;
};

} // namespace ktb
