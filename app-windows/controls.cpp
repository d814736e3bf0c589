/*
 * Makes the window's standard controls and wraps each in a class whose methods send that control
 * its messages. makeControl creates every windowed control as a visible child with the window's
 * font, and throws if creation fails. TMemo and TBitBtn subclass their control to change how the
 * window's keyboard navigation treats it. TBitBtn is owner-drawn: its parent calls draw, which
 * places the picture and the caption through glyphRect and captionRect. TImage and TBevel have no
 * window; the parent paints them through paint and asks BoundsRect where they lie. TImage deletes
 * its bitmap and TBitBtn its image list when destroyed.
 */
#include "appwin/controls.h"

#include "appwin/application.h"
#include "windows/text.h"

#include <algorithm>
#include <cwchar>
#include <stdexcept>
#include <vector>

namespace ktb::winapp {

// The control's identifier travels in the menu-handle argument, as it does for every child window.
// If creation fails, the system's error text is thrown, so a window with a control missing is
// never used. The font is set with FALSE: the control has only just been made, so no redraw is
// asked for.
HWND makeControl(HWND parent, const wchar_t *windowClass, std::wstring_view text, DWORD style,
                 DWORD exStyle, const Bounds &bounds, int id, HFONT font)
{
    const std::wstring caption(text);
    // Siblings overlap (a group box and what it frames): each paints only
    // where no sibling above it lies.
    const HWND control = ::CreateWindowExW(
        exStyle, windowClass, caption.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style,
        bounds.left, bounds.top, bounds.width, bounds.height, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
    if (!control)
        throw std::runtime_error("Cannot create the window's controls: " +
                                 ktb::windows::systemText(::GetLastError()));
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

std::wstring windowText(HWND window)
{
    // The buffer holds the reported length plus the terminator. It is then cut to the count
    // GetWindowTextW actually copied, so a length that is overstated leaves no stray nulls. Empty
    // text gives a buffer of 1, a copy of 0 and an empty string.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

} // namespace ktb::winapp

using ktb::winapp::Bounds;
using ktb::winapp::makeControl;

TGroupBox::TGroupBox(HWND parent, std::wstring_view caption, const Bounds &bounds, HFONT font)
{
    // Identifier 0 and no tab stop: the group box only frames its siblings and never takes the
    // focus.
    handle_ = makeControl(parent, L"BUTTON", caption, BS_GROUPBOX, 0, bounds, 0, font);
}

TComboBox::TComboBox(HWND parent, int id, const Bounds &bounds, HFONT font,
                     std::span<const std::string_view> entries, int visibleEntries)
{
    // The height given here is that of the open list; the closed field is then
    // brought to the layout's height and the entries to 13 pixels each.
    handle_ = makeControl(parent, L"COMBOBOX", L"",
                          CBS_DROPDOWNLIST | CBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP, 0,
                          bounds, id, font);
    // There is no sorting style, so entry indices follow the order of `entries`.
    for (const std::string_view entry : entries)
        ::SendMessageW(handle_, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(ktb::windows::widen(entry).c_str()));
    // Open list height, for a layout height of 21 and 8 visible entries: 21 + 8 * 13 + 2 = 127
    // pixels.
    constexpr int entryHeight = 13;
    ::SendMessageW(handle_, CB_SETITEMHEIGHT, 0, entryHeight);
    // The list's own frame is one pixel above and below its entries.
    ::SetWindowPos(handle_, nullptr, 0, 0, bounds.width,
                   bounds.height + visibleEntries * entryHeight + 2,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The closed field follows its item height one for one, but Wine reports
    // that height 2 pixels above what was set: measure from a height of our own.
    constexpr int probe = 13;
    ::SendMessageW(handle_, CB_SETITEMHEIGHT, WPARAM(-1), probe);
    // Suppose the field measures 21 pixels at the probe height of 13 and the layout wants 23. The
    // item height becomes 13 + 23 - 21 = 15, and the field grows by the same 2 pixels to 23.
    RECT closed;
    ::GetWindowRect(handle_, &closed);
    ::SendMessageW(handle_, CB_SETITEMHEIGHT, WPARAM(-1),
                   probe + bounds.height - (closed.bottom - closed.top));
    // Selects the first entry. With no entries the count is 0, so SetItemIndex asks for no
    // selection.
    SetItemIndex(0);
}

int TComboBox::ItemIndex() const
{
    const LRESULT index = ::SendMessageW(handle_, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL answers CB_ERR when nothing is selected; that is mapped to -1.
    return index == CB_ERR ? -1 : static_cast<int>(index);
}

void TComboBox::SetItemIndex(int index)
{
    // Windows clears the selection for an index past the end, Wine keeps it:
    // ask for no selection outright.
    const auto count = static_cast<int>(::SendMessageW(handle_, CB_GETCOUNT, 0, 0));
    // With 3 entries, indexes 3 and -5 both become -1, which is the explicit request for no
    // selection.
    if (index < 0 || index >= count)
        index = -1;
    ::SendMessageW(handle_, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void TComboBox::SetEntryTexts(const std::vector<std::wstring> &texts)
{
    // CB_RESETCONTENT clears the selection, so it is saved here and restored by index afterwards.
    // If the new list is shorter than the saved index, SetItemIndex leaves nothing selected.
    const int selected = ItemIndex();
    HDC dc = ::GetDC(handle_);
    // The control's own font is selected into the DC so that measured widths match the drawn text;
    // the old object is put back before the DC is released.
    const HGDIOBJ old =
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(handle_, WM_GETFONT, 0, 0)));
    RECT field;
    ::GetWindowRect(handle_, &field);
    // Starting from the field's width keeps the open list at least as wide as the closed field.
    int widest = field.right - field.left;
    ::SendMessageW(handle_, CB_RESETCONTENT, 0, 0);
    for (const std::wstring &text : texts) {
        ::SendMessageW(handle_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        // A text 120 pixels wide with a 17-pixel scroll bar needs 120 + 8 + 17 = 145 pixels.
        SIZE size{};
        ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        // The entry's margins and the list's scroll bar.
        widest = std::max(widest, int(size.cx) + 8 + ::GetSystemMetrics(SM_CXVSCROLL));
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(handle_, dc);
    ::SendMessageW(handle_, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(widest), 0);
    // Restores the earlier selection by position, not by text.
    SetItemIndex(selected);
}

TCheckBox::TCheckBox(HWND parent, int id, std::wstring_view caption, const Bounds &bounds,
                     HFONT font)
{
    // BS_AUTOCHECKBOX makes the box tick and clear itself on a click; the parent still receives
    // BN_CLICKED.
    handle_ =
        makeControl(parent, L"BUTTON", caption, BS_AUTOCHECKBOX | WS_TABSTOP, 0, bounds, id, font);
}

bool TCheckBox::Checked() const
{
    // Only BST_CHECKED counts as ticked.
    return ::SendMessageW(handle_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TCheckBox::SetChecked(bool checked)
{
    ::SendMessageW(handle_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

TMemo::TMemo(HWND parent, int id, const Bounds &bounds, HFONT font)
{
    // There is no horizontal auto-scroll, so long lines wrap. ES_AUTOVSCROLL scrolls to keep the
    // caret in view as text is added at the end.
    handle_ = makeControl(parent, L"EDIT", L"",
                          ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP,
                          WS_EX_CLIENTEDGE, bounds, id, font);
    // Replies may run long: no limit but the system's.
    ::SendMessageW(handle_, EM_SETLIMITTEXT, 0, 0);
    ::SetWindowSubclass(handle_, boxProc, 0, 0);
}

// Installed with subclass id 0, which is also the id WM_NCDESTROY uses to remove it.
LRESULT CALLBACK TMemo::boxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                DWORD_PTR)
{
    if (message == WM_GETDLGCODE) {
        // A multi-line box asks for every key, Tab included; the window's Tab
        // order must pass through it, and entering it selects nothing.
        return ::DefSubclassProc(window, message, wParam, lParam) &
               ~(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_HASSETSEL);
    }
    // WM_NCDESTROY is the window's last message. The subclass removes itself there and then passes
    // the message on.
    if (message == WM_NCDESTROY)
        ::RemoveWindowSubclass(window, boxProc, 0);
    return ::DefSubclassProc(window, message, wParam, lParam);
}

std::wstring TMemo::Text() const
{
    return ktb::winapp::windowText(handle_);
}

void TMemo::SetText(std::wstring_view text)
{
    ::SetWindowTextW(handle_, std::wstring(text).c_str());
}

void TMemo::Clear()
{
    SetText(L"");
}

void TMemo::AddLine(std::wstring_view line)
{
    // The edit control breaks lines only at CR LF.
    AppendText(std::wstring(line) + L"\r\n");
}

void TMemo::AppendText(std::wstring_view text)
{
    const std::wstring added(text);
    // Putting the caret at the end and replacing the empty selection there inserts the text
    // without rewriting the box. The caret and selection are left at the end, and any selection
    // the operator made is lost.
    const int end = ::GetWindowTextLengthW(handle_);
    ::SendMessageW(handle_, EM_SETSEL, end, end);
    ::SendMessageW(handle_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
}

TOOLINFOW TMemo::tool() const
{
    // The version 2 size: the common controls of a program without a manifest
    // know no larger one.
    TOOLINFOW tool{};
    // With TTF_IDISHWND the tool is the memo window itself, given as `uId`, and `hwnd` is the
    // window that holds it. TTF_SUBCLASS lets the tooltip watch the memo's mouse messages itself,
    // so nothing has to relay them.
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = ::GetParent(handle_);
    tool.uId = reinterpret_cast<UINT_PTR>(handle_);
    return tool;
}

void TMemo::SetHint(std::wstring_view text)
{
    // The tooltip is made on the first SetHint only. If that fails, tip_ stays null and Hint
    // returns empty.
    if (!tip_) {
        tip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                 WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, ::GetParent(handle_),
                                 nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (!tip_)
            return; // the box works without its tooltip
        TOOLINFOW box = tool();
        // Registered with empty text first; the real text is set just below through
        // TTM_UPDATETIPTEXTW.
        box.lpszText = const_cast<wchar_t *>(L"");
        ::SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&box));
        // A summary is a sentence: wrapped, and shown long enough to be read.
        ::SendMessageW(tip_, TTM_SETMAXTIPWIDTH, 0, 320);
        ::SendMessageW(tip_, TTM_SETDELAYTIME, TTDT_AUTOPOP, 10000);
    }
    // The tooltip keeps its own copy; the longest it shows is INFOTIPSIZE.
    std::wstring copy(text.substr(0, INFOTIPSIZE - 1));
    // The tool is identified by the same flags, parent and handle it was added with. The text is
    // cut to INFOTIPSIZE - 1 characters to leave room for the terminator.
    TOOLINFOW box = tool();
    box.lpszText = copy.data();
    ::SendMessageW(tip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&box));
}

std::wstring TMemo::Hint() const
{
    if (!tip_)
        return {};
    // TTM_GETTEXTW is given the buffer size in wParam. The result is trimmed at its first null.
    std::wstring text(INFOTIPSIZE, L'\0');
    TOOLINFOW box = tool();
    box.lpszText = text.data();
    ::SendMessageW(tip_, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&box));
    text.resize(std::wcslen(text.c_str()));
    return text;
}

// A glyph count below 1 counts as 1, so the width division that follows never divides by zero.
TBitBtn::TBitBtn(HWND parent, int id, std::wstring_view caption, const Bounds &bounds, HFONT font,
                 HBITMAP glyph, int numGlyphs)
    : numGlyphs_(numGlyphs < 1 ? 1 : numGlyphs)
{
    handle_ =
        makeControl(parent, L"BUTTON", caption, BS_OWNERDRAW | WS_TABSTOP, 0, bounds, id, font);
    ::SetWindowSubclass(handle_, buttonProc, 0, 0);
    // Without a glyph there is no image list and glyphSize_ stays zero. captionRect then uses no
    // gap and centres the caption alone.
    if (!glyph)
        return;
    BITMAP info;
    ::GetObjectW(glyph, sizeof info, &info);
    // A 32 by 16 bitmap with 2 glyphs gives two pictures of 16 by 16.
    glyphSize_ = {info.bmWidth / numGlyphs_, info.bmHeight};
    // The colour of the bottom-left pixel is the transparent one.
    const HDC dc = ::CreateCompatibleDC(nullptr);
    const HGDIOBJ old = ::SelectObject(dc, glyph);
    // The pixel at x 0, y height - 1 (the bottom-left pixel).
    const COLORREF transparent = ::GetPixel(dc, 0, info.bmHeight - 1);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    // ImageList_AddMasked cuts the bitmap into pictures of glyphSize_.cx and builds each mask from
    // the transparent colour.
    pictures_ =
        ::ImageList_Create(glyphSize_.cx, glyphSize_.cy, ILC_COLOR24 | ILC_MASK, numGlyphs_, 0);
    ::ImageList_AddMasked(pictures_, glyph, transparent);
}

TBitBtn::~TBitBtn()
{
    if (pictures_)
        ::ImageList_Destroy(pictures_);
}

LRESULT CALLBACK TBitBtn::buttonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR, DWORD_PTR)
{
    switch (message) {
    // lParam is the message the dialog manager is about to handle. Claiming Enter with
    // DLGC_WANTMESSAGE stops IsDialogMessageW from turning it into the default button's command
    // and delivers the WM_KEYDOWN here.
    case WM_GETDLGCODE:
        // Enter is the button's own key, not the window's default action.
        if (lParam) {
            const auto *key = reinterpret_cast<const MSG *>(lParam);
            if (key->message == WM_KEYDOWN && key->wParam == VK_RETURN)
                return ::DefSubclassProc(window, message, wParam, lParam) | DLGC_WANTMESSAGE;
        }
        break;
    case WM_KEYDOWN:
        if (wParam == VK_RETURN) {
            // GetKeyState sets the high bit of its SHORT result for a key that is down, which
            // makes it negative. The OR stays negative if any one of the three keys is held.
            const bool held =
                (::GetKeyState(VK_SHIFT) | ::GetKeyState(VK_CONTROL) | ::GetKeyState(VK_MENU)) < 0;
            // Bit 30 is the key's previous state, which is set for auto-repeat. Holding Enter
            // therefore clicks once.
            const bool repeated = (lParam & (1 << 30)) != 0;
            // Sends the same BN_CLICKED notification a mouse click sends, so the parent handles
            // both alike. Enter is consumed even when it sends nothing.
            if (!held && !repeated)
                ::SendMessageW(::GetParent(window), WM_COMMAND,
                               MAKEWPARAM(::GetDlgCtrlID(window), BN_CLICKED),
                               reinterpret_cast<LPARAM>(window));
            return 0;
        }
        break;
    case WM_NCDESTROY:
        ::RemoveWindowSubclass(window, buttonProc, 0);
        break;
    default:
        break;
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}

RECT TBitBtn::glyphRect() const
{
    const HDC dc = ::GetDC(handle_);
    // The caption's place needs a DC to measure the text; a temporary DC of the button is borrowed
    // for that.
    const RECT caption = captionRect(dc);
    ::ReleaseDC(handle_, dc);
    RECT client;
    ::GetClientRect(handle_, &client);
    // With a caption starting at x 60 and a 16-pixel glyph, the glyph starts at 40, leaving 4
    // pixels before the caption.
    const int left = caption.left - 4 - glyphSize_.cx;
    const int top = (client.bottom - glyphSize_.cy) / 2;
    return {left, top, left + glyphSize_.cx, top + glyphSize_.cy};
}

RECT TBitBtn::captionRect(HDC dc) const
{
    const std::wstring caption = ktb::winapp::windowText(handle_);
    const auto font = reinterpret_cast<HFONT>(::SendMessageW(handle_, WM_GETFONT, 0, 0));
    const HGDIOBJ old = ::SelectObject(dc, font);
    SIZE text{};
    ::GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &text);
    ::SelectObject(dc, old);
    RECT client;
    ::GetClientRect(handle_, &client);
    // The 4-pixel gap applies only when there is a picture.
    const int gap = pictures_ ? 4 : 0;
    const int pair = glyphSize_.cx + gap + text.cx;
    // Client width 100, glyph 16, gap 4, text 40: the pair is 60 wide and starts at (100 - 60) / 2
    // = 20. The caption runs from 40 to 80, and glyphRect puts the glyph at 40 - 4 - 16 = 20.
    const int left = (client.right - pair) / 2 + glyphSize_.cx + gap;
    const int top = (client.bottom - text.cy) / 2;
    return {left, top, left + text.cx, top + text.cy};
}

void TBitBtn::draw(const DRAWITEMSTRUCT &item) const
{
    const HDC dc = item.hDC;
    RECT frame = item.rcItem;
    // Pushed, disabled and focused come from the state the system passes with WM_DRAWITEM.
    const bool pushed = item.itemState & ODS_SELECTED;
    const bool disabled = item.itemState & ODS_DISABLED;
    const bool focused = item.itemState & ODS_FOCUS;

    ::DrawFrameControl(dc, &frame, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
    // Pressed, the face's content moves one pixel down and right.
    const int shift = pushed ? 1 : 0;

    if (pictures_) {
        const RECT glyph = glyphRect();
        // The second picture is used only when the button is disabled and the bitmap holds more
        // than one picture.
        const int index = disabled && numGlyphs_ > 1 ? 1 : 0;
        ::ImageList_Draw(pictures_, index, dc, glyph.left + shift, glyph.top + shift,
                         ILD_TRANSPARENT);
    }

    RECT caption = captionRect(dc);
    ::OffsetRect(&caption, shift, shift);
    const std::wstring text = ktb::winapp::windowText(handle_);
    const HGDIOBJ old =
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(handle_, WM_GETFONT, 0, 0)));
    ::SetBkMode(dc, TRANSPARENT);
    // DSS_DISABLED draws the caption embossed and greyed. The text goes in as the LPARAM and its
    // length as the WPARAM, with no callback.
    if (disabled) {
        ::DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(text.c_str()),
                     static_cast<WPARAM>(text.size()), caption.left, caption.top, 0, 0,
                     DST_TEXT | DSS_DISABLED);
    } else {
        ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
        ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &caption,
                    DT_SINGLELINE | DT_NOCLIP | DT_NOPREFIX);
    }
    ::SelectObject(dc, old);

    // The focus rectangle sits 4 pixels inside the button's face.
    if (focused) {
        RECT focus = item.rcItem;
        ::InflateRect(&focus, -4, -4);
        ::DrawFocusRect(dc, &focus);
    }
}

// TImage owns `picture`: the destructor deletes it, which is why copying is deleted.
TImage::TImage(int left, int top, HBITMAP picture) : left_(left), top_(top), picture_(picture)
{
    // Without a picture the size stays 0 by 0: paint draws nothing and BoundsRect is empty at the
    // origin.
    if (picture_) {
        BITMAP info;
        ::GetObjectW(picture_, sizeof info, &info);
        size_ = {info.bmWidth, info.bmHeight};
    }
}

TImage::~TImage()
{
    if (picture_)
        ::DeleteObject(picture_);
}

void TImage::paint(HDC dc) const
{
    if (!picture_)
        return;
    // The bitmap is selected into a memory DC compatible with the target and copied at its own
    // size. The old object goes back in before the DC is deleted, so the bitmap is not left
    // selected.
    const HDC source = ::CreateCompatibleDC(dc);
    const HGDIOBJ old = ::SelectObject(source, picture_);
    ::BitBlt(dc, left_, top_, size_.cx, size_.cy, source, 0, 0, SRCCOPY);
    ::SelectObject(source, old);
    ::DeleteDC(source);
}

RECT TImage::BoundsRect() const
{
    // Left 10, top 20 and a 64 by 32 picture give {10, 20, 74, 52}.
    return {left_, top_, left_ + size_.cx, top_ + size_.cy};
}

void TBevel::paint(HDC dc) const
{
    RECT frame = BoundsRect();
    // Lowered: shadow along the top and left, highlight along the bottom and right.
    ::DrawEdge(dc, &frame, BDR_SUNKENOUTER, BF_RECT);
}

RECT TBevel::BoundsRect() const
{
    // Converts width and height to right and bottom edges: {5, 5, 100, 40} gives {5, 5, 105, 45}.
    return {bounds_.left, bounds_.top, bounds_.left + bounds_.width, bounds_.top + bounds_.height};
}
