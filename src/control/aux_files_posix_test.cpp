// The auxiliary directory and what the program keeps in it, through the
// real binary and real pdftex: where it may lie, the subdirectories that
// \include needs there, the files an aborted compilation would spoil, and
// the file times that decide what is out of date.

#include <cstdio>

#include "control/session_test_helpers.h"

#include "platform/files.h"

namespace kiln_test {
namespace {

namespace fs = std::filesystem;

class AuxFiles : public KilnSession {
protected:
  /// Runs the program once without watching; its exit status.
  int runOnce(std::vector<std::string> args) {
    args.insert(args.begin(), "--watch=no");
    start(args);
    return session->wait(120s);
  }
  static bool has(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
  }
  std::string pdf(const std::string& name) const { return testing_support::pdfText(dir.file(name)); }
  /// Writes a new version of a file and renames it into place, as many
  /// editors save.
  void save(const std::string& name, const std::string& contents) {
    write(name + ".new", contents);
    ASSERT_EQ(std::rename(dir.file(name + ".new").c_str(), dir.file(name).c_str()), 0);
  }
};

const char* const kDocument =
    "\\documentclass{article}\n"
    "\\begin{document}\n"
    "Deep and far.\n"
    "\\end{document}\n";

TEST_F(AuxFiles, NestedAndAbsoluteDirectoriesFromTheCommandLineAndThePreferenceFile) {
  testing_support::TempDir elsewhere;
  const std::string absolute = elsewhere.file("abs/aux");
  const struct {
    const char* name;
    std::string auxDirectory;  // as the user gives it
    std::string where;         // where the format must be
    bool fromPreferenceFile;
  } cases[] = {
      {"nested, command line", "out/sub", dir.file("out/sub"), false},
      {"absolute, command line", absolute, absolute, false},
      {"nested, preference file", "out/pref", dir.file("out/pref"), true},
      {"absolute, preference file", absolute + "2", absolute + "2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("d.tex", kDocument);
    fs::remove(dir.file("d.pdf"));
    fs::remove(dir.file("d.kiln"));
    std::vector<std::string> args = {"--ini=pdflatex", "d.tex"};
    if (c.fromPreferenceFile)
      write("d.kiln", "aux-directory=" + c.auxDirectory + "\n");
    else
      args.insert(args.begin(), "--aux-directory=" + c.auxDirectory);

    // An absolute directory, which a directive may not choose, applies
    // from an allowed preference file only; the next start finds it
    // allowed.
    std::vector<std::string> first = args;
    if (c.fromPreferenceFile) first.insert(first.begin(), "--allow");
    EXPECT_EQ(runOnce(first), 0) << text();
    std::string out = text();
    EXPECT_FALSE(has(out, "I can't write on file")) << out;
    // Never the document's directory and an absolute path joined together.
    EXPECT_FALSE(has(out, dir.path() + "//")) << out;
    EXPECT_TRUE(platform::isRegularFile(c.where + "/d-pdflatex.fmt")) << out;
    EXPECT_TRUE(platform::isRegularFile(c.where + "/d.aux")) << out;
    EXPECT_NE(pdf("d.pdf").find("Deep and far."), std::string::npos) << out;

    // The next start finds the format where it was made: nothing to do.
    EXPECT_EQ(runOnce(args), 0) << text();
    out = text();
    EXPECT_FALSE(has(out, "does not exist")) << out;
    EXPECT_FALSE(has(out, "[running '")) << out;
  }
}

TEST_F(AuxFiles, AbsoluteDirectoryFromThePrompt) {
  testing_support::TempDir elsewhere;
  const std::string absolute = elsewhere.file("from/prompt");
  write("d.tex", kDocument);
  start({"--ini=pdflatex", "--preamble=no", "d.tex"});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  fs::remove(dir.file("d.pdf"));
  std::string answer = command("aux-directory=" + absolute);
  answer += command("c");
  EXPECT_FALSE(has(answer, "I can't write on file")) << answer;
  EXPECT_TRUE(platform::isRegularFile(absolute + "/d.aux")) << text();
  EXPECT_NE(pdf("d.pdf").find("Deep and far."), std::string::npos) << answer;
  EXPECT_EQ(finish(), 0) << text();
}

TEST_F(AuxFiles, IncludeWithAMacroInItsPath) {
  write("book.tex",
        "\\documentclass{report}\n"
        "\\newcommand\\chapdir{chapters}\n"
        "\\begin{document}\n"
        "\\tableofcontents\n"
        "\\include{\\chapdir/one}\n"
        "\\end{document}\n");
  write("chapters/one.tex", "\\chapter{One}\\label{one}\nChapter one, see chapter~\\ref{one}.\n");
  ASSERT_EQ(runOnce({"--ini=pdflatex", "book.tex"}), 0) << text();
  const std::string out = text();
  EXPECT_FALSE(has(out, "I can't write on file")) << out;
  EXPECT_TRUE(platform::isRegularFile(dir.file("TeXAux/chapters/one.aux"))) << out;
  EXPECT_NE(pdf("book.pdf").find("Chapter one, see chapter"), std::string::npos) << out;
}

TEST_F(AuxFiles, BuiltWithinTheSecondOfTheLastSaveIsStillUpToDate) {
  write("d.tex", kDocument);
  ASSERT_EQ(runOnce({"--ini=pdflatex", "d.tex"}), 0) << text();
  // Saved, then the format and the PDF made, all within one second: in
  // whole seconds the document would tie with both, and a tie counts as
  // modified.
  using std::chrono::milliseconds;
  const auto second = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch() - std::chrono::hours(1));
  ASSERT_TRUE(platform::setModificationTime(dir.file("d.tex"), second + milliseconds(100)));
  ASSERT_TRUE(platform::setModificationTime(dir.file("TeXAux/d-pdflatex.fmt"), second + milliseconds(500)));
  ASSERT_TRUE(platform::setModificationTime(dir.file("d.pdf"), second + milliseconds(900)));

  ASSERT_EQ(runOnce({"--ini=pdflatex", "d.tex"}), 0) << text();
  const std::string out = text();
  EXPECT_FALSE(has(out, "has been modified since last run")) << out;
  EXPECT_FALSE(has(out, "[running '")) << out;
}

TEST_F(AuxFiles, AQuickSecondSaveKeepsTheContentsAndTheChaptersReferences) {
  write("book.tex",
        "\\documentclass{report}\n"
        "\\begin{document}\n"
        "\\tableofcontents\n"
        "\\include{chapters/one}\n"
        "Back in the main text, see chapter~\\ref{one}.\n"
        "\\end{document}\n");
  auto chapter = [](const std::string& body) { return "\\chapter{Alpha}\\label{one}\n" + body + "\n"; };
  write("chapters/one.tex", chapter("Version one."));
  start({"--ini=pdflatex", "book.tex"});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  // The second run reads what the first wrote: the contents and the label.
  command("c");
  ASSERT_NE(pdf("book.pdf").find("1 Alpha"), std::string::npos) << text();
  ASSERT_NE(pdf("book.pdf").find("see chapter 1."), std::string::npos) << text();

  // A save whose compilation never ends, so that the next save aborts it
  // after it has emptied the contents and the chapter's .aux. The watches
  // may be set up just after the message: save again until it has.
  const std::string chapterAux = dir.file("TeXAux/chapters/one.aux");
  bool emptied = false;
  for (int i = 0; i < 20 && !emptied; ++i) {
    save("chapters/one.tex", chapter("Endless." + std::string(i, '%') + "\n\\loop\\iftrue\\repeat"));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!emptied && std::chrono::steady_clock::now() < deadline) {
      emptied = !has(testing_support::readFile(chapterAux), "newlabel");
      std::this_thread::sleep_for(20ms);
    }
  }
  ASSERT_TRUE(emptied) << text();
  const std::size_t mark = session->mark();
  save("chapters/one.tex", chapter("Version two."));
  ASSERT_TRUE(testing_support::eventually([&] { return has(pdf("book.pdf"), "Version two."); }))
      << text();

  // The compilation of the second save read the last good files.
  const std::string text2 = pdf("book.pdf");
  EXPECT_NE(text2.find("1 Alpha"), std::string::npos) << text2;
  EXPECT_NE(text2.find("see chapter 1."), std::string::npos) << text2;
  EXPECT_TRUE(waitFor("Output written on", mark)) << textSince(mark);
  EXPECT_FALSE(has(textSince(mark), "undefined")) << textSince(mark);
  EXPECT_EQ(finish(), 0) << text();
}

}  // namespace
}  // namespace kiln_test
