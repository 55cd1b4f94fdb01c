// The follow-up tools with real TeX Live programs, in a temporary document
// directory made current, as loading a document does.

#include "texjobs/tools.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "console/runner.h"
#include "control/settings.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "testsupport/support.h"

using testing_support::readFile;
using testing_support::stripEscapes;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Gives each follow-up tool something to do: the citation puts entries for bibtex into the .aux,
// and \makeindex with the \index entries produces the .idx for makeindex.
const char* kCitingDocument =
    "\\documentclass{article}\n"
    "\\makeindex\n"
    "\\begin{document}\n"
    "See \\cite{knuth84}.\\index{tex}\\index{metafont}\n"
    "\\bibliographystyle{plain}\n"
    "\\bibliography{refs}\n"
    "\\end{document}\n";

// The key has to match the \cite above, and the file must be saved as refs.bib for
// \bibliography{refs} to find it.
const char* kBibliography =
    "@book{knuth84, author = {Donald E. Knuth}, title = {The {\\TeX}book},\n"
    "  publisher = {Addison-Wesley}, year = {1984}}\n";

// Each test starts in a fresh temporary directory, made current, that holds doc.tex and refs.bib.
// A test adjusts the settings through edit or useAuxDirectory, calls latex to produce the tool's
// input, then run to start the tool and collect its console text.
class ToolsTest : public ::testing::Test {
protected:
  void SetUp() override {
    savedCwd_ = platform::currentDirectory();
    // The tools' command lines name files relatively, such as doc.dvi, so they only work from the
    // document directory.
    ASSERT_TRUE(platform::setCurrentDirectory(dir_.path()));
    writeFile(dir_.file("doc.tex"), kCitingDocument);
    writeFile(dir_.file("refs.bib"), kBibliography);
    useAuxDirectory("TeXAux");
  }
  // Runs before dir_ is destroyed with the fixture, so the process has left the temporary
  // directory by then.
  void TearDown() override {
    platform::setCurrentDirectory(savedCwd_);
  }

  void useAuxDirectory(const std::string& aux) {
    edit([&](Settings& s) {
      s.documentLoaded = true;
      s.documentDirectory = dir_.path() + "/";
      s.documentName = "doc";
      s.documentPath = dir_.file("doc.tex");
      s.auxDirectory = aux;
    });
    // Made even when aux is empty, because latex(true) names TeXAux itself and does not look at
    // the settings.
    platform::createDirectory(dir_.file("TeXAux"));
  }

  // latex itself, outside the tools under test; the typeset output stays
  // where the engine puts it.
  void latex(bool intoAux) {
    std::string out;
    // For bibtex and makeindex, intoAux has to agree with the auxDirectory setting, since they
    // read the .aux or .idx from there. The dvi tools read doc.dvi beside the document whatever
    // that setting is, so their tests call latex(false) and leave TeXAux set.
    const std::string cmd = std::string("latex -interaction=nonstopmode ") +
                            (intoAux ? "-output-directory=TeXAux " : "") + "doc.tex";
    platform::runAndCapture(cmd, &out);
    // The file decides, not the exit code. A failed ASSERT leaves only this helper; the calling
    // test goes on.
    ASSERT_TRUE(platform::pathExists(intoAux ? dir_.file("TeXAux/doc.aux") : dir_.file("doc.dvi")))
        << out;
  }

  // Runs one tool under the foreground record and returns what it wrote
  // (its own lines and the tool's output, escapes removed).
  std::string run(const std::function<int(RunControl&, const Settings&)>& tool, int* result) {
    const Settings s = s_;
    // The capture redirects the file descriptor and not just std::cout, so it also takes in what
    // child programs write to an inherited standard output.
    testing::internal::CaptureStdout();
    *result = tool(runControl_, s);
    return stripEscapes(testing::internal::GetCapturedStdout());
  }

  static bool startsWith(const std::string& text, const std::string& prefix) {
    // compare clamps the length to the text, so a text shorter than the prefix, even an empty one,
    // gives false and does not throw.
    return text.compare(0, prefix.size(), prefix) == 0;
  }

  TempDir dir_;
  Settings s_;
  RunControl runControl_;

  void edit(const std::function<void(Settings&)>& change) { change(s_); }
  std::string savedCwd_;
};

