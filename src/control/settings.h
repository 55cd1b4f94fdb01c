#pragma once
// The process-wide settings: every option value and the state of the loaded
// document.
//
// Thread safety. The main thread changes the settings (setters, loading);
// the build worker, the watcher and the output reader threads read them
// while they run, and the build worker renews the detected dependency
// lists. So the one Settings record is never touched directly: readers take
// settingsSnapshot(), a copy made under a mutex, and writers go through
// updateSettings(), which runs the change under the same mutex. A build
// takes its snapshot when it starts and works on it to the end, so an
// option changed at the prompt meanwhile takes effect with the next build;
// lists are replaced whole inside one update, so nobody sees half a list.
// The mutex is held only for the copy or the assignment: never while a
// child runs, a thread is awaited or the console lock is taken.
//
// formatBuildInProgress is written by the building thread and read by the
// watcher after every batch, so it is an atomic of its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "texjobs/build_job.h"
#include "watch/path_entry.h"

/// The job run after a successful compilation.
enum class AfterJob : int { Rest = 0, Dvips = 1, Dvipng = 4, DvipsPdf = 5, Custom = 6 };

/// How the engine's output is shown.
enum class FilterMode : int { Raw = 0, Highlight = 1, Err = 2, Warn = 3, ErrWarn = 4 };

/// Where the preamble of the loaded document comes from.
enum class PreambleKind : int { None = 0, Internal = 1, External = 2 };

struct Settings {
  // Option values, written by the setters on the main thread.
  std::string ini = "latex";
  std::string outputExtension = ".dvi";
  bool watch = true;
  bool precompilePreamble = true;
  bool autoDependencies = true;
  FilterMode filterMode = FilterMode::Highlight;
  AfterJob afterJob = AfterJob::Rest;
  std::string customCommand;
  std::string customArgs = "--src-specials";
  std::string auxDirectory = "TeXAux";
  bool useGsview = false;
  BuildJob initialBuild = BuildJob::None;
  std::string gsviewPath;

  // Document state.
  bool documentLoaded = false;
  std::string documentPath;
  std::string documentDirectory;  // ends with the path separator
  std::string documentName;
  PreambleKind preambleKind = PreambleKind::External;
  std::string preambleFile;
  std::string preambleName;
  int32_t preambleLength = 0;
  std::string formatName;
  std::string formatPath;
  PathList manualDependencies;
  PathList detectedDependencies;
  PathList preambleDependencies;
};

/// A copy of the current settings, taken under the settings mutex.
Settings settingsSnapshot();

/// Runs change on the settings under the settings mutex. Keep it short:
/// assignments only, no output, no waiting.
void updateSettings(const std::function<void(Settings&)>& change);

/// True while the format file is being built.
extern std::atomic<bool> formatBuildInProgress;

// The setters: each takes the value as typed, stores what it means and
// prints one report line beginning with "-".
void setIni(const std::string& value);
void setWatch(const std::string& value);
void setAuxDirectory(const std::string& value);
void setInitialBuild(const std::string& value);
void setPreamble(const std::string& value);
void setAfterJob(const std::string& value);
void setCustomCommand(const std::string& value);
void setCustomArgs(const std::string& value);
void setGsview(const std::string& value);
void setAutoDependencies(const std::string& value);
void setFilter(const std::string& value);
