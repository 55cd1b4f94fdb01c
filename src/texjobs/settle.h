#pragma once
// Whether a build's output has settled. After each compilation the
// pipeline asks: does the log ask for another run, did a file that the
// next run reads back (NAME.aux and its kin) change, must bibtex, biber or
// makeindex run first? The answers come from the files alone. What the
// tools saw at their last run lies in a small state file in the auxiliary
// directory, so that it holds across builds and program runs: a citation
// added while the program was not running still gets its bibtex run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/settings.h"

/// One build makes at most this many compilations; a document whose
/// read-back files still change after that does not settle.
constexpr int kMaxCompilations = 5;

/// The files a compilation reads back at the next one, with their
/// contents. A missing file reads as empty, as LaTeX takes it.
struct ReadBackFiles {
  struct File {
    std::string path;
    std::string contents;
    /// What a change of it means, for the rerun line.
    const char* reason;
    /// For a chapter's .aux, the name NAME.aux gives it in \@input.
    std::string includedAs;
  };
  /// NAME.aux first, then NAME.toc, .lof, .lot, .out, .nav, .snm, then the
  /// .aux files of the included chapters that NAME.aux names.
  std::vector<File> files;
};

/// Reads them from the auxiliary directory of s.
ReadBackFiles readReadBackFiles(const Settings& s);

/// The reasons, without repeats, for each file whose contents differ
/// between before and after (a file in only one of them counts against an
/// empty one).
std::vector<std::string> readBackChanges(const ReadBackFiles& before, const ReadBackFiles& after);

/// A text in the engine's log that asks for another run, and why.
struct RerunRequest {
  const char* text;
  const char* reason;
  /// Also found where a more telling request is: counts only when no
  /// other one was found.
  bool fallback = false;
};
/// LaTeX's, hyperref's (and its rerunfilecheck's), natbib's, biblatex's
/// and longtable's requests, then the words most other packages use.
extern const std::vector<RerunRequest> kRerunRequests;

/// The reasons, without repeats, of the requests found in a log. Lines
/// that TeX broke at its line length are joined first.
std::vector<std::string> logRerunReasons(std::string_view log);

/// The log of the document's last compilation.
std::string compilationLogPath(const Settings& s);

/// What the last tool runs saw, and whether the last build settled.
struct SettleState {
  /// Read from a state file (false: no build with settling on has left one).
  bool present = false;
  bool settled = false;
  /// Fingerprints of each tool's inputs at its last run; empty: never ran.
  std::string bibtex;
  std::string biber;
  std::string makeindex;

  bool operator==(const SettleState&) const = default;
};

/// The ending of the settling state's file.
inline constexpr const char* kSettleStateSuffix = ".settle";
/// NAME.settle in the auxiliary directory.
std::string settleStatePath(const Settings& s);
/// The state in the file; a default state when it is missing or unreadable.
SettleState readSettleState(const std::string& path);
/// Writes the state (present is implied); false on failure.
bool writeSettleState(const std::string& path, const SettleState& state);

/// The tools a compilation can ask for.
enum class SettleTool { Bibtex, Biber, Makeindex };

/// Whether a tool must run before the next compilation.
struct ToolNeed {
  SettleTool tool;
  /// Of its inputs now: stored in the state once it has run.
  std::string fingerprint;
  /// The inputs differ from those of its last run, or its output is
  /// missing.
  bool needed = false;
};

/// The bibliography's tool: bibtex when the .aux files name a database
/// (\bibdata), biber when biblatex wrote NAME.bcf for it; nullopt when the
/// document has no bibliography. Its inputs are the .aux lines bibtex
/// reads (\citation, \bibdata, \bibstyle) or the .bcf, and the databases
/// and a style beside the document.
std::optional<ToolNeed> bibliographyNeed(const Settings& s, const ReadBackFiles& files,
                                         const SettleState& state);

/// makeindex, when the document writes NAME.idx; its input is that file.
std::optional<ToolNeed> indexNeed(const Settings& s, const SettleState& state);

/// Stores a tool's fingerprint in the state after its run.
void recordToolRun(SettleState& state, const ToolNeed& need);

/// The output a tool writes and the next compilation reads: NAME.bbl or
/// NAME.ind in the auxiliary directory.
std::string toolOutputPath(const Settings& s, SettleTool tool);

/// The files the bibliography tool reads that TeX never opens, so that no
/// dependency list holds them: the databases and a style beside the
/// document (or in the auxiliary directory), full paths, those that exist,
/// as the last compilation's files name them.
std::vector<std::string> bibliographySources(const Settings& s);

/// True for a file that a settling build writes and then reads back or
/// rebuilds itself: the read-back files of the document and the .bbl and
/// .ind, beside the document or in the auxiliary directory. Watching them
/// as sources would make each build start the next one.
bool isSettleProduct(const Settings& s, const std::string& path);

/// A 64-bit FNV-1a fingerprint, as 16 hexadecimal digits. Not a
/// cryptographic digest: it only tells whether inputs changed.
std::string fingerprintOf(std::string_view bytes);
