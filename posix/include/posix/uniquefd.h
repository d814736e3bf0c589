#pragma once

#include <unistd.h>
#include <utility>

namespace ktb {

// Owns one file descriptor: closed on every path out of a scope, moved but never
// copied, so that no descriptor is closed twice or leaked by an early return.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }

    void reset(int fd = -1)
    {
        const int old = std::exchange(fd_, fd);
        if (old >= 0)
            ::close(old);
    }

    // Closes now and says whether close() succeeded: some file systems report
    // write-back errors only there, so a writer must check it.
    bool close() { return ::close(release()) == 0; }

private:
    int fd_ = -1;
};

} // namespace ktb
