#pragma once

#include "core/seriallink.h"
#include "posix/uniquefd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ktb {
// Where the lock files of serial ports are looked for and created: /run/lock, then
// /var/lock.
std::vector<std::string> defaultLockFolders();
// Whether a character device of this major number is the terminal side of a
// pseudo-terminal (/dev/pts/N, or an old-style /dev/ttyp0).
bool isPseudoTerminalSlave(unsigned deviceMajor);
} // namespace ktb

// The serial link on termios: one port, opened on demand and written on the
// calling thread. It keeps no thread and no event loop of its own: its owner
// watches watchedDescriptor() in its event loop (the window on its UI thread,
// ktbsend in its drain) and calls notify() when it is readable, so received
// bytes are announced only while that loop runs, never inside a write or a pause.
// Names and paths are the system's bytes.
class TVaComm : public ktb::SerialLink
{
public:
    // Maps a port name ("COM3") to a device path; an empty path means no such device.
    using DevicePathResolver = std::function<std::string(const std::string &deviceName)>;

    TVaComm();
    // Closes the port, telling OnWatch so: its owner must outlive it or clear OnWatch.
    ~TVaComm() override;
    TVaComm(const TVaComm &) = delete;
    TVaComm &operator=(const TVaComm &) = delete;

    int PortNum() const { return portNum_; }
    void setPortNum(int portNum);
    const std::string &DeviceName() const { return deviceName_; }
    void setDeviceName(std::string pattern) { deviceName_ = std::move(pattern); }
    // Asked at every Open; the default is ktb::defaultDevicePath.
    void setDevicePathResolver(DevicePathResolver resolver);
    // The port's name, DeviceName with the number.
    std::string PortName() const override;
    // The device path that the last Open resolved the port name to, whether or not
    // the open succeeded; empty when the name maps to no device.
    std::string DevicePath() const override { return devicePath_; }
    // Where lock files are looked for and ours created; ktb::defaultLockFolders()
    // unless set.
    const std::vector<std::string> &LockFolders() const { return lockFolders_; }
    void setLockFolders(std::vector<std::string> folders) { lockFolders_ = std::move(folders); }
    // Where the system's consoles are listed, read at every Open; a device listed
    // there is never opened. /proc/consoles unless set.
    const std::string &ConsolesFile() const { return consolesFile_; }
    void setConsolesFile(std::string path) { consolesFile_ = std::move(path); }

    // How long a write waits for the line to take its bytes (Buffers.WriteTimeout).
    std::chrono::milliseconds WriteTimeout() const { return writeTimeout_; }
    void setWriteTimeout(std::chrono::milliseconds timeout) { writeTimeout_ = timeout; }

    void Open() override;
    // True when every byte went out within the write time-out.
    bool WriteBytes(std::string_view data);
    // Writes as WriteBytes does and returns how many bytes the line took: fewer
    // than asked when it gave up, and then possibly part of them.
    std::size_t WriteCounted(std::span<const std::uint8_t> data) override;
    // The bytes waiting now, as they came.
    std::string ReadWaiting();
    int WaitingCount();
    void Close() override;
    bool Active() const { return fd_ >= 0; }

    // Runs OnRxChar for every byte received so far, as notifications would, until
    // nothing is left waiting: a queue refilled from the driver while it is read
    // is read again, within a bound so that a peer that never stops sending
    // cannot hold the caller. Failures take the notification's path.
    void DeliverWaiting() override;

    // Run with the number of bytes waiting (at least 1) after bytes arrived, from
    // notify(). A failure it raises goes to OnError.
    std::function<void(int count)> OnRxChar;
    // A failure inside a receive notification, where no caller is there to catch it.
    std::function<void(const std::string &message)> OnError;

    // The descriptor that turns readable when bytes arrive, for the owner's event
    // loop; -1 while there is nothing to watch: the port closed, a notification
    // running, or the line hung up.
    int watchedDescriptor() const;
    // Told watchedDescriptor() each time it changes (at Open, at Close, around each
    // notification, at a hang-up), so that an event loop starts and stops watching
    // as the link says: one notification at a time, also while a handler runs a
    // loop of its own (the error report's message box).
    std::function<void(int descriptor)> OnWatch;
    // One receive notification, for the owner to call when watchedDescriptor() is
    // readable: runs OnRxChar once for what is waiting. Announces each arrival
    // once, so bytes a handler leaves unread do not run it again until more come.
    // A line that is gone (peer closed, adapter unplugged) stays "readable" for
    // ever: it is watched no more, and the operations then report the failure.
    void notify();

private:
    // Runs OnRxChar once for what is waiting; false when nothing was.
    bool deliverOnce();
    void watch(int descriptor);

    int portNum_ = 0;
    std::string deviceName_ = "COM%d";
    DevicePathResolver resolver_;
    std::string devicePath_;
    std::vector<std::string> lockFolders_ = ktb::defaultLockFolders();
    std::chrono::milliseconds writeTimeout_{1000};
    std::string consolesFile_;
    int fd_ = -1;
    // What we set while the port is open, to undo that and no more: the marks we
    // set, and the line settings it had before ours.
    struct HeldMarks;
    std::unique_ptr<HeldMarks> held_;
    ktb::UniqueFd epollFd_;
    // What the owner was last told to watch.
    int watched_ = -1;
};
