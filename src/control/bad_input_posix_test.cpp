// Bad input through the real program: over-long lines in the preference
// file, the directives and the dependency list, awkward file names, and
// main files that are not what a document should be. Whatever comes in, the
// program must say what is wrong, keep the user's files and stay usable.

#include "control/session_test_helpers.h"

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/files.h"

namespace kiln_test {
namespace {

namespace fs = std::filesystem;
using testing_support::pdfText;


bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

class BadInput : public KilnSession {
protected:
  /// Runs the program once without watching and returns its output.
  std::string runOnce(std::vector<std::string> args, int expectedExit) {
    args.insert(args.begin(), "--watch=no");
    start(args);
    const int status = session->wait(120s);
    EXPECT_EQ(status, expectedExit) << text();
    return text();
  }

  /// Saves a file once and waits for the watcher's answer, needle.
  bool save(const std::string& name, const std::string& contents, const std::string& needle) {
    const std::size_t mark = session->mark();
    write(name, contents);
    return waitFor(needle, mark);
  }

  /// Each name loads, compiles and is rebuilt when it changes.
  void checkNamesWork(const std::vector<std::string>& names);
};

TEST_F(BadInput, LongPreferenceLinesNeitherOverrunNorStopTheFile) {
  write("doc.tex", "\\documentclass{article}\n\\begin{document}\nLongPrefs\n\\end{document}\n");
  write("doc.kiln", "filter=" + std::string(300, 'x') + "\n" + std::string(100000, 'y') + "\n" +
                        "// " + std::string(100000, 'c') + "\n" + "ini=pdflatex\n");
  const std::string out = runOnce({"doc.tex"}, 0);
  // The line after the long ones is still read and applied.
  EXPECT_TRUE(has(out, "-Initialization file set to \"pdflatex\"")) << out;
  EXPECT_TRUE(has(pdfText(dir.file("doc.pdf")), "LongPrefs")) << out;
}

TEST_F(BadInput, LongDirectiveLinesNeitherOverrunNorStopTheBlock) {
  write("doc.tex", "%Kiln> filter=" + std::string(300, 'x') + "\n" + "%Kiln> " +
                       std::string(100000, 'y') + "\n" + "% " + std::string(100000, 'c') + "\n" +
                       "%Kiln> ini=pdflatex\n"
                       "\\documentclass{article}\n\\begin{document}\nLongDirectives\n"
                       "\\end{document}\n");
  const std::string out = runOnce({"doc.tex"}, 0);
  EXPECT_TRUE(has(out, "-Initialization file set to \"pdflatex\"")) << out;
  EXPECT_TRUE(has(pdfText(dir.file("doc.pdf")), "LongDirectives")) << out;
}

TEST_F(BadInput, LongDependencyListLinesAreHarmless) {
  write("doc.tex",
        "\\documentclass{article}\n\\begin{document}\n\\input{chap}\n\\end{document}\n");
  write("chap.tex", "FirstChapter\n");
  // A first run writes the real lists; then the detected list gets lines
  // no file can have, around the real entry.
  start({"--ini=pdflatex", "--watch=no", "doc.tex"});
  ASSERT_EQ(session->wait(120s), 0) << text();
  const std::string dep = dir.file("TeXAux/doc.dep");
  ASSERT_TRUE(fs::exists(dep)) << text();
  write("TeXAux/doc.dep", std::string(300, 'a') + "\n" + std::string(100000, 'b') + "\n" +
                              testing_support::readFile(dep));

  start({"--ini=pdflatex", "doc.tex"});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text().substr(0, 3000);
  // The real entry of the list is still watched.
  const std::size_t mark = session->mark();
  ASSERT_TRUE(save("chap.tex", "SecondChapter\n", "-- Compilation of doc.tex"))
      << textSince(mark);
  ASSERT_TRUE(waitFor("Output written on", mark)) << textSince(mark);
  command("");
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(has(pdfText(dir.file("doc.pdf")), "SecondChapter"));
}

// Names a user may well give a document: each one must load, compile and
// be rebuilt when it changes.
TEST_F(BadInput, AwkwardButHarmlessFileNamesWork) {
  checkNamesWork({"it's", "a-b_c.d"});
}

void BadInput::checkNamesWork(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    fs::remove_all(dir.file("w"));
    write("w/" + name + ".tex",
          "\\documentclass{article}\n\\begin{document}\nFirstText\n\\end{document}\n");
    testing_support::ProgramSession::Options options;
    options.workingDirectory = dir.file("w");
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "CLICOLOR_FORCE"};
    session = std::make_unique<testing_support::ProgramSession>(
        PK_BINARY, std::vector<std::string>{"--ini=pdflatex", name + ".tex"}, options);
    ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
    EXPECT_TRUE(has(pdfText(dir.file("w/" + name + ".pdf")), "FirstText")) << text();
    const std::size_t mark = session->mark();
    ASSERT_TRUE(save("w/" + name + ".tex",
                          "\\documentclass{article}\n\\begin{document}\nSecondText\n\\end{document}\n",
                          "Output written on"))
        << textSince(mark);
    command("");
    EXPECT_EQ(finish(), 0) << text();
    EXPECT_TRUE(has(pdfText(dir.file("w/" + name + ".pdf")), "SecondText")) << text();
  }
}

