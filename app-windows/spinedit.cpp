/*
 * Builds TSpinEdit from an edit control, subclassed through fieldProc, and a child window of its
 * own class that draws and handles the two arrows. Both window procedures reach the object: the
 * field through the subclass's reference data, the arrows through GWLP_USERDATA. Every text
 * decision is the core's: the field's text goes to UTF-8, ktb::spin gives back a value or a new
 * text, and setText writes it. Typed characters are filtered one by one, a paste is cut to the
 * room left, Up and Down keys and arrow presses step, and leaving for another control clamps. Each
 * handler runs inside runGuarded, so an exception is reported and the message answers 0.
 */
#include "appwin/application.h"
#include "appwin/controls.h"
#include "windows/text.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Registered once per process by the first TSpinEdit made.
constexpr wchar_t arrowsClass[] = L"KtbSpinArrows";
// The arrows' width inside the field's frame; the text stops short of them.
constexpr int arrowsWidth = 15;

std::function<void()> &beeper()
{
    // The beep used until setBeeper gives another function.
    static std::function<void()> beep = [] { ::MessageBeep(MB_OK); };
    return beep;
}

wchar_t userDecimalSeparator()
{
    wchar_t separator[8] = {};
    // The count includes the terminator, so anything under 2 means the call failed or the
    // separator is empty; '.' is used then.
    if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8) < 2)
        return L'.';
    return separator[0];
}

void registerArrowsClass(WNDPROC procedure)
{
    // The static is initialised on the first call only. Later fields reuse that registration and
    // ignore their argument. If registration fails, the arrows' CreateWindowExW below fails and
    // the constructor throws.
    static const bool registered = [procedure] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = arrowsClass;
        return ::RegisterClassExW(&windowClass) != 0;
    }();
    (void)registered;
}

// Reads the pointer the constructor stores after creating the arrows; before that it is 0.
TSpinEdit *ownerOf(HWND arrows)
{
    return reinterpret_cast<TSpinEdit *>(::GetWindowLongPtrW(arrows, GWLP_USERDATA));
}

} // namespace

