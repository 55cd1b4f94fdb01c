// When a compilation has a standby form, and what that form is: only where
// the standby is known to give a fresh run's result.

#include "texjobs/standby.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <signal.h>

#include "texjobs/compile.h"
#include "texjobs/engine_test_fixture.h"

namespace {

using namespace engine_test;

// Checks for which settings standbyForm gives a form and what it looks like, and when
// StandbyEngine hands its waiting process over. Tests build on settings(), which yields a
// compilation that has a form, and then change one thing. The fixture hides the struct of the same
// name, so the tests write ::StandbyForm for the struct.
class StandbyForm : public EngineTest {
protected:
  void SetUp() override {
    EngineTest::SetUp();
    fs::create_directories(dir.file("TeXAux"));
  }

  Settings settings(PreambleKind kind) const {
    Settings s = documentSettings(kind, "pdflatex");
    s.auxDirectory = "TeXAux";
    // With this off, the run without a preamble starts its first line with a bare file name, not a
    // backslash, and has no form.
    s.autoDependencies = true;
    setFormatName(s);
    return s;
  }

  /// A format as a format run with the wait leaves it.
  static void makeMarkedFormat(const Settings& s) {
    // The file comes first: the mark copies the stamp of the format as it is on disk.
    testing_support::writeFile(s.formatPath, "format\n");
    markStandbyFormat(s);
  }

