#pragma once

#include <stdexcept>
#include <string>

// The settings-file error: a save that the system refused. The message is always
// "Unable to write to <path>", the words the error report shows; the cause is
// kept beside it for whoever can say more (a line on standard error). Paths are
// the system's bytes, which need not be UTF-8.
class EIniFileException : public std::runtime_error
{
public:
    // `cause` as profile::SaveResult gives it.
    EIniFileException(const std::string &fileName, std::string cause);

    const std::string &fileName() const { return fileName_; }
    // Why the save was refused, e.g. "Permission denied" or "not a regular file".
    const std::string &cause() const { return cause_; }

private:
    std::string fileName_;
    std::string cause_;
};

// A settings (INI) file addressed by its full path. Only records the path: the
// file is neither opened nor created here, and no content is kept. The five
// choices are read and saved through loadChoices and saveChoices (choices.h).
class TIniFile
{
public:
    explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

    const std::string &FileName() const { return fileName_; }

private:
    std::string fileName_;
};
