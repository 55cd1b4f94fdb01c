#include "texjobs/build.h"

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "console/colours.h"
#include "console/messages.h"
#include "console/runner.h"
#include "console/viewers.h"
#include "platform/files.h"
#include "platform/system.h"
#include "texjobs/compile.h"
#include "texjobs/format_file.h"
#include "texjobs/settle.h"
#include "texjobs/tools.h"

namespace {

int firstCompilation(const BuildContext& context, BuildJob job, const Settings& s,
                     FormatReport* report) {
  if (job == BuildJob::FullCompile)
    return createFormatFile(context.runControl, s, context.formatBuildRunning, report,
                            context.standby);
  return compileUsingFormat(context.runControl, s, context.formatBuildRunning, report,
                            context.standby);
}

std::string joined(const std::vector<std::string>& reasons) {
  std::string text;
  for (const std::string& reason : reasons) text += (text.empty() ? "" : ", ") + reason;
  return text;
}

void addReason(std::vector<std::string>& reasons, const std::string& reason) {
  for (const std::string& known : reasons) {
    if (known == reason) return;
  }
  reasons.push_back(reason);
}

/// Runs a tool the last compilation asked for. Its result, -1 when aborted;
/// reasons gets why the next compilation differs when the tool changed
/// what that compilation reads.
int runSettleTool(RunControl& runControl, const Settings& s, const ToolNeed& need,
                  SettleState& state, const std::string& statePath,
                  std::vector<std::string>& reasons) {
  const std::string output = toolOutputPath(s, need.tool);
  const std::string before = platform::isRegularFile(output) ? platform::readWholeFile(output) : std::string();
  int result = 0;
  switch (need.tool) {
    case SettleTool::Bibtex: result = runBibtex(runControl, s); break;
    case SettleTool::Biber: result = runBiber(runControl, s); break;
    case SettleTool::Makeindex: result = runMakeindex(runControl, s, ""); break;
  }
  if (result == -1) return -1;
  // Recorded whatever the tool's result: the same inputs would fail the
  // same way, and changing any of them runs it again.
  recordToolRun(state, need);
  writeSettleState(statePath, state);
  if (platform::readWholeFile(output) != before)
    addReason(reasons, need.tool == SettleTool::Makeindex ? "index changed" : "bibliography changed");
  return result;
}

/// The first compilation of the build, then whatever it asks for: the
/// bibliography tool, makeindex, and further compilations, until nothing
/// that the next compilation reads has changed, at most kMaxCompilations
/// times. The result of the last compilation, -1 when aborted; toolFailure
/// gets the first failing tool's result.
int settledCompilation(const BuildContext& context, BuildJob job, const Settings& s,
                       int& toolFailure) {
  RunControl& runControl = context.runControl;
  const std::string statePath = settleStatePath(s);
  const SettleState original = readSettleState(statePath);
  SettleState state = original;
  FormatReport ownReport;
  FormatReport* report = context.formatReport ? context.formatReport : &ownReport;

  ReadBackFiles before = readReadBackFiles(s);
  int result = firstCompilation(context, job, s, report);
  if (result == -1) return -1;
  int compilations = 1;
  bool settled = false;
  bool warnedBiber = false;

  while (result == 0) {
    ReadBackFiles after = readReadBackFiles(s);
    std::vector<std::string> reasons = logRerunReasons(platform::readWholeFile(compilationLogPath(s)));
    for (const std::string& reason : readBackChanges(before, after)) addReason(reasons, reason);

    std::vector<ToolNeed> tools;
    bool unmet = false;
    if (std::optional<ToolNeed> bib = bibliographyNeed(s, after, state); bib && bib->needed) {
      if (bib->tool == SettleTool::Biber && !platform::programOnPath("biber")) {
        unmet = true;
        if (!warnedBiber) {
          writeColoured(std::cout, colourYellow, "Warning: the bibliography of " + s.documentName +
                                      ".tex needs biber, which is not installed.\n");
          warnedBiber = true;
        }
      } else {
        tools.push_back(*bib);
      }
    }
    if (std::optional<ToolNeed> index = indexNeed(s, state); index && index->needed)
      tools.push_back(*index);

    if (tools.empty() && reasons.empty()) {
      settled = !unmet;
      break;
    }
    if (compilations == kMaxCompilations) {
      writeColoured(std::cout, colourYellow, "Warning: the output of " + s.documentName +
                                  ".tex did not settle after " +
                                  std::to_string(kMaxCompilations) + " compilations.\n");
      break;
    }
    if (runControl.abortPending()) return -1;
    // From here until the last step the output is in between: should the
    // program end meanwhile, the next load must not take it for current.
    if (state.settled || !state.present) {
      state.settled = false;
      state.present = true;
      writeSettleState(statePath, state);
    }
    for (const ToolNeed& tool : tools) {
      const int toolResult = runSettleTool(runControl, s, tool, state, statePath, reasons);
      if (toolResult == -1) return -1;
      if (toolResult != 0 && toolFailure == 0) toolFailure = toolResult;
    }
    if (reasons.empty()) {
      settled = !unmet;
      break;
    }
    if (runControl.abortPending()) return -1;
    writeColoured(std::cout, colourBrightGreen, "-- Rerun: " + joined(reasons) + "\n");
    before = std::move(after);
    // Further compilations go the way the first went: without the format
    // when it could not serve (none was made, or the engine crashed
    // against it), and never making it again.
    Settings again = s;
    if (report->suspendFormat.value_or(false) ||
        (s.preambleKind != PreambleKind::None && !platform::isRegularFile(s.formatPath)))
      again.formatSuspended = true;
    result = compileUsingFormat(runControl, again, context.formatBuildRunning, report,
                                context.standby);
    if (result == -1) return -1;
    ++compilations;
  }

  state.present = true;
  state.settled = settled && result == 0;
  if (!(state == original)) writeSettleState(statePath, state);
  return result;
}

}  // namespace

int runBuildJob(const BuildContext& context, BuildJob job, const Settings& s) {
  RunControl& runControl = context.runControl;
  if (job == BuildJob::None) return 0;
  setConsoleTitle("recompiling...", s);
  int toolFailure = 0;
  int result = s.settle ? settledCompilation(context, job, s, toolFailure)
                        : firstCompilation(context, job, s, context.formatReport);
  if (result != 0) {
    setConsoleTitle("(errors) monitoring", s);
    return result;
  }

  switch (s.afterJob) {
    case AfterJob::Rest:
      break;
    case AfterJob::Dvips:
      result = runDvips(runControl, s, "");
      break;
    case AfterJob::Dvipng:
      result = runDvipng(runControl, s, "");
      break;
    case AfterJob::DvipsPdf:
      result = runDvipsPdf(runControl, s, "");
      break;
    case AfterJob::Custom:
      result = runCustomCommand(runControl, s, "");
      break;
  }

  // The viewer shows what the engine made, whatever the after-job did.
  refreshGsview(context.gsview);

  // A failing bibtex or makeindex fails the build, although its last
  // compilation made an output worth converting and showing.
  if (result == 0) result = toolFailure;
  setConsoleTitle(result == 0 ? "monitoring" : "(errors) monitoring", s);
  return result;
}
