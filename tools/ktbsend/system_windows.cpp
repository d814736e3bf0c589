// ktbsend's system on Windows: the settings by the program's location rules, the
// serial link on the communications API, the serial-port records of SetupAPI, the
// console's control events and its UTF-16 output.

#include "core/comnumbers.h"
#include "system.h"
#include "windows/handle.h"
#include "windows/handle.h"
#include "windows/location.h"
#include "windows/pause.h"
#include "windows/portnames.h"
#include "windows/settingsfile.h"
#include "windows/text.h"
#include "windows/vacomm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <windows.h>
// After <windows.h>, which they need.
#include <shellapi.h>

namespace ktbsend {
namespace {

using Clock = std::chrono::steady_clock;
using ktb::windows::narrow;
using ktb::windows::widen;

constexpr std::string_view deviceNamespace = "\\\\.\\";

using ktb::windows::Handle;
using ktb::windows::own;

// The console's control events, noted for the length of one send -------------------

// Set by the console's handler thread, read by the sending thread.
std::atomic<bool> stopCaught{false};
// Set with it, so a wait for late replies ends at once.
HANDLE stopEvent = nullptr;
// Set when the send is over, for the handler of a closing console, which must not
// return before: the system ends the process as soon as it does.
HANDLE sendOver = nullptr;
// How long a closing console is held for the send to end: one pause, one bounded
// write and the close, with room to spare, and less than the system's own bound
// (5 s), after which it ends the process anyway.
constexpr DWORD closeHoldMs = 3000;

BOOL WINAPI noteStop(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        stopCaught.store(true);
        ::SetEvent(stopEvent);
        if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT)
            ::WaitForSingleObject(sendOver, closeHoldMs);
        return TRUE;
    default:
        // A logoff is some user's, maybe not ours when a service started us: the
        // system's own handling, as outside a send.
        return FALSE;
    }
}

// For the length of one send, Ctrl+C, Ctrl+Break and the console's closing only
// note that they came: the send looks at the note after each pause, writes nothing
// more and closes the port the normal way. When the guard ends, one that came ends
// the process as the system's own handling would have, with STATUS_CONTROL_C_EXIT.
// Outside a send nothing is open and the system's handling stands. A process
// started with Ctrl+C ignored (CREATE_NEW_PROCESS_GROUP) is never handed one.
class StopEventsDuringSend
{
public:
    StopEventsDuringSend()
    {
        stopCaught.store(false);
        if (!stopEvent)
            stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!sendOver)
            sendOver = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ::ResetEvent(stopEvent);
        ::ResetEvent(sendOver);
        installed_ = stopEvent && sendOver && ::SetConsoleCtrlHandler(noteStop, TRUE);
    }
    ~StopEventsDuringSend()
    {
        if (!installed_)
            return;
        // Removed before the note is read: an event that comes after the read takes
        // the system's action instead of being noted and forgotten.
        ::SetConsoleCtrlHandler(noteStop, FALSE);
        ::SetEvent(sendOver);
        if (stopCaught.load())
            ::ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    StopEventsDuringSend(const StopEventsDuringSend &) = delete;
    StopEventsDuringSend &operator=(const StopEventsDuringSend &) = delete;

private:
    bool installed_ = false;
};

// Handles the thread's messages, the link's receive notifications among them, until
// the steady clock reaches `deadline` or a stop is noted.
void listenUntil(Clock::time_point deadline)
{
    for (;;) {
        ktb::windows::drainMessages();
        const auto left = deadline - Clock::now();
        if (left <= left.zero() || stopCaught.load())
            return;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        const DWORD bound = static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
        const DWORD woke =
            ::MsgWaitForMultipleObjectsEx(1, &stopEvent, bound, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED)
            return;
    }
}

// Output ----------------------------------------------------------------------------

void write(DWORD which, std::string_view text)
{
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty())
        return;
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        // A console shows UTF-16 as it is, whatever its code page.
        const std::wstring wide = widen(text);
        // In pieces that older consoles take whole, never between a surrogate pair.
        constexpr std::size_t piece = 8192;
        for (std::size_t at = 0; at < wide.size();) {
            std::size_t count = std::min(piece, wide.size() - at);
            if (count > 1 && at + count < wide.size() && IS_HIGH_SURROGATE(wide[at + count - 1]))
                --count;
            DWORD written = 0;
            if (!::WriteConsoleW(handle, wide.data() + at, DWORD(count), &written, nullptr) ||
                written == 0)
                return;
            at += written;
        }
        return;
    }
    // A pipe or a file gets the UTF-8 bytes, and "\n" as it is.
    for (std::size_t at = 0; at < text.size();) {
        DWORD written = 0;
        if (!::WriteFile(handle, text.data() + at, DWORD(text.size() - at), &written, nullptr) ||
            written == 0)
            return;
        at += written;
    }
}

