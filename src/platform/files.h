#pragma once
// File operations on UTF-8 paths. std::filesystem does the work where it
// fits; these wrappers make the UTF-8 conversion on Windows and turn
// failures into codes, never exceptions.

#include <chrono>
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

/// Modification time since 1970, as precise as the file system keeps it
/// (nanoseconds on Linux, 100 ns on NTFS), or nullopt when the file cannot
/// be examined. A file saved in the same second as a build must still tell
/// which came first.
std::optional<std::chrono::nanoseconds> modificationTime(const std::string& path);
/// Sets the modification time, at the same precision. false on failure.
bool setModificationTime(const std::string& path, std::chrono::nanoseconds sinceEpoch);

/// The whole file, or "" when it cannot be read (a read error ends the
/// text early).
std::string readWholeFile(const std::string& path);

/// Copies, replacing the destination. false on failure.
bool copyFileReplace(const std::string& from, const std::string& to);
/// Copies into a new file: an existing destination is deleted first
/// instead of truncated. Linux's ext4 writes a file that was truncated and
/// written again out to disk when it is closed, which costs milliseconds
/// per file; a new file is left to the page cache. false when the source
/// is no regular file or the copy fails.
bool copyFileAsNew(const std::string& from, const std::string& to);
/// Moves (renames, or copies and deletes across devices), replacing the
/// destination. 0 on success, otherwise a system error code.
unsigned long moveFileReplace(const std::string& from, const std::string& to);
/// Deletes a file. false when it did not exist or could not be deleted.
bool deleteFile(const std::string& path);
/// Creates one directory level. false on failure (also when it exists).
bool createDirectory(const std::string& path);
/// Creates the directory with every missing level above it. true when it
/// is a directory afterwards.
bool createDirectories(const std::string& path);

}  // namespace platform
