#include "windows/pause.h"

#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

// A timer of the thread's own: Sleep() rounds to the system tick (15.6 ms unless
// someone raised the timer resolution), and a sleep of the C++ library may wake a
// fraction of a millisecond early. The high-resolution timer exists from Windows 10
// 1803 on; before that the ordinary one, whose lateness the loop absorbs.
HANDLE threadTimer()
{
    thread_local struct Timer
    {
        HANDLE handle = ::CreateWaitableTimerExW(nullptr, nullptr,
                                                 CREATE_WAITABLE_TIMER_HIGH_RESOLUTION |
                                                     CREATE_WAITABLE_TIMER_MANUAL_RESET,
                                                 TIMER_ALL_ACCESS);
        Timer()
        {
            if (!handle)
                handle = ::CreateWaitableTimerW(nullptr, TRUE, nullptr);
        }
        ~Timer()
        {
            if (handle)
                ::CloseHandle(handle);
        }
    } timer;
    return timer.handle;
}

} // namespace

void ktb::windows::pauseUntil(std::chrono::steady_clock::time_point deadline)
{
    using Ticks = std::chrono::duration<long long, std::ratio<1, 10'000'000>>; // 100 ns
    const HANDLE timer = threadTimer();
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= left.zero())
            return;
        LARGE_INTEGER due;
        due.QuadPart = -std::chrono::ceil<Ticks>(left).count(); // negative: relative
        if (timer && ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
            ::WaitForSingleObject(timer, INFINITE);
        else
            ::Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
}
