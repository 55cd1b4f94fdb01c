#pragma once
// File operations on UTF-8 paths. std::filesystem does the work where it
// fits; these wrappers make the UTF-8 conversion on Windows and turn
// failures into codes, never exceptions.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

/// The std::filesystem path for a UTF-8 string, and back.
std::filesystem::path toFsPath(const std::string& utf8);
std::string fromFsPath(const std::filesystem::path& path);

bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);
bool isRegularFile(const std::string& path);

/// Modification time in whole seconds, or nullopt when the file cannot be
/// examined.
std::optional<int64_t> modificationTime(const std::string& path);

/// Copies, replacing the destination. false on failure.
bool copyFileReplace(const std::string& from, const std::string& to);
/// Moves (renames, or copies and deletes across devices), replacing the
/// destination. 0 on success, otherwise a system error code.
unsigned long moveFileReplace(const std::string& from, const std::string& to);
/// Deletes a file. false when it did not exist or could not be deleted.
bool deleteFile(const std::string& path);
/// Creates one directory level. false on failure (also when it exists).
bool createDirectory(const std::string& path);

}  // namespace platform
