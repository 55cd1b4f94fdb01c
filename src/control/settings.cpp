/*
 * Keeps the program's one live settings record behind a mutex and turns option strings into
 * changes of it. A setter stores its value through updateSettings and prints one confirmation
 * line; readers take a copy with settingsSnapshot. Two setters go further: setIni can go on to
 * build a format file, and setWatch starts or stops the watcher.
 */
#include "control/settings.h"

#include <iostream>
#include <mutex>

#include "console/colours.h"
#include "texjobs/build.h"
#include "texjobs/format_file.h"
#include "watch/dependencies.h"
#include "watch/watcher.h"

namespace {

// Built at the first call, so code that runs during static initialization can use it too. Hold
// settingsMutex() for as long as the reference is in use.
Settings& globalSettings() {
  static Settings settings;
  return settings;
}

std::mutex& settingsMutex() {
  static std::mutex mutex;
  return mutex;
}

/// One report line in the normal colour. The caller decides about the lock.
void report(const std::string& line) {
  std::cout << colourNormal << line << '\n' << std::flush;
}

void reportLocked(const std::string& line) {
  ConsoleGuard guard(consoleLock());
  report(line);
}

}  // namespace

std::atomic<bool> formatBuildInProgress{false};

Settings settingsSnapshot() {
  std::lock_guard<std::mutex> lock(settingsMutex());
  return globalSettings();
}

// The callback runs with the mutex held, and std::mutex is not recursive, so it must not call
// settingsSnapshot or updateSettings. Setters copy what they need, such as documentLoaded, into a
// local and act on it after the return.
void updateSettings(const std::function<void(Settings&)>& change) {
  std::lock_guard<std::mutex> lock(settingsMutex());
  change(globalSettings());
}

void setIni(const std::string& value) {
  updateSettings([&](Settings& s) { s.ini = value; });
  setConsoleTitle("monitoring");
  // Written without the console lock: the format build that may follow
  // takes it for its own output.
  report("-Initialization file set to \"" + value + "\"");
  // The match is exact: "PDFLATEX", or "pdflatex " with a trailing space, gets .dvi.
  const bool pdf = value == "pdflatex" || value == "pdftex";
  bool loaded = false;
  updateSettings([&](Settings& s) {
    s.outputExtension = pdf ? ".pdf" : ".dvi";
    loaded = s.documentLoaded;
  });
  if (!loaded) return;
  updateFormatName();
  // The snapshot is taken after updateFormatName, so the build gets the new ini and extension.
  if (!formatFileUpToDate()) createFormatFile(foregroundRunControl, settingsSnapshot());
}

void setWatch(const std::string& value) {
  // Anything but an exact "no" turns monitoring on, even "off", "No" and an empty string.
  const bool on = value != "no";
  bool loaded = false;
  updateSettings([&](Settings& s) {
    s.watch = on;
    loaded = s.documentLoaded;
  });
  // The console lock is released again before stopWatcher blocks, so that wait does not keep
  // others from printing.
  reportLocked(on ? "-File modification monitoring activated"
                  : "-File modification monitoring disabled");
  if (on) {
    if (loaded) startWatcher();
  } else {
    // Blocks until the watcher has finished the batch it may be working on.
    stopWatcher();
    releaseWatcher();
  }
}

void setAuxDirectory(const std::string& value) {
  updateSettings([&](Settings& s) { s.auxDirectory = value; });
  reportLocked("-Auxiliray files directory set to '" + value + "'");
}

void setInitialBuild(const std::string& value) {
  const bool full = value == "fullcompile";
  updateSettings([&](Settings& s) {
    s.initialBuild = full ? BuildJob::FullCompile : BuildJob::Compile;
  });
  reportLocked(full ? "-An initial full compilation is requested."
                    : "-An initial compilation is requested.");
}

void setPreamble(const std::string& value) {
  // The other way round from setWatch: only an exact "yes" turns this on, so "Yes" turns it off.
  const bool on = value == "yes";
  updateSettings([&](Settings& s) { s.precompilePreamble = on; });
  reportLocked(on ? "-Preamble precompilation activated (requires a file reload)"
                  : "-Preamble precompilation deactivated (requires a file reload)");
}

void setAfterJob(const std::string& value) {
  // Held through the update as well as the report, so the order is console lock first, settings
  // mutex second. An updateSettings callback that took the console lock would reverse it and could
  // deadlock.
  ConsoleGuard guard(consoleLock());
  AfterJob job = AfterJob::Rest;
  // Known jobs are echoed as given; an unknown one such as "ps" is stored as Rest and shown as
  // "rest".
  std::string shown = value;
  if (value == "dvips")
    job = AfterJob::Dvips;
  else if (value == "dvipng")
    job = AfterJob::Dvipng;
  else if (value == "dvipspdf")
    job = AfterJob::DvipsPdf;
  else if (value == "custom")
    job = AfterJob::Custom;
  else
    shown = "rest";
  updateSettings([&](Settings& s) { s.afterJob = job; });
  report("-After-compilation job set to '" + shown + "'");
}

void setCustomCommand(const std::string& value) {
  updateSettings([&](Settings& s) { s.customCommand = value; });
  reportLocked("-Custom command set to '" + value + "'");
}

void setCustomArgs(const std::string& value) {
  updateSettings([&](Settings& s) { s.customArgs = value; });
  reportLocked("-Custom argument to be passed to the TeX engine: '" + value + "'");
}

void setGsview(const std::string& value) {
  const bool on = value != "no";
  updateSettings([&](Settings& s) { s.useGsview = on; });
  reportLocked(on ? "-PS/PDF viewer set to GhostView."
                  : "-PS/PDF files will be viewed with the default associated application.");
}

void setAutoDependencies(const std::string& value) {
  const bool on = value != "no";
  updateSettings([&](Settings& s) { s.autoDependencies = on; });
  reportLocked(on ? "-Automatic dependency detection activated"
                  : "-Automatic dependency detection disabled");
}

void setFilter(const std::string& value) {
  // Also the fallback: an unknown word such as "error" matches no branch and keeps both of these
  // values.
  FilterMode mode = FilterMode::Highlight;
  const char* description = "highlight error and warning messages";
  if (value == "err") {
    mode = FilterMode::Err;
    description = "show error messages only";
  } else if (value == "warn") {
    mode = FilterMode::Warn;
    description = "show warning messages only";
  } else if (value == "err+warn" || value == "warn+err") {
    mode = FilterMode::ErrWarn;
    description = "show error and warning messages only";
  } else if (value == "raw") {
    mode = FilterMode::Raw;
    description = "raw";
  }
  updateSettings([&](Settings& s) { s.filterMode = mode; });
  reportLocked(std::string("-Latex output: ") + description);
}
