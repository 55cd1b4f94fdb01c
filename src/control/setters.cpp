/*
 * Turns the text of an option into a change of the session's settings, a console line and, for
 * some options, further work at once. applyOption picks the setter by id; the setter decodes the
 * text, stores the result through Session::update and reports it with report() or reportLocked().
 * Where a setter must know whether a document is loaded, it reads that inside the same update. The
 * settings are stored before the watcher, the format build or prepareStandby is called, so that
 * these find the new value. Values are matched exactly, so "No" does not count as "no".
 */
#include "control/setters.h"

#include <iostream>

#include "console/colours.h"
#include "console/messages.h"
#include "control/session.h"
#include "texjobs/engines.h"
#include "texjobs/format_file.h"

namespace {

/// One report line in the normal colour. The caller decides about the lock.
void report(const std::string& line) {
  // The colour comes first so that the line does not take on the colour of earlier output, and the
  // flush puts it out before later steps write theirs.
  std::cout << colourNormal << line << '\n' << std::flush;
}

// Takes the console lock for one line. A caller that already holds the lock uses report() instead,
// as setAfterJob does.
void reportLocked(const std::string& line) {
  ConsoleGuard guard(consoleLock());
  report(line);
}

}  // namespace

// The engine's name is stored whether or not it is known. With no document loaded the work ends
// after the two updates; with one loaded, the format name is renewed and a format is built if
// needed, on the calling thread.
void setIni(Session& session, const std::string& value) {
  // Another engine has a format of its own to try.
  session.update([&](Settings& s) {
    s.ini = value;
    s.formatSuspended = false;
  });
  session.setTitle("monitoring");
  // Written without the console lock: the format build that may follow
  // takes it for its own output.
  report("-Initialization file set to \"" + value + "\"");
  // An engine this program does not know is taken to write DVI.
  const EngineInfo* engine = findEngine(value);
  // The name must match as a whole: "pdflatex" gives ".pdf", but "mylatex" or "pdflatex " with a
  // trailing space finds no engine and gives ".dvi".
  const std::string extension = engine ? engine->outputExtension : ".dvi";
  bool loaded = false;
  session.update([&](Settings& s) {
    s.outputExtension = extension;
    loaded = s.documentLoaded;
  });
  // Without a document there is nothing to name a format after or to compile; the stored values
  // wait for the load.
  if (!loaded) return;
  // Must follow the update that stores the new ini, and come before the check of the format file,
  // which would otherwise look at the name of the old engine's format.
  session.updateFormatName();
  // An engine that dumps no format compiles at once, as a new format would
  // be made and compiled against.
  if (!formatEngineOf(value) || !session.formatFileUpToDate()) {
    // One snapshot serves both the build and keepFormatReport, so the report is filed with the
    // very settings it was made from, even if the session changes meanwhile.
    const Settings s = session.snapshot();
    // Inside this block the name hides the function report().
    FormatReport report;
    createFormatFile(session.foregroundRunControl(), s, session.formatBuildFlag(), &report,
                     &session.standby());
    session.keepFormatReport(s, report);
  }
  session.prepareStandby();
}

// Any text but "no" turns watching on, the empty text and "off" included. The watcher itself is
// started here if a document is loaded; before that the flag is merely stored.
void setWatch(Session& session, const std::string& value) {
  const bool on = value != "no";
  bool loaded = false;
  session.update([&](Settings& s) {
    s.watch = on;
    loaded = s.documentLoaded;
  });
  reportLocked(on ? "-File modification monitoring activated"
                  : "-File modification monitoring disabled");
  if (on) {
    if (loaded) session.startWatcher();
  } else {
    // Blocks until the watcher has finished the batch it may be working on.
    session.stopWatcher();
  }
  session.prepareStandby();
}

// Only the first character is checked: "build dir" and the empty text are accepted. A refused
// value leaves the settings and the standby as they were and prints a red message in place of the
// report line.
void setAuxDirectory(Session& session, const std::string& value) {
  // The directory is one word of the engine's command line, where a word
  // that begins with '-' could be read as an option.
  if (value.starts_with("-")) {
    writeColoured(std::cout, colourBrightRed,
                  "Refused auxiliary directory '" + value +
                      "': a name that begins with '-' would be read as an option of the TeX "
                      "engine.\n");
    return;
  }
  session.update([&](Settings& s) { s.auxDirectory = value; });
  reportLocked("-Auxiliray files directory set to '" + value + "'");
  session.prepareStandby();
}

// Exactly "fullcompile" asks for the full build; other text, such as "now" or "full", asks for a
// plain compilation. No value leads back to BuildJob::None.
void setInitialBuild(Session& session, const std::string& value) {
  const bool full = value == "fullcompile";
  session.update([&](Settings& s) {
    s.initialBuild = full ? BuildJob::FullCompile : BuildJob::Compile;
  });
  reportLocked(full ? "-An initial full compilation is requested."
                    : "-An initial compilation is requested.");
}

// The test is the reverse of the other switches: "yes" alone turns it on, so "Yes" or an empty
// text turns it off. A loaded document gets no new format here.
void setPreamble(Session& session, const std::string& value) {
  const bool on = value == "yes";
  session.update([&](Settings& s) { s.precompilePreamble = on; });
  reportLocked(on ? "-Preamble precompilation activated (requires a file reload)"
                  : "-Preamble precompilation deactivated (requires a file reload)");
  session.prepareStandby();
}

// Holds the console lock from start to end, hence report() and not reportLocked(). An unknown
// value is not refused but replaces the earlier job with Rest.
void setAfterJob(Session& session, const std::string& value) {
  ConsoleGuard guard(consoleLock());
  AfterJob job = AfterJob::Rest;
  // Shows the value as typed unless the last branch replaces it: "ps" is reported as "rest", so
  // the line tells what was stored.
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
  session.update([&](Settings& s) { s.afterJob = job; });
  report("-After-compilation job set to '" + shown + "'");
}

