/*
 * Holds the state the Windows front end shares across the process: the main window handle, the
 * failure reporter and the port describer. Each lives in a function-local static behind an
 * accessor, so it is built on first use. A failure report runs from the message, through the
 * core's report text, to the current reporter, which by default is a message box owned by the main
 * window. Both message loops pass each message through dispatchMessage, so the main window's
 * keyboard navigation sees it first; processMessages empties the queue without waiting, and
 * runMessageLoop waits until the quit request.
 */
#include "appwin/application.h"

#include "core/titles.h"
#include "windows/portnames.h"
#include "windows/text.h"

#include <utility>
#include <vector>

namespace ktb::winapp {
namespace {

HWND &mainWindowHandle()
{
    static HWND window = nullptr;
    return window;
}

void showErrorBox(const std::wstring &text)
{
    // Owned by the window, which stays disabled while the box is open; before
    // there is a window, every window of the thread is.
    const HWND owner = mainWindow();
    const UINT modality = owner ? MB_APPLMODAL : MB_TASKMODAL;
    ::MessageBoxW(owner, text.c_str(), applicationTitle().c_str(), MB_OK | MB_ICONERROR | modality);
}

FailureReporter &currentReporter()
{
    // Stays the message box until setFailureReporter puts another function in its place.
    static FailureReporter reporter = showErrorBox;
    return reporter;
}

} // namespace

int centredOrigin(int screenExtent, int windowExtent)
{
    // Screen 1920, window 800: (1920 - 800) / 2 = 560. Screen 1921 gives 1121 / 2, truncated to
    // 560. Window 2000 gives -40, which is clamped to 0.
    const int origin = (screenExtent - windowExtent) / 2;
    return origin < 0 ? 0 : origin;
}

const std::wstring &applicationTitle()
{
    // Built on the first call only; every later call returns the same string.
    static const std::wstring title = [] {
        std::vector<wchar_t> path(MAX_PATH);
        for (;;) {
            const DWORD length =
                ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
            // A result equal to the buffer size means the path was cut short, so the buffer
            // doubles (260, 520, ...) until the whole path fits.
            if (length < path.size())
                return ktb::windows::widen(ktb::applicationTitle(
                    ktb::windows::narrow(std::wstring_view(path.data(), length)),
                    ktb::PathSyntax::windows));
            path.resize(path.size() * 2);
        }
    }();
    return title;
}

void setMainWindow(HWND window)
{
    mainWindowHandle() = window;
}

HWND mainWindow()
{
    return mainWindowHandle();
}

void reportFailure(std::wstring_view message)
{
    // A report that fails itself (no memory for the box) must not end the program.
    try {
        // The message goes to UTF-8 for the core's report text, then back to UTF-16 for the
        // reporter.
        currentReporter()(ktb::windows::widen(ktb::errorReportText(ktb::windows::narrow(message))));
    } catch (...) {
    }
}

void reportFailure(const std::exception &failure)
{
    reportFailure(ktb::windows::widen(failure.what()));
}

void setFailureReporter(FailureReporter reporter)
{
    // Putting the box back for an empty function keeps the reporter callable at all times.
    currentReporter() = reporter ? std::move(reporter) : FailureReporter(showErrorBox);
}

namespace {

PortDescriber &describer()
{
    static PortDescriber describe = ktb::windows::portDescriptions;
    return describe;
}

} // namespace

const PortDescriber &portDescriber()
{
    return describer();
}

void setPortDescriber(PortDescriber describe)
{
    describer() = describe ? std::move(describe) : PortDescriber(ktb::windows::portDescriptions);
}

void dispatchMessage(MSG &message)
{
    const HWND window = mainWindow();
    // A message that IsDialogMessageW has handled (Tab, Enter and the like) is used up and must
    // not be translated or dispatched a second time.
    if (window && ::IsDialogMessageW(window, &message))
        return;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
}

void processMessages()
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // The quit request is posted again with its exit code, so that runMessageLoop's
        // GetMessageW meets it and ends.
        if (message.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        dispatchMessage(message);
    }
}

int runMessageLoop()
{
    MSG message;
    for (;;) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0)
            return static_cast<int>(message.wParam);
        // GetMessageW returns -1 on an error; the loop ends with code 1 instead of repeating the
        // failing call.
        if (got == -1)
            return 1;
        dispatchMessage(message);
    }
}

} // namespace ktb::winapp
