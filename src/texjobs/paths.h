#pragma once
// Taking paths apart, and the names this program keeps in the auxiliary
// directory. No file access.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "control/settings.h"

/// Scans backwards: at the first "." returns the position just after it;
/// at a separator met before any dot, nullopt. ":" does not stop the scan.
std::optional<std::size_t> fileExtension(std::string_view path);

/// The position just after the last separator (platform::isPathSeparator),
/// or 0.
std::size_t fileNamePart(std::string_view path);

/// Everything before the file-name part, trailing separator included.
/// false when it does not fit in bufferSize characters (terminator
/// included). A drive root "C:/" comes out as "C:\".
bool directoryPart(std::string_view path, std::string& out, std::size_t bufferSize);

/// True for an auxiliary directory that does not lie relative to the
/// document directory: an absolute path, or one rooted at a separator.
bool auxDirectoryIsAbsolute(const std::string& auxDirectory);
/// documentDirectory followed by auxDirectory, no separator inserted; an
/// absolute auxDirectory as it is.
std::string auxPath(const Settings& s);
/// auxPath, separator, documentName, ".dep".
std::string depPath(const Settings& s);
/// auxPath, separator, documentName, "-preamble.dep".
std::string preambleDepPath(const Settings& s);
