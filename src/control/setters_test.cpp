/*
 * Checks the setters from three sides: the line they print, the value they store, and their use
 * through a parsed command line. The table of cases runs each setter on a new session and compares
 * the whole output. The tests of stored values keep one session through many calls and read it
 * back with snapshot(), so the order of their calls matters. The last test sends argument lists
 * through OptionParser and applyCommandLineOptions to the real setters and looks at both the
 * settings and the captured text.
 */
#include "control/setters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <vector>

#include "cmdline/command_line.h"
#include "control/session.h"
#include "control/startup.h"
#include "testsupport/support.h"

namespace {

using testing_support::CaptureOutput;

using Setter = void (*)(Session&, const std::string&);

// The session is new and has no document, so setIni stops before the format build and setWatch
// starts no watcher; what is captured is the setter's own output. The text is taken before the
// capture and the session are destroyed.
std::string reportOf(Setter setter, const std::string& value) {
  Session session;
  CaptureOutput capture;
  setter(session, value);
  return capture.text();
}

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters and digits.
struct SetterCase {
  const char* name;
  Setter setter;
  const char* value;
  const char* report;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SetterCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.name << " '" << c.value << "'"; }

class SetterReport : public testing::TestWithParam<SetterCase> {};

// Compares the whole text, so a second line, a missing line end or an extra message fails the
// case.
TEST_P(SetterReport, PrintsItsOneLine) {
  const SetterCase& c = GetParam();
  EXPECT_EQ(reportOf(c.setter, c.value), std::string(c.report) + "\n");
}

// Rows with "No", "off", "Yes" or an empty value fix what happens to text that is not the exact
// word. For the on/off setters that means on, but for the preamble it means off.
const SetterCase kSetterCases[] = {
    {"IniPdflatex", setIni, "pdflatex", "-Initialization file set to \"pdflatex\""},
    {"IniEmpty", setIni, "", "-Initialization file set to \"\""},
    {"WatchNo", setWatch, "no", "-File modification monitoring disabled"},
    {"WatchCapitalNo", setWatch, "No", "-File modification monitoring activated"},
    {"WatchOff", setWatch, "off", "-File modification monitoring activated"},
    {"WatchEmpty", setWatch, "", "-File modification monitoring activated"},
    {"AuxDirectory", setAuxDirectory, "build dir", "-Auxiliray files directory set to 'build dir'"},
    {"AuxDirectoryEmpty", setAuxDirectory, "", "-Auxiliray files directory set to ''"},
    {"ForceFull", setInitialBuild, "fullcompile", "-An initial full compilation is requested."},
    {"ForceCompile", setInitialBuild, "compile", "-An initial compilation is requested."},
    {"ForceNow", setInitialBuild, "now", "-An initial compilation is requested."},
    {"PreambleYes", setPreamble, "yes",
     "-Preamble precompilation activated (requires a file reload)"},
    {"PreambleCapitalYes", setPreamble, "Yes",
     "-Preamble precompilation deactivated (requires a file reload)"},
    {"AfterJobDvips", setAfterJob, "dvips", "-After-compilation job set to 'dvips'"},
    {"AfterJobDvipng", setAfterJob, "dvipng", "-After-compilation job set to 'dvipng'"},
    {"AfterJobDvipspdf", setAfterJob, "dvipspdf", "-After-compilation job set to 'dvipspdf'"},
    {"AfterJobCustom", setAfterJob, "custom", "-After-compilation job set to 'custom'"},
    {"AfterJobUnknown", setAfterJob, "ps", "-After-compilation job set to 'rest'"},
    {"Custom", setCustomCommand, "make view", "-Custom command set to 'make view'"},
    {"CustomArgs", setCustomArgs, "-shell-escape",
     "-Custom argument to be passed to the TeX engine: '-shell-escape'"},
    {"GsviewNo", setGsview, "no",
     "-PS/PDF files will be viewed with the default associated application."},
    {"GsviewEmpty", setGsview, "", "-PS/PDF viewer set to GhostView."},
    {"AutodepNo", setAutoDependencies, "no", "-Automatic dependency detection disabled"},
    {"AutodepYes", setAutoDependencies, "yes", "-Automatic dependency detection activated"},
    {"FilterErr", setFilter, "err", "-Latex output: show error messages only"},
    {"FilterWarn", setFilter, "warn", "-Latex output: show warning messages only"},
    {"FilterErrWarn", setFilter, "err+warn", "-Latex output: show error and warning messages only"},
    {"FilterWarnErr", setFilter, "warn+err", "-Latex output: show error and warning messages only"},
    {"FilterRaw", setFilter, "raw", "-Latex output: raw"},
    {"FilterUnknown", setFilter, "error", "-Latex output: highlight error and warning messages"},
    {"SynctexNo", setSynctex, "no", "-SyncTeX data for PDF viewers disabled"},
    {"SynctexCapitalNo", setSynctex, "No", "-SyncTeX data for PDF viewers activated"},
    {"SynctexEmpty", setSynctex, "", "-SyncTeX data for PDF viewers activated"},
    {"SettleNo", setSettle, "no", "-Automatic reruns until the output settles disabled"},
    {"SettleCapitalNo", setSettle, "No", "-Automatic reruns until the output settles activated"},
    {"SettleEmpty", setSettle, "", "-Automatic reruns until the output settles activated"},
    {"StandbyNo", setStandby, "no", "-Standby engine for the next compilation disabled"},
    {"StandbyYes", setStandby, "yes", "-Standby engine for the next compilation activated"},
};

// The function names each case after its row, giving for example
// Setters/SetterReport.PrintsItsOneLine/WatchNo, where the default would be a bare index.
INSTANTIATE_TEST_SUITE_P(Setters, SetterReport, testing::ValuesIn(kSetterCases),
                         [](const testing::TestParamInfo<SetterCase>& info) {
                           return std::string(info.param.name);
                         });

// Before many of the checks the setting holds the opposite value, so that a setter that did
// nothing would be noticed. Moving or removing a call can take that away from the check after it.
TEST(SetterValues, StoreWhatTheValueMeans) {
  Session session;
  // Keeps the report lines out of the test's output; the text is not examined here.
  CaptureOutput capture;
  setWatch(session, "no");
  EXPECT_FALSE(session.snapshot().watch);
  // Watching was off just before, so this shows that "off" really turns it on and does not merely
  // leave it.
  setWatch(session, "off");
  EXPECT_TRUE(session.snapshot().watch);
  setPreamble(session, "Yes");
  EXPECT_FALSE(session.snapshot().precompilePreamble);
  setPreamble(session, "yes");
  EXPECT_TRUE(session.snapshot().precompilePreamble);
  setAfterJob(session, "dvipspdf");
  EXPECT_EQ(session.snapshot().afterJob, AfterJob::DvipsPdf);
  // The job was DvipsPdf: an unknown value, here one in capitals, must reset it to Rest and not
  // keep it.
  setAfterJob(session, "DVIPS");
  EXPECT_EQ(session.snapshot().afterJob, AfterJob::Rest);
  setFilter(session, "warn+err");
  EXPECT_EQ(session.snapshot().filterMode, FilterMode::ErrWarn);
  setFilter(session, "raw");
  EXPECT_EQ(session.snapshot().filterMode, FilterMode::Raw);
  // Coming from Raw, this shows that the unmatched spelling falls back to Highlight.
  setFilter(session, "Raw");
  EXPECT_EQ(session.snapshot().filterMode, FilterMode::Highlight);
  setInitialBuild(session, "fullcompile");
  EXPECT_EQ(session.snapshot().initialBuild, BuildJob::FullCompile);
  // "full" is not short for "fullcompile"; it replaces the full build stored above with a plain
  // one.
  setInitialBuild(session, "full");
  EXPECT_EQ(session.snapshot().initialBuild, BuildJob::Compile);
  setGsview(session, "");
  EXPECT_TRUE(session.snapshot().useGsview);
  setGsview(session, "no");
  EXPECT_FALSE(session.snapshot().useGsview);
  setAutoDependencies(session, "No");
  EXPECT_TRUE(session.snapshot().autoDependencies);
  setAutoDependencies(session, "no");
  EXPECT_FALSE(session.snapshot().autoDependencies);
  // Checks the default before any setter has touched it; the same is done for standby and poll
  // below.
  EXPECT_TRUE(session.snapshot().settle);
  setSettle(session, "no");
  EXPECT_FALSE(session.snapshot().settle);
  setSettle(session, "yes");
  EXPECT_TRUE(session.snapshot().settle);
  EXPECT_TRUE(session.snapshot().standby);
  setStandby(session, "no");
  EXPECT_FALSE(session.snapshot().standby);
  setStandby(session, "yes");
  EXPECT_TRUE(session.snapshot().standby);
  // Three values; anything else is refused and changes nothing.
  EXPECT_EQ(session.snapshot().poll, PollMode::Auto);
  setPoll(session, "yes");
  EXPECT_EQ(session.snapshot().poll, PollMode::Yes);
  // Yes is in force here and not the default, so a refusal that fell back to Auto would fail the
  // next check.
  setPoll(session, "sometimes");
  EXPECT_EQ(session.snapshot().poll, PollMode::Yes);
  setPoll(session, "no");
  EXPECT_EQ(session.snapshot().poll, PollMode::No);
  setPoll(session, "auto");
  EXPECT_EQ(session.snapshot().poll, PollMode::Auto);
  setAuxDirectory(session, "");
  EXPECT_EQ(session.snapshot().auxDirectory, "");
  setSynctex(session, "no");
  EXPECT_FALSE(session.snapshot().synctex);
  setSynctex(session, "off");
  EXPECT_TRUE(session.snapshot().synctex);
  // The default engine arguments are not the user's until a setter stores
  // some, even the same text.
  EXPECT_FALSE(session.snapshot().customArgsSet);
  // From here on the flag must stay set, even when the next call stores an empty text.
  setCustomArgs(session, "--src-specials");
  EXPECT_TRUE(session.snapshot().customArgsSet);
  setCustomArgs(session, "");
  EXPECT_EQ(session.snapshot().customArgs, "");
  EXPECT_TRUE(session.snapshot().customArgsSet);
  // The inner quotes must come back unchanged, since the setter neither splits nor unquotes the
  // command.
  setCustomCommand(session, "x \"y\"");
  EXPECT_EQ(session.snapshot().customCommand, "x \"y\"");
}

// One session takes all the names in turn, so the extension must be worked out anew each time:
// "mylatex" follows "lualatex" and has to go back from ".pdf" to ".dvi". Capitals or a trailing
// space make a name unknown. The ini text itself must be kept as given even then.
TEST(IniSetter, ChoosesTheOutputExtension) {
  Session session;
  const struct {
    const char* ini;
    const char* extension;
  } cases[] = {
      {"pdflatex", ".pdf"}, {"pdftex", ".pdf"},  {"latex", ".dvi"}, {"tex", ".dvi"},
      {"xelatex", ".pdf"},  {"lualatex", ".pdf"}, {"mylatex", ".dvi"},
      {"PDFLATEX", ".dvi"}, {"pdflatex ", ".dvi"}, {"", ".dvi"},
  };
  CaptureOutput capture;
  for (const auto& c : cases) {
    // No document is loaded, so this builds no format.
    setIni(session, c.ini);
    const Settings s = session.snapshot();
    EXPECT_EQ(s.ini, c.ini);
    EXPECT_EQ(s.outputExtension, c.extension) << "ini=" << c.ini;
  }
}

}  // namespace