// bibtex has to run inside TeXAux, where doc.aux lies, and still find refs.bib one level up in the
// document directory.
TEST_F(ToolsTest, BibtexInTheAuxDirectoryFindsTheBibBesideTheDocument) {
  latex(true);
  // A start value other than 0, so that a result never assigned cannot pass for success.
  int result = -2;
  const std::string out = run([](RunControl& rc, const Settings& s) { return runBibtex(rc, s); },
                              &result);
  EXPECT_EQ(0, result) << out;
  // Position 0 means that nothing was printed before the announcement.
  EXPECT_EQ(0u, out.find("-- Bibtexing doc.tex...\n Running 'bibtex \"doc\"' in directory 'TeXAux'\n"))
      << out;
  EXPECT_NE(std::string::npos, readFile(dir_.file("TeXAux/doc.bbl")).find("\\bibitem{knuth84}"));

  // The next compilation resolves the citation.
  latex(true);
  // latex writes \bibcite when it reads the .bbl, so this entry shows that the second run picked
  // up the file bibtex made.
  EXPECT_NE(std::string::npos, readFile(dir_.file("TeXAux/doc.aux")).find("\\bibcite{knuth84}"));
}

TEST_F(ToolsTest, BibtexWithoutAuxDirectoryRunsInTheDocumentDirectory) {
  useAuxDirectory("");
  latex(false);
  int result = -2;
  const std::string out = run([](RunControl& rc, const Settings& s) { return runBibtex(rc, s); },
                              &result);
  EXPECT_EQ(0, result) << out;
  // With no working directory to report, the running line ends right after the command.
  EXPECT_EQ(0u, out.find("-- Bibtexing doc.tex...\n Running 'bibtex doc'\n")) << out;
  EXPECT_TRUE(platform::pathExists(dir_.file("doc.bbl")));
}

TEST_F(ToolsTest, MakeindexReadsAndWritesInTheAuxDirectory) {
  latex(true);
  // Checked first, so that a missing input is not mistaken for a failure of makeindex.
  ASSERT_TRUE(platform::pathExists(dir_.file("TeXAux/doc.idx")));
  int result = -2;
  const std::string out = run(
      [](RunControl& rc, const Settings& s) { return runMakeindex(rc, s, ""); }, &result);
  EXPECT_EQ(0, result) << out;
  // The input is passed without an extension: makeindex reads doc.idx and names its output doc.ind
  // after the same base, which keeps both in TeXAux.
  EXPECT_EQ(0u, out.find("-- Makeindex for doc.tex...\n Running 'makeindex TeXAux/doc'\n")) << out;
  const std::string index = readFile(dir_.file("TeXAux/doc.ind"));
  EXPECT_NE(std::string::npos, index.find("metafont")) << index;
}

TEST_F(ToolsTest, DvipsThenPs2pdfMakeRealPostScriptAndPdf) {
  latex(false);
  int result = -2;
  std::string out =
      run([](RunControl& rc, const Settings& s) { return runDvips(rc, s, ""); }, &result);
  EXPECT_EQ(0, result) << out;
  EXPECT_EQ(0u, out.find("-- Converting doc.dvi to postscript...\n"
                         " Running 'dvips doc.dvi -o doc.ps'\n"))
      << out;
  EXPECT_TRUE(startsWith(readFile(dir_.file("doc.ps")), "%!PS"));

  // Reads the doc.ps that the dvips step above has just written, so the two runs cannot change
  // places.
  out = run([](RunControl& rc, const Settings& s) { return runPs2pdf(rc, s, ""); }, &result);
  EXPECT_EQ(0, result) << out;
  // The two blanks are the fixed ones on either side of the empty extra arguments.
  EXPECT_EQ(0u, out.find("-- Converting doc.ps to pdf...\n Running 'ps2pdf  doc.ps'\n")) << out;
  EXPECT_TRUE(startsWith(readFile(dir_.file("doc.pdf")), "%PDF"));
}

TEST_F(ToolsTest, ExtraArgumentsGoWhereEachToolWantsThem) {
  latex(false);
  int result = -2;
  // runDvips puts the extra text directly before "-o", so the caller must end it with a blank: "-q
  // " gives "-q -o doc.ps".
  std::string out =
      run([](RunControl& rc, const Settings& s) { return runDvips(rc, s, "-q "); }, &result);
  EXPECT_EQ(0, result) << out;
  EXPECT_NE(std::string::npos, out.find(" Running 'dvips doc.dvi -q -o doc.ps'\n")) << out;

  out = run([](RunControl& rc, const Settings& s) { return runDvipsPdf(rc, s, "-q "); }, &result);
  EXPECT_EQ(0, result) << out;
  // runDvipsPdf adds a blank of its own after the extra text, which makes two blanks after -q.
  EXPECT_NE(std::string::npos, out.find(" Running 'dvips -q  doc.dvi -o doc.ps'\n")) << out;
}

