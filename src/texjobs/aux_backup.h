#pragma once
// The auxiliary files that a compilation rewrites, kept aside while it
// runs. TeX empties each of them when it opens it for writing, so an
// aborted compilation leaves empty ones behind, and the next compilation
// would typeset an empty table of contents and "??" for every reference
// into an \include'd chapter.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "control/settings.h"

/// What the engine writes for the document, appended to its name, that a
/// later run (or makeindex) reads back.
std::span<const std::string_view> backedUpSuffixes();

/// The backup of a file: its name followed by ".bak".
std::string backupOf(const std::string& file);

/// Copies onto their backups the files of the auxiliary directory that a
/// compilation may rewrite and that exist now: the document's name with
/// each of backedUpSuffixes(), and the .aux of every \include'd file that
/// the document's .aux names (only those below the auxiliary directory).
/// Returns the files that were copied; restoreAuxFiles takes them.
std::vector<std::string> backUpAuxFiles(const Settings& s);

/// Copies each file's backup back over it. Failures are passed over.
void restoreAuxFiles(const std::vector<std::string>& files);