  // Passes the very command line standbyForm computes for itself, so an empty result comes from
  // another of its conditions than a mismatch there.
  static std::optional<::StandbyForm> formOf(const Settings& s) {
    return standbyForm(s, compilationCommandLine(compiledAs(s)));
  }
};

TEST_F(StandbyForm, OnlyWhereTheStandbyGivesAFreshRunsResult) {
  const struct {
    const char* what;
    PreambleKind kind;
    std::function<void(Settings&)> change;
    bool hasForm;
  } cases[] = {
      {"external preamble", PreambleKind::External, [](Settings&) {}, true},
      {"no preamble", PreambleKind::None, [](Settings&) {}, true},
      {"internal preamble, marked format", PreambleKind::Internal, [](Settings&) {}, true},
      {"raw filter", PreambleKind::External, [](Settings& s) { s.filterMode = FilterMode::Raw; },
       false},
      {"an engine it was not verified with", PreambleKind::None, [](Settings& s) { s.ini = "xelatex"; },
       false},
      {"engine arguments of its own", PreambleKind::External,
       [](Settings& s) {
         // One or two leading dashes are stripped before the comparison, and neither
         // file-line-error nor shell-escape begins with a refused name.
         s.customArgs = "-file-line-error --shell-escape";
         s.customArgsSet = true;
       },
       true},
      {"the recorder", PreambleKind::External,
       [](Settings& s) {
         s.customArgs = "-recorder";
         s.customArgsSet = true;
       },
       false},
      {"another interaction", PreambleKind::None,
       [](Settings& s) {
         // The two dashes go, and interaction=batchmode begins with the refused word interaction.
         s.customArgs = "--interaction=batchmode";
         s.customArgsSet = true;
       },
       false},
      {"a job name", PreambleKind::Internal,
       [](Settings& s) {
         s.customArgs = "-jobname=other";
         s.customArgsSet = true;
       },
       false},
      {"text on the first line", PreambleKind::External,
       [](Settings& s) {
         // A word without a leading dash would be read as the engine's first line.
         s.customArgs = "\\relax";
         s.customArgsSet = true;
       },
       false},
      {"no preamble, no dependency detection: a bare file name", PreambleKind::None,
       [](Settings& s) { s.autoDependencies = false; }, false},
      {"internal preamble, a name with a blank", PreambleKind::Internal,
       [](Settings& s) { s.documentName = "my thesis"; }, false},
      {"internal preamble, a name outside ASCII", PreambleKind::Internal,
       [](Settings& s) { s.documentName = "th\xC3\xA8se"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s = settings(c.kind);
    c.change(s);
    setFormatName(s);
    // The refused internal cases get a marked format too, so that their name or arguments cause
    // the refusal and not a lacking mark.
    if (c.kind == PreambleKind::Internal) makeMarkedFormat(s);
    EXPECT_EQ(formOf(s).has_value(), c.hasForm);
    // Neither format nor mark may reach the next case; removing a file that was not made is no
    // error.
    fs::remove(s.formatPath);
    fs::remove(standbyMarkPath(s));
  }
}

TEST_F(StandbyForm, TheFormsCommandLinesAndGoLines) {
  Settings internal = settings(PreambleKind::Internal);
  makeMarkedFormat(internal);
  std::optional<::StandbyForm> form = formOf(internal);
  ASSERT_TRUE(form);
  // Two blanks follow -synctex=-1 because the arguments end in one and the form adds its own
  // separator.
  EXPECT_EQ(form->commandLine,
            R"(pdftex -output-directory=TeXAux -interaction=scrollmode -synctex=-1  -jobname=thesis "&thesis-pdflatex")");
  EXPECT_EQ(form->goLine, "thesis.tex\n");

  Settings none = settings(PreambleKind::None);
  form = formOf(none);
  ASSERT_TRUE(form);
  const std::string fresh = compilationCommandLine(none);
  // Skips the blank and the opening quote but keeps the closing one, which is why the expected
  // line below adds none.
  const std::string firstLine = fresh.substr(fresh.find(" \"") + 2);
  EXPECT_EQ(form->commandLine, "pdflatex -output-directory=TeXAux -interaction=scrollmode -synctex=-1  \"\\read-1 to\\KILNgo \\nonstopmode " + firstLine);
  EXPECT_EQ(form->goLine, "\n");
  // Only for the command line the compilation really has.
  EXPECT_FALSE(standbyForm(none, fresh + " "));
}

// The mark tells the format made with the wait: a format made anew
// without it is not taken for one.
TEST_F(StandbyForm, AnInternalFormatServesOnlyAsItWasMarked) {
  Settings s = settings(PreambleKind::Internal);
  testing_support::writeFile(s.formatPath, "format\n");
  EXPECT_FALSE(standbyFormatMarked(s));
  EXPECT_FALSE(formOf(s));
  markStandbyFormat(s);
  EXPECT_TRUE(standbyFormatMarked(s));
  EXPECT_TRUE(formOf(s));
  // 33 bytes instead of 7: the size in the stamp differs even if both writes fall within one tick
  // of the file time.
  testing_support::writeFile(s.formatPath, "another format, without the wait\n");
  EXPECT_FALSE(standbyFormatMarked(s));
  EXPECT_FALSE(formOf(s));
}

// The waiting standby serves only the compilation it was started for, and
// only while it waits; any other is ended, and a fresh engine runs.
TEST_F(StandbyForm, OnlyTheCompilationItWasStartedForIsHandedOver) {
  Settings s = settings(PreambleKind::None);
  StandbyEngine standby;

  standby.prepare(s);
  ASSERT_NE(0u, standby.waitingProcessId());
  Settings other = s;
  other.customArgs = "-file-line-error";
  other.customArgsSet = true;
  // take empties the slot before it compares, so a refused standby is ended and not kept for a
  // later matching call.
  EXPECT_FALSE(standby.take(other, compilationCommandLine(other)));
  EXPECT_EQ(0u, standby.waitingProcessId()) << "ended";

  standby.prepare(s);
  const unsigned long pid = standby.waitingProcessId();
  ASSERT_NE(0u, pid);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // Dead, not yet reaped: a zombie.
  ASSERT_TRUE(testing_support::eventually([&] {
    // The process name stands in parentheses and may itself hold one, hence the search from the
    // end. In "42 (pdflatex) Z" the state is two characters after the last parenthesis.
    const std::string stat = testing_support::readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
  }));
  // The command line matches this time, so the refusal rests on hasEnded.
  EXPECT_FALSE(standby.take(s, compilationCommandLine(s))) << "a standby that died";

  standby.prepare(s);
  std::optional<StandbyHandover> handover = standby.take(s, compilationCommandLine(s));
  ASSERT_TRUE(handover);
  EXPECT_EQ(handover->form.commandLine, formOf(s)->commandLine);
  // Zero here means handed over, not ended: the child now belongs to handover.
  EXPECT_EQ(0u, standby.waitingProcessId());

  // Off, or not watching: none is started.
  for (auto change : {+[](Settings& t) { t.standby = false; }, +[](Settings& t) { t.watch = false; }}) {
    // The plus signs above turn both lambdas into plain function pointers, giving the list one
    // element type.
    Settings off = s;
    change(off);
    standby.prepare(off);
    EXPECT_EQ(0u, standby.waitingProcessId());
  }
}

}  // namespace