// A double quote would end the engine's quoted argument, and a name that
// begins with '-' reads as one of the engine's options: such a document is
// refused before anything of it is used, and a document loaded before stays.
TEST_F(BadInput, NamesThatCannotBePassedSafelyAreRefused) {
  const char* const names[] = {"a\"b.tex", "-output-directory=x.tex", "-dash.tex",
                               "say \"hi\".tex"};
  for (const std::string name : names) {
    SCOPED_TRACE(name);
    write(name, kSmallDocument);
    const std::string out = runOnce({"--ini=pdflatex", "./" + name}, 2);
    EXPECT_TRUE(has(out, "Error: the file name '" + name +
                             "' cannot be given safely to the TeX engine"))
        << out;
    EXPECT_FALSE(has(out, "-Main file:")) << out;
    EXPECT_FALSE(has(out, "[running")) << out;
    EXPECT_EQ(testing_support::readFile(dir.file(name)), kSmallDocument);
  }

  // At the prompt the refusal keeps the document and its watcher.
  write("good.tex", kSmallDocument);
  start({"--ini=pdflatex", "good.tex"});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  const std::string answer = command("load ./a\\\"b.tex");
  EXPECT_TRUE(has(answer, "cannot be given safely to the TeX engine")) << answer;
  // The watcher's note about the change may be dropped while the prompt is
  // being written; the compilation's own lines never are.
  const std::size_t mark = session->mark();
  EXPECT_TRUE(save("good.tex", "\\documentclass{article}\n\\begin{document}\nStill\n\\end{document}\n",
                        "-- Compilation of good.tex"))
      << textSince(mark);
  EXPECT_TRUE(waitFor("Output written on", mark)) << textSince(mark);
  command("");
  EXPECT_EQ(finish(), 0);
}

// Main files that are not proper documents: the engine reports what it
// finds, the program carries on and nothing of the user's is lost.
TEST_F(BadInput, MainFilesThatAreNoDocuments) {
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919 + i / 13) & 0xFF);
  const struct {
    const char* name;
    std::string contents;
    const char* expected;  // on the console, after the load
    const char* pdfText;   // in the output, or nullptr when none is expected
  } cases[] = {
      {"binary", binary, "-- Compilation of doc.tex", nullptr},
      {"empty", "", "Precompilation mode deactivated!", nullptr},
      {"no begin document", "\\documentclass{article}\nNoBegin\n\\end{document}\n",
       "Precompilation mode deactivated!", nullptr},
      {"begin document inside a line",
       "\\documentclass{article}\\begin{document}SameLine\n\\end{document}\n",
       "-- Compilation of doc.tex", "SameLine"},
      {"text before begin document on its line",
       "\\documentclass{article}\n\\title{T} \\begin{document} Shared\n\\end{document}\n",
       "-- Compilation of doc.tex", "Shared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.file("TeXAux"));
    fs::remove(dir.file("doc.pdf"));
    write("doc.tex", c.contents);
    start({"--ini=pdflatex", "doc.tex"});
    ASSERT_TRUE(waitFor("-- Watching files for change...")) << text().substr(0, 4000);
    EXPECT_TRUE(has(text(), c.expected)) << text().substr(0, 4000);
    if (c.pdfText) EXPECT_TRUE(has(pdfText(dir.file("doc.pdf")), c.pdfText)) << text();
    // Still usable: a proper document saved over the bad one is built.
    const std::size_t mark = session->mark();
    EXPECT_TRUE(save("doc.tex",
                          "\\documentclass{article}\n\\begin{document}\nRepaired\n\\end{document}\n",
                          "Output written on"))
        << textSince(mark);
    command("");
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(has(pdfText(dir.file("doc.pdf")), "Repaired")) << text().substr(0, 4000);
  }
}

}  // namespace
}  // namespace kiln_test
