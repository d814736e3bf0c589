#include "windows/settingsfile.h"

#include "windows/handle.h"
#include "windows/text.h"

#include <cwctype>
#include <memory>
#include <windows.h>

namespace ktb::windows {
namespace {

SaveResult refusedBySystem(DWORD error)
{
    return {false, systemText(error)};
}

// Reads an open file whole, or nothing when it is no settings file.
std::optional<std::string> readOpen(HANDLE file, DWORD &error)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = ERROR_BAD_FILE_TYPE;
        return std::nullopt;
    }
    const unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > maxFileSize) {
        error = ERROR_FILE_TOO_LARGE;
        return std::nullopt;
    }
    std::string content(static_cast<std::size_t>(size), '\0');
    DWORD got = 0;
    if (size > 0 && (!::ReadFile(file, content.data(), static_cast<DWORD>(size), &got, nullptr) ||
                     got != size)) {
        error = ::GetLastError();
        return std::nullopt;
    }
    return content;
}

// What stands at the path, opened for reading with every kind of sharing, so
// a reader never keeps a saver out. Folders open too (backup semantics), to be
// told apart from files.
Handle openForReading(const std::wstring &path)
{
    return own(::CreateFileW(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

bool writeAll(HANDLE file, const std::string &content)
{
    DWORD written = 0;
    return content.empty() || (::WriteFile(file, content.data(), static_cast<DWORD>(content.size()),
                                           &written, nullptr) &&
                               written == content.size());
}

// One lock per settings file for every process of this user's session: its
// name is made from the full path, case folded as the file system folds it.
class SaveLock
{
public:
    explicit SaveLock(const std::wstring &path)
    {
        std::wstring name = L"Local\\ktbctl-save-";
        wchar_t full[MAX_PATH * 4];
        const DWORD length = ::GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
        const std::wstring absolute =
            length > 0 && length < MAX_PATH * 4 ? std::wstring(full, length) : path;
        for (const wchar_t c : absolute)
            name += c == L'\\' ? L'/' : static_cast<wchar_t>(std::towlower(c));
        mutex_ = own(::CreateMutexW(nullptr, FALSE, name.c_str()));
        // A saver that died holding it leaves it abandoned, which hands it on.
        const DWORD waited = mutex_ ? ::WaitForSingleObject(mutex_.get(), 10000) : WAIT_FAILED;
        held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
    ~SaveLock()
    {
        if (held_)
            ::ReleaseMutex(mutex_.get());
    }
    SaveLock(const SaveLock &) = delete;
    SaveLock &operator=(const SaveLock &) = delete;

    bool held() const { return held_; }

private:
    Handle mutex_;
    bool held_ = false;
};

// The new content in a new file beside the old one, then put in its place.
SaveResult replaceWhole(const std::wstring &path, bool exists, const std::string &content,
                        DWORD &createError)
{
    const std::wstring temporary = path + L"." + std::to_wstring(::GetCurrentProcessId()) + L".new";
    {
        Handle file = own(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            createError = ::GetLastError();
            return refusedBySystem(createError);
        }
        if (!writeAll(file.get(), content) || !::FlushFileBuffers(file.get())) {
            const DWORD error = ::GetLastError();
            file.reset();
            ::DeleteFileW(temporary.c_str());
            return refusedBySystem(error);
        }
    }
    const BOOL replaced =
        exists ? ::ReplaceFileW(path.c_str(), temporary.c_str(), nullptr,
                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
               : ::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!replaced) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        return refusedBySystem(error);
    }
    return {true, {}};
}

// Where the folder takes no new file but the file itself may be written.
SaveResult overwriteInPlace(const std::wstring &path, const std::string &content)
{
    Handle file = own(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return refusedBySystem(::GetLastError());
    if (!writeAll(file.get(), content) || !::SetEndOfFile(file.get()) ||
        !::FlushFileBuffers(file.get()))
        return refusedBySystem(::GetLastError());
    return {true, {}};
}

} // namespace

std::optional<std::string> readSettingsFile(const std::wstring &path)
{
    const Handle file = openForReading(path);
    if (!file)
        return std::nullopt;
    DWORD error = 0;
    return readOpen(file.get(), error);
}

SaveResult updateSettingsFile(const std::wstring &path,
                              const std::function<std::string(const std::string &)> &edit)
{
    const SaveLock lock(path);
    if (!lock.held())
        return {false, "held by another saver"};

    // Read only now, under the lock: the save before ours may have changed it.
    std::string old;
    bool exists = false;
    if (const Handle file = openForReading(path)) {
        DWORD error = 0;
        const std::optional<std::string> content = readOpen(file.get(), error);
        if (!content)
            return {false, error == ERROR_FILE_TOO_LARGE  ? std::string("too large")
                           : error == ERROR_BAD_FILE_TYPE ? std::string("not a regular file")
                                                          : systemText(error)};
        old = *content;
        exists = true;
    } else if (const DWORD error = ::GetLastError();
               error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        return refusedBySystem(error);
    }

    const std::string content = edit(old);
    if (content.size() > maxFileSize)
        return {false, "too large"};
    DWORD createError = 0;
    SaveResult result = replaceWhole(path, exists, content, createError);
    if (!result && exists && createError == ERROR_ACCESS_DENIED)
        result = overwriteInPlace(path, content);
    return result;
}

bool folderWritable(const std::wstring &folder)
{
    std::wstring probe = folder;
    if (!probe.empty() && probe.back() != L'\\' && probe.back() != L'/')
        probe += L'\\';
    probe += L"ktbctl-" + std::to_wstring(::GetCurrentProcessId()) + L".probe";
    const Handle file =
        own(::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return static_cast<bool>(file);
}

} // namespace ktb::windows
