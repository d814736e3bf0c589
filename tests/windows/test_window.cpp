// The Windows window, made in this process and driven by the messages the
// system would send it: keys go through the same dispatch as the program's
// event loop, so the window's Tab order and Enter handling are the real ones.
#include "appwin/application.h"
#include "appwin/unit1.h"
#include "windows/location.h"
#include "windows/settingsfile.h"

#include <atomic>
#include <chrono>
#include <doctest/doctest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

using ktb::winapp::windowText;

namespace {

RECT inClient(HWND form, HWND control)
{
    RECT r;
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, form, reinterpret_cast<POINT *>(&r), 2);
    return r;
}

std::string describe(const RECT &r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

std::string narrowText(const std::wstring &text)
{
    return std::string(text.begin(), text.end());
}

// The settings file beside this program, which the window loads when it is
// made and writes when it closes: none before, none left after.
class NoSettingsFile
{
public:
    NoSettingsFile() { ::DeleteFileW(path().c_str()); }
    ~NoSettingsFile() { ::DeleteFileW(path().c_str()); }
    NoSettingsFile(const NoSettingsFile &) = delete;
    NoSettingsFile &operator=(const NoSettingsFile &) = delete;

    static std::wstring path() { return ktb::windows::programDirectory() + L"ktbctl.ini"; }
};

// The window as the program shows it, with the focus where activation puts it.
class Window
{
public:
    Window()
    {
        ktb::winapp::setFailureReporter(
            [this](const std::wstring &text) { reports.push_back(text); });
        TSpinEdit::setBeeper([this] { ++beeps; });
        form.ShowCentred(SW_SHOWNORMAL);
        ::SetForegroundWindow(form.Handle());
        pump();
    }
    ~Window()
    {
        TSpinEdit::setBeeper(nullptr);
        ktb::winapp::setFailureReporter(nullptr);
    }

    static void pump() { ktb::winapp::processMessages(); }

    // A key pressed and released over the focused control, as the keyboard would.
    static void press(UINT key)
    {
        const HWND target = ::GetFocus();
        const LPARAM scan = LPARAM(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
        ::PostMessageW(target, WM_KEYDOWN, key, scan | 1);
        ::PostMessageW(target, WM_KEYUP, key, scan | 1 | (LPARAM(3) << 30));
        pump();
    }

    static void pressWith(UINT modifier, UINT key)
    {
        BYTE state[256];
        ::GetKeyboardState(state);
        state[modifier] = 0x80;
        ::SetKeyboardState(state);
        press(key);
        state[modifier] = 0;
        ::SetKeyboardState(state);
    }

    static void type(const std::wstring &characters)
    {
        for (const wchar_t c : characters)
            ::PostMessageW(::GetFocus(), WM_CHAR, c, 1);
        pump();
    }

    NoSettingsFile noSettings;
    TForm1 form;
    int beeps = 0;
    std::vector<std::wstring> reports;
};

void setClipboard(const std::wstring &text)
{
    REQUIRE(::OpenClipboard(nullptr));
    ::EmptyClipboard();
    const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    auto *copy = static_cast<wchar_t *>(::GlobalLock(memory));
    std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    ::GlobalUnlock(memory);
    ::SetClipboardData(CF_UNICODETEXT, memory);
    ::CloseClipboard();
}

std::pair<DWORD, DWORD> selection(HWND edit)
{
    DWORD start = 0;
    DWORD end = 0;
    ::SendMessageW(edit, EM_GETSEL, WPARAM(&start), LPARAM(&end));
    return {start, end};
}

// Puts `text` in the field with the focus there and the caret at its end.
void prepare(TSpinEdit *field, const wchar_t *text)
{
    ::SetFocus(field->Handle());
    ::SetWindowTextW(field->Handle(), text);
    ::SendMessageW(field->Handle(), EM_SETSEL, 0x7FFF, 0x7FFF);
}

} // namespace

// The title and the report's text are the core's rules (tests/core); the box
// shows them in the report's test below.
TEST_CASE("the centring rule")
{
    CHECK(ktb::winapp::centredOrigin(1024, 239) == 392);
    CHECK(ktb::winapp::centredOrigin(1024, 240) == 392);
    CHECK(ktb::winapp::centredOrigin(768, 215) == 276);
    // A screen smaller than the window: its top-left corner.
    CHECK(ktb::winapp::centredOrigin(200, 239) == 0);
    CHECK(ktb::winapp::centredOrigin(238, 239) == 0);
}

TEST_CASE("the window: caption, size, frame, controls at their pixels, font and lists")
{
    Window w;
    const HWND form = w.form.Handle();
    CHECK(windowText(form) == L"KTB7840 TX Control");
    RECT client;
    ::GetClientRect(form, &client);
    CHECK(client.right == 233);
    CHECK(client.bottom == 186);

    const auto style = DWORD(::GetWindowLongW(form, GWL_STYLE));
    CHECK((style & WS_SYSMENU) != 0);
    CHECK((style & WS_MINIMIZEBOX) != 0);
    CHECK((style & WS_MAXIMIZEBOX) == 0);
    CHECK((style & WS_THICKFRAME) == 0);
    CHECK((style & (WS_HSCROLL | WS_VSCROLL)) == 0);
    CHECK(::GetClassLongPtrW(form, GCLP_HBRBACKGROUND) == COLOR_BTNFACE + 1);
    CHECK(::GetClassLongPtrW(form, GCLP_HICON) != 0);

    // Centred on the primary screen by its outer size.
    RECT outer;
    ::GetWindowRect(form, &outer);
    CHECK(outer.left == (::GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2);
    CHECK(outer.top == (::GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 2);

    TForm1 &f = w.form;
    struct Place
    {
        const char *name;
        HWND control;
        RECT expected;
    };
    const Place places[] = {
        {"GroupBox1", f.GroupBox1->Handle(), {0, 0, 113, 49}},
        {"SpinEdit1", f.SpinEdit1->Handle(), {8, 16, 105, 38}},
        {"GroupBox2", f.GroupBox2->Handle(), {120, 0, 233, 49}},
        {"SpinEdit2", f.SpinEdit2->Handle(), {128, 16, 225, 38}},
        {"GroupBox3", f.GroupBox3->Handle(), {0, 48, 113, 97}},
        {"ComboBox1", f.ComboBox1->Handle(), {8, 64, 105, 85}},
        {"GroupBox4", f.GroupBox4->Handle(), {120, 48, 233, 97}},
        {"ComboBox2", f.ComboBox2->Handle(), {128, 64, 225, 85}},
        {"CheckBox1", f.CheckBox1->Handle(), {7, 102, 112, 119}},
        {"BitBtn1", f.BitBtn1->Handle(), {120, 102, 233, 145}},
        {"Memo1", f.Memo1->Handle(), {0, 148, 233, 185}},
    };
    for (const Place &place : places) {
        INFO(std::string(place.name));
        CHECK(describe(inClient(form, place.control)) == describe(place.expected));
    }
    CHECK(describe(f.Image1->BoundsRect()) == describe({8, 123, 101, 143}));
    CHECK(describe(f.Bevel1->BoundsRect()) == describe({6, 121, 103, 145}));

    // One font for every control: "MS Sans Serif" at 11 pixels of character height.
    for (const Place &place : places) {
        INFO(std::string(place.name));
        LOGFONTW font{};
        const auto handle = HFONT(::SendMessageW(place.control, WM_GETFONT, 0, 0));
        REQUIRE(handle != nullptr);
        ::GetObjectW(handle, sizeof font, &font);
        CHECK(std::wstring(font.lfFaceName) == L"MS Sans Serif");
        CHECK(font.lfHeight == -11);
        CHECK(font.lfCharSet == DEFAULT_CHARSET);
    }

    // The lists' entries, the first of each chosen; nothing can be typed.
    const auto entries = [](HWND list) {
        std::vector<std::wstring> names;
        const auto count = int(::SendMessageW(list, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            std::wstring name(size_t(::SendMessageW(list, CB_GETLBTEXTLEN, i, 0)), L'\0');
            ::SendMessageW(list, CB_GETLBTEXT, i, LPARAM(name.data()));
            names.push_back(name);
        }
        return names;
    };
    CHECK(entries(f.ComboBox1->Handle()) ==
          std::vector<std::wstring>{L"75 us (US)", L"50 us (EU, JP)", L"none"});
    CHECK(entries(f.ComboBox2->Handle()) == std::vector<std::wstring>{L"COM1", L"COM2", L"COM3",
                                                                      L"COM4", L"COM5", L"COM6",
                                                                      L"COM7", L"COM8", L"COM9"});
    for (TComboBox *list : {f.ComboBox1, f.ComboBox2})
        CHECK((::GetWindowLongW(list->Handle(), GWL_STYLE) & 0x3) == CBS_DROPDOWNLIST);
    CHECK(f.ComboBox1->ItemIndex() == 0);
    CHECK(f.ComboBox2->ItemIndex() == 0);
    f.ComboBox2->SetItemIndex(4);
    CHECK(f.ComboBox2->ItemIndex() == 4);
    f.ComboBox2->SetItemIndex(9);
    CHECK(f.ComboBox2->ItemIndex() == -1);

    // The open lists: all three pre-emphasis entries, eight ports at a time.
    struct Open
    {
        TComboBox *list;
        int visible;
    };
    for (const Open &open : {Open{f.ComboBox1, 3}, Open{f.ComboBox2, 8}}) {
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        REQUIRE(::GetComboBoxInfo(open.list->Handle(), &info));
        ::SendMessageW(open.list->Handle(), CB_SHOWDROPDOWN, TRUE, 0);
        RECT shown;
        ::GetClientRect(info.hwndList, &shown);
        const auto entryHeight = int(::SendMessageW(info.hwndList, LB_GETITEMHEIGHT, 0, 0));
        CHECK(entryHeight == 13);
        CHECK(shown.bottom / entryHeight == open.visible);
        ::SendMessageW(open.list->Handle(), CB_SHOWDROPDOWN, FALSE, 0);
    }

    CHECK_FALSE(f.CheckBox1->Checked());
    CHECK(windowText(f.CheckBox1->Handle()) == L"Send on Start-up");
    CHECK(f.SpinEdit1->Text() == L"100000");
    CHECK(f.SpinEdit2->Text() == L"115");
    CHECK(f.Memo1->Text() == L"Response:\r\n");
    const auto memo = DWORD(::GetWindowLongW(f.Memo1->Handle(), GWL_STYLE));
    CHECK((memo & (ES_MULTILINE | ES_READONLY | WS_VSCROLL)) ==
          (ES_MULTILINE | ES_READONLY | WS_VSCROLL));
    // No horizontal scrolling: long lines wrap.
    CHECK((memo & (WS_HSCROLL | ES_AUTOHSCROLL)) == 0);
}

TEST_CASE("every caption and list entry fits its control in the font the system gives")
{
    Window w;
    TForm1 &f = w.form;
    const HDC dc = ::GetDC(f.Handle());
    ::SelectObject(dc, HFONT(::SendMessageW(f.SpinEdit1->Handle(), WM_GETFONT, 0, 0)));
    wchar_t face[LF_FACESIZE] = {};
    ::GetTextFaceW(dc, LF_FACESIZE, face);
    MESSAGE("\"MS Sans Serif\" is drawn with \"" << narrowText(face) << "\"");
    const auto width = [dc](const std::wstring &text) {
        SIZE size{};
        ::GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
        return int(size.cx);
    };
    // A group's caption starts 8 pixels in and must end before the frame's
    // right edge; a check box's caption follows its 13 pixel box and a gap.
    for (TGroupBox *group : {f.GroupBox1, f.GroupBox2, f.GroupBox3, f.GroupBox4}) {
        INFO(narrowText(windowText(group->Handle())));
        CHECK(8 + width(windowText(group->Handle())) + 2 <= 113);
    }
    CHECK(13 + 4 + width(L"Send on Start-up") <= 105);
    // A closed list shows its entry left of the drop-down button.
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    for (TComboBox *list : {f.ComboBox1, f.ComboBox2}) {
        REQUIRE(::GetComboBoxInfo(list->Handle(), &info));
        const int room = info.rcItem.right - info.rcItem.left;
        for (int i = 0; i < int(::SendMessageW(list->Handle(), CB_GETCOUNT, 0, 0)); ++i) {
            std::wstring entry(size_t(::SendMessageW(list->Handle(), CB_GETLBTEXTLEN, i, 0)),
                               L'\0');
            ::SendMessageW(list->Handle(), CB_GETLBTEXT, i, LPARAM(entry.data()));
            INFO(narrowText(entry));
            CHECK(width(entry) + 2 <= room);
        }
    }
    CHECK(18 + 4 + width(L"Send Now") <= 113 - 8);
    ::ReleaseDC(f.Handle(), dc);
}

TEST_CASE("the button's picture: olive never shows, the disabled half is grey")
{
    Window w;
    const HWND button = w.form.BitBtn1->Handle();
    const auto colours = [button] {
        ::RedrawWindow(button, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        RECT r;
        ::GetClientRect(button, &r);
        const HDC dc = ::GetDC(button);
        int olive = 0;
        int green = 0;
        for (int y = 0; y < r.bottom; ++y)
            for (int x = 0; x < r.right; ++x) {
                const COLORREF c = ::GetPixel(dc, x, y);
                olive += c == RGB(128, 128, 0);
                green += c == RGB(0, 128, 0) || c == RGB(0, 255, 0);
            }
        ::ReleaseDC(button, dc);
        return std::pair{olive, green};
    };
    const auto [olive, green] = colours();
    CHECK(olive == 0);
    CHECK(green > 20);
    ::EnableWindow(button, FALSE);
    const auto [oliveDisabled, greenDisabled] = colours();
    CHECK(oliveDisabled == 0);
    CHECK(greenDisabled == 0);
}

TEST_CASE("first focus, Tab order both ways, and the way back after deactivation")
{
    Window w;
    TForm1 &f = w.form;
    // Activation puts the focus in the frequency field with its text selected.
    CHECK(::GetFocus() == f.SpinEdit1->Handle());
    CHECK(selection(f.SpinEdit1->Handle()) == std::pair<DWORD, DWORD>{0, 6});

    const std::vector<HWND> order = {
        f.SpinEdit1->Handle(), f.SpinEdit2->Handle(), f.ComboBox1->Handle(), f.BitBtn1->Handle(),
        f.ComboBox2->Handle(), f.Memo1->Handle(),     f.CheckBox1->Handle()};
    std::vector<HWND> forward;
    for (size_t i = 0; i < order.size(); ++i) {
        Window::press(VK_TAB);
        forward.push_back(::GetFocus());
    }
    std::vector<HWND> expected(order.begin() + 1, order.end());
    expected.push_back(order.front());
    CHECK(forward == expected);
    // Tab into a field selects its whole text.
    CHECK(selection(f.SpinEdit1->Handle()) == std::pair<DWORD, DWORD>{0, 6});

    std::vector<HWND> backward;
    for (size_t i = 0; i < order.size(); ++i) {
        Window::pressWith(VK_SHIFT, VK_TAB);
        backward.push_back(::GetFocus());
    }
    CHECK(backward == std::vector<HWND>(order.rbegin(), order.rend()));

    // Another window takes the activation; coming back finds the list again.
    ::SetFocus(f.ComboBox2->Handle());
    const HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50,
                                         50, nullptr, nullptr, nullptr, nullptr);
    ::SetForegroundWindow(other);
    Window::pump();
    CHECK(::GetFocus() != f.ComboBox2->Handle());
    ::SetForegroundWindow(f.Handle());
    Window::pump();
    CHECK(::GetFocus() == f.ComboBox2->Handle());
    ::DestroyWindow(other);
}

TEST_CASE("typing into a spin edit: refused characters beep, the length stops at the limit")
{
    Window w;
    TForm1 &f = w.form;
    struct Row
    {
        const char *name;
        TSpinEdit *field;
        const wchar_t *before;
        std::wstring typed;
        const wchar_t *after;
        int beeps;
    };
    const Row rows[] = {
        {"a letter", f.SpinEdit1, L"1000", L"a", L"1000", 1},
        {"a space", f.SpinEdit1, L"1000", L" ", L"1000", 1},
        {"a digit", f.SpinEdit1, L"1000", L"5", L"10005", 0},
        {"signs anywhere", f.SpinEdit1, L"10", L"-+", L"10-+", 0},
        {"the decimal separator", f.SpinEdit1, L"98", L".", L"98.", 0},
        {"a seventh digit", f.SpinEdit1, L"100000", L"5", L"100000", 0},
        {"a fourth level digit", f.SpinEdit2, L"115", L"1", L"115", 0},
        {"Backspace is a control character", f.SpinEdit1, L"100000", L"\b", L"10000", 0},
        {"DEL is no control character", f.SpinEdit1, L"100000", L"\x7f", L"100000", 1},
    };
    for (const Row &row : rows) {
        INFO(std::string(row.name));
        prepare(row.field, row.before);
        w.beeps = 0;
        Window::type(row.typed);
        CHECK(row.field->Text() == row.after);
        CHECK(w.beeps == row.beeps);
    }

    // Enter reaches the field through the window's keyboard handling, and is
    // refused there like a letter.
    prepare(f.SpinEdit1, L"1000");
    w.beeps = 0;
    Window::press(VK_RETURN);
    CHECK(f.SpinEdit1->Text() == L"1000");
    CHECK(w.beeps == 1);

    // A selection makes room: the typed digit replaces it.
    prepare(f.SpinEdit1, L"100000");
    ::SendMessageW(f.SpinEdit1->Handle(), EM_SETSEL, 0, -1);
    Window::type(L"9");
    CHECK(f.SpinEdit1->Text() == L"9");
    // Setting the value is not limited by the typing limit... but clamps.
    f.SpinEdit1->SetValue(2000000);
    CHECK(f.SpinEdit1->Text() == L"108000");
    CHECK(f.SpinEdit1->Value() == 108000);
}

TEST_CASE("pasting into a spin edit: not filtered, cut at the limit")
{
    Window w;
    TForm1 &f = w.form;
    struct Row
    {
        const char *name;
        TSpinEdit *field;
        const wchar_t *before;
        bool selectAll;
        const wchar_t *clipboard;
        const wchar_t *after;
    };
    const Row rows[] = {
        {"over a selection", f.SpinEdit1, L"100000", true, L"123456789", L"123456"},
        {"at the end, the room left", f.SpinEdit1, L"1000", false, L"9999", L"100099"},
        {"letters go in", f.SpinEdit1, L"", false, L"8a", L"8a"},
        {"no room", f.SpinEdit2, L"115", false, L"7", L"115"},
    };
    for (const Row &row : rows) {
        INFO(std::string(row.name));
        prepare(row.field, row.before);
        if (row.selectAll)
            ::SendMessageW(row.field->Handle(), EM_SETSEL, 0, -1);
        setClipboard(row.clipboard);
        ::SendMessageW(row.field->Handle(), WM_PASTE, 0, 0);
        CHECK(row.field->Text() == row.after);
    }
    // Ctrl+V comes as its control character, and pastes the same way.
    prepare(f.SpinEdit1, L"10");
    setClipboard(L"123456789");
    w.beeps = 0;
    Window::type(L"\x16");
    CHECK(f.SpinEdit1->Text() == L"101234");
    CHECK(w.beeps == 0);
}

TEST_CASE("stepping by the keys and the arrows, with the arrows' repeat")
{
    Window w;
    TForm1 &f = w.form;
    TSpinEdit *field = f.SpinEdit1;

    struct Row
    {
        const char *name;
        const wchar_t *before;
        UINT key;
        const wchar_t *after;
    };
    const Row rows[] = {
        {"up by the increment", L"100000", VK_UP, L"100010"},
        {"down", L"100000", VK_DOWN, L"99990"},
        {"not snapped", L"100005", VK_UP, L"100015"},
        {"at the top", L"108000", VK_UP, L"108000"},
        {"at the bottom", L"76000", VK_DOWN, L"76000"},
        {"from empty", L"", VK_UP, L"76010"},
        {"from out of range", L"999999", VK_DOWN, L"108000"},
    };
    for (const Row &row : rows) {
        INFO(std::string(row.name));
        prepare(field, row.before);
        Window::press(row.key);
        CHECK(field->Text() == row.after);
    }

    RECT arrows;
    ::GetClientRect(field->Arrows(), &arrows);
    const LPARAM up = MAKELPARAM(arrows.right / 2, 2);
    const LPARAM down = MAKELPARAM(arrows.right / 2, arrows.bottom - 2);
    const LPARAM away = MAKELPARAM(arrows.right / 2, arrows.bottom + 20);
    const auto mouse = [&](UINT message, LPARAM at) {
        ::SendMessageW(field->Arrows(), message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON, at);
    };
    const auto timer = [&] {
        ::SendMessageW(field->Arrows(), WM_TIMER, TSpinEdit::repeatTimer, 0);
    };

    // Pressing an arrow brings the focus into the field with its text selected;
    // the click steps when it is released over the arrow.
    ::SetFocus(f.ComboBox1->Handle());
    ::SetWindowTextW(field->Handle(), L"100000");
    mouse(WM_LBUTTONDOWN, up);
    CHECK(::GetFocus() == field->Handle());
    CHECK(selection(field->Handle()) == std::pair<DWORD, DWORD>{0, 6});
    CHECK(field->Text() == L"100000");
    mouse(WM_LBUTTONUP, up);
    CHECK(field->Text() == L"100010");

    // Held: each tick of the repeat steps while the pointer stays on the
    // pressed arrow, none while it is elsewhere, and the release over the
    // arrow adds the click's step.
    mouse(WM_LBUTTONDOWN, down);
    timer();
    timer();
    CHECK(field->Text() == L"99990");
    mouse(WM_MOUSEMOVE, up);
    timer();
    CHECK(field->Text() == L"99990");
    mouse(WM_MOUSEMOVE, down);
    timer();
    CHECK(field->Text() == L"99980");
    mouse(WM_LBUTTONUP, down);
    CHECK(field->Text() == L"99970");
    // Released away from the arrow: no step; a tick after the release: none.
    mouse(WM_LBUTTONDOWN, up);
    mouse(WM_LBUTTONUP, away);
    timer();
    CHECK(field->Text() == L"99970");
}

TEST_CASE("leaving a spin edit for another control clamps; switching away does not")
{
    Window w;
    TForm1 &f = w.form;
    struct Row
    {
        const char *name;
        const wchar_t *before;
        const wchar_t *after;
    };
    const Row rows[] = {
        {"above", L"999999", L"108000"},      {"below", L"5", L"76000"},
        {"in range", L"100005", L"100005"},   {"empty stays", L"", L""},
        {"unreadable stays", L"1-2", L"1-2"},
    };
    for (const Row &row : rows) {
        INFO(std::string(row.name));
        prepare(f.SpinEdit1, row.before);
        // A readable number out of range reads as typed while the field has the focus.
        if (std::wstring(row.before) == L"5")
            CHECK(f.SpinEdit1->Value() == 5);
        Window::press(VK_TAB);
        CHECK(::GetFocus() == f.SpinEdit2->Handle());
        CHECK(f.SpinEdit1->Text() == row.after);
    }
    CHECK(f.SpinEdit1->Value() == 76000); // the unreadable text reads as the minimum

    // The focus going to a window that is not one of the window's controls.
    prepare(f.SpinEdit2, L"999");
    const HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50,
                                         50, nullptr, nullptr, nullptr, nullptr);
    ::SetForegroundWindow(other);
    Window::pump();
    CHECK(::GetFocus() != f.SpinEdit2->Handle());
    CHECK(f.SpinEdit2->Text() == L"999");
    ::DestroyWindow(other);
}

TEST_CASE("a click into the text keeps the caret where it was put")
{
    Window w;
    TForm1 &f = w.form;
    ::SetFocus(f.ComboBox1->Handle());
    ::SendMessageW(f.SpinEdit2->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 5));
    ::SendMessageW(f.SpinEdit2->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(2, 5));
    CHECK(::GetFocus() == f.SpinEdit2->Handle());
    const auto [start, end] = selection(f.SpinEdit2->Handle());
    CHECK(start == end);
}

TEST_CASE("the button clicks by Enter and Space, and its handler empties the response box")
{
    Window w;
    TForm1 &f = w.form;
    struct Row
    {
        const char *name;
        UINT modifier; // 0: none
        UINT key;
        bool clicks;
    };
    const Row rows[] = {
        {"Enter", 0, VK_RETURN, true},
        {"Space", 0, VK_SPACE, true},
        {"Shift+Enter", VK_SHIFT, VK_RETURN, false},
        {"Ctrl+Enter", VK_CONTROL, VK_RETURN, false},
    };
    // No port chosen: each click's send fails at once, opening nothing.
    f.ComboBox2->SetItemIndex(-1);
    for (const Row &row : rows) {
        INFO(std::string(row.name));
        f.Memo1->SetText(L"Response:\r\n");
        ::SetFocus(f.BitBtn1->Handle());
        if (row.modifier)
            Window::pressWith(row.modifier, row.key);
        else
            Window::press(row.key);
        CHECK((f.Memo1->Text() != L"Response:\r\n") == row.clicks);
    }
    // Enter anywhere else is no click: the window has no default button.
    f.Memo1->SetText(L"Response:\r\n");
    ::SetFocus(f.CheckBox1->Handle());
    Window::press(VK_RETURN);
    CHECK(f.Memo1->Text() == L"Response:\r\n");
    // The box takes lines at its end.
    f.Memo1->AddLine(L"Unable to open the COM port!");
    f.Memo1->AppendText(L"06 ");
    CHECK(f.Memo1->Text() == L"Response:\r\nUnable to open the COM port!\r\n06 ");
}

TEST_CASE("a send that cannot open its port: the one line, and the cause in the box's tooltip")
{
    Window w;
    TForm1 &f = w.form;
    struct Row
    {
        const char *name;
        int portIndex;
        std::wstring cause;
    };
    // COM9 is mapped to nothing in the tests' prefix.
    const Row rows[] = {
        {"no port chosen", -1, L"COM0 (no device): Specified device not found (COM0)."},
        {"a port that is not there", 8, L"COM9 (\\\\.\\COM9): Specified device not found (COM9)."},
    };
    for (const Row &row : rows) {
        INFO(std::string(row.name));
        f.Memo1->SetText(L"Response:\r\n");
        f.ComboBox2->SetItemIndex(row.portIndex);
        f.BitBtn1Click(f.BitBtn1);
        CHECK(f.Memo1->Text() == L"Unable to open the COM port!\r\n");
        CHECK(f.Memo1->Hint() == row.cause);
        CHECK(w.reports.empty());
        // The port is closed again: the next send starts afresh.
        CHECK_FALSE(f.VaComm1->Active());
    }
}

TEST_CASE("the opened port list says what the system calls each port; the closed one the number")
{
    // Wine keeps no serial-port records, so the test gives the system's names.
    ktb::winapp::setPortDescriber([] {
        return std::map<int, std::string>{{2, "USB Serial Port (COM2)"}};
    });
    Window w;
    TForm1 &f = w.form;
    const HWND list = f.ComboBox2->Handle();
    const auto entry = [list](int i) {
        std::wstring text(size_t(::SendMessageW(list, CB_GETLBTEXTLEN, i, 0)), L'\0');
        ::SendMessageW(list, CB_GETLBTEXT, i, LPARAM(text.data()));
        return text;
    };
    RECT field;
    ::GetWindowRect(list, &field);
    f.ComboBox2->SetItemIndex(1);

    ::SendMessageW(list, CB_SHOWDROPDOWN, TRUE, 0);
    w.pump();
    CHECK(entry(0) == L"COM1");
    CHECK(entry(1) == L"COM2  USB Serial Port (COM2)");
    CHECK(::SendMessageW(list, CB_GETCOUNT, 0, 0) == 9);
    CHECK(f.ComboBox2->ItemIndex() == 1);
    CHECK(::SendMessageW(list, CB_GETDROPPEDWIDTH, 0, 0) > field.right - field.left);

    ::SendMessageW(list, CB_SHOWDROPDOWN, FALSE, 0);
    w.pump();
    CHECK(entry(1) == L"COM2");
    CHECK(f.ComboBox2->ItemIndex() == 1);
    ktb::winapp::setPortDescriber(nullptr);
}

TEST_CASE("the hint of the pre-emphasis group, and the help pointer over the group only")
{
    Window w;
    TForm1 &f = w.form;
    const HWND hint = ::FindWindowExW(nullptr, nullptr, TOOLTIPS_CLASSW, nullptr);
    HWND ours = nullptr;
    for (HWND h = hint; h; h = ::FindWindowExW(nullptr, h, TOOLTIPS_CLASSW, nullptr))
        if (::GetWindow(h, GW_OWNER) == f.Handle())
            ours = h;
    REQUIRE(ours != nullptr);
    CHECK(::SendMessageW(ours, TTM_GETTOOLCOUNT, 0, 0) == 2);
    CHECK(::SendMessageW(ours, TTM_GETDELAYTIME, TTDT_INITIAL, 0) == 500);
    CHECK(::SendMessageW(ours, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0) == 2500);
    std::vector<HWND> tools;
    for (int i = 0; i < 2; ++i) {
        wchar_t text[128] = {};
        TOOLINFOW tool{};
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.lpszText = text;
        REQUIRE(::SendMessageW(ours, TTM_ENUMTOOLSW, i, LPARAM(&tool)));
        CHECK(std::wstring(text) ==
              L"Setting no preemphasis may not work due to error in the KTB7840 module.");
        if (tool.uFlags & TTF_IDISHWND)
            tools.push_back(HWND(tool.uId));
        else
            CHECK(describe(tool.rect) == describe(inClient(f.Handle(), f.GroupBox3->Handle())));
    }
    CHECK(tools == std::vector<HWND>{f.ComboBox1->Handle()});

    // The pointer over the group's caption, then over its list. The hint itself,
    // shown meanwhile, would be the window under the pointer: it stays off.
    ::SendMessageW(ours, TTM_ACTIVATE, FALSE, 0);
    const auto pointerAt = [&](POINT client) {
        ::ClientToScreen(f.Handle(), &client);
        // The move reaches the X server and comes back, and under Wine a late
        // motion from the last place can still move the pointer back for a
        // moment: the answer counts only when the pointer was there before and
        // after it. Bounded.
        const auto there = [&] {
            POINT now{};
            ::GetCursorPos(&now);
            return now.x == client.x && now.y == client.y;
        };
        for (int i = 0; i < 500; ++i) {
            ::SetCursorPos(client.x, client.y);
            Window::pump();
            if (!there()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const HWND under = ::WindowFromPoint(client);
            // Whatever pointer the last place left is no answer for this one.
            ::SetCursor(nullptr);
            ::SendMessageW(under, WM_SETCURSOR, WPARAM(under), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
            const HCURSOR shown = ::GetCursor();
            if (there())
                return shown;
        }
        FAIL("the pointer never stayed at " << client.x << "," << client.y);
        return HCURSOR{};
    };
    const HCURSOR help = ::LoadCursorW(nullptr, IDC_HELP);
    CHECK(pointerAt({20, 52}) == help);  // the caption
    CHECK(pointerAt({2, 80}) == help);   // the frame's left edge
    CHECK(pointerAt({50, 74}) != help);  // the list
    CHECK(pointerAt({170, 52}) != help); // the port group
}

TEST_CASE("the default error report: a box owned by the window, captioned with the title")
{
    Window w;
    ktb::winapp::setFailureReporter(nullptr); // the real message box
    std::atomic<bool> done{false};
    std::wstring caption;
    std::wstring text;
    bool ownerDisabled = false;
    bool errorIcon = false;
    // The box runs its own modal loop on this thread; another thread reads it
    // and presses OK.
    std::thread reader([&] {
        for (int i = 0; i < 1000 && !done; ++i) {
            const HWND box = ::FindWindowW(L"#32770", nullptr);
            if (box && ::GetWindow(box, GW_OWNER) == w.form.Handle()) {
                caption = windowText(box);
                ownerDisabled = !::IsWindowEnabled(w.form.Handle());
                for (HWND child = ::GetWindow(box, GW_CHILD); child;
                     child = ::GetWindow(child, GW_HWNDNEXT)) {
                    wchar_t kind[32] = {};
                    ::GetClassNameW(child, kind, 32);
                    if (std::wstring(kind) != L"Static")
                        continue;
                    if (::GetWindowLongW(child, GWL_STYLE) & SS_ICON)
                        errorIcon = HICON(::SendMessageW(child, STM_GETICON, 0, 0)) ==
                                    ::LoadIconW(nullptr, IDI_ERROR);
                    else if (::GetWindowTextLengthW(child) > 0)
                        text = windowText(child);
                }
                ::PostMessageW(box, WM_COMMAND, IDOK, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    ktb::winapp::runGuarded([] { throw std::runtime_error("Port busy"); });
    done = true;
    reader.join();
    CHECK(caption == L"test_window");
    CHECK(text == L"Port busy.");
    CHECK(ownerDisabled);
    CHECK(errorIcon);
    CHECK(::IsWindowEnabled(w.form.Handle()));
}

TEST_CASE("closing: the handler runs, the window asks the loop to end with exit code 0")
{
    Window w;
    MSG quit;
    CHECK_FALSE(::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
    ::SendMessageW(w.form.Handle(), WM_CLOSE, 0, 0);
    REQUIRE(::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    CHECK(quit.wParam == 0);
    // The close handler saved the five choices beside the program.
    CHECK(ktb::windows::readSettingsFile(NoSettingsFile::path()) ==
          "[General]\nFrequency=100000\nLevel=115\nPreemphasis=0\nPortNum=0\nSend=0\n");
}