std::string cannotRead(const std::string &path, const std::string &why)
{
    return "cannot read '" + path + "': " + why;
}

} // namespace

std::vector<std::string> arguments(int argc, char *argv[])
{
    int count = 0;
    wchar_t **wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return {argv + std::min(argc, 1), argv + argc};
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i)
        args.push_back(narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

ktb::DeviceNames deviceNames()
{
    return ktb::DeviceNames::windows;
}

std::string settingsFileProblem(const std::string &path)
{
    const std::wstring file = widen(path);
    // No access asked, only what the file is: a device is not set going, and a pipe
    // with no free instance is refused at once, never waited for. Folders open too
    // (backup semantics), to be told apart from files.
    const Handle what =
        own(::CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!what)
        return cannotRead(path, ktb::windows::systemText(::GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(what.get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(what.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return cannotRead(path, "not a regular file");
    const unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > ktb::windows::maxFileSize)
        return cannotRead(path, "larger than " + std::to_string(ktb::windows::maxFileSize >> 20) +
                                    " MiB");
    // A file on a disk: opening it to read cannot block.
    const Handle readable = own(::CreateFileW(
        file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, 0, nullptr));
    if (!readable)
        return cannotRead(path, ktb::windows::systemText(::GetLastError()));
    return {};
}

ktb::Choices loadChoices(const std::string &settingsFile)
{
    const std::wstring path =
        settingsFile.empty()
            ? ktb::windows::currentSettingsLocation(ktb::windows::programDirectory()).readPath
            : widen(settingsFile);
    return ktb::readChoices(ktb::windows::readSettingsFile(path).value_or(std::string()));
}

std::string portList(const std::string &)
{
    // Windows numbers its ports itself: [Ports] has no say here.
    const std::map<int, std::string> descriptions = ktb::windows::portDescriptions();
    std::string text;
    for (int number = 1; number <= ktb::portCount; ++number) {
        const std::string name = "COM" + std::to_string(number);
        text += name + '\t' + std::string(deviceNamespace) + name;
        if (const auto found = descriptions.find(number);
            found != descriptions.end() && !found->second.empty())
            text += '\t' + found->second;
        text += '\n';
    }
    return text;
}

SendResult send(const ktb::SendPlan &plan, const std::string &, int waitMs,
                const std::function<void(std::string_view bytes)> &onReplies)
{
    const ktb::SendValues values{plan.frequencyKHz, plan.levelDBuV, plan.preemphasisIndex};
    TVaComm link;
    if (plan.port.devicePath.empty()) {
        // COMn opens \\.\COMn: the system's own number, no mapping of ours.
        link.setPortNum(plan.port.comNumber);
    } else {
        // A device named directly: its name in the namespace is the port's name, so
        // every message names what was opened, and with no "%d" in it the number
        // only has to let the open go ahead.
        std::string name = plan.port.devicePath;
        if (name.starts_with(deviceNamespace))
            name.erase(0, deviceNamespace.size());
        link.setDeviceName(name);
        link.setPortNum(1);
    }

    SendResult result;
    link.OnRxChar = [&result, &onReplies](TVaComm &sender, int) {
        const std::vector<std::uint8_t> replies = sender.ReadWaiting();
        if (replies.empty())
            return;
        result.received += replies.size();
        onReplies(std::string_view(reinterpret_cast<const char *>(replies.data()), replies.size()));
    };
    link.OnError = [](const std::string &message) { writeError("ktbsend: " + message + '\n'); };

    // The sequence lets messages through once, after the last pause and before it
    // reads what is left and closes: the place to keep listening for late replies.
    bool waited = false;
    const auto drain = [waitMs, &waited] {
        ktb::windows::drainMessages();
        if (waitMs <= 0 || waited)
            return;
        waited = true;
        listenUntil(Clock::now() + std::chrono::milliseconds(waitMs));
    };
    const ktb::SendServices services{[] { return Clock::now(); }, ktb::windows::pauseUntil, drain,
                                     [] { return stopCaught.load(); }};
    {
        // A stop meanwhile ends the process, once the port is closed.
        const StopEventsDuringSend stopEvents;
        result.outcome = ktb::runSendSequence(link, values, services);
    }
    return result;
}

ktb::TimeOfDay timeOfDay()
{
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return {now.wHour, now.wMinute, now.wSecond};
}

void writeOut(std::string_view text)
{
    write(STD_OUTPUT_HANDLE, text);
}

void writeError(std::string_view text)
{
    write(STD_ERROR_HANDLE, text);
}

} // namespace ktbsend
