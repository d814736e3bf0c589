#include "appwin/application.h"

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
    static FailureReporter reporter = showErrorBox;
    return reporter;
}

} // namespace

std::wstring applicationTitleFrom(std::wstring_view modulePath)
{
    const auto separator = modulePath.find_last_of(L"\\:");
    std::wstring_view name =
        separator == std::wstring_view::npos ? modulePath : modulePath.substr(separator + 1);
    name = name.substr(0, name.find(L'.'));
    std::wstring title(name);
    // The user's case rules, as the system applies them to file names.
    if (title.size() > 1)
        ::CharLowerBuffW(title.data() + 1, static_cast<DWORD>(title.size() - 1));
    return title;
}

std::wstring errorReportText(std::wstring_view message)
{
    std::wstring text(message);
    if (!text.empty() && text.back() > L'.')
        text += L'.';
    return text;
}

int centredOrigin(int screenExtent, int windowExtent)
{
    const int origin = (screenExtent - windowExtent) / 2;
    return origin < 0 ? 0 : origin;
}

const std::wstring &applicationTitle()
{
    static const std::wstring title = [] {
        std::vector<wchar_t> path(MAX_PATH);
        for (;;) {
            const DWORD length =
                ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
            if (length < path.size())
                return applicationTitleFrom(std::wstring_view(path.data(), length));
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
        currentReporter()(errorReportText(message));
    } catch (...) {
    }
}

void reportFailure(const std::exception &failure)
{
    reportFailure(ktb::windows::widen(failure.what()));
}

void setFailureReporter(FailureReporter reporter)
{
    currentReporter() = reporter ? std::move(reporter) : FailureReporter(showErrorBox);
}

void dispatchMessage(MSG &message)
{
    const HWND window = mainWindow();
    if (window && ::IsDialogMessageW(window, &message))
        return;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
}

void processMessages()
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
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
        if (got == -1)
            return 1;
        dispatchMessage(message);
    }
}

} // namespace ktb::winapp
