#pragma once
// Process-level facts: the program's own path, the environment, the current
// directory, where GSview lives, and the path rules of this platform.

#include <optional>
#include <string>

namespace platform {

/// Longest path the program handles, in characters (260 on Windows, with
/// the terminator; PATH_MAX on POSIX).
extern const std::size_t kMaxPath;

/// The path separator the program writes: '\\' on Windows, '/' on POSIX.
extern const char kPathSeparator;

/// True for the characters that end a directory part: "\\", "/" and ":"
/// on Windows; "/" on POSIX.
bool isPathSeparator(char c);

/// Windows: PathIsRelativeW. POSIX: relative unless it begins with "/".
bool isRelativePath(const std::string& path);

/// Compares two paths as this platform's file systems do: without regard
/// to case on Windows, exactly on POSIX.
bool samePath(const std::string& a, const std::string& b);

/// The program's own executable (GetModuleFileNameW, /proc/self/exe).
std::string executablePath();

/// The environment variable, or nullopt when it is not set.
std::optional<std::string> getEnvironmentVariable(const std::string& name);

/// Where a program keeps what it learns for this user, and the user's own
/// configuration of it: on POSIX $XDG_STATE_HOME/program and
/// $XDG_CONFIG_HOME/program (only an absolute value counts, as the base
/// directory rules say), otherwise ~/.local/state/program and
/// ~/.config/program; on Windows %LOCALAPPDATA%\Program and
/// %APPDATA%\Program, the first letter in capitals. "" when neither is
/// known.
std::string userStateDirectory(const std::string& program);
std::string userConfigDirectory(const std::string& program);

/// The process's current directory, or an empty string on failure.
std::string currentDirectory();
/// Changes it; false on failure.
bool setCurrentDirectory(const std::string& path);

/// The full path of a name relative to the current directory (GetFullPathNameW,
/// or the current directory joined with the name and "." / ".." resolved
/// lexically on POSIX). Empty on failure.
std::string fullPath(const std::string& path);

/// Where GSview is: on Windows the App Paths registry keys (32-bit first;
/// a key whose default value cannot be read counts as missing), then the
/// PROCESSOR_ARCHITECTURE rule; on POSIX the full path of an executable
/// "gv" in an absolute PATH entry, or "gv" when there is none.
std::string findGsview();

/// True when a child started by that bare name would find its program, by
/// the search every child's start makes (never the current directory).
bool programOnPath(const std::string& name);

/// The last system error code of this thread (GetLastError, errno).
unsigned long lastErrorCode();

/// True when path names the file that this program's standard output or
/// standard error is redirected to. The watcher passes over changes to it:
/// each note it prints would otherwise change that file again.
bool isOwnOutputFile(const std::string& path);

}  // namespace platform
