#pragma once
// The dependency lists: reading the files the TeX hooks write, the path
// conversions, and comparing and merging lists.

#include <string>

#include "control/settings.h"

/// Entries are equal when both path and name part are.
inline bool operator==(const PathEntry& a, const PathEntry& b) {
  return a.path == b.path && a.namePart == b.namePart;
}

/// Appends one entry per non-empty line (".tex" added when the name has no
/// extension, relative names resolved against base). A missing file adds
/// nothing. Lines longer than the path limit are skipped.
void readDependencyFile(const std::string& file, PathList& list, const std::string& base);

/// The path made absolute against base, "." kept and ".." resolved, joined
/// with the platform separator, no trailing separator.
std::string absolutePath(const std::string& path, const std::string& base);
/// The target relative to the base directory, for messages.
std::string relativePath(const std::string& target, const std::string& base);
/// The entry for absolutePath(path, base).
PathEntry makePathEntry(const std::string& base, const std::string& path);

/// Appends the entries of oldList whose path newList lacks.
void appendMissingEntries(PathList& newList, const PathList& oldList);
/// True when the lists differ in length or newList holds a path oldList
/// lacks; order does not count.
bool dependencyListsDiffer(const PathList& newList, const PathList& oldList);