// The field's right margin of arrowsWidth keeps the text clear of the arrows, and the typing limit
// is maxLength. The subclass carries `this` as its reference data for fieldProc.
TSpinEdit::TSpinEdit(HWND parent, int id, const ktb::winapp::Bounds &bounds, HFONT font,
                     const ktb::ValueRange &range)
    : limits_{range.minValue, range.maxValue, range.increment, range.maxLength}
{
    // The arrows are a child of the field, which never paints over them.
    handle_ = ktb::winapp::makeControl(parent, L"EDIT", L"",
                                       ES_AUTOHSCROLL | WS_TABSTOP | WS_CLIPCHILDREN,
                                       WS_EX_CLIENTEDGE, bounds, id, font);
    ::SendMessageW(handle_, EM_SETMARGINS, EC_RIGHTMARGIN, MAKELPARAM(0, arrowsWidth));
    ::SendMessageW(handle_, EM_SETLIMITTEXT, static_cast<WPARAM>(limits_.maxLength), 0);
    ::SetWindowSubclass(handle_, fieldProc, 0, reinterpret_cast<DWORD_PTR>(this));

    // The arrows fill the right arrowsWidth pixels of the field's client area at its full height.
    // WM_SIZE keeps them there.
    registerArrowsClass(arrowsProc);
    RECT client;
    ::GetClientRect(handle_, &client);
    arrows_ = ::CreateWindowExW(0, arrowsClass, L"", WS_CHILD | WS_VISIBLE,
                                client.right - arrowsWidth, 0, arrowsWidth, client.bottom, handle_,
                                nullptr, ::GetModuleHandleW(nullptr), nullptr);
    // Throws the same way makeControl does when a control cannot be made.
    if (!arrows_)
        throw std::runtime_error("Cannot create the window's controls: " +
                                 ktb::windows::systemText(::GetLastError()));
    ::SetWindowLongPtrW(arrows_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

std::int32_t TSpinEdit::Value() const
{
    return ktb::spin::valueOf(utf8Text(), limits_);
}

void TSpinEdit::SetValue(std::int32_t value)
{
    setText(ktb::spin::textFor(value, limits_));
}

std::wstring TSpinEdit::Text() const
{
    return ktb::winapp::windowText(handle_);
}

void TSpinEdit::setBeeper(std::function<void()> beep)
{
    beeper() = beep ? std::move(beep) : [] { ::MessageBeep(MB_OK); };
}

std::string TSpinEdit::utf8Text() const
{
    return ktb::windows::narrow(Text());
}

void TSpinEdit::setText(const std::string &utf8)
{
    // Not limited by the typing limit: the system applies that to typing and
    // pasting only.
    ::SetWindowTextW(handle_, ktb::windows::widen(utf8).c_str());
}

void TSpinEdit::step(int direction)
{
    setText(ktb::spin::steppedText(utf8Text(), direction, limits_));
}

void TSpinEdit::clampText()
{
    // The text is rewritten only when the core returns one, so a text it leaves alone keeps its
    // caret and undo.
    if (const auto clamped = ktb::spin::textOnLeaving(utf8Text(), limits_))
        setText(*clamped);
}

void TSpinEdit::paste()
{
    // If another window holds the clipboard, the paste does nothing.
    if (!::OpenClipboard(handle_))
        return;
    std::wstring pasted;
    // The length is bounded by the block's size, so a block without a terminator is not read past
    // its end.
    if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto *text = static_cast<const wchar_t *>(::GlobalLock(data))) {
            pasted.assign(text, ::wcsnlen(text, ::GlobalSize(data) / sizeof(wchar_t)));
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();

    DWORD start = 0;
    DWORD end = 0;
    ::SendMessageW(handle_, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
    // The core's room takes the current length, the selected count (which the paste replaces) and
    // maxLength; the pasted text is cut to that many characters.
    const std::size_t room =
        ktb::spin::room(static_cast<std::size_t>(::GetWindowTextLengthW(handle_)),
                        end > start ? end - start : 0, limits_.maxLength);
    pasted.resize(std::min(pasted.size(), room));
    // Pasting is not filtered by the typing rule; it goes in as the system's
    // own paste would, undoable.
    ::SendMessageW(handle_, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(pasted.c_str()));
}

LRESULT CALLBACK TSpinEdit::fieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR, DWORD_PTR self)
{
    // Handled before `self` is used: the subclass removes itself on the window's last message.
    if (message == WM_NCDESTROY) {
        ::RemoveWindowSubclass(window, fieldProc, 0);
        return ::DefSubclassProc(window, message, wParam, lParam);
    }
    LRESULT result = 0;
    bool handled = false;
    // If field() throws, `handled` stays false and the message answers 0.
    ktb::winapp::runGuarded([&] {
        result = reinterpret_cast<TSpinEdit *>(self)->field(window, message, wParam, lParam);
        handled = true;
    });
    return handled ? result : 0;
}

LRESULT TSpinEdit::field(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // As in TBitBtn, claiming Enter keeps IsDialogMessageW from acting on it, so it reaches
    // WM_CHAR and is refused there.
    case WM_GETDLGCODE: {
        LRESULT code = ::DefSubclassProc(window, message, wParam, lParam);
        // Enter reaches the field, to be refused there like any other
        // character it does not take.
        if (lParam) {
            const auto *key = reinterpret_cast<const MSG *>(lParam);
            if ((key->message == WM_KEYDOWN || key->message == WM_CHAR) && key->wParam == VK_RETURN)
                code |= DLGC_WANTMESSAGE;
        }
        return code;
    }
    case WM_CHAR: {
        const auto typed = static_cast<wchar_t>(wParam);
        // Checked against the user's decimal separator. A refused character beeps and never
        // reaches the control.
        if (!ktb::spin::acceptsTyped(typed, userDecimalSeparator())) {
            beeper()();
            return 0;
        }
        // Control characters (Backspace is 8) skip the room check, so editing keys still work at
        // the limit. A printable character with no room left is dropped without a beep.
        if (typed >= 32) {
            DWORD start = 0;
            DWORD end = 0;
            ::SendMessageW(window, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                           reinterpret_cast<LPARAM>(&end));
            if (ktb::spin::room(static_cast<std::size_t>(::GetWindowTextLengthW(window)),
                                end > start ? end - start : 0, limits_.maxLength) == 0)
                return 0;
        }
        break;
    }
    case WM_KEYDOWN:
        // The step is +1 for Up and -1 for Down; the keys never move the caret.
        if (wParam == VK_UP || wParam == VK_DOWN) {
            step(wParam == VK_UP ? 1 : -1);
            return 0;
        }
        break;
    case WM_PASTE:
        // WM_PASTE is always consumed, so the control's own paste never runs. A read-only field
        // ignores the paste.
        if (!(::GetWindowLongW(window, GWL_STYLE) & ES_READONLY))
            paste();
        return 0;
    // The default handling sets the focus, and the WM_SETFOCUS it sends arrives nested inside this
    // call while the flag is set.
    case WM_LBUTTONDOWN: {
        // The one way into the field that keeps the caret where it was put.
        clickIntoText_ = true;
        const LRESULT result = ::DefSubclassProc(window, message, wParam, lParam);
        clickIntoText_ = false;
        return result;
    }
    case WM_SETFOCUS: {
        const LRESULT result = ::DefSubclassProc(window, message, wParam, lParam);
        // Focus that arrives other than by a click into the text selects all of it.
        if (!clickIntoText_)
            ::SendMessageW(window, EM_SETSEL, 0, -1);
        return result;
    }
    case WM_KILLFOCUS: {
        const LRESULT result = ::DefSubclassProc(window, message, wParam, lParam);
        // Leaving for another control of the window; switching to another
        // program, or to a box of this one, is not leaving.
        const auto next = reinterpret_cast<HWND>(wParam);
        // wParam is the window taking the focus. Null, or a window outside this field's parent,
        // means no clamp.
        if (next && ::IsChild(::GetParent(window), next))
            clampText();
        return result;
    }
    // LOWORD and HIWORD are the new client width and height; the arrows follow the right edge.
    case WM_SIZE: {
        const LRESULT result = ::DefSubclassProc(window, message, wParam, lParam);
        ::MoveWindow(arrows_, LOWORD(lParam) - arrowsWidth, 0, arrowsWidth, HIWORD(lParam), TRUE);
        return result;
    }
    default:
        break;
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}

int TSpinEdit::arrowAt(POINT point) const
{
    RECT client;
    ::GetClientRect(arrows_, &client);
    if (!::PtInRect(&client, point))
        return 0;
    // In a window 20 high, y 0 to 9 is the up arrow and 10 to 19 the down arrow. Points outside
    // the window give 0.
    return point.y < client.bottom / 2 ? 1 : -1;
}

void TSpinEdit::paintArrows(HDC dc) const
{
    RECT client;
    ::GetClientRect(arrows_, &client);
    const int middle = client.bottom / 2;
    RECT up{0, 0, client.right, middle};
    RECT down{0, middle, client.right, client.bottom};
    // An arrow is drawn pushed only while it is held and the pointer is over it.
    const auto state = [this](int arrow) { return pressed_ == arrow && over_ ? DFCS_PUSHED : 0; };
    ::DrawFrameControl(dc, &up, DFC_SCROLL, DFCS_SCROLLUP | state(1));
    ::DrawFrameControl(dc, &down, DFC_SCROLL, DFCS_SCROLLDOWN | state(-1));
}

LRESULT CALLBACK TSpinEdit::arrowsProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages that arrive before the constructor stores the owner go to default handling.
    TSpinEdit *self = ownerOf(window);
    if (!self)
        return ::DefWindowProcW(window, message, wParam, lParam);
    LRESULT result = 0;
    bool handled = false;
    ktb::winapp::runGuarded([&] {
        result = self->arrows(window, message, wParam, lParam);
        handled = true;
    });
    return handled ? result : 0;
}

LRESULT TSpinEdit::arrows(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Casting through short keeps positions left of or above the window negative while the mouse
    // is captured.
    const POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        const HDC dc = ::BeginPaint(window, &paint);
        paintArrows(dc);
        ::EndPaint(window, &paint);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // A press outside both arrows is ignored. A press on one captures the mouse, so the
        // release arrives here even off the window.
        pressed_ = arrowAt(point);
        if (pressed_ == 0)
            return 0;
        over_ = true;
        ::SetCapture(window);
        ::InvalidateRect(window, nullptr, FALSE);
        // Gives the field the focus, which selects all of its text, since this press did not go
        // into the text.
        if (::GetFocus() != handle_)
            ::SetFocus(handle_);
        ::SetTimer(window, repeatTimer, static_cast<UINT>(ktb::spin::repeatDelay.count()), nullptr);
        return 0;
    case WM_MOUSEMOVE:
        if (pressed_ != 0) {
            const bool over = arrowAt(point) == pressed_;
            if (over != over_) {
                over_ = over;
                ::InvalidateRect(window, nullptr, FALSE);
            }
        }
        return 0;
    case WM_TIMER:
        // The first tick switches the timer to repeatInterval. The timer keeps running while the
        // pointer is off the arrow, but it steps only while the pointer is over.
        if (wParam == repeatTimer && pressed_ != 0) {
            ::SetTimer(window, repeatTimer, static_cast<UINT>(ktb::spin::repeatInterval.count()),
                       nullptr);
            if (over_)
                step(pressed_);
        }
        return 0;
    case WM_LBUTTONUP: {
        // A release counts only over the arrow that was pressed. A quick click therefore steps
        // once, and a hold steps at each tick and once more on release.
        const int released = pressed_ != 0 && arrowAt(point) == pressed_ ? pressed_ : 0;
        ::KillTimer(window, repeatTimer);
        pressed_ = 0;
        over_ = false;
        ::ReleaseCapture();
        ::InvalidateRect(window, nullptr, FALSE);
        if (released != 0)
            step(released);
        return 0;
    }
    case WM_CAPTURECHANGED:
        // Another window took the mouse: the press ends without a step.
        if (pressed_ != 0) {
            ::KillTimer(window, repeatTimer);
            pressed_ = 0;
            over_ = false;
            ::InvalidateRect(window, nullptr, FALSE);
        }
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}