// The text is kept as typed, quotes included; nothing is checked or run here.
void setCustomCommand(Session& session, const std::string& value) {
  session.update([&](Settings& s) { s.customCommand = value; });
  reportLocked("-Custom command set to '" + value + "'");
}

// customArgsSet records that the arguments were given, which an empty customArgs could not tell.
// No setter here clears it again.
void setCustomArgs(Session& session, const std::string& value) {
  session.update([&](Settings& s) {
    s.customArgs = value;
    s.customArgsSet = true;
  });
  reportLocked("-Custom argument to be passed to the TeX engine: '" + value + "'");
  // A setting on the engine's command line: the standby no longer fits.
  session.prepareStandby();
}

// An empty value counts as on, so the option can be given without one.
void setGsview(Session& session, const std::string& value) {
  const bool on = value != "no";
  session.update([&](Settings& s) { s.useGsview = on; });
  reportLocked(on ? "-PS/PDF viewer set to GhostView."
                  : "-PS/PDF files will be viewed with the default associated application.");
}

void setAutoDependencies(Session& session, const std::string& value) {
  const bool on = value != "no";
  session.update([&](Settings& s) { s.autoDependencies = on; });
  reportLocked(on ? "-Automatic dependency detection activated"
                  : "-Automatic dependency detection disabled");
  session.prepareStandby();
}

// Starts from Highlight, which stays if no branch matches: "Raw" or "error" is reported and stored
// as highlighting, not refused.
void setFilter(Session& session, const std::string& value) {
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
  session.update([&](Settings& s) { s.filterMode = mode; });
  reportLocked(std::string("-Latex output: ") + description);
  session.prepareStandby();
}

void setSynctex(Session& session, const std::string& value) {
  const bool on = value != "no";
  session.update([&](Settings& s) { s.synctex = on; });
  reportLocked(on ? "-SyncTeX data for PDF viewers activated"
                  : "-SyncTeX data for PDF viewers disabled");
  session.prepareStandby();
}

// Stores the flag without calling prepareStandby, unlike setSynctex above.
void setSettle(Session& session, const std::string& value) {
  const bool on = value != "no";
  session.update([&](Settings& s) { s.settle = on; });
  reportLocked(on ? "-Automatic reruns until the output settles activated"
                  : "-Automatic reruns until the output settles disabled");
}

// prepareStandby is called for "no" as well; it has to come after the update to find the new flag.
void setStandby(Session& session, const std::string& value) {
  const bool on = value != "no";
  session.update([&](Settings& s) { s.standby = on; });
  reportLocked(on ? "-Standby engine for the next compilation activated"
                  : "-Standby engine for the next compilation disabled");
  session.prepareStandby();
}

// Stricter than the on/off setters: a value other than the three words is refused, and the earlier
// mode stays.
void setPoll(Session& session, const std::string& value) {
  // Both are left unset here because each accepted branch fills them and the last one returns
  // before they are read.
  PollMode mode;
  const char* description;
  if (value == "auto") {
    mode = PollMode::Auto;
    description = "-Polling of the watched files on file systems that may send no change notifications";
  } else if (value == "yes") {
    mode = PollMode::Yes;
    description = "-Polling of every watched file activated";
  } else if (value == "no") {
    mode = PollMode::No;
    description = "-Polling of the watched files disabled";
  } else {
    writeColoured(std::cout, colourBrightRed,
                  "Unknown value '" + value + "' for poll: use auto, yes or no.\n");
    return;
  }
  bool watching = false;
  session.update([&](Settings& s) {
    s.poll = mode;
    watching = s.documentLoaded && s.watch;
  });
  reportLocked(description);
  // Restarts a watcher that is running, but does not start one that is not: there the new mode is
  // just stored.
  if (watching && session.watcher().running()) session.startWatcher();
}

// The value is ignored; the parameter keeps the signature like that of the other setters. Giving
// the option can only turn the permission on.
void setAllowPreferenceFile(Session& session, const std::string&) {
  session.update([](Settings& s) { s.allowPreferenceFile = true; });
  reportLocked("-The document's preference file will be allowed to run and choose programs");
}

// The result tells whether id names an option, not whether the value was accepted: Poll with
// "sometimes" is refused by its setter and still gives true. A new option needs its case here, or
// callers are told it is none.
bool applyOption(Session& session, CommandId id, const std::string& value) {
  switch (id) {
    case CommandId::Ini: setIni(session, value); break;
    case CommandId::Watch: setWatch(session, value); break;
    case CommandId::AuxDirectory: setAuxDirectory(session, value); break;
    case CommandId::Force: setInitialBuild(session, value); break;
    case CommandId::Preamble: setPreamble(session, value); break;
    case CommandId::AfterJob: setAfterJob(session, value); break;
    case CommandId::Custom: setCustomCommand(session, value); break;
    case CommandId::CustomArgs: setCustomArgs(session, value); break;
    case CommandId::Gsview: setGsview(session, value); break;
    case CommandId::Autodep: setAutoDependencies(session, value); break;
    case CommandId::Filter: setFilter(session, value); break;
    case CommandId::Synctex: setSynctex(session, value); break;
    case CommandId::Settle: setSettle(session, value); break;
    case CommandId::Standby: setStandby(session, value); break;
    case CommandId::Poll: setPoll(session, value); break;
    case CommandId::Allow: setAllowPreferenceFile(session, value); break;
    default: return false;
  }
  return true;
}
