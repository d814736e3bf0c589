#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// The settings file on Windows, read and written whole by our own code (not the
// system's profile functions), so a file behaves the same as on Linux: the text
// rules are the core's, this is only the I/O.
//
// Only a regular file of at most maxFileSize bytes is a settings file; anything
// else at the path reads as missing and refuses every save.
namespace ktb::windows {

inline constexpr std::size_t maxFileSize = std::size_t(8) << 20;

// A save's outcome: done, or refused with its cause in a few words, the system's
// own for an error code.
struct SaveResult
{
    bool saved = false;
    std::string cause;

    explicit operator bool() const { return saved; }
};

// The whole file; nothing when it is missing, is no settings file or cannot be read.
std::optional<std::string> readSettingsFile(const std::wstring &path);

// One save: the file's current content (empty when missing) goes through `edit`
// and the result replaces it, as one unit against every other save of the same
// file (a named mutex of the path, so a read-only folder works as well). The new
// content goes to a new file in the same folder that is flushed and then put in
// the old one's place (ReplaceFile keeps its attributes and security), so a crash
// leaves the old file or the new one, never a cut one. Where the folder refuses a
// new file but the file itself may be written, the file is overwritten in place.
SaveResult updateSettingsFile(const std::wstring &path,
                              const std::function<std::string(const std::string &)> &edit);

// Whether a new file can be made in `folder` (tried with a file that deletes
// itself): the only sure test on Windows, where rights come from ACLs.
bool folderWritable(const std::wstring &folder);

} // namespace ktb::windows
