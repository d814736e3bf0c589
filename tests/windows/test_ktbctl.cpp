// The real ktbctl.exe, started from a folder of its own and driven from outside
// through its window, as the operator's keys would reach it: messages posted to
// the control with the focus go through the program's own event loop.
#include "appwin/unit1.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <doctest/doctest.h>
#include <functional>
#include <stdio.h>
#include <string>
#include <thread>
#include <vector>
// The common controls' header needs the system's types first.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

// Wide text in a failed check's message, as UTF-8.
template <> struct doctest::StringMaker<std::wstring>
{
    static String convert(const std::wstring &text)
    {
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr,
                                               0, nullptr, nullptr);
        std::string utf8(std::size_t(size), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), utf8.data(), size, nullptr,
                              nullptr);
        return ("L\"" + utf8 + "\"").c_str();
    }
};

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
    wchar_t text[1024] = {};
    ::SendMessageW(window, WM_GETTEXT, 1024, LPARAM(text));
    return text;
}

// A file's bytes; nothing when it cannot be read.
std::string fileBytes(const std::wstring &path)
{
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string content;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        content.append(buffer, got);
    ::CloseHandle(file);
    return content;
}

void writeFile(const std::wstring &path, const std::string &content)
{
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    REQUIRE(file != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr);
    ::CloseHandle(file);
    REQUIRE(written == content.size());
}

