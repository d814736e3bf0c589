#pragma once

#include <QString>
#include <string>

namespace ktbsend {

// Why FILE, given with --settings, cannot be read as a settings file: the line
// for the usage error, without the program name; empty when it can be read.
// Opens nothing that could block, so a FIFO or a device never holds the tool up.
QString settingsFileError(const std::string &path);

} // namespace ktbsend
