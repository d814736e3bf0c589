#pragma once

#include "core/seriallink.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ktb::windows {

// Handles every message pending for the calling thread, the link's receive
// notifications among them, and returns when none is left: the event drain of
// the thread that owns a link.
void drainMessages();

struct EventWatch;

} // namespace ktb::windows

// The serial link on the Windows communications API. The port is opened by name
// ("\\.\COM5"), exclusively and for overlapped I/O; writes and reads run on the
// calling thread with the link's own 1000 ms bound. While the port is open a thread
// of the link waits for line events and hands each set to the thread that created
// the link, blocking until it has run there, so a notification runs only while
// that thread handles its messages (its message loop or drainMessages()), never
// inside a write or a pause.
class TVaComm : public ktb::SerialLink
{
public:
    // Creates the hidden window through which notifications reach the calling
    // thread, which from then on owns the link.
    TVaComm();
    ~TVaComm() override;
    TVaComm(const TVaComm &) = delete;
    TVaComm &operator=(const TVaComm &) = delete;

    int PortNum() const { return portNum_; }
    // Throws EVaCommError while the port is open.
    void setPortNum(int portNum);
    std::string DeviceName() const { return deviceName_; }
    void setDeviceName(std::string pattern) { deviceName_ = std::move(pattern); }
    std::chrono::milliseconds WriteTimeout() const { return writeTimeout_; }
    void setWriteTimeout(std::chrono::milliseconds timeout) { writeTimeout_ = timeout; }
    std::chrono::milliseconds ReadTimeout() const { return readTimeout_; }
    void setReadTimeout(std::chrono::milliseconds timeout) { readTimeout_ = timeout; }

    void Open() override;
    // True when every byte went out within the write time-out.
    bool WriteBytes(std::span<const std::uint8_t> bytes);
    std::size_t WriteCounted(std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> ReadWaiting();
    int WaitingCount();
    void DeliverWaiting() override;
    void Close() override;
    bool Active() const;

    // "COM5", and the device that name opens ("\\.\COM5"); the path is empty for a
    // name that names no port (COM0).
    std::string PortName() const override;
    std::string DevicePath() const override { return devicePath_; }

    // Run on the owning thread by a notification, with the number of bytes waiting
    // (at least 1).
    std::function<void(TVaComm &sender, int count)> OnRxChar;
    // A failure inside a notification, where no caller is there to catch it: the
    // default error report's place.
    std::function<void(const std::string &message)> OnError;

private:
    struct Window;
    friend struct Window;

    // What a notification does on the owning thread with the set of line events
    // the link's thread handed over.
    void notify(unsigned long events);
    // Runs OnRxChar once for what is waiting; false when nothing was.
    bool deliverOnce();

    int portNum_ = 0;
    std::string deviceName_ = "COM%d";
    std::string devicePath_;
    std::chrono::milliseconds writeTimeout_{1000};
    std::chrono::milliseconds readTimeout_{1000};
    void *port_;   // the device's handle; INVALID_HANDLE_VALUE while closed
    void *window_; // the hidden window of the owning thread
    // Shared with the event thread of the current opening, which may outlive both
    // the opening and this object.
    std::shared_ptr<ktb::windows::EventWatch> watch_;
};
