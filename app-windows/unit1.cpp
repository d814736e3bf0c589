#include "appwin/unit1.h"

#include "appwin/application.h"
#include "core/choices.h"
#include "core/hextext.h"
#include "core/messages.h"
#include "core/ranges.h"
#include "core/sendsequence.h"
#include "windows/failurecause.h"
#include "windows/location.h"
#include "windows/pause.h"
#include "windows/settingsfile.h"
#include "windows/text.h"

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

TForm1 *Form1 = nullptr;
std::wstring ProgramDir;

namespace {

using ktb::winapp::Bounds;

// The layout, in pixels of the window's client area (a control inside a group
// box: the box's place plus its own within the box).
constexpr Bounds groupBox1{0, 0, 113, 49};
constexpr Bounds groupBox2{120, 0, 113, 49};
constexpr Bounds groupBox3{0, 48, 113, 49};
constexpr Bounds groupBox4{120, 48, 113, 49};

constexpr Bounds within(const Bounds &group, int left, int top, int width, int height)
{
    return {group.left + left, group.top + top, width, height};
}

constexpr Bounds spinEdit1 = within(groupBox1, 8, 16, 97, 22);
constexpr Bounds spinEdit2 = within(groupBox2, 8, 16, 97, 22);
constexpr Bounds comboBox1 = within(groupBox3, 8, 16, 97, 21);
constexpr Bounds comboBox2 = within(groupBox4, 8, 16, 97, 21);
constexpr Bounds checkBox1{7, 102, 105, 17};
constexpr Bounds bitBtn1{120, 102, 113, 43};
constexpr POINT image1{8, 123};
constexpr Bounds bevel1{6, 121, 97, 24};
constexpr Bounds memo1{0, 148, 233, 37};
constexpr SIZE clientSize{233, 186};

constexpr DWORD windowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

wchar_t preemphasisHint[] =
    L"Setting no preemphasis may not work due to error in the KTB7840 module.";

HBITMAP loadBitmap(const wchar_t *name)
{
    return static_cast<HBITMAP>(
        ::LoadImageW(::GetModuleHandleW(nullptr), name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

void registerWindowClass(WNDPROC procedure)
{
    static const bool registered = [procedure] {
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = instance;
        windowClass.hIcon = ::LoadIconW(instance, L"MAINICON");
        windowClass.hIconSm = static_cast<HICON>(::LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                              ::GetSystemMetrics(SM_CXSMICON),
                                                              ::GetSystemMetrics(SM_CYSMICON), 0));
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = TForm1::className;
        return ::RegisterClassExW(&windowClass) != 0;
    }();
    if (!registered)
        throw std::runtime_error("Cannot register the window: " +
                                 ktb::windows::systemText(::GetLastError()));
}

// The window answers nothing until a send is over; the pointer says so, and
// comes back on every way out of the handler.
class BusyDuringSend
{
public:
    explicit BusyDuringSend(bool &sending)
        : sending_(sending), wasSending_(sending),
          previous_(::SetCursor(::LoadCursorW(nullptr, IDC_WAIT)))
    {
        sending_ = true;
    }
    ~BusyDuringSend()
    {
        sending_ = wasSending_;
        ::SetCursor(previous_);
    }
    BusyDuringSend(const BusyDuringSend &) = delete;
    BusyDuringSend &operator=(const BusyDuringSend &) = delete;

private:
    bool &sending_;
    bool wasSending_;
    HCURSOR previous_;
};

} // namespace

TForm1::TForm1()
{
    Form1 = this;

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    registerWindowClass(windowProc);

    RECT outer{0, 0, clientSize.cx, clientSize.cy};
    ::AdjustWindowRectEx(&outer, windowStyle, FALSE, 0);
    // Not visible until the create handler has run and the window is placed.
    handle_ = ::CreateWindowExW(0, className, caption, windowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                outer.right - outer.left, outer.bottom - outer.top, nullptr,
                                nullptr, ::GetModuleHandleW(nullptr), this);
    if (!handle_)
        throw std::runtime_error("Cannot create the window: " +
                                 ktb::windows::systemText(::GetLastError()));
    ktb::winapp::setMainWindow(handle_);

    // "MS Sans Serif", 8 points at 96 dots per inch: 11 pixels of character height.
    font_ = ::CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
    ::SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    createControls();
    addHint();

    link_ = std::make_unique<TVaComm>();
    VaComm1 = link_.get();
    VaComm1->setDeviceName("COM%d");
    // The sender is the link, which is no component of the window's kind; the
    // handler does not use it.
    VaComm1->OnRxChar = [this](TVaComm &, int count) { VaComm1RxChar(nullptr, count); };
    // A failure inside a notification has no caller to go back to.
    VaComm1->OnError = [](const std::string &message) {
        ktb::winapp::reportFailure(ktb::windows::widen(message));
    };

    ktb::winapp::runGuarded([this] { FormCreate(this); });
}

TForm1::~TForm1()
{
    // The port closes before the window its notifications would reach goes.
    link_.reset();
    VaComm1 = nullptr;
    if (handle_)
        ::DestroyWindow(handle_);
    components_.clear();
    if (font_)
        ::DeleteObject(font_);
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::createControls()
{
    // The focusable controls are made in the keyboard order, which is the order
    // the window's Tab goes through them; the group boxes come last, below the
    // controls they frame.
    SpinEdit1 = own<TSpinEdit>(handle_, idSpinEdit1, spinEdit1, font_, ktb::frequencyRange);
    SpinEdit2 = own<TSpinEdit>(handle_, idSpinEdit2, spinEdit2, font_, ktb::levelRange);
    ComboBox1 = own<TComboBox>(handle_, idComboBox1, comboBox1, font_,
                               std::span<const std::string_view>(ktb::preemphasisNames),
                               static_cast<int>(ktb::preemphasisNames.size()));
    BitBtn1 =
        own<TBitBtn>(handle_, idBitBtn1, L"Send Now", bitBtn1, font_, loadBitmap(L"GLYPH"), 2);
    ComboBox2 = own<TComboBox>(handle_, idComboBox2, comboBox2, font_,
                               std::span<const std::string_view>(ktb::portNames), 8);
    Memo1 = own<TMemo>(handle_, idMemo1, memo1, font_);
    CheckBox1 = own<TCheckBox>(handle_, idCheckBox1, L"Send on Start-up", checkBox1, font_);
    GroupBox1 = own<TGroupBox>(handle_, L"Frequency [kHz]", groupBox1, font_);
    GroupBox2 = own<TGroupBox>(handle_, L"Output Level [dBuV]", groupBox2, font_);
    GroupBox3 = own<TGroupBox>(handle_, L"Preemphasis", groupBox3, font_);
    GroupBox4 = own<TGroupBox>(handle_, L"COM Port", groupBox4, font_);
    Image1 = own<TImage>(image1.x, image1.y, loadBitmap(L"LOGO"));
    Bevel1 = own<TBevel>(bevel1);

    SpinEdit1->SetValue(100000);
    SpinEdit2->SetValue(115);
    Memo1->SetText(L"Response:\r\n");
}

void TForm1::addHint()
{
    hint_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, handle_, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
    if (!hint_)
        return; // the window works without its hint
    // The version 2 size: the common controls of a program without a manifest
    // know no larger one.
    TOOLINFOW list{};
    list.cbSize = TTTOOLINFOW_V2_SIZE;
    list.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    list.hwnd = handle_;
    list.uId = reinterpret_cast<UINT_PTR>(ComboBox1->Handle());
    list.lpszText = preemphasisHint;
    ::SendMessageW(hint_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&list));
    // The group box lets the mouse through to the window, so its hint is the
    // window's over the box's area.
    TOOLINFOW group = list;
    group.uFlags = TTF_SUBCLASS;
    group.uId = 1;
    group.rect = {groupBox3.left, groupBox3.top, groupBox3.left + groupBox3.width,
                  groupBox3.top + groupBox3.height};
    ::SendMessageW(hint_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&group));
    ::SendMessageW(hint_, TTM_SETDELAYTIME, TTDT_INITIAL, 500);
    ::SendMessageW(hint_, TTM_SETDELAYTIME, TTDT_AUTOPOP, 2500);
}

void TForm1::ShowCentred(int showCommand)
{
    RECT outer;
    ::GetWindowRect(handle_, &outer);
    const int left =
        ktb::winapp::centredOrigin(::GetSystemMetrics(SM_CXSCREEN), outer.right - outer.left);
    const int top =
        ktb::winapp::centredOrigin(::GetSystemMetrics(SM_CYSCREEN), outer.bottom - outer.top);
    ::SetWindowPos(handle_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(handle_, showCommand);
    ::UpdateWindow(handle_);
}

// "Send Now": the window's values go to the module as two passes of four
// command frames, each followed by a 100 ms pause.
void TForm1::BitBtn1Click(TObject * /*Sender*/)
{
    const BusyDuringSend busy(sending_);

    Memo1->Clear();
    Memo1->SetHint(L"");
    received_ = 0;
    VaComm1->setPortNum(ComboBox2->ItemIndex() + 1);
    const ktb::SendValues values{SpinEdit1->Value(), SpinEdit2->Value(), ComboBox1->ItemIndex()};

    const ktb::SendServices services{
        [] { return std::chrono::steady_clock::now(); },
        ktb::windows::pauseUntil,
        // Through the window's own keyboard handling, as in the event loop.
        ktb::winapp::processMessages,
        {},
    };
    const ktb::SendOutcome outcome = ktb::runSendSequence(*VaComm1, values, services);
    if (!outcome.sent) {
        Memo1->AddLine(ktb::windows::widen(ktb::sendFailedLine));
        Memo1->SetHint(
            ktb::windows::widen(ktb::failureCause(outcome, ktb::windows::causeFacts(outcome))));
        return;
    }
    // A write the line took nothing of is no failure here, but the summary
    // tells how much went out.
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    Memo1->SetHint(ktb::windows::widen(
        ktb::sendSummary(values, outcome, received_, {now.wHour, now.wMinute, now.wSecond})));
}

// The module's replies, shown as they arrive.
void TForm1::VaComm1RxChar(TObject * /*Sender*/, int /*Count*/)
{
    // Count was taken when the notification was dispatched; the read takes
    // whatever is waiting now, which includes anything that came since.
    const std::vector<std::uint8_t> received = VaComm1->ReadWaiting();
    received_ += received.size();
    if (!received.empty())
        Memo1->AppendText(ktb::windows::widen(ktb::hexText(
            std::string_view(reinterpret_cast<const char *>(received.data()), received.size()))));
}

// The operator's five choices: loaded into the window when it is created,
// saved from it when it closes.
void TForm1::FormCreate(TObject * /*Sender*/)
{
    ProgramDir = ktb::windows::programDirectory();
    const ktb::windows::SettingsLocation location =
        ktb::windows::currentSettingsLocation(ProgramDir);
    // The controls correct what they cannot show: the fields clamp, and an
    // index outside a list selects nothing.
    const ktb::Choices choices =
        ktb::readChoices(ktb::windows::readSettingsFile(location.readPath).value_or(std::string()));
    SpinEdit1->SetValue(choices.frequency);
    SpinEdit2->SetValue(choices.level);
    ComboBox1->SetItemIndex(choices.preemphasisIndex);
    ComboBox2->SetItemIndex(choices.portIndex);
    CheckBox1->SetChecked(choices.send);

    if (CheckBox1->Checked())
        BitBtn1Click(this);
}

void TForm1::FormClose(TObject * /*Sender*/, TCloseAction & /*Action*/)
{
    const ktb::windows::SettingsLocation location =
        ktb::windows::currentSettingsLocation(ProgramDir);
    ktb::windows::prepareWritePath(location);
    // Each value as the control holds it now: a number typed out of range is
    // stored as typed and clamped by the field at the next start.
    const ktb::Choices choices{SpinEdit1->Value(), SpinEdit2->Value(), ComboBox1->ItemIndex(),
                               ComboBox2->ItemIndex(), CheckBox1->Checked()};
    const ktb::windows::SaveResult saved =
        ktb::windows::updateSettingsFile(location.writePath, [&](const std::string &content) {
            return ktb::writeChoices(content, choices, {});
        });
    if (!saved) {
        // The box names only the file; a debugger also hears why.
        ::OutputDebugStringW((L"ktbctl: cannot save " + location.writePath + L": " +
                              ktb::windows::widen(saved.cause) + L"\n")
                                 .c_str());
        throw std::runtime_error("Unable to write to " + ktb::windows::narrow(location.writePath));
    }
}

LRESULT CALLBACK TForm1::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto *creation = reinterpret_cast<const CREATESTRUCTW *>(lParam);
        auto *form = static_cast<TForm1 *>(creation->lpCreateParams);
        form->handle_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto *form = reinterpret_cast<TForm1 *>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!form)
        return ::DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        form->handle_ = nullptr;
        if (ktb::winapp::mainWindow() == window)
            ktb::winapp::setMainWindow(nullptr);
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    LRESULT result = 0;
    bool handled = false;
    ktb::winapp::runGuarded([&] {
        result = form->handle(message, wParam, lParam);
        handled = true;
    });
    return handled ? result : ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT TForm1::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        // The opened port list says what the system calls each port, as it is at
        // this opening; the closed field shows the number alone.
        if (LOWORD(wParam) == idComboBox2 &&
            (HIWORD(wParam) == CBN_DROPDOWN || HIWORD(wParam) == CBN_CLOSEUP)) {
            const bool opening = HIWORD(wParam) == CBN_DROPDOWN;
            ktb::winapp::runGuarded([this, opening] {
                const std::map<int, std::string> names =
                    opening ? ktb::winapp::portDescriber()() : std::map<int, std::string>();
                std::vector<std::wstring> texts;
                for (std::size_t i = 0; i < ktb::portNames.size(); ++i) {
                    std::string text(ktb::portNames[i]);
                    if (const auto name = names.find(int(i) + 1); name != names.end())
                        text += "  " + name->second;
                    texts.push_back(ktb::windows::widen(text));
                }
                ComboBox2->SetEntryTexts(texts);
            });
            return 0;
        }
        if (LOWORD(wParam) == idBitBtn1 && HIWORD(wParam) == BN_CLICKED) {
            // A press handled in a running send's own event drain would start a
            // second send on the open port; while one runs the button says nothing.
            if (!sending_)
                ktb::winapp::runGuarded([this] { BitBtn1Click(BitBtn1); });
            return 0;
        }
        break;
    case WM_DRAWITEM: {
        const auto *item = reinterpret_cast<const DRAWITEMSTRUCT *>(lParam);
        if (BitBtn1 && item->hwndItem == BitBtn1->Handle()) {
            BitBtn1->draw(*item);
            return TRUE;
        }
        break;
    }
    case WM_CTLCOLORSTATIC:
        // The response box is read-only, but keeps the colours of a text box.
        if (Memo1 && reinterpret_cast<HWND>(lParam) == Memo1->Handle()) {
            const auto dc = reinterpret_cast<HDC>(wParam);
            ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
            ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
        }
        break;
    case WM_PAINT:
        paint();
        return 0;
    case WM_SETCURSOR:
        // Over every control, which ask the window first.
        if (sending_) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        if (reinterpret_cast<HWND>(wParam) == handle_ && LOWORD(lParam) == HTCLIENT) {
            POINT pointer;
            ::GetCursorPos(&pointer);
            ::ScreenToClient(handle_, &pointer);
            if (overPreemphasisGroup(pointer)) {
                ::SetCursor(::LoadCursorW(nullptr, IDC_HELP));
                return TRUE;
            }
        }
        break;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            const HWND focus = ::GetFocus();
            if (focus && ::IsChild(handle_, focus))
                lastFocus_ = focus;
            return 0;
        }
        if (HIWORD(wParam) == 0) {
            // Back to the control that had the focus; the first time, the first
            // control of the keyboard order.
            const HWND focus =
                lastFocus_ && ::IsWindow(lastFocus_) ? lastFocus_ : SpinEdit1->Handle();
            ::SetFocus(focus);
            return 0;
        }
        break;
    case WM_CLOSE:
        close();
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The session ends without the close handler: nothing is saved.
        if (wParam)
            ::PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(handle_, message, wParam, lParam);
}

void TForm1::paint()
{
    PAINTSTRUCT paint;
    const HDC dc = ::BeginPaint(handle_, &paint);
    Bevel1->paint(dc);
    Image1->paint(dc);
    ::EndPaint(handle_, &paint);
}

bool TForm1::overPreemphasisGroup(POINT client) const
{
    RECT group;
    ::GetWindowRect(GroupBox3->Handle(), &group);
    ::MapWindowPoints(nullptr, handle_, reinterpret_cast<POINT *>(&group), 2);
    return ::PtInRect(&group, client) != FALSE;
}

void TForm1::close()
{
    // Closing is never refused beforehand; a failing close handler keeps the
    // window open, and so does an action of none.
    TCloseAction action = TCloseAction::caHide;
    bool closed = false;
    ktb::winapp::runGuarded([&] {
        FormClose(this, action);
        closed = true;
    });
    if (!closed || action == TCloseAction::caNone)
        return;
    if (action == TCloseAction::caMinimize) {
        ::ShowWindow(handle_, SW_MINIMIZE);
        return;
    }
    // The main window: the program ends when the event loop takes this.
    ::PostQuitMessage(0);
}