namespace {

// The command line as start-up reads it, with the real setters behind it.
std::string applyCommandLine(Session& session, std::vector<std::string> args) {
  // The parser gets its arguments as main would, with the program's name in front.
  args.insert(args.begin(), "proofkiln");
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which is this function's own copy; args must not
  // grow or shrink after this.
  for (auto& a : args) argv.push_back(a.data());
  // Both buffers are emptied first, or text written before the capture could come out inside it.
  std::cout.flush();
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  OptionParser parser;
  parser.init(static_cast<int>(argv.size()), argv.data(), commandLineOptions);
  applyCommandLineOptions(session, parser);
  // Text still in a buffer would be missing from the result, so both are flushed before the
  // capture ends.
  std::cout.flush();
  std::fflush(stdout);
  return testing_support::stripEscapes(testing::internal::GetCapturedStdout());
}

// Uses one session for three command lines, so settings from the first are still there for the
// second: useGsview is false until the bare "-gsview" turns it on again.
TEST(CommandLineOptions, ReachTheirSettersInOrder) {
  Session session;
  // The usage text counted at the end begins with this name.
  session.setProgramName("proofkiln");
  std::string out = applyCommandLine(session, {"--gsview=no", "--force=compile"});
  EXPECT_FALSE(session.snapshot().useGsview);
  // Written with "=", the value of --force does not reach the setting; the next command line gives
  // it as a word of its own and gets Compile.
  EXPECT_EQ(BuildJob::None, session.snapshot().initialBuild);

  // The file name stands between two --watch options to show that options after it are still
  // applied, and that the later one wins. "--aux-directory=" passes an empty value.
  out = applyCommandLine(session, {"--watch=no", "doc.tex", "--watch=yes", "-gsview", "--force",
                                   "compile", "--ini=pdflatex", "--aux-directory=", "--filter=err"});
  const Settings s = session.snapshot();
  EXPECT_TRUE(s.watch);
  EXPECT_TRUE(s.useGsview);
  EXPECT_EQ(BuildJob::Compile, s.initialBuild);
  EXPECT_EQ("pdflatex", s.ini);
  EXPECT_EQ("", s.auxDirectory);
  EXPECT_EQ(FilterMode::Err, s.filterMode);
  // Each application prints its setter's one report line, in order.
  const auto disabled = out.find("-File modification monitoring disabled\n");
  const auto activated = out.find("-File modification monitoring activated\n");
  // Must end the test on failure: npos is the largest value of its type, so with the second line
  // missing the order check below would pass by accident.
  ASSERT_NE(std::string::npos, disabled) << out;
  ASSERT_NE(std::string::npos, activated) << out;
  EXPECT_LT(disabled, activated);

  // Five spellings of the help option in one line; each has to print a usage text, so the first
  // must not end the parsing.
  out = applyCommandLine(session, {"-?", "--help", "-help", "/help", "/?"});
  std::size_t usages = 0;
  // Searching on from at + 1 finds the next occurrence and not the same one again.
  for (std::size_t at = out.find("USAGE: proofkiln "); at != std::string::npos;
       at = out.find("USAGE: proofkiln ", at + 1))
    ++usages;
  EXPECT_EQ(5u, usages);
}

}  // namespace
