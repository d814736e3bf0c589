/*
 * Checks a settings file given as a std::string path. It turns each ktb::profile::checkFile
 * verdict into one usage-error line, and returns empty when the file can be read.
 */
#include "settingsfile.h"

#include "settings/profilefile.h"

#include <QFile>

namespace ktbsend {

QString settingsFileError(const std::string &path)
{
    const ktb::profile::FileCheck check = ktb::profile::checkFile(path);
    QString why;
    switch (check.state) {
    case ktb::profile::FileState::SettingsFile:
        return {};
    case ktb::profile::FileState::Missing:
    case ktb::profile::FileState::Unreadable:
        why = qt_error_string(check.error);
        break;
    case ktb::profile::FileState::NotRegular:
        why = QStringLiteral("not a regular file");
        break;
    case ktb::profile::FileState::TooLarge:
        why = QStringLiteral("larger than %1 MiB").arg(ktb::profile::MaxFileSize >> 20);
        break;
    }
    // decodeName turns the path's local 8-bit bytes into a QString, so a non-ASCII path shows as
    // readable text in the message.
    return QStringLiteral("--settings: cannot read '%1': %2")
        .arg(QFile::decodeName(path.c_str()), why);
}

} // namespace ktbsend
