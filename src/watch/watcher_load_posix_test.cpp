// Edits made while the build that a load starts is running: the real
// program, real pdftex, a document whose compilation waits until the test
// lets it go, and the PDF's text at the end.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/files.h"
#include "testsupport/support.h"

using testing_support::ProgramSession;
using testing_support::TempDir;
using namespace std::chrono_literals;

namespace {

// Its body writes waiting.tex into the auxiliary directory, then loops
// until go.flag appears beside it. By then the engine has read the main
// file and the chapter; only the preamble was read before, by the format
// run.
const char* kWaitingDocument =
    "\\documentclass{article}\n"
    "\\newcommand{\\pre}{Preamble one}\n"
    "\\begin{document}\n"
    "\\pre. Body one. \\input{chap}\n"
    "\\newwrite\\flag\\immediate\\openout\\flag=waiting\\immediate\\write\\flag{x}"
    "\\immediate\\closeout\\flag\n"
    "\\newif\\ifwaiting\\waitingtrue\n"
    "\\loop\\IfFileExists{go.flag}{\\waitingfalse}{}\\ifwaiting\\repeat\n"
    "\\end{document}\n";

struct EditDuringLoad {
  const char* name;
  const char* file;  // the file edited while the load's build runs
  const char* from;
  const char* to;
  bool secondLoad;  // the lists of an earlier run are known at the load
  // Without settling no second compilation follows the first one, which
  // would read the edit by chance.
  bool settle;
};

void PrintTo(const EditDuringLoad& c, std::ostream* os) { *os << c.name; }

const EditDuringLoad kEdits[] = {
    {"MainFileBody", "doc.tex", "Body one", "Body two", false, false},
    {"PreamblePart", "doc.tex", "Preamble one", "Preamble two", false, true},
    {"ChapterFirstSeenByTheBuild", "chap.tex", "Chapter one", "Chapter two", false, false},
    {"ChapterKnownFromAnEarlierRun", "chap.tex", "Chapter one", "Chapter two", true, true},
};

class EditedDuringTheLoadBuild : public ::testing::TestWithParam<EditDuringLoad> {
protected:
  std::string file(const std::string& name) const { return dir_.file(name); }

  std::unique_ptr<ProgramSession> startProgram() {
    ProgramSession::Options options;
    options.workingDirectory = dir_.path();
    options.unsetEnvironment = {"CLICOLOR_FORCE"};
    const std::string settle = GetParam().settle ? "--settle=yes" : "--settle=no";
    return std::make_unique<ProgramSession>(
        PK_BINARY, std::vector<std::string>{"--ini=pdflatex", settle, "doc.tex"}, options);
  }

  static void quit(ProgramSession& session) {
    session.send("q\n");
    session.closeInput();
    session.wait(60s);
  }

  TempDir dir_;
};

// The save lands after the engine has read the old text; the output must
// still catch up with it once the watcher runs.
TEST_P(EditedDuringTheLoadBuild, ReachesThePdf) {
  const EditDuringLoad& edit = GetParam();
  testing_support::writeFile(file("doc.tex"), kWaitingDocument);
  testing_support::writeFile(file("chap.tex"), "Chapter one.\n");
  if (edit.secondLoad) {
    // An earlier session leaves its lists; the chapter is edited since, so
    // that the next load compiles again.
    testing_support::writeFile(file("go.flag"), "");
    auto earlier = startProgram();
    ASSERT_TRUE(earlier->waitForOutput("-- Watching files for change...")) << earlier->output();
    quit(*earlier);
    ASSERT_TRUE(platform::deleteFile(file("go.flag")));
    ASSERT_TRUE(platform::deleteFile(file("TeXAux/waiting.tex")));
    testing_support::writeFile(file("chap.tex"), "Chapter one!\n");
  }

  auto session = startProgram();
  ASSERT_TRUE(testing_support::eventually([&] { return platform::pathExists(file("TeXAux/waiting.tex")); }))
      << session->output();
  std::string text = testing_support::readFile(file(edit.file));
  const auto at = text.find(edit.from);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, std::string(edit.from).size(), edit.to);
  testing_support::writeFile(file(edit.file), text);
  testing_support::writeFile(file("go.flag"), "");

  const std::string word = edit.to;
  const bool reached = testing_support::eventually([&] {
    return testing_support::pdfText(file("doc.pdf")).find(word) != std::string::npos;
  });
  EXPECT_TRUE(reached) << testing_support::stripEscapes(session->output());
  quit(*session);
}

INSTANTIATE_TEST_SUITE_P(Saves, EditedDuringTheLoadBuild, ::testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
