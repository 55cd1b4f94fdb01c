#include "control/session.h"

#include "console/colours.h"
#include "console/messages.h"
#include "texjobs/format_file.h"
#include "watch/dependencies.h"

Session::Session() = default;

Session::~Session() {
  closing_.store(true);
  // The watcher first, so that it starts no build while the worker stops;
  // the worker's last build may still tell the watcher about new lists.
  watcher_.stop();
  worker_.stop();
  standby_.end();
}

void Session::prepareStandby() {
  // A build starting meanwhile would run its engine beside the standby
  // loading its format: one or the other.
  std::lock_guard<std::mutex> serialise(standbyStartMutex_);
  if (worker_.running()) {
    standby_.end();
    return;
  }
  standby_.prepare(snapshot());
}

Settings Session::snapshot() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return settings_;
}

void Session::update(const std::function<void(Settings&)>& change) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  change(settings_);
}

bool Session::requireDocument() const { return documentThere(snapshot()); }

bool Session::startBuild(BuildJob job) {
  if (job == BuildJob::None) return false;
  if (!requireDocument()) return false;
  watcher_.buildStarting();
  std::lock_guard<std::mutex> serialise(standbyStartMutex_);
  return worker_.start(job);
}

const char* Session::promptText() const { return watcher_.running() ? "kiln@>" : "kiln>"; }

void Session::updateFormatName() {
  update([](Settings& s) {
    s.formatName = formatNameOf(s);
    s.formatPath = formatPathOf(s);
  });
}

bool Session::formatFileUpToDate() {
  const Settings s = snapshot();
  PathList preamble;
  const bool upToDate = ::formatFileUpToDate(s, preamble);
  if (s.preambleKind != PreambleKind::None)
    update([&](Settings& live) { live.preambleDependencies = std::move(preamble); });
  return upToDate;
}

bool Session::updateDetectedDependencies(bool preambleRebuilt, bool buildSucceeded) {
  const Settings s = snapshot();
  std::optional<RenewedDependencies> renewed =
      renewDependencies(s, preambleRebuilt, buildSucceeded);
  if (!renewed) return false;
  bool replaced = false;
  update([&](Settings& live) {
    // The lists belong to the document they were read for; a document
    // loaded meanwhile keeps its own.
    if (live.documentPath != s.documentPath) return;
    live.detectedDependencies = std::move(renewed->detected);
    if (renewed->preamble) live.preambleDependencies = std::move(*renewed->preamble);
    replaced = true;
  });
  // Only now, with the lists replaced whole, may the watcher read them.
  if (!replaced || !s.watch) return false;
  watcher_.dependenciesChanged();
  return true;
}

bool Session::consoleCtrlHandler() {
  if (worker_.running()) {
    worker_.abort();
    if (foreground_.running()) foreground_.abort();
    return true;
  }
  if (foreground_.running()) {
    foreground_.abort();
    return true;
  }
  // The program ends by the signal: a standby left behind would find its
  // input closed and write its log over the last real one.
  standby_.end();
  return false;
}

void Session::setTitle(const std::string& state) { setConsoleTitle(state, snapshot()); }

void Session::keepFormatReport(const Settings& s, const FormatReport& report) {
  if (report.suspendFormat) {
    update([&](Settings& live) {
      if (live.documentPath == s.documentPath) live.formatSuspended = *report.suspendFormat;
    });
  }
  if (report.preambleEnd) {
    update([&](Settings& live) {
      if (live.documentPath == s.documentPath) live.preambleLength = *report.preambleEnd;
    });
    watcher_.preambleEndMoved(s.documentPath, *report.preambleEnd, report.preambleRead);
  }
}

int Session::runJob(RunControl& runControl, BuildJob job, const Settings& s) {
  FormatReport report;
  const int result =
      runBuildJob(BuildContext{runControl, formatBuild_, gsview_, &report, &standby_}, job, s);
  keepFormatReport(s, report);
  workerFormatRun_ = report.formatRun;
  return result;
}

void Session::buildFinished(BuildJob job, int result, const Settings& s) {
  reprintPrompt(promptText());
  // A compilation that found no format made one: its preamble list is new.
  const bool preambleRebuilt = job == BuildJob::FullCompile || workerFormatRun_;
  if (s.autoDependencies) updateDetectedDependencies(preambleRebuilt, result == 0);
  // The engine of the next compilation, with the settings as they are now.
  // An aborted build is followed at once by another, or by the end.
  if (result != -1 && !closing_.load()) standby_.prepare(snapshot());
}
