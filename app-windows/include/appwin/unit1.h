#pragma once

#include "appwin/controls.h"
#include "windows/vacomm.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>

// What closing the window does once the close handler has run.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// The program's one window on Windows. It adds to the window only its
// component fields and its four handlers; the layout it is made from is a
// table in unit1.cpp.
class TForm1 : public TObject
{
public:
    TGroupBox *GroupBox1 = nullptr;
    TSpinEdit *SpinEdit1 = nullptr;
    TGroupBox *GroupBox2 = nullptr;
    TSpinEdit *SpinEdit2 = nullptr;
    TGroupBox *GroupBox3 = nullptr;
    TComboBox *ComboBox1 = nullptr;
    TBitBtn *BitBtn1 = nullptr;
    TGroupBox *GroupBox4 = nullptr;
    TComboBox *ComboBox2 = nullptr;
    TVaComm *VaComm1 = nullptr;
    TMemo *Memo1 = nullptr;
    TCheckBox *CheckBox1 = nullptr;
    TImage *Image1 = nullptr;
    TBevel *Bevel1 = nullptr;

    // Makes the window from its layout and connects the handlers; then runs
    // the create handler, a failure of which is reported. Nothing is shown.
    TForm1();
    ~TForm1() override;
    TForm1(const TForm1 &) = delete;
    TForm1 &operator=(const TForm1 &) = delete;

    void BitBtn1Click(TObject *Sender);
    void VaComm1RxChar(TObject *Sender, int Count);
    void FormCreate(TObject *Sender);
    void FormClose(TObject *Sender, TCloseAction &Action);

    HWND Handle() const { return handle_; }

    // Shows the window for the first time, centred on the primary screen, as
    // the program was asked to (SW_SHOWNORMAL, minimised, maximised).
    void ShowCentred(int showCommand);

    // The window's class and caption, by which a test of the running program finds it.
    static constexpr wchar_t className[] = L"TForm1";
    static constexpr wchar_t caption[] = L"KTB7840 TX Control";

    // The controls' identifiers, for WM_COMMAND and the tests.
    enum ControlId : int {
        idSpinEdit1 = 101,
        idSpinEdit2,
        idComboBox1,
        idBitBtn1,
        idComboBox2,
        idMemo1,
        idCheckBox1,
    };

private:
    static LRESULT CALLBACK windowProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void createControls();
    void addHint();
    void paint();
    void close();
    bool overPreemphasisGroup(POINT client) const;

    template <typename Component, typename... Arguments> Component *own(Arguments &&...arguments)
    {
        auto component = std::make_unique<Component>(std::forward<Arguments>(arguments)...);
        Component *field = component.get();
        components_.push_back(std::move(component));
        return field;
    }

    HWND handle_ = nullptr;
    HFONT font_ = nullptr;
    std::unique_ptr<TVaComm> link_;
    // A send is running: a press of the button meanwhile (handled in the send's
    // own event drain) is ignored, and the pointer stays the busy one.
    bool sending_ = false;
    // Bytes the receive handler has shown since the send began.
    std::size_t received_ = 0;
    HWND hint_ = nullptr;
    // The control that had the focus when the window was last deactivated; the
    // focus goes back there.
    HWND lastFocus_ = nullptr;
    std::vector<std::unique_ptr<TObject>> components_;
};

// The one window; set as soon as its construction begins, so that the create
// handler can already reach it.
extern TForm1 *Form1;

// The program's folder, with its trailing separator: found by the create
// handler, kept for the close handler.
extern std::wstring ProgramDir;
