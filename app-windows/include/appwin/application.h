#pragma once

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <windows.h>

// The application services the window and its handlers use on Windows: the
// title, the default error report, the event drain and the event loop.

namespace ktb::winapp {

// Where a window of `windowExtent` starts on a screen of `screenExtent` (one
// axis): centred, the division truncated, never off the top or left edge.
int centredOrigin(int screenExtent, int windowExtent);

// The title of this process, derived once from its own executable by the core's
// rule.
const std::wstring &applicationTitle();

// The window every error report is owned by (disabled while the report is
// open); none before the window exists.
void setMainWindow(HWND window);
HWND mainWindow();

// Shows the default error report for `message` and returns when the operator
// has pressed OK. Tests may put their own report in its place; an empty
// function restores the message box.
void reportFailure(std::wstring_view message);
void reportFailure(const std::exception &failure);
using FailureReporter = std::function<void(const std::wstring &text)>;
void setFailureReporter(FailureReporter reporter);

// What the system calls each serial port, by COM number, for the opened port list;
// the system's records unless a test gives its own.
using PortDescriber = std::function<std::map<int, std::string>()>;
const PortDescriber &portDescriber();
void setPortDescriber(PortDescriber describer);

// Runs one entry point from the message dispatch: a failure that leaves it is
// reported and goes no further, since an exception must never unwind through
// the system's dispatch code.
template <typename Action> void runGuarded(Action &&action) noexcept
{
    try {
        action();
    } catch (const std::exception &failure) {
        reportFailure(failure);
    } catch (...) {
        reportFailure(L"Unknown failure");
    }
}

// One message as the event loop handles it: the window's keyboard navigation
// (Tab, Shift+Tab, Enter) first, then the control's own handling.
void dispatchMessage(MSG &message);

// Handles every message waiting for this thread and returns when none is left
// (the send sequence's event drain). A quit request met here is put back for
// the event loop.
void processMessages();

// The event loop: runs until the quit request and returns its exit code.
int runMessageLoop();

} // namespace ktb::winapp
