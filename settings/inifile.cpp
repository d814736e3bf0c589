/*
 * Builds the exception for a failed write: the message names the file, and the cause is kept
 * apart.
 */
#include "settings/inifile.h"

#include <utility>

EIniFileException::EIniFileException(const std::string &fileName, std::string cause)
    : std::runtime_error("Unable to write to " + fileName), fileName_(fileName),
      cause_(std::move(cause))
{}
