#pragma once

#include <QString>
#include <cstdint>
#include <stdexcept>

// The settings-file error: a write that the system refused. The message is UTF-8
// and always "Unable to write to <path>", the words the error report shows; the
// cause is kept beside it for whoever can say more (a line on standard error).
class EIniFileException : public std::runtime_error
{
public:
    // `fileName` as TIniFile holds it; `cause` as profile::SaveResult gives it.
    EIniFileException(const QString &fileName, const QString &cause);

    // The file, as a person reads its name.
    QString fileName() const { return fileName_; }
    // Why the write was refused, e.g. "Permission denied" or "not a regular file".
    QString cause() const { return cause_; }

private:
    QString fileName_;
    QString cause_;
};

// A settings (INI) file addressed by its full path (as ktb::decodePath gives it,
// so that a path that is not UTF-8 keeps its bytes). Each read and each write goes
// to the file on its own; no content is kept between calls. Sections, keys and
// values are UTF-8 in the file.
class TIniFile
{
public:
    // Only records the path: the file is neither opened nor created here.
    explicit TIniFile(QString fileName);

    QString FileName() const { return fileName_; }

    // The value as text, cut to 2047 characters (the fetch goes through a buffer
    // of 2048); `defaultValue` when it is missing or empty.
    QString ReadString(const QString &section, const QString &key,
                       const QString &defaultValue) const;
    // The value by the integer text rules; `defaultValue` when it is not an integer.
    std::int32_t ReadInteger(const QString &section, const QString &key,
                             std::int32_t defaultValue) const;
    // True when the integer read (default 1 or 0) is not 0, so "true" reads as false.
    bool ReadBool(const QString &section, const QString &key, bool defaultValue) const;

    // Each throws EIniFileException("Unable to write to <path>", with its cause)
    // when refused.
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, std::int32_t value);
    void WriteBool(const QString &section, const QString &key, bool value);

private:
    QString fileName_;
};
