/*
 * Decides where the settings are read and saved. currentSettingsLocation probes whether the
 * program folder, or the ini file already in it, can be written, and asks for the roaming folder
 * only when neither can. It passes these facts to settingsLocation, which touches no files itself
 * because the existence test comes in as a parameter. prepareWritePath then makes the per-user
 * folder before a save goes there.
 */
#include "windows/location.h"

#include "windows/settingsfile.h"

#include <shlobj.h>
#include <windows.h>

namespace ktb::windows {
namespace {

constexpr wchar_t fileName[] = L"ktbctl.ini";

bool fileExists(const std::wstring &path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // A folder bearing the file's name counts as missing.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool fileWritable(const std::wstring &path)
{
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(file);
    return true;
}

std::wstring roamingAppData()
{
    wchar_t *folder = nullptr;
    std::wstring path;
    // The folder string must be freed whether or not the call succeeded, and a null pointer frees
    // nothing.
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder)))
        path = folder;
    ::CoTaskMemFree(folder);
    return path;
}

} // namespace

SettingsLocation settingsLocation(const std::wstring &programDir, bool programDirWritable,
                                  const std::wstring &appData,
                                  const std::function<bool(const std::wstring &)> &exists)
{
    const std::wstring beside = programDir + fileName;
    // When the roaming folder could not be found, the file beside the program is kept even if it
    // cannot be written, and the save reports the failure.
    if (programDirWritable || appData.empty())
        return {beside, beside, {beside}};
    const std::wstring perUser = appData + L"\\ktbctl\\" + fileName;
    // For example, appData "D:\Roaming" gives writePath "D:\Roaming\ktbctl\ktbctl.ini"; the
    // per-user path is searched first, then the program folder's file.
    return {exists(perUser) ? perUser : beside, perUser, {perUser, beside}};
}

std::wstring programDirectory()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        // A path that does not fit is cut and its length equals the buffer size, so the buffer
        // doubles (260, 520, …) until the length is smaller.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    // With no separator, npos + 1 wraps to 0 and the result is empty.
    return path.substr(0, path.find_last_of(L"\\:") + 1);
}

SettingsLocation currentSettingsLocation(const std::wstring &programDir)
{
    // A writable existing file is enough, matching the save's in-place overwrite.
    const bool writable = folderWritable(programDir) || fileWritable(programDir + fileName);
    return settingsLocation(programDir, writable, writable ? std::wstring() : roamingAppData(),
                            fileExists);
}

void prepareWritePath(const SettingsLocation &location)
{
    // Only the last folder level is made; any error, including one that already exists, is ignored
    // here.
    const std::size_t cut = location.writePath.find_last_of(L'\\');
    if (cut != std::wstring::npos)
        ::CreateDirectoryW(location.writePath.substr(0, cut).c_str(), nullptr);
}

} // namespace ktb::windows
