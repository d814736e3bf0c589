#pragma once

#include "core/ranges.h"
#include "core/spinrules.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
// The common controls' header needs the system's types first.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

// The window's controls on the Windows API, under the names and members the
// handlers use. Each windowed control is a standard control of the system, made
// by the window at its place in the layout; the picture and the bevel have no
// window of their own and are painted by the window.

class TObject
{
public:
    virtual ~TObject() = default;
};

namespace ktb::winapp {

// Where a control sits in its window's client area, in pixels.
struct Bounds
{
    int left;
    int top;
    int width;
    int height;
};

// A standard control made as a child of `parent` at `bounds`.
HWND makeControl(HWND parent, const wchar_t *windowClass, std::wstring_view text, DWORD style,
                 DWORD exStyle, const Bounds &bounds, int id, HFONT font);

std::wstring windowText(HWND window);

} // namespace ktb::winapp

class TControl : public TObject
{
public:
    HWND Handle() const { return handle_; }

protected:
    HWND handle_ = nullptr;
};

class TGroupBox : public TControl
{
public:
    TGroupBox(HWND parent, std::wstring_view caption, const ktb::winapp::Bounds &bounds,
              HFONT font);
};

// A drop-down list: an entry can only be chosen, never typed.
class TComboBox : public TControl
{
public:
    // `visibleEntries` is how many entries the open list shows at a time.
    TComboBox(HWND parent, int id, const ktb::winapp::Bounds &bounds, HFONT font,
              std::span<const std::string_view> entries, int visibleEntries);

    // The selected entry, -1 when none is.
    int ItemIndex() const;
    // Selects that entry; an index outside the list leaves none selected.
    void SetItemIndex(int index);
    // Gives the entries these texts, the selection kept, and widens the open list
    // to the longest of them (never narrower than the field).
    void SetEntryTexts(const std::vector<std::wstring> &texts);
};

class TCheckBox : public TControl
{
public:
    TCheckBox(HWND parent, int id, std::wstring_view caption, const ktb::winapp::Bounds &bounds,
              HFONT font);

    bool Checked() const;
    // Ticks or clears the box; no handler runs.
    void SetChecked(bool checked);
};

// The response box: read-only for the operator, who can still select, copy and
// scroll; its text wraps at its width.
class TMemo : public TControl
{
public:
    TMemo(HWND parent, int id, const ktb::winapp::Bounds &bounds, HFONT font);

    std::wstring Text() const;
    void SetText(std::wstring_view text);
    // Lines: removes them all, or adds one (the text and a line break) at the end.
    void Clear();
    void AddLine(std::wstring_view line);
    // Adds text at the end without rewriting what is there.
    void AppendText(std::wstring_view text);

    // The box's tooltip, shown while the pointer rests on it; empty shows none.
    void SetHint(std::wstring_view text);
    std::wstring Hint() const;

private:
    static LRESULT CALLBACK boxProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
    TOOLINFOW tool() const;

    HWND tip_ = nullptr;
};

// The button with a picture: a glyph of two pictures side by side (normal,
// disabled), its bottom-left pixel's colour transparent, left of the caption
// with 4 pixels between them and the pair centred. Its parent draws it through
// draw() on WM_DRAWITEM and is told of a click by WM_COMMAND with BN_CLICKED.
class TBitBtn : public TControl
{
public:
    TBitBtn(HWND parent, int id, std::wstring_view caption, const ktb::winapp::Bounds &bounds,
            HFONT font, HBITMAP glyph, int numGlyphs);
    ~TBitBtn() override;
    TBitBtn(const TBitBtn &) = delete;
    TBitBtn &operator=(const TBitBtn &) = delete;

    void draw(const DRAWITEMSTRUCT &item) const;

    // Where draw() puts the picture and the caption, in the button's client area.
    RECT glyphRect() const;
    RECT captionRect(HDC dc) const;

private:
    static LRESULT CALLBACK buttonProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

    HIMAGELIST pictures_ = nullptr;
    int numGlyphs_ = 1;
    SIZE glyphSize_{};
};

// The logo: a bitmap the size of its picture, painted by the window.
class TImage : public TObject
{
public:
    TImage(int left, int top, HBITMAP picture);
    ~TImage() override;
    TImage(const TImage &) = delete;
    TImage &operator=(const TImage &) = delete;

    void paint(HDC dc) const;
    RECT BoundsRect() const;

private:
    int left_;
    int top_;
    HBITMAP picture_;
    SIZE size_{};
};

// A lowered box frame, painted by the window.
class TBevel : public TObject
{
public:
    explicit TBevel(const ktb::winapp::Bounds &bounds) : bounds_(bounds) {}

    void paint(HDC dc) const;
    RECT BoundsRect() const;

private:
    ktb::winapp::Bounds bounds_;
};

// A number field with two arrow buttons inside its frame on the right. Every
// rule of what it does with its text is the core's (ktb::spin); this draws,
// takes the keys and the mouse, and applies them.
class TSpinEdit : public TControl
{
public:
    TSpinEdit(HWND parent, int id, const ktb::winapp::Bounds &bounds, HFONT font,
              const ktb::ValueRange &range);
    TSpinEdit(const TSpinEdit &) = delete;
    TSpinEdit &operator=(const TSpinEdit &) = delete;

    // The text read as a number, never clamped; the minimum when it holds none.
    std::int32_t Value() const;
    // Clamps into the range and shows the result.
    void SetValue(std::int32_t value);
    std::wstring Text() const;
    const ktb::spin::Limits &Limits() const { return limits_; }

    // The arrow buttons' window (a child of the field).
    HWND Arrows() const { return arrows_; }

    // What sounds when a typed character is refused; tests count it. An empty
    // function restores the system's default beep.
    static void setBeeper(std::function<void()> beep);

    // The arrows' repeat timer.
    static constexpr UINT_PTR repeatTimer = 1;

private:
    static LRESULT CALLBACK fieldProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
    static LRESULT CALLBACK arrowsProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT field(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT arrows(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    void step(int direction);
    void clampText();
    void paste();
    void setText(const std::string &utf8);
    std::string utf8Text() const;
    // The arrow under a point of the arrows' window: +1 up, -1 down.
    int arrowAt(POINT point) const;
    void paintArrows(HDC dc) const;

    HWND arrows_ = nullptr;
    ktb::spin::Limits limits_;
    int pressed_ = 0;   // the arrow held down: +1, -1, or 0 for none
    bool over_ = false; // the pointer is over the arrow held down
    bool clickIntoText_ = false;
};