TEST_F(ToolsTest, DvipsPdfRunsBothStepsAndStopsAfterAFailingDvips) {
  latex(false);
  int result = -2;
  std::string out =
      run([](RunControl& rc, const Settings& s) { return runDvipsPdf(rc, s, ""); }, &result);
  EXPECT_EQ(0, result) << out;
  EXPECT_EQ(0u, out.find("-- Converting doc.dvi to PDF...\n"
                         " Running 'dvips  doc.dvi -o doc.ps'\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find(" Running 'ps2pdf doc.ps doc.pdf'\n")) << out;
  // The result checked above is the exit code of dvips alone; it is this header that shows ps2pdf
  // did its work.
  EXPECT_TRUE(startsWith(readFile(dir_.file("doc.pdf")), "%PDF"));

  // No .dvi: dvips fails, its code is the result, and ps2pdf never runs.
  platform::deleteFile(dir_.file("doc.dvi"));
  // doc.ps is still there from the first run, so ps2pdf would have had an input; only the failing
  // exit code of dvips holds it back.
  out = run([](RunControl& rc, const Settings& s) { return runDvipsPdf(rc, s, ""); }, &result);
  EXPECT_NE(0, result) << out;
  // Not even the line announcing ps2pdf may appear.
  EXPECT_EQ(std::string::npos, out.find("ps2pdf")) << out;
}

TEST_F(ToolsTest, DvipngMakesAPngPerPage) {
  latex(false);
  int result = -2;
  const std::string out =
      run([](RunControl& rc, const Settings& s) { return runDvipng(rc, s, ""); }, &result);
  EXPECT_EQ(0, result) << out;
  EXPECT_EQ(0u, out.find("-- Converting doc.dvi to PNG...\n Running 'dvipng doc.dvi '\n")) << out;
  // The document has one page, hence doc1.png alone is looked at. "P" is no hexadecimal digit, so
  // the escape ends after 89 and the literal is the four bytes that open a PNG file.
  EXPECT_EQ("\x89PNG", readFile(dir_.file("doc1.png")).substr(0, 4));
}

TEST_F(ToolsTest, CustomCommandGetsTheMainFileAndReturnsItsExitCode) {
  struct Case {
    const char* command;
    // ls lists the files it is given, one a line, which proves that both names arrived as separate
    // arguments; false ignores its arguments and fails.
    bool succeeds;
  } cases[] = {{"ls -1", true}, {"false", false}};
  for (const auto& c : cases) {
    edit([&](Settings& s) { s.customCommand = c.command; });
    int result = -2;
    const std::string out = run(
        [](RunControl& rc, const Settings& s) { return runCustomCommand(rc, s, "refs.bib "); },
        &result);
    EXPECT_EQ(c.succeeds, result == 0) << c.command << ": " << out;
    EXPECT_EQ(0u, out.find("-- Run custom command on doc.tex\n Running '" + std::string(c.command) +
                           " doc.tex refs.bib '\n"))
        << out;
    if (c.succeeds) EXPECT_NE(std::string::npos, out.find("doc.tex\nrefs.bib\n")) << out;
  }
}

TEST_F(ToolsTest, WithoutDocumentNothingRuns) {
  edit([](Settings& s) { s.documentLoaded = false; });
  // Most of these reach the document check through runTool; runDvipsPdf and runBibtex make it
  // themselves before they announce anything.
  const std::function<int(RunControl&, const Settings&)> tools[] = {
      [](RunControl& rc, const Settings& s) { return runDvips(rc, s, ""); },
      [](RunControl& rc, const Settings& s) { return runDvipng(rc, s, ""); },
      [](RunControl& rc, const Settings& s) { return runPs2pdf(rc, s, ""); },
      [](RunControl& rc, const Settings& s) { return runDvipsPdf(rc, s, ""); },
      [](RunControl& rc, const Settings& s) { return runCustomCommand(rc, s, ""); },
      [](RunControl& rc, const Settings& s) { return runBibtex(rc, s); },
      [](RunControl& rc, const Settings& s) { return runMakeindex(rc, s, ""); },
  };
  for (const auto& tool : tools) {
    int result = -2;
    // The message is the entire output, so neither an announcement nor a running line came out.
    // The result is then 0, the same as after a successful run.
    EXPECT_EQ("You first need to load a .tex file!\n", run(tool, &result));
    EXPECT_EQ(0, result);
  }
}

TEST_F(ToolsTest, AToolThatCannotStartReportsTheSystemCode) {
  edit([](Settings& s) { s.customCommand = "pk-no-such-program"; });
  int result = -2;
  const std::string out = run(
      [](RunControl& rc, const Settings& s) { return runCustomCommand(rc, s, ""); }, &result);
  // 2 is the POSIX code ENOENT, no such file, handed back in place of an exit code.
  EXPECT_EQ(2, result);
  // The blank before the full stop belongs to the command line, which ends in one when the extra
  // arguments are empty.
  EXPECT_NE(std::string::npos,
            out.find("CreateProcess failed (2) : pk-no-such-program doc.tex .\n"))
      << out;
}

}  // namespace
