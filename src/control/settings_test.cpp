/*
 * Checks the option setters from two sides: the exact line each prints, through a table of cases,
 * and the value it leaves in the record, read back with settingsSnapshot. The record is shared by
 * the whole process and nothing here resets it between tests, so a check relies only on what was
 * set just before it. No test here loads a document, so with the default record setIni stops
 * before its format build and setWatch does not start the watcher.
 */
#include "control/settings.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "testsupport/support.h"

namespace {

using testing_support::CaptureOutput;

// The text is read while the capture is still alive. It is returned whole, so a stray second line
// would fail the comparison.
std::string reportOf(void (*setter)(const std::string&), const std::string& value) {
  CaptureOutput capture;
  setter(value);
  return capture.text();
}

// The name becomes the last part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores. One pointer type fits all the setters because they share a
// signature.
struct SetterCase {
  const char* name;
  void (*setter)(const std::string&);
  const char* value;
  const char* report;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SetterCase; without it a failing case would be shown as raw bytes.
void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.name << " '" << c.value << "'"; }

class SetterReport : public testing::TestWithParam<SetterCase> {};

TEST_P(SetterReport, PrintsItsOneLine) {
  const SetterCase& c = GetParam();
  EXPECT_EQ(reportOf(c.setter, c.value), std::string(c.report) + "\n");
}

// Besides the plain values, the rows pin down near misses: "No" and "off" switch watching on,
// "Yes" switches the preamble off, and "ps" falls back to 'rest'.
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
};

INSTANTIATE_TEST_SUITE_P(Setters, SetterReport, testing::ValuesIn(kSetterCases),
                         [](const testing::TestParamInfo<SetterCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(SetterValues, StoreWhatTheValueMeans) {
  // Keeps the report lines out of the test's own output; the captured text is not checked here.
  CaptureOutput capture;
  setWatch("no");
  EXPECT_FALSE(settingsSnapshot().watch);
  // Comes after "no", so the true seen next must be the work of "off" and not a leftover.
  setWatch("off");
  EXPECT_TRUE(settingsSnapshot().watch);
  setPreamble("Yes");
  EXPECT_FALSE(settingsSnapshot().precompilePreamble);
  setPreamble("yes");
  EXPECT_TRUE(settingsSnapshot().precompilePreamble);
  setAfterJob("dvipspdf");
  EXPECT_EQ(settingsSnapshot().afterJob, AfterJob::DvipsPdf);
  // Job names are case-sensitive: "DVIPS" replaces the DvipsPdf stored above with Rest instead of
  // leaving it alone.
  setAfterJob("DVIPS");
  EXPECT_EQ(settingsSnapshot().afterJob, AfterJob::Rest);
  setFilter("warn+err");
  EXPECT_EQ(settingsSnapshot().filterMode, FilterMode::ErrWarn);
  setFilter("raw");
  EXPECT_EQ(settingsSnapshot().filterMode, FilterMode::Raw);
  // An unknown filter resets the mode too: the Raw stored above becomes Highlight.
  setFilter("Raw");
  EXPECT_EQ(settingsSnapshot().filterMode, FilterMode::Highlight);
  setInitialBuild("fullcompile");
  EXPECT_EQ(settingsSnapshot().initialBuild, BuildJob::FullCompile);
  setInitialBuild("full");
  EXPECT_EQ(settingsSnapshot().initialBuild, BuildJob::Compile);
  setGsview("");
  EXPECT_TRUE(settingsSnapshot().useGsview);
  setGsview("no");
  EXPECT_FALSE(settingsSnapshot().useGsview);
  setAutoDependencies("No");
  EXPECT_TRUE(settingsSnapshot().autoDependencies);
  setAutoDependencies("no");
  EXPECT_FALSE(settingsSnapshot().autoDependencies);
  // An empty value is stored as it is; the default "TeXAux" does not come back.
  setAuxDirectory("");
  EXPECT_EQ(settingsSnapshot().auxDirectory, "");
  setCustomArgs("");
  EXPECT_EQ(settingsSnapshot().customArgs, "");
  setCustomCommand("x \"y\"");
  EXPECT_EQ(settingsSnapshot().customCommand, "x \"y\"");
}

TEST(IniSetter, ChoosesTheOutputExtension) {
  // The .pdf rows come first, so the first .dvi row also shows the extension being changed back.
  // "xelatex" gets .dvi like every name other than the two exact ones.
  const struct {
    const char* ini;
    const char* extension;
  } cases[] = {
      {"pdflatex", ".pdf"}, {"pdftex", ".pdf"},  {"latex", ".dvi"}, {"tex", ".dvi"},
      {"xelatex", ".dvi"},  {"PDFLATEX", ".dvi"}, {"pdflatex ", ".dvi"}, {"", ".dvi"},
  };
  CaptureOutput capture;
  for (const auto& c : cases) {
    setIni(c.ini);
    const Settings s = settingsSnapshot();
    EXPECT_EQ(s.ini, c.ini);
    EXPECT_EQ(s.outputExtension, c.extension) << "ini=" << c.ini;
  }
}

}  // namespace
