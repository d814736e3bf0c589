#include "windows/vacomm.h"

#include "windows/systemtext.h"
#include "windows/text.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#include <windows.h>

namespace ktb::windows {

// One opening's watch on line events, shared by the link and its event thread:
// the thread may outlive the opening (blocked in the hand-off when Close runs) and
// the link itself, so it holds its own share and touches nothing else of the link.
struct EventWatch
{
    EventWatch()
        : stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          done(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {}
    ~EventWatch()
    {
        if (stop)
            ::CloseHandle(stop);
        if (done)
            ::CloseHandle(done);
    }
    EventWatch(const EventWatch &) = delete;
    EventWatch &operator=(const EventWatch &) = delete;

    // Taken by Close to stop the thread and by the thread to start or finish a
    // wait, so the thread never issues a request on a handle Close has released
    // (whose value the next open may already have been given).
    std::mutex lock;
    HANDLE port = INVALID_HANDLE_VALUE;
    bool stopping = false;

    HANDLE stop; // set by Close
    HANDLE done; // the wait's completion
    OVERLAPPED overlapped{};
    DWORD events = 0;
    HWND target = nullptr;
};

} // namespace ktb::windows

namespace {

using ktb::windows::EventWatch;

constexpr UINT notificationMessage = WM_APP + 1;
// How long a request cancelled after its time-out may take to give its storage
// back before that storage is abandoned to it.
constexpr DWORD cancelBoundMs = 2000;
// The pace of the event thread after a failed wait, so that it does not spin.
constexpr DWORD failedWaitPauseMs = 50;

const char portIsOpen[] = "Can't perform this operation while port is open";

EVaCommError systemError(const char *what, DWORD error)
{
    return EVaCommError(std::string(what) + " (" + std::to_string(error) + "), " +
                            ktb::windows::systemText(error),
                        static_cast<int>(error));
}

EVaCommError deviceNotFound(const std::string &name, DWORD error)
{
    return EVaCommError("Specified device not found (" + name + ").", static_cast<int>(error));
}

EVaCommError cannotOpen(const std::string &name, DWORD error)
{
    return EVaCommError("Can't open specified device " + name + " (Error " + std::to_string(error) +
                            ", " + ktb::windows::systemText(error) + ")",
                        static_cast<int>(error));
}

std::wstring wide(const std::string &text)
{
    if (text.empty())
        return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), result.data(), length);
    return result;
}

// One overlapped request with storage of its own: when the system does not give a
// cancelled request back within a bound, the storage is left to it, never freed
// under it, and the caller's own buffer was never lent out.
struct Request
{
    OVERLAPPED overlapped{};
    std::vector<std::uint8_t> buffer;

    explicit Request(std::size_t size) : buffer(size)
    {
        overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Request()
    {
        if (overlapped.hEvent)
            ::CloseHandle(overlapped.hEvent);
    }
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;
};

// Waits for a started request up to `bound`; one still under way then is cancelled
// and waited for, and the count is what the system reports transferred: on
// completion its count, after a cancellation what it moved before (often 0).
DWORD finish(HANDLE port, std::unique_ptr<Request> &request, DWORD boundMs)
{
    OVERLAPPED &overlapped = request->overlapped;
    if (::WaitForSingleObject(overlapped.hEvent, boundMs) != WAIT_OBJECT_0) {
        ::CancelIoEx(port, &overlapped);
        if (::WaitForSingleObject(overlapped.hEvent, cancelBoundMs) != WAIT_OBJECT_0) {
            (void)request.release(); // still the driver's: leaked rather than freed under it
            return 0;
        }
    }
    // Also when it was cancelled or failed: what it moved before is still true.
    DWORD transferred = 0;
    ::GetOverlappedResult(port, &overlapped, &transferred, FALSE);
    return transferred;
}

// After a failed wait: a pause in which Close can still stop the thread.
void pauseAfterFailure(const EventWatch &watch)
{
    ::WaitForSingleObject(watch.stop, failedWaitPauseMs);
}

void watchEvents(std::shared_ptr<EventWatch> watch)
{
    for (;;) {
        std::unique_lock guard(watch->lock);
        if (watch->stopping)
            break;
        ::ResetEvent(watch->done);
        watch->overlapped = OVERLAPPED{};
        watch->overlapped.hEvent = watch->done;
        watch->events = 0;
        if (!::WaitCommEvent(watch->port, &watch->events, &watch->overlapped)) {
            // A failed wait is not reported; the thread waits again.
            if (::GetLastError() != ERROR_IO_PENDING) {
                guard.unlock();
                pauseAfterFailure(*watch);
                continue;
            }
            guard.unlock();
            const HANDLE handles[2] = {watch->done, watch->stop};
            if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
                // Close cancelled the wait, but the request is the system's until it
                // gives it back, and with it this watch.
                if (::WaitForSingleObject(watch->done, cancelBoundMs) != WAIT_OBJECT_0)
                    (void)new std::shared_ptr<EventWatch>(watch);
                break;
            }
            guard.lock();
            if (watch->stopping)
                break;
            DWORD unused = 0;
            if (!::GetOverlappedResult(watch->port, &watch->overlapped, &unused, FALSE)) {
                guard.unlock();
                pauseAfterFailure(*watch);
                continue;
            }
        }
        guard.unlock();
        // A change of the watched events ends a wait with none.
        if (watch->events == 0)
            continue;
        // Blocks until the owning thread has run the notification, so at most one is
        // outstanding; events meanwhile wait in the driver for the next wait. Fails
        // at once when the link's window is gone.
        ::SendMessageW(watch->target, notificationMessage, watch->events, 0);
    }
}

} // namespace

