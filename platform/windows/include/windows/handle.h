#pragma once

#include <memory>
#include <windows.h>

namespace ktb::windows {

// Owns a kernel handle: closed when it goes. Windows gives a failed open as
// INVALID_HANDLE_VALUE and other failures as null; both own nothing.
struct HandleCloser
{
    void operator()(HANDLE handle) const
    {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

inline Handle own(HANDLE handle)
{
    return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

} // namespace ktb::windows
