#include "link/vacomm.h"

#include "core/messages.h"
#include "link/consoles.h"
#include "link/devicepath.h"
#include "lockfiles.h"
#include "systemfiles.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/major.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

const std::string portIsOpen = "Can't perform this operation while port is open";
const std::string exclusiveMark = "marked exclusive by another program";

EVaCommError systemError(const char *what, int error)
{
    return EVaCommError(
        std::string(what) + " (" + std::to_string(error) + "), " + ktb::systemText(error), error);
}

EVaCommError deviceNotFound(const std::string &name)
{
    return EVaCommError("Specified device not found (" + name + ").", ENOENT);
}

EVaCommError cannotOpen(const std::string &name, int error)
{
    return EVaCommError("Can't open specified device " + name + " (Error " + std::to_string(error) +
                            ", " + ktb::systemText(error) + ")",
                        error);
}

EVaCommError systemConsole(const std::string &name, const std::string &console)
{
    // Refused by the link itself: no system error lies behind it.
    return EVaCommError("Can't open specified device " + name + ": " + console +
                        " is the system console, not a transmitter port")
        .asSystemConsole();
}

// The line settings, built from zero so that nothing a previous user left behind
// survives: raw 8N1 at 19200, no flow control of any kind. Raw mode also means that
// 0x11 and 0x13 are data, not XON/XOFF, and that no byte is translated.
void writeLineSettings(int fd)
{
    termios tio{};
    tio.c_cflag = CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0; // a read returns at once with what is there
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B19200) != 0 || ::cfsetospeed(&tio, B19200) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0)
        throw systemError("Error writing dcb", errno);

    // DTR and RTS inactive. A pseudo-terminal has no modem lines and refuses the
    // request; that is not a failure of the link.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
        throw systemError("Error writing dcb", errno);
}

} // namespace

struct TVaComm::HeldMarks
{
    bool exclusiveSet = false;
    std::vector<std::string> lockFiles;
    // The line settings found at the open, put back at the close; unset when they
    // could not be read.
    bool restoreSettings = false;
    termios foundSettings{};

    // Gives the device back: its line settings first, while the port is still ours
    // (the last frame's pause has long let our bytes out, so none of them goes out
    // under the old settings), then only the marks we set, then the descriptor.
    void release(int fd) const
    {
        if (restoreSettings)
            ::tcsetattr(fd, TCSANOW, &foundSettings);
        if (exclusiveSet)
            ::ioctl(fd, TIOCNXCL);
        for (const std::string &path : lockFiles)
            ktb::lockfiles::removeOwn(path);
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
};

std::vector<std::string> ktb::defaultLockFolders()
{
    return {"/run/lock", "/var/lock"};
}

bool ktb::isPseudoTerminalSlave(unsigned deviceMajor)
{
    return deviceMajor == PTY_SLAVE_MAJOR ||
           (deviceMajor >= UNIX98_PTY_SLAVE_MAJOR &&
            deviceMajor < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT);
}

TVaComm::TVaComm() : consolesFile_(ktb::systemConsolesFile), held_(std::make_unique<HeldMarks>()) {}

TVaComm::~TVaComm()
{
    Close();
}

void TVaComm::setPortNum(int portNum)
{
    if (Active())
        throw EVaCommError(portIsOpen);
    portNum_ = portNum;
}

void TVaComm::setDevicePathResolver(DevicePathResolver resolver)
{
    resolver_ = std::move(resolver);
}

std::string TVaComm::PortName() const
{
    return ktb::portName(deviceName_, portNum_);
}

void TVaComm::Open()
{
    if (Active())
        throw EVaCommError(portIsOpen);

    const std::string name = PortName();
    devicePath_ = resolver_ ? resolver_(name) : ktb::defaultDevicePath(name);
    if (devicePath_.empty())
        throw deviceNotFound(name);
    const std::string &path = devicePath_;

    // The console is known by its device numbers, so nothing is opened to tell: an
    // open alone could disturb it, and the sequence would send binary into it.
    const std::string console = ktb::consoleAt(path, ktb::readConsoles(consolesFile_));
    if (!console.empty())
        throw systemConsole(name, console);

    // Looked at before the open: opening a real port raises its modem lines, which
    // would disturb a holder that only its lock file announces.
    const std::vector<std::string> lockFolders = ktb::lockfiles::distinctFolders(lockFolders_);
    const std::string lockName = ktb::lockfiles::lockName(path);
    if (!lockName.empty()) {
        const std::string holder = ktb::lockfiles::heldElsewhere(lockFolders, lockName);
        if (!holder.empty())
            throw cannotOpen(name, EBUSY).withHolder(holder);
    }

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            throw deviceNotFound(name);
        // A terminal refuses the open as busy to all but root while someone else's
        // exclusive mark is on it.
        if (error == EBUSY)
            throw cannotOpen(name, error).withHolder(exclusiveMark);
        throw cannotOpen(name, error);
    }

    HeldMarks held;
    ktb::UniqueFd epollFd;
    try {
        // A mark someone else set keeps out everyone but root; it keeps out root too,
        // the port is theirs. Asked before anything of the port is changed.
        int markedExclusive = 0;
        if (::ioctl(fd, TIOCGEXCL, &markedExclusive) == 0 && markedExclusive != 0)
            throw cannotOpen(name, EBUSY).withHolder(exclusiveMark);
        // The lock keeps out every other opener that asks for it, root included.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                throw cannotOpen(name, errno);
            throw cannotOpen(name, EBUSY).withHolder("locked by another program");
        }
        std::string holder;
        if (!lockName.empty())
            held.lockFiles = ktb::lockfiles::createOwn(lockFolders, lockName, holder);
        if (!holder.empty())
            throw cannotOpen(name, EBUSY).withHolder(holder);
        // The mark keeps out everyone but root, also programs that know nothing of
        // locks. A pseudo-terminal keeps it for as long as its other side is open,
        // after we are gone too, when a crash gave us no time to clear it; there
        // the lock and the lock file, which end with us, must do. A device that
        // refuses the mark is no terminal; the line settings report that.
        struct stat device = {};
        if (::fstat(fd, &device) == 0 && !ktb::isPseudoTerminalSlave(::major(device.st_rdev)))
            held.exclusiveSet = ::ioctl(fd, TIOCEXCL) == 0;