// The hidden window of the owning thread: the link's thread sends it each
// notification, and Windows runs it on the owning thread only while that thread
// handles its messages.
struct TVaComm::Window
{
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == notificationMessage) {
            auto *link = reinterpret_cast<TVaComm *>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            if (link)
                link->notify(static_cast<unsigned long>(wParam));
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    static const wchar_t *className()
    {
        static const ATOM atom = [] {
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = &procedure;
            windowClass.hInstance = ::GetModuleHandleW(nullptr);
            windowClass.lpszClassName = L"ktbVaCommNotifications";
            return ::RegisterClassW(&windowClass);
        }();
        return atom ? L"ktbVaCommNotifications" : nullptr;
    }
};

void ktb::windows::drainMessages()
{
    MSG message;
    // Peeking also runs every message another thread has sent this one, which is
    // how the link's notifications arrive.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Left for the message loop that is to end.
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

TVaComm::TVaComm() : port_(INVALID_HANDLE_VALUE), window_(nullptr)
{
    if (const wchar_t *name = Window::className()) {
        HWND window = ::CreateWindowExW(0, name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr);
        if (window)
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        window_ = window;
    }
}

TVaComm::~TVaComm()
{
    Close();
    // A notification still on its way finds no window and is dropped; its thread
    // then ends by itself.
    if (window_)
        ::DestroyWindow(static_cast<HWND>(window_));
}

bool TVaComm::Active() const
{
    return port_ != INVALID_HANDLE_VALUE;
}

void TVaComm::setPortNum(int portNum)
{
    if (Active())
        throw EVaCommError(portIsOpen);
    portNum_ = portNum;
}

std::string TVaComm::PortName() const
{
    std::string name = deviceName_;
    const std::size_t at = name.find("%d");
    if (at != std::string::npos)
        name.replace(at, 2, std::to_string(portNum_));
    return name;
}

void TVaComm::Open()
{
    if (Active())
        throw EVaCommError(portIsOpen);

    const std::string name = PortName();
    // Windows numbers its ports from 1: no device answers to COM0.
    if (portNum_ < 1) {
        devicePath_.clear();
        throw deviceNotFound(name, ERROR_FILE_NOT_FOUND);
    }
    devicePath_ = "\\\\.\\" + name;

    // Share mode 0: no other opener while we hold it, and we fail while one does.
    HANDLE port = ::CreateFileW(wide(devicePath_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            throw deviceNotFound(name, error);
        throw cannotOpen(name, error);
    }

    try {
        // Built from zero, nothing read back first: whatever the last user left on
        // the port does not survive. Binary, no flow control of any kind, so every
        // byte (0x00, 0x11 and 0x13 too) is data in both directions, and DTR and RTS
        // are held inactive.
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        dcb.BaudRate = CBR_19200;
        dcb.fBinary = TRUE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.XonLim = 1024;
        dcb.XoffLim = 1024;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        if (!::SetCommState(port, &dcb))
            throw systemError("Error writing dcb", ::GetLastError());

        if (!::SetupComm(port, 4096, 2048))
            throw systemError("Error initializing buffers", ::GetLastError());

        // A read returns at once with what has arrived; a write has no bound in the
        // driver, only the link's own wait.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        if (!::SetCommTimeouts(port, &timeouts))
            throw systemError("Error setting timeouts", ::GetLastError());

        if (!::SetCommMask(port, EV_RXCHAR | EV_TXEMPTY))
            throw systemError(" Error setting EventMask", ::GetLastError());

        auto watch = std::make_shared<ktb::windows::EventWatch>();
        if (!watch->stop || !watch->done)
            throw systemError(" Error setting EventMask", ::GetLastError());
        watch->port = port;
        watch->target = static_cast<HWND>(window_);
        try {
            std::thread(watchEvents, watch).detach();
        } catch (const std::system_error &failure) {
            throw EVaCommError(std::string(" Error setting EventMask (") +
                                   std::to_string(failure.code().value()) + "), " +
                                   failure.code().message(),
                               failure.code().value());
        }
        watch_ = std::move(watch);
    } catch (...) {
        ::CloseHandle(port);
        throw;
    }
    port_ = port;
}

bool TVaComm::WriteBytes(std::span<const std::uint8_t> bytes)
{
    return WriteCounted(bytes) == bytes.size();
}

std::size_t TVaComm::WriteCounted(std::span<const std::uint8_t> bytes)
{
    if (!Active())
        return 0;
    if (bytes.empty())
        return 0;

    auto request = std::make_unique<Request>(bytes.size());
    if (!request->overlapped.hEvent)
        throw systemError("Write error", ::GetLastError());
    std::copy(bytes.begin(), bytes.end(), request->buffer.begin());
    // One request for the whole frame: the driver puts it on the line in one piece.
    if (!::WriteFile(static_cast<HANDLE>(port_), request->buffer.data(), DWORD(bytes.size()),
                     nullptr, &request->overlapped)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING)
            throw systemError("Write error", error);
    }
    // What went out stays out: a write that gave up may still have sent part of the
    // frame, and the caller must know how much to keep the line's frames whole.
    return finish(static_cast<HANDLE>(port_), request, DWORD(writeTimeout_.count()));
}

std::vector<std::uint8_t> TVaComm::ReadWaiting()
{
    const int waiting = WaitingCount();
    if (waiting <= 0)
        return {};
    auto request = std::make_unique<Request>(static_cast<std::size_t>(waiting));
    if (!request->overlapped.hEvent)
        throw systemError("Read error", ::GetLastError());
    if (!::ReadFile(static_cast<HANDLE>(port_), request->buffer.data(), DWORD(waiting), nullptr,
                    &request->overlapped)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING)
            throw systemError("Read error", error);
    }
    const DWORD got = finish(static_cast<HANDLE>(port_), request, DWORD(readTimeout_.count()));
    if (!request)
        return {};
    // Bytes a cancelled read took are off the queue: they are handed on, not lost.
    std::vector<std::uint8_t> bytes = std::move(request->buffer);
    bytes.resize(got);
    return bytes;
}