// The program copied into a folder of its own (on drive C: of the prefix),
// `prepare` given the folder before it starts: where its settings file goes.
class RunningProgram
{
public:
    explicit RunningProgram(const std::function<void(const std::wstring &folder)> &prepare = {})
    {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        static int runs = 0;
        folder_ = std::wstring(temp) + L"ktbctl-run-" + std::to_wstring(::GetCurrentProcessId()) +
                  L"-" + std::to_wstring(++runs);
        ::CreateDirectoryW(folder_.c_str(), nullptr);
        program_ = folder_ + L"\\ktbctl.exe";
        REQUIRE(::CopyFileW(builtProgram().c_str(), program_.c_str(), FALSE));
        if (prepare)
            prepare(folder_);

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
        REQUIRE(::IsWindowVisible(window));
    }
    ~RunningProgram()
    {
        if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(process_.hProcess, 1);
            ::WaitForSingleObject(process_.hProcess, 10000);
        }
        ::CloseHandle(process_.hThread);
        ::CloseHandle(process_.hProcess);
        ::DeleteFileW(settingsPath().c_str());
        ::RemoveDirectoryW(settingsPath().c_str());
        ::DeleteFileW(program_.c_str());
        ::RemoveDirectoryW(folder_.c_str());
    }

    HWND control(int id) const { return ::GetDlgItem(window, id); }

    std::wstring settingsPath() const { return folder_ + L"\\ktbctl.ini"; }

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

    // The message box the window owns, when one is open.
    HWND messageBox() const
    {
        HWND found = nullptr;
        while ((found = ::FindWindowExW(nullptr, found, L"#32770", nullptr)))
            if (::GetWindow(found, GW_OWNER) == window)
                return found;
        return nullptr;
    }

    // The tooltip the program gives `control`, read through memory lent in its
    // process (the tooltip copies the text to an address of its own process).
    std::wstring tooltipOf(HWND control) const
    {
        constexpr std::size_t capacity = INFOTIPSIZE;
        const std::size_t size = sizeof(TOOLINFOW) + capacity * sizeof(wchar_t);
        auto *remote = static_cast<char *>(::VirtualAllocEx(
            process_.hProcess, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        REQUIRE(remote != nullptr);
        auto *remoteText = reinterpret_cast<wchar_t *>(remote + sizeof(TOOLINFOW));
        std::wstring found;
        HWND tip = nullptr;
        while (found.empty() && (tip = ::FindWindowExW(nullptr, tip, TOOLTIPS_CLASSW, nullptr))) {
            if (::GetWindow(tip, GW_OWNER) != window)
                continue;
            TOOLINFOW tool{};
            tool.cbSize = TTTOOLINFOW_V2_SIZE;
            tool.hwnd = window;
            tool.uId = reinterpret_cast<UINT_PTR>(control);
            tool.lpszText = remoteText;
            const wchar_t none = 0;
            ::WriteProcessMemory(process_.hProcess, remote, &tool, sizeof tool, nullptr);
            ::WriteProcessMemory(process_.hProcess, remoteText, &none, sizeof none, nullptr);
            ::SendMessageW(tip, TTM_GETTEXTW, capacity, reinterpret_cast<LPARAM>(remote));
            std::wstring text(capacity, L'\0');
            ::ReadProcessMemory(process_.hProcess, remoteText, text.data(),
                                capacity * sizeof(wchar_t), nullptr);
            found = text.c_str();
        }
        ::VirtualFreeEx(process_.hProcess, remote, 0, MEM_RELEASE);
        return found;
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

// What a message box says: its caption and its text.
struct BoxText
{
    std::wstring caption;
    std::wstring text;
};

BoxText boxText(HWND box)
{
    BoxText shown{textOf(box), {}};
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        wchar_t kind[32] = {};
        ::GetClassNameW(child, kind, 32);
        if (std::wstring(kind) == L"Static" && !(::GetWindowLongW(child, GWL_STYLE) & SS_ICON) &&
            ::GetWindowTextLengthW(child) > 0)
            shown.text = textOf(child);
    }
    return shown;
}

int listIndex(HWND list)
{
    return int(::SendMessageW(list, CB_GETCURSEL, 0, 0));
}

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

TEST_CASE("ktbctl.exe loads its settings as the controls take them and saves them as they stand")
{
    // Values the controls correct, a section of someone else's, CRLF lines.
    const std::string before = "[General]\r\nFrequency=50000\r\nLevel=0x7F\r\nPreemphasis=3\r\n"
                               "PortNum=9\r\nSend=0\r\n[Other]\r\nkeep=me\r\n";
    RunningProgram program(
        [&](const std::wstring &folder) { writeFile(folder + L"\\ktbctl.ini", before); });
    const HWND frequency = program.control(TForm1::idSpinEdit1);
    const HWND level = program.control(TForm1::idSpinEdit2);
    CHECK(textOf(frequency) == L"76000");
    CHECK(textOf(level) == L"120");
    CHECK(listIndex(program.control(TForm1::idComboBox1)) == CB_ERR);
    CHECK(listIndex(program.control(TForm1::idComboBox2)) == CB_ERR);
    CHECK(::SendMessageW(program.control(TForm1::idCheckBox1), BM_GETCHECK, 0, 0) == BST_UNCHECKED);
    // Nothing ticked, nothing sent.
    CHECK(textOf(program.control(TForm1::idMemo1)) == L"Response:\r\n");

    // A number typed out of range and an emptied field, still there at the close:
    // written as they read, unclamped; the lists with no entry as -1.
    ::SendMessageW(frequency, WM_SETTEXT, 0, LPARAM(L"999999"));
    ::SendMessageW(level, WM_SETTEXT, 0, LPARAM(L""));
    ::SendMessageW(program.control(TForm1::idCheckBox1), BM_SETCHECK, BST_CHECKED, 0);
    ::PostMessageW(program.window, WM_CLOSE, 0, 0);
    CHECK(program.exitCode(10000) == 0);
    CHECK(fileBytes(program.settingsPath()) ==
          "[General]\r\nFrequency=999999\r\nLevel=88\r\nPreemphasis=-1\r\nPortNum=-1\r\n"
          "Send=1\r\n[Other]\r\nkeep=me\r\n");
}

TEST_CASE("ktbctl.exe's start-up send to a port that is not there fails, and the window opens")
{
    // COM9 is mapped to nothing in the tests' prefix.
    wchar_t target[MAX_PATH];
    REQUIRE(::QueryDosDeviceW(L"COM9", target, MAX_PATH) == 0);
    RunningProgram program([](const std::wstring &folder) {
        writeFile(folder + L"\\ktbctl.ini", "[General]\r\nPortNum=8\r\nSend=1\r\n");
    });
    CHECK(textOf(program.window) == L"KTB7840 TX Control");
    CHECK(textOf(program.control(TForm1::idMemo1)) == L"Unable to open the COM port!\r\n");
    CHECK(program.messageBox() == nullptr);
    ::PostMessageW(program.window, WM_CLOSE, 0, 0);
    CHECK(program.exitCode(10000) == 0);
}

TEST_CASE("a save the system refuses keeps ktbctl.exe open; each close tries again")
{
    // A folder where the settings file would go: nothing to read, no file to write.
    RunningProgram program([](const std::wstring &folder) {
        REQUIRE(::CreateDirectoryW((folder + L"\\ktbctl.ini").c_str(), nullptr));
    });
    const std::wstring expected = L"Unable to write to " + program.settingsPath() + L".";
    for (int attempt = 1; attempt <= 2; ++attempt) {
        INFO("close " << attempt);
        ::PostMessageW(program.window, WM_CLOSE, 0, 0);
        HWND box = nullptr;
        REQUIRE(eventually([&] { return (box = program.messageBox()) != nullptr; }));
        const BoxText shown = boxText(box);
        CHECK(shown.caption == L"ktbctl");
        CHECK(shown.text == expected);
        CHECK_FALSE(::IsWindowEnabled(program.window));
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        CHECK(eventually([&] { return program.messageBox() == nullptr; }));
        // Still open, and still taking input.
        CHECK(eventually([&] { return ::IsWindowEnabled(program.window) != FALSE; }));
        CHECK(::IsWindowVisible(program.window));
        CHECK(program.exitCode(0) == STILL_ACTIVE);
    }
    // Once the file can be written, the close saves and ends the program.
    REQUIRE(::RemoveDirectoryW(program.settingsPath().c_str()));
    ::PostMessageW(program.window, WM_CLOSE, 0, 0);
    CHECK(program.exitCode(10000) == 0);
    CHECK(fileBytes(program.settingsPath()).rfind("[General]\nFrequency=100000\n", 0) == 0);
}

// Run by winlink_line.py, which maps $KTB_PEER_PORT to a pseudo-terminal and plays
// the module there: it answers the first pass of every send with the same bytes,
// and checks what reaches the line. This side says "shown" as soon as the window
// is, so the peer can tell what it had by then.
TEST_SUITE("peer")
{
    TEST_CASE("ktbctl.exe sends on start-up before its window shows, and sends on a press")
    {
        const char *port = std::getenv("KTB_PEER_PORT");
        REQUIRE_MESSAGE(port != nullptr, "run by winlink_line.py, which sets KTB_PEER_PORT");
        REQUIRE(std::string(port) == "COM5");
        const std::string before =
            "[General]\r\nFrequency=87500\r\nLevel=88\r\nPreemphasis=2\r\nPortNum=4\r\nSend=1\r\n";
        RunningProgram program(
            [&](const std::wstring &folder) { writeFile(folder + L"\\ktbctl.ini", before); });
        std::printf("shown\n");
        std::fflush(stdout);

        const std::wstring reply = L"01 22 2E 02 58 00 03 00 00 04 00 02 ";
        const HWND memo = program.control(TForm1::idMemo1);
        CHECK(textOf(program.window) == L"KTB7840 TX Control");
        // The start-up send emptied the box and showed the reply before the window
        // was shown.
        CHECK(textOf(memo) == reply);

        // Two presses at once: the second is handled in the first send's event
        // drain, and is ignored there.
        ::SendMessageW(memo, WM_SETTEXT, 0, LPARAM(L"before the press"));
        const HWND button = program.control(TForm1::idBitBtn1);
        ::PostMessageW(button, BM_CLICK, 0, 0);
        ::PostMessageW(button, BM_CLICK, 0, 0);
        CHECK(eventually([&] { return textOf(memo) == reply; }));
        CHECK(textOf(memo) == reply);
        // The reply shows in the send's event drain; when the send is over, the
        // box's tooltip tells what it did: the module's values, where, and the
        // bytes both ways.
        std::wstring summary;
        CHECK(eventually([&] { return !(summary = program.tooltipOf(memo)).empty(); }));
        const std::wstring sent =
            L"Sent 87500 kHz, 88 dBuV, no pre-emphasis to COM5 (\\\\.\\COM5) at ";
        const std::wstring counts = L": 24 of 24 bytes, 12 received";
        CHECK(summary.substr(0, sent.size()) == sent);
        // The time of day, hh:mm:ss, then the counts.
        CHECK(summary.size() == sent.size() + 8 + counts.size());
        CHECK(summary.substr(std::min(summary.size(), sent.size() + 8)) == counts);
        // The second press reported nothing.
        CHECK(program.messageBox() == nullptr);
        std::printf("pressed\n");
        std::fflush(stdout);

        ::PostMessageW(program.window, WM_CLOSE, 0, 0);
        CHECK(program.exitCode(10000) == 0);
        CHECK(fileBytes(program.settingsPath()) == before);
    }
}
