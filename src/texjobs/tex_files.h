#pragma once
// What the TeX distribution can tell about the files a document reads:
// which names the engine's search path finds (kpsewhich), and which files
// a compilation wrote itself (the "\openout" lines of its log).

#include <string>
#include <vector>

#include "control/settings.h"

/// For each name (relative to the document directory), whether the TeX
/// search path finds it outside the document directory. One run of
/// kpsewhich for all of them (a very long list is split); all false when
/// kpsewhich cannot be run.
std::vector<bool> findOnTexSearchPath(const std::vector<std::string>& names, const Settings& s);

/// Which of the names kpsewhich's output lists, found outside the current
/// directory. kpsewhich prints only the files it finds, one full path a
/// line, so they are matched by their ending.
std::vector<bool> namesFoundByKpsewhich(const std::vector<std::string>& names,
                                        const std::string& output);

/// Where a compilation writes its files: the auxiliary directory, or the
/// document directory when there is none. No trailing separator.
std::string compilationOutputDirectory(const Settings& s);

/// The files the document's last compilation opened for writing, as the
/// "\openoutN = `NAME'." lines of its log name them: relative names lie in
/// compilationOutputDirectory. Empty when there is no log.
std::vector<std::string> filesWrittenByCompilation(const Settings& s);

/// The names of those lines in a log's text.
std::vector<std::string> filesOpenedForWriting(const std::string& logText);
