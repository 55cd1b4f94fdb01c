#include "texjobs/standby.h"

#include <ctime>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/cmdsplit.h"
#include "platform/files.h"
#include "texjobs/compile.h"
#include "texjobs/distribution.h"
#include "texjobs/format_file.h"

namespace {

// What the external and no-preamble standby puts in front of the
// compilation's first line: it waits for one line, then runs the job as a
// compilation in nonstop mode would.
constexpr std::string_view kWaitLine = "\\read-1 to\\KILNgo \\nonstopmode ";

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The engines whose standby was verified: pdfTeX, as itself or as LaTeX.
bool verifiedEngine(const std::string& engine) {
  return engine == "pdftex" || engine == "pdflatex" || engine == "latex";
}

// Engine arguments a standby cannot take: its own interaction, job and
// format would be overridden, and the recorder writes its file at the
// start, before the hand-over. An argument that is no option at all would
// be read as the first line.
bool argumentsAllowStandby(const std::string& arguments) {
  for (const std::string& word : platform::splitCommandLine("x " + arguments)) {
    if (word == "x") continue;
    if (word.empty() || word[0] != '-') return false;
    std::string_view name(word);
    name.remove_prefix(name.size() > 1 && name[1] == '-' ? 2 : 1);
    for (std::string_view refused :
         {"recorder", "interaction", "ini", "jobname", "job-name", "fmt", "progname"}) {
      if (startsWith(name, refused)) return false;
    }
  }
  return true;
}

// A name the internal standby can write as it is: the wait reads it with
// the format's category codes, under which a blank or a quote would not
// survive.
bool plainName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The day of a moment, in local time: a standby started on another day
// would date its PDF and \today wrongly.
int dayOf(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  return local.tm_year * 400 + local.tm_yday;
}

// How long a standby may wait: TeX reads the clock when it starts, so the
// time it gives \time and the PDF's dates is that of its start.
constexpr std::chrono::minutes kLongestWait{60};

}  // namespace

std::optional<StandbyForm> standbyForm(const Settings& s, const std::string& freshCommandLine) {
  if (s.filterMode == FilterMode::Raw) return std::nullopt;
  const Settings effective = compiledAs(s);
  const CompilationParts parts = compilationParts(effective);
  // Only the form of the command line this compilation really has.
  if (compilationCommandLine(effective) != freshCommandLine) return std::nullopt;
  if (!verifiedEngine(parts.engine) || !argumentsAllowStandby(parts.arguments)) return std::nullopt;

  StandbyForm form;
  const std::string head = parts.engine + parts.auxOption + " -interaction=scrollmode " + parts.arguments;
  if (effective.preambleKind == PreambleKind::Internal) {
    // Named by -fmt=, a format leaves the first line empty: the engine
    // would take the line written at hand-over for its first line.
    if (!plainName(effective.documentName) || !startsWith(parts.formatReference, "\"&") ||
        !standbyFormatMarked(effective))
      return std::nullopt;
    form.commandLine = head + " " + platform::quoteCommandLineWord(jobNameOption() + effective.documentName) +
                       " " + parts.formatReference;
    form.goLine = effective.documentName + ".tex\n";
    return form;
  }
  // A bare file name on the first line is opened before \everyjob runs,
  // so LaTeX's banner goes into the log; after the wait the banner would
  // come before the log is opened. Such a run stays fresh.
  const std::string& input = parts.input;
  if (input.empty() || input[0] != '\\') return std::nullopt;
  form.commandLine = head;
  if (!parts.formatReference.empty()) form.commandLine += " " + parts.formatReference;
  form.commandLine += " \"" + std::string(kWaitLine) + input + "\"";
  form.goLine = "\n";
  return form;
}

std::string standbyMarkPath(const Settings& s) { return s.formatPath + ".standby"; }

void markStandbyFormat(const Settings& s) {
  const std::string stamp = formatFileStamp(s.formatPath);
  if (stamp.empty()) return;
  std::ofstream out(platform::toFsPath(standbyMarkPath(s)), std::ios::binary | std::ios::trunc);
  out << stamp << "\n";
}

bool standbyFormatMarked(const Settings& s) {
  const std::string stamp = formatFileStamp(s.formatPath);
  if (stamp.empty()) return false;
  const std::string path = standbyMarkPath(s);
  if (!platform::isRegularFile(path)) return false;
  return platform::readWholeFile(path) == stamp + "\n";
}

StandbyEngine::~StandbyEngine() { end(); }

void StandbyEngine::end() {
  std::optional<Waiting> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended.swap(waiting_);
  }
  // Ended by a signal, before its input closes (the child's destructor).
  if (ended && ended->child) ended->child->terminateTree(1);
}

void StandbyEngine::prepare(const Settings& s) {
  end();
  if (!s.standby || !s.watch || !s.documentLoaded) return;
  const Settings effective = compiledAs(s);
  if (effective.preambleKind != PreambleKind::None && !platform::isRegularFile(effective.formatPath))
    return;  // the next build makes the format first
  const std::string fresh = compilationCommandLine(effective);
  std::optional<StandbyForm> form = standbyForm(s, fresh);
  if (!form) return;
  auto child = std::make_unique<platform::ChildProcess>();
  // An interrupt would spoil it: the hand-over would stop with
  // "! Interruption." and no PDF.
  child->keepFromConsoleInterrupts();
  // Nor may it outlive a program that is killed or crashes: its input
  // would close, and TeX would stop and write its log over the last one.
  child->endWithProgram();
  // Started in the document's directory, the current one, as a
  // compilation is; a child that cannot start leaves no standby, and the
  // compilation's fresh run then reports what is wrong.
  if (child->start(form->commandLine, nullptr, true) != 0) return;
  Waiting next;
  next.child = std::move(child);
  next.freshCommandLine = fresh;
  next.form = std::move(*form);
  next.formatStamp = effective.preambleKind == PreambleKind::None ? std::string() : formatFileStamp(effective.formatPath);
  next.started = std::chrono::system_clock::now();
  std::optional<Waiting> replaced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    replaced.swap(waiting_);
    waiting_ = std::move(next);
  }
  if (replaced && replaced->child) replaced->child->terminateTree(1);
}

std::optional<StandbyHandover> StandbyEngine::take(const Settings& s,
                                                   const std::string& freshCommandLine) {
  std::optional<Waiting> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(waiting_);
  }
  if (!taken || !taken->child) return std::nullopt;
  const auto now = std::chrono::system_clock::now();
  const bool fits =
      s.standby && taken->freshCommandLine == freshCommandLine &&
      (s.preambleKind == PreambleKind::None || taken->formatStamp == formatFileStamp(s.formatPath)) &&
      dayOf(taken->started) == dayOf(now) && now - taken->started < kLongestWait &&
      !taken->child->hasEnded();
  if (!fits) {
    taken->child->terminateTree(1);
    return std::nullopt;
  }
  return StandbyHandover{std::move(taken->child), std::move(taken->form)};
}

unsigned long StandbyEngine::waitingProcessId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_ && waiting_->child ? waiting_->child->processId() : 0;
}