int TVaComm::WaitingCount()
{
    if (!Active())
        return 0;
    DWORD errors = 0;
    COMSTAT state{};
    // Also clears a pending line error, which would otherwise stop the port.
    if (!::ClearCommError(static_cast<HANDLE>(port_), &errors, &state))
        throw systemError("Error retrieving statistics", ::GetLastError());
    return static_cast<int>(state.cbInQue);
}

void TVaComm::Close()
{
    if (!Active())
        return;
    const HANDLE port = static_cast<HANDLE>(port_);
    if (watch_) {
        // Not waited for: the thread may be blocked in the hand-off, waiting for
        // this very thread.
        const std::lock_guard guard(watch_->lock);
        watch_->stopping = true;
        ::SetEvent(watch_->stop);
        ::CancelIoEx(port, &watch_->overlapped);
    }
    watch_.reset();
    // What was not read is dropped with the handle.
    ::CloseHandle(port);
    port_ = INVALID_HANDLE_VALUE;
}

void TVaComm::notify(unsigned long events)
{
    // Transmit queue empty has no handler: only bytes received do anything.
    if ((events & EV_RXCHAR) == 0)
        return;
    // Taken now, so Count covers every byte that has arrived by the time the
    // notification runs; a port closed since gives 0 and runs nothing.
    deliverOnce();
}

bool TVaComm::deliverOnce()
{
    try {
        const int count = WaitingCount();
        if (count <= 0)
            return false;
        if (OnRxChar)
            OnRxChar(*this, count);
        return true;
    } catch (const std::exception &failure) {
        if (OnError)
            OnError(failure.what());
    } catch (...) {
        if (OnError)
            OnError("Unknown failure");
    }
    return false;
}

void TVaComm::DeliverWaiting()
{
    using Clock = std::chrono::steady_clock;
    // A reply that is still arriving is passed on a moment later; a short wait after
    // each read catches it, within a bound so a peer that never stops sending cannot
    // hold the caller.
    constexpr DWORD refillWaitMs = 25;
    constexpr auto bound = std::chrono::milliseconds(250);
    const Clock::time_point deadline = Clock::now() + bound;
    while (Active() && deliverOnce() && Clock::now() < deadline) {
        if (!OnRxChar)
            return; // nobody reads, so the queue cannot drain
        ::Sleep(refillWaitMs);
    }
}
