#pragma once

#include <functional>
#include <string>
#include <vector>

// Where the settings live on Windows: ktbctl.ini beside the program, as the
// system we follow keeps it; where that folder cannot be written (a normal user
// under Program Files), the per-user file %APPDATA%\ktbctl\ktbctl.ini, read from
// the program folder's file until it exists.
namespace ktb::windows {

struct SettingsLocation
{
    std::wstring readPath;               // the five choices are read from here
    std::wstring writePath;              // a save writes here
    std::vector<std::wstring> portPaths; // [Ports] is looked up key by key, in order
};

// The decision alone. `programDir` ends with its separator.
SettingsLocation settingsLocation(const std::wstring &programDir, bool programDirWritable,
                                  const std::wstring &appData,
                                  const std::function<bool(const std::wstring &)> &exists);

// The folder of the running program, with its trailing separator: the full path
// the system gives for the main module, cut after its last '\' or ':'.
std::wstring programDirectory();

// The location for this process, from the program's folder and the user's
// roaming application-data folder.
SettingsLocation currentSettingsLocation(const std::wstring &programDir);

// Makes the per-user folder when the save goes there; a failure is left for the
// save to report.
void prepareWritePath(const SettingsLocation &location);

} // namespace ktb::windows