        // A line that others use too (a console server, a logger between sends) is
        // left as we found it: what it had before ours goes back at the close, also
        // when the open fails from here on.
        held.restoreSettings = ::tcgetattr(fd, &held.foundSettings) == 0;
        writeLineSettings(fd);
        // Queue sizes are left to the driver: Linux has no such request.

        // A line keeps receiving while nobody has it open (a pseudo-terminal, a
        // network bridge): what came before this open belongs to no reply of ours.
        ::tcflush(fd, TCIFLUSH);

        // Edge-triggered, so that arrivals are announced once each, like the line's
        // "bytes received" event: bytes a handler leaves unread (or a handler that
        // fails before reading) must not re-run it on every pass of the event loop.
        epollFd.reset(::epoll_create1(EPOLL_CLOEXEC));
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        event.data.fd = fd;
        if (!epollFd || ::epoll_ctl(epollFd.get(), EPOLL_CTL_ADD, fd, &event) != 0)
            throw systemError(" Error setting EventMask", errno);
    } catch (...) {
        held.release(fd);
        throw;
    }

    fd_ = fd;
    epollFd_ = std::move(epollFd);
    *held_ = held;
    watch(epollFd_.get());
}

bool TVaComm::WriteBytes(std::string_view data)
{
    const std::span bytes(reinterpret_cast<const std::uint8_t *>(data.data()),
                          std::size_t(data.size()));
    return WriteCounted(bytes) == bytes.size();
}

std::size_t TVaComm::WriteCounted(std::span<const std::uint8_t> data)
{
    if (!Active())
        return 0;

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + writeTimeout_;
    const std::uint8_t *next = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, next, left);
        if (written > 0) {
            next += written;
            left -= std::size_t(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN)
            throw systemError("Write error", errno);

        // The driver's queue is full: wait for room, never past the deadline.
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            break;
        pollfd room{fd_, POLLOUT, 0};
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (::poll(&room, 1, static_cast<int>(wait.count())) < 0 && errno != EINTR)
            throw systemError("Write error", errno);
    }
    // What the driver took stays taken: a write that gave up may have put part of
    // the data on the line, and the caller has to know how much.
    return data.size() - left;
}

std::string TVaComm::ReadWaiting()
{
    const int waiting = WaitingCount();
    if (waiting <= 0)
        return {};
    std::string bytes(std::size_t(waiting), '\0');
    ssize_t got;
    do {
        got = ::read(fd_, bytes.data(), static_cast<size_t>(waiting));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        if (errno == EAGAIN)
            return {};
        throw systemError("Read error", errno);
    }
    bytes.resize(std::size_t(got));
    return bytes;
}

int TVaComm::WaitingCount()
{
    if (!Active())
        return 0;
    int waiting = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) != 0)
        throw systemError("Error retrieving statistics", errno);
    return waiting;
}

void TVaComm::Close()
{
    if (!Active())
        return;
    watch(-1);
    epollFd_.reset();
    ::tcflush(fd_, TCIFLUSH); // what was not read is dropped, not left for the next user
    held_->release(fd_);
    fd_ = -1;
    *held_ = {};
}

int TVaComm::watchedDescriptor() const
{
    return watched_;
}

void TVaComm::watch(int descriptor)
{
    if (descriptor == watched_)
        return;
    watched_ = descriptor;
    if (OnWatch)
        OnWatch(descriptor);
}

void TVaComm::notify()
{
    if (!Active() || watched_ < 0)
        return;
    // One notification at a time, also while a handler runs a loop of its own.
    watch(-1);

    epoll_event event{};
    while (::epoll_wait(epollFd_.get(), &event, 1, 0) < 0 && errno == EINTR) {
    }

    // A line that is gone stays "readable" for ever; stop watching it instead of
    // spinning, until the next open.
    pollfd line{fd_, POLLIN, 0};
    if (::poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return;

    deliverOnce();
    // The handler may have closed the port, or closed and opened it again.
    if (Active())
        watch(epollFd_.get());
}

bool TVaComm::deliverOnce()
{
    std::string failure;
    try {
        const int count = WaitingCount();
        if (count <= 0)
            return false;
        if (OnRxChar)
            OnRxChar(count);
        return true;
    } catch (const std::exception &error) {
        failure = error.what();
    } catch (...) {
        failure = "Unknown failure";
    }
    if (OnError)
        OnError(failure);
    return false;
}

void TVaComm::DeliverWaiting()
{
    using Clock = std::chrono::steady_clock;
    // A reply longer than the terminal's queue is passed on by the driver as the
    // queue is read, a moment later; a short wait after each read catches it.
    constexpr auto refillWait = std::chrono::milliseconds(25);
    constexpr auto bound = std::chrono::milliseconds(250);
    const Clock::time_point deadline = Clock::now() + bound;
    while (Active() && deliverOnce() && Clock::now() < deadline) {
        if (!OnRxChar)
            return; // nobody reads, so the queue cannot drain
        pollfd more{fd_, POLLIN, 0};
        if (::poll(&more, 1, int(refillWait.count())) <= 0 || (more.revents & POLLIN) == 0)
            return;
    }
}
