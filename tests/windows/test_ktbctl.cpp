// The real ktbctl.exe, started from a folder of its own and driven from outside
// through its window, as the operator's keys would reach it: messages posted to
// the control with the focus go through the program's own event loop.
#include "appwin/unit1.h"

#include <chrono>
#include <doctest/doctest.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace {

// The program as built, handed over by the build as a path of the build machine.
std::wstring builtProgram()
{
    std::wstring path;
    for (const char c : std::string(KTBCTL_EXE))
        path += c == '/' ? L'\\' : wchar_t(c);
    // Wine's drive Z: is the build machine's root.
    if (!path.empty() && path.front() == L'\\')
        path = L"Z:" + path;
    return path;
}

// Waits for a condition within a generous bound: the program answers messages
// at its own pace; only a program that never does fails.
bool eventually(const std::function<bool()> &condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

std::wstring textOf(HWND window)
{
    wchar_t text[256] = {};
    ::SendMessageW(window, WM_GETTEXT, 256, LPARAM(text));
    return text;
}

class RunningProgram
{
public:
    RunningProgram()
    {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"ktbctl-run-" + std::to_wstring(::GetCurrentProcessId());
        ::CreateDirectoryW(folder_.c_str(), nullptr);
        program_ = folder_ + L"\\ktbctl.exe";
        REQUIRE(::CopyFileW(builtProgram().c_str(), program_.c_str(), FALSE));

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring commandLine = L"\"" + program_ + L"\"";
        REQUIRE(::CreateProcessW(program_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                 nullptr, folder_.c_str(), &startup, &process_));
        ::WaitForInputIdle(process_.hProcess, 10000);
        eventually([this] {
            window = findWindow();
            return window != nullptr && ::IsWindowVisible(window);
        });
        REQUIRE(window != nullptr);
    }
    ~RunningProgram()
    {
        if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(process_.hProcess, 1);
            ::WaitForSingleObject(process_.hProcess, 10000);
        }
        ::CloseHandle(process_.hThread);
        ::CloseHandle(process_.hProcess);
        ::DeleteFileW(program_.c_str());
        ::RemoveDirectoryW(folder_.c_str());
    }

    HWND control(int id) const { return ::GetDlgItem(window, id); }

    HWND focus() const
    {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        ::GetGUIThreadInfo(process_.dwThreadId, &info);
        return info.hwndFocus;
    }

    // A key pressed over the control that has the focus.
    void press(UINT key) const
    {
        const HWND target = focus();
        const LPARAM scan = LPARAM(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
        ::PostMessageW(target, WM_KEYDOWN, key, scan | 1);
        ::PostMessageW(target, WM_KEYUP, key, scan | 1 | (LPARAM(3) << 30));
    }

    DWORD exitCode(DWORD bound) const
    {
        if (::WaitForSingleObject(process_.hProcess, bound) != WAIT_OBJECT_0)
            return STILL_ACTIVE;
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

    HWND window = nullptr;

private:
    HWND findWindow() const
    {
        HWND found = nullptr;
        while ((found = ::FindWindowExW(nullptr, found, TForm1::className, TForm1::caption))) {
            DWORD owner = 0;
            ::GetWindowThreadProcessId(found, &owner);
            if (owner == process_.dwProcessId)
                return found;
        }
        return nullptr;
    }

    std::wstring folder_;
    std::wstring program_;
    PROCESS_INFORMATION process_{};
};

} // namespace

TEST_CASE("ktbctl.exe carries its icon, logo, button picture and version")
{
    const HMODULE program = ::LoadLibraryExW(
        builtProgram().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    REQUIRE(program != nullptr);
    // The icon's group holds a 32 x 32 picture in 16 colours, which the window
    // and the taskbar use.
    const HRSRC group = ::FindResourceW(program, L"MAINICON", RT_GROUP_ICON);
    REQUIRE(group != nullptr);
    const auto *directory =
        static_cast<const BYTE *>(::LockResource(::LoadResource(program, group)));
    REQUIRE(directory != nullptr);
    const int count = directory[4] | directory[5] << 8;
    bool small16 = false;
    for (int i = 0; i < count; ++i) {
        const BYTE *entry = directory + 6 + 14 * i; // width, height, colours, ...
        small16 = small16 || (entry[0] == 32 && entry[1] == 32 && entry[2] == 16);
    }
    CHECK(small16);

    struct Picture
    {
        const wchar_t *name;
        LONG width;
        LONG height;
    };
    for (const Picture &picture : {Picture{L"LOGO", 93, 20}, Picture{L"GLYPH", 36, 18}}) {
        const auto bitmap =
            HBITMAP(::LoadImageW(program, picture.name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
        REQUIRE(bitmap != nullptr);
        DIBSECTION info{};
        ::GetObjectW(bitmap, sizeof info, &info);
        CHECK(info.dsBm.bmWidth == picture.width);
        CHECK(info.dsBm.bmHeight == picture.height);
        CHECK(info.dsBmih.biBitCount == 4);
        ::DeleteObject(bitmap);
    }
    CHECK(::FindResourceW(program, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION) != nullptr);
    ::FreeLibrary(program);
}

TEST_CASE("ktbctl.exe shows its window centred, takes the keys by the rules and ends with 0")
{
    RunningProgram program;
    const HWND window = program.window;

    // The window as shown: caption, client area, icon, centred on the screen.
    CHECK(textOf(window) == L"KTB7840 TX Control");
    RECT client;
    ::GetClientRect(window, &client);
    CHECK(client.right == 233);
    CHECK(client.bottom == 186);
    RECT outer;
    ::GetWindowRect(window, &outer);
    CHECK(outer.left == (::GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2);
    CHECK(outer.top == (::GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 2);

    struct Place
    {
        int id;
        RECT expected;
    };
    const Place places[] = {
        {TForm1::idSpinEdit1, {8, 16, 105, 38}},   {TForm1::idSpinEdit2, {128, 16, 225, 38}},
        {TForm1::idComboBox1, {8, 64, 105, 85}},   {TForm1::idComboBox2, {128, 64, 225, 85}},
        {TForm1::idCheckBox1, {7, 102, 112, 119}}, {TForm1::idBitBtn1, {120, 102, 233, 145}},
        {TForm1::idMemo1, {0, 148, 233, 185}},
    };
    for (const Place &place : places) {
        INFO(place.id);
        RECT r;
        REQUIRE(::GetWindowRect(program.control(place.id), &r));
        ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT *>(&r), 2);
        CHECK(r.left == place.expected.left);
        CHECK(r.top == place.expected.top);
        CHECK(r.right == place.expected.right);
        CHECK(r.bottom == place.expected.bottom);
    }

    // The focus starts in the frequency field, its whole text selected.
    const HWND frequency = program.control(TForm1::idSpinEdit1);
    CHECK(eventually([&] { return program.focus() == frequency; }));
    const auto selected = DWORD(::SendMessageW(frequency, EM_GETSEL, 0, 0));
    CHECK(LOWORD(selected) == 0);
    CHECK(HIWORD(selected) == 6);

    // A letter leaves the text; so does a seventh digit.
    ::SendMessageW(frequency, WM_CHAR, L'a', 1);
    CHECK(textOf(frequency) == L"100000");
    ::SendMessageW(frequency, EM_SETSEL, 6, 6);
    ::SendMessageW(frequency, WM_CHAR, L'7', 1);
    CHECK(textOf(frequency) == L"100000");
    // Up steps by the increment.
    program.press(VK_UP);
    CHECK(eventually([&] { return textOf(frequency) == L"100010"; }));
    CHECK(textOf(frequency) == L"100010");

    // Leaving for the next control clamps, and Tab goes round in the window's order.
    ::SendMessageW(frequency, WM_SETTEXT, 0, LPARAM(L"999999"));
    const std::vector<int> order = {TForm1::idSpinEdit2, TForm1::idComboBox1, TForm1::idBitBtn1,
                                    TForm1::idComboBox2, TForm1::idMemo1,     TForm1::idCheckBox1,
                                    TForm1::idSpinEdit1};
    for (const int id : order) {
        INFO(id);
        const HWND before = program.focus();
        program.press(VK_TAB);
        CHECK(eventually([&] { return program.focus() != before; }));
        CHECK(program.focus() == program.control(id));
        if (id == TForm1::idSpinEdit2)
            CHECK(textOf(frequency) == L"108000");
    }

    // Closing ends the program normally.
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    CHECK(program.exitCode(10000) == 0);
}
