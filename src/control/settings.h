#pragma once
// The settings record: every option value and the state of the loaded
// document, with the enumerations and the list type its fields use.
//
// Data only, so that every layer may include it. The one live record is
// kept by the session (control/session.h), under a mutex; the rest of the
// program is handed a copy as a const Settings& and answers with results,
// which the session stores. A build takes its copy when it starts and works
// on it to the end, so an option changed at the prompt meanwhile takes
// effect with the next build; lists are replaced whole, so nobody sees half
// a list.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// The job run after a successful compilation.
enum class AfterJob : int { Rest = 0, Dvips = 1, Dvipng = 4, DvipsPdf = 5, Custom = 6 };

/// How the engine's output is shown.
enum class FilterMode : int { Raw = 0, Highlight = 1, Err = 2, Warn = 3, ErrWarn = 4 };

/// Where the preamble of the loaded document comes from.
enum class PreambleKind : int { None = 0, Internal = 1, External = 2 };

/// Which watched files are also polled for changes: those on a file system
/// whose change notifications cannot be trusted, all of them, or none.
enum class PollMode : int { Auto = 0, Yes = 1, No = 2 };

/// The code of a build. 1 is not used.
enum class BuildJob : int {
  None = 0,         // nothing to do
  Compile = 2,      // compile, then the after-job
  FullCompile = 3,  // rebuild the format file, compile, then the after-job
};

/// One file of a dependency list: a full path and where its file-name
/// part begins.
struct PathEntry {
  std::string path;
  std::size_t namePart = 0;
};

using PathList = std::vector<PathEntry>;

struct Settings {
  // Option values, written by the setters on the main thread.
  std::string ini = "latex";
  std::string outputExtension = ".dvi";
  bool watch = true;
  bool precompilePreamble = true;
  bool autoDependencies = true;
  /// Each compilation to PDF also writes SyncTeX data, for forward and
  /// inverse search in the viewer (texjobs/synctex.h).
  bool synctex = true;
  /// After a successful compilation, compile again (and run bibtex, biber
  /// and makeindex) until the output is settled.
  bool settle = true;
  /// Between builds, the engine of the next compilation waits with its
  /// format loaded, and a compilation it matches is handed to it
  /// (texjobs/standby.h).
  bool standby = true;
  FilterMode filterMode = FilterMode::Highlight;
  PollMode poll = PollMode::Auto;
  AfterJob afterJob = AfterJob::Rest;
  std::string customCommand;
  std::string customArgs = "--src-specials";
  /// Set by the custom_args setter, from wherever the value came: the
  /// command line, the prompt, a preference file or a directive. Only the
  /// default value is left out when SyncTeX replaces it; one the user gave
  /// is passed as it stands, even "--src-specials".
  bool customArgsSet = false;
  std::string auxDirectory = "TeXAux";
  bool useGsview = false;
  BuildJob initialBuild = BuildJob::None;
  /// Set by --allow: the start-up load records the document's preference
  /// file as allowed to run and choose programs. Cleared after it.
  bool allowPreferenceFile = false;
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
  // Set when the precompiled preamble proved unusable for this document
  // (the engine crashed against the format, or the preamble holds what a
  // format cannot keep): compilations read the preamble themselves, as a
  // run without a format does, until a full build tries the format again
  // (a change of the preamble, fullcompile, another engine). A load
  // clears it.
  bool formatSuspended = false;
  PathList manualDependencies;
  PathList detectedDependencies;
  PathList preambleDependencies;
};
