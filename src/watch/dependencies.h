#pragma once
// The dependency lists: reading the files the TeX hooks write, path
// conversions, the up-to-date decisions, and the hand-over to the watcher.

#include <string>

#include "platform/event.h"
#include "watch/path_entry.h"

struct Settings;

/// Appends one entry per non-empty line (".tex" added when the name has no
/// extension, relative names resolved against base). A missing file adds
/// nothing. Lines longer than the path limit are skipped.
void readDependencyFile(const std::string& file, PathList& list, const std::string& base);

/// The path made absolute against base, "." kept and ".." resolved, joined
/// with the platform separator, no trailing separator.
std::string absolutePath(const std::string& path, const std::string& base);
/// The target relative to the base directory, for messages.
std::string relativePath(const std::string& target, const std::string& base);
PathEntry makePathEntry(const std::string& base, const std::string& path);

void appendMissingEntries(PathList& newList, const PathList& oldList);
bool dependencyListsDiffer(const PathList& newList, const PathList& oldList);

/// After a build: renews the detected (and, after a full build, preamble)
/// lists in the global settings; when they changed and watching is on,
/// signals the dependency change event.
void updateDetectedDependencies(bool preambleRebuilt, bool buildSucceeded);

/// Prints the preamble lines; reads the preamble list into the global
/// settings; true when the format file can be used as it is.
bool formatFileUpToDate();

/// 0 reference newer; 1 file at least as new; 2 reference missing; 4 file
/// missing; 6 both.
int compareFileTimes(const std::string& file, const std::string& reference);

/// Set when the dependency lists changed; the watcher restarts on it.
platform::Event& dependencyChangeEvent();
