#pragma once
// The standby engine: between builds, the engine of the next compilation is
// started ahead of time with its format loaded, and waits on its standard
// input without having opened or written any file. A compilation whose
// command line is the one the standby was started for is handed to it: one
// line written to its input, and it runs the job as a fresh engine would,
// minus the time of loading the format.
//
// Two forms:
// - no preamble, or an external one: the engine runs in scroll mode, and
//   its first line is "\read-1 to\KILNgo \nonstopmode " followed by the
//   compilation's first line. TeX opens its log only at the first \input,
//   so the wait touches nothing; a line end starts the job.
// - an internal preamble: its format is dumped with the backslash active,
//   and the compilation's first line is the main file's name, which TeX
//   opens before \everyjob runs. The format run puts the wait into the
//   format's \everyjob instead; the standby names its job with -jobname
//   before the format and no file, and is given the file's name at
//   hand-over. Only a format marked as made with that code serves.
//
// A standby that no longer matches (another command line, a new format, a
// standby that died or waited into another day) is ended and a fresh
// engine runs. A standby is always ended by a signal, never by closing its
// input: TeX would then stop with an emergency stop and write its log over
// the last real one.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "control/settings.h"
#include "platform/process.h"

/// How a standby runs one compilation.
struct StandbyForm {
  /// What the standby is started with; the running line shows it.
  std::string commandLine;
  /// Written to its input at hand-over.
  std::string goLine;
};

/// The standby form of the compilation of s whose fresh command line is
/// freshCommandLine, or nothing where a standby is not known to give the
/// same result: another engine than pdfTeX's (pdftex, pdflatex, latex), the
/// raw filter (its output cannot be piped), engine arguments that change
/// the interaction, the job or the format or write a file early
/// (-recorder), an internal preamble whose format lacks the wait, or a
/// main file name that the wait cannot pass as it is (blanks, quotes,
/// characters outside ASCII), or a first line that is a bare file name (no
/// preamble and no dependency detection: the log would lack LaTeX's
/// banner).
std::optional<StandbyForm> standbyForm(const Settings& s, const std::string& freshCommandLine);

/// The file that marks the internal preamble's format as made with the
/// standby's wait: beside the format, holding its size and time.
std::string standbyMarkPath(const Settings& s);
/// Marks the format at s.formatPath as it is now.
void markStandbyFormat(const Settings& s);
/// Whether the format at s.formatPath is the one marked.
bool standbyFormatMarked(const Settings& s);

/// A standby taken for a compilation: the runner owns it from here.
struct StandbyHandover {
  std::unique_ptr<platform::ChildProcess> child;
  StandbyForm form;
};

/// The one waiting standby. Every call may come from any thread.
class StandbyEngine {
public:
  StandbyEngine() = default;
  /// Ends a waiting standby.
  ~StandbyEngine();
  StandbyEngine(const StandbyEngine&) = delete;
  StandbyEngine& operator=(const StandbyEngine&) = delete;

  /// Ends the waiting standby, then, when s asks for one (the standby and
  /// watching on, a document loaded) and its compilation has a standby
  /// form, starts the standby for it.
  void prepare(const Settings& s);
  /// Ends and reaps the waiting standby, if any.
  void end();
  /// For the compilation of s with freshCommandLine: the standby, when it
  /// was started for exactly that, against the format as it is now, today,
  /// and still waits. Any other standby is ended.
  std::optional<StandbyHandover> take(const Settings& s, const std::string& freshCommandLine);
  /// The process id of the waiting standby, or 0 (tests).
  unsigned long waitingProcessId();

private:
  struct Waiting {
    std::unique_ptr<platform::ChildProcess> child;
    std::string freshCommandLine;
    StandbyForm form;
    std::string formatStamp;
    std::chrono::system_clock::time_point started;
  };
  std::mutex mutex_;
  std::optional<Waiting> waiting_;  // under mutex_
};
