/*
 * Tests the Windows settings file, where it lives, and the UTF-8/UTF-16 conversion. Each test
 * works in a fresh temporary folder that `TemporaryFolder` makes and then empties. `writeRaw`
 * plants exact bytes there. `updateSettingsFile` is given a function from the old content to the
 * new content, and `readSettingsFile` returns no value when there is no usable file. `underWine`
 * lets a test warn rather than fail where Wine behaves unlike Windows.
 */
#include "windows/location.h"
#include "windows/settingsfile.h"
#include "windows/text.h"

#include <doctest/doctest.h>
#include <string>
#include <vector>
#include <windows.h>

using namespace ktb::windows;

namespace {

// A fresh folder under the user's temporary folder, removed with what it holds.
class TemporaryFolder
{
public:
    // The name joins the process id and a running counter, so folders from one process or from
    // parallel runs differ: process 412's third folder ends in "ktbctl-test-412-2\".
    TemporaryFolder()
    {
        wchar_t base[MAX_PATH];
        ::GetTempPathW(MAX_PATH, base);
        path_ = std::wstring(base) + L"ktbctl-test-" + std::to_wstring(::GetCurrentProcessId()) +
                L"-" + std::to_wstring(counter_++) + L"\\";
        ::CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TemporaryFolder()
    {
        // Each entry is tried as a file and, if that delete fails, as a directory, so only one
        // level of nesting is cleared before the folder itself is removed.
        for (const std::wstring &name : entries())
            if (!::DeleteFileW((path_ + name).c_str()))
                ::RemoveDirectoryW((path_ + name).c_str());
        ::RemoveDirectoryW(path_.c_str());
    }
    const std::wstring &path() const { return path_; }

    std::vector<std::wstring> entries() const
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        // The "*" pattern lists everything in the folder; a failed search, such as on a missing
        // folder, returns an empty list.
        const HANDLE search = ::FindFirstFileW((path_ + L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                names.push_back(name);
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
        return names;
    }

private:
    // Shared by every instance and incremented on each construction, so one process never builds
    // the same path twice.
    static inline int counter_ = 0;
    std::wstring path_;
};

void writeRaw(const std::wstring &path, const std::string &content)
{
    // `CREATE_ALWAYS` truncates or creates the file, and the bytes go out unchanged, so tests
    // control line endings and size exactly.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    REQUIRE(file != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr);
    ::CloseHandle(file);
}

// Wine is where these tests run in CI; where it is unlike Windows, a test says so
// and docs/windows.md lists the check to make on a real Windows machine.
bool underWine()
{
    // The export exists only in Wine's ntdll, so a non-null address means the tests run under
    // Wine.
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string appended(const std::string &old)
{
    // The edit used by several tests: it keeps whatever was read and adds one line.
    return old + "Send=1\r\n";
}

} // namespace

TEST_CASE("a save creates the file, and the next one edits what the last one left")
{
    TemporaryFolder folder;
    const std::wstring path = folder.path() + L"ktbctl.ini";
    CHECK_FALSE(readSettingsFile(path).has_value());

    // The file does not exist yet, so the edit receives empty text.
    CHECK(updateSettingsFile(path, [](const std::string &old) {
        CHECK(old.empty());
        return std::string("[General]\r\n");
    }));
    CHECK(updateSettingsFile(path, appended));
    CHECK(readSettingsFile(path) == std::string("[General]\r\nSend=1\r\n"));
    // Nothing of the save is left beside the file.
    CHECK(folder.entries() == std::vector<std::wstring>{L"ktbctl.ini"});
}

TEST_CASE("a replaced file keeps its attributes (not under Wine)")
{
    TemporaryFolder folder;
    const std::wstring path = folder.path() + L"ktbctl.ini";
    writeRaw(path, "[General]\r\n");
    REQUIRE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    REQUIRE((::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN) != 0);
    CHECK(updateSettingsFile(path, appended));
    CHECK(readSettingsFile(path) == std::string("[General]\r\nSend=1\r\n"));
    const bool kept = (::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN) != 0;
    // Under Wine a lost attribute only warns, because Wine's replace does not preserve attributes.
    if (underWine())
        WARN_MESSAGE(kept,
                     "Wine's ReplaceFile is a rename and keeps no attribute: check on Windows");
    else
        CHECK(kept);
}

TEST_CASE("what is no settings file reads as missing and refuses the save with its cause")
{
    TemporaryFolder folder;
    // A directory stands where the file would be, so read and save must both reject it.
    const std::wstring directory = folder.path() + L"ktbctl.ini";
    REQUIRE(::CreateDirectoryW(directory.c_str(), nullptr));
    CHECK_FALSE(readSettingsFile(directory).has_value());
    const SaveResult onFolder = updateSettingsFile(directory, appended);
    CHECK_FALSE(onFolder);
    CHECK(onFolder.cause == "not a regular file");

    const std::wstring large = folder.path() + L"large.ini";
    // One byte over the limit is enough to make the file unreadable and unsavable.
    writeRaw(large, std::string(maxFileSize + 1, ';'));
    CHECK_FALSE(readSettingsFile(large).has_value());
    const SaveResult onLarge = updateSettingsFile(large, appended);
    CHECK_FALSE(onLarge);
    CHECK(onLarge.cause == "too large");

    const SaveResult noFolder =
        updateSettingsFile(folder.path() + L"missing\\ktbctl.ini", appended);
    CHECK_FALSE(noFolder);
    // A missing parent folder fails with a cause whose exact text is not fixed here.
    CHECK_FALSE(noFolder.cause.empty());
}

TEST_CASE("the settings stay beside the program unless its folder cannot be written")
{
    const std::wstring program = L"C:\\Program Files\\ktbctl\\";
    const std::wstring appData = L"C:\\Users\\op\\AppData\\Roaming";
    const std::wstring beside = program + L"ktbctl.ini";
    const std::wstring perUser = appData + L"\\ktbctl\\ktbctl.ini";
    // These stand in for the file-exists check, so no real disk paths are touched.
    const auto nothing = [](const std::wstring &) { return false; };
    const auto perUserThere = [&](const std::wstring &path) { return path == perUser; };

    const SettingsLocation portable = settingsLocation(L"D:\\tools\\", true, appData, nothing);
    CHECK(portable.readPath == L"D:\\tools\\ktbctl.ini");
    CHECK(portable.writePath == L"D:\\tools\\ktbctl.ini");
    CHECK(portable.portPaths == std::vector<std::wstring>{L"D:\\tools\\ktbctl.ini"});

    // On a first run the settings are read from beside the program but written per user, and ports
    // are looked up in the per-user file first.
    const SettingsLocation firstRun = settingsLocation(program, false, appData, nothing);
    CHECK(firstRun.readPath == beside);
    CHECK(firstRun.writePath == perUser);
    CHECK(firstRun.portPaths == std::vector<std::wstring>{perUser, beside});

    // Once the per-user file exists, it is used for both reading and writing.
    const SettingsLocation later = settingsLocation(program, false, appData, perUserThere);
    CHECK(later.readPath == perUser);
    CHECK(later.writePath == perUser);
}

TEST_CASE("the program's folder is its own path cut after the last separator")
{
    const std::wstring folder = programDirectory();
    REQUIRE_FALSE(folder.empty());
    CHECK(folder.back() == L'\\');
    CHECK(folderWritable(folder));
}

TEST_CASE("text crosses between UTF-8 and UTF-16 unchanged")
{
    // Two-byte and three-byte UTF-8 sequences must round-trip through UTF-16 unchanged.
    const std::string utf8 = "Ger\xC3\xA4t \xE2\x82\xAC";
    CHECK(widen(utf8) == L"Ger\u00E4t \u20AC");
    CHECK(narrow(widen(utf8)) == utf8);
    CHECK(systemText(ERROR_FILE_NOT_FOUND).back() != '.');
}
