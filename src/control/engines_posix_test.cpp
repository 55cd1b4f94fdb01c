// XeLaTeX and LuaLaTeX documents through the real program and the real
// engines: fontspec and Unicode text, watching and the dependency lists,
// the filter, bibtex and biber, and the line that says why the preamble is
// not precompiled. The PDFs are read back with pdftotext and pdffonts.
// The engines are slow (LuaTeX about a second a run): each test makes few
// compilations.

#include "control/session_test_helpers.h"

#include <filesystem>
#include <sstream>
#include <thread>

namespace kiln_test {
namespace {

namespace fs = std::filesystem;
using testing_support::pdfText;

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

/// The names of the fonts a PDF embeds, without their subset tags
/// ("ABCDEF+LMRoman10-Regular" gives "LMRoman10-Regular"), one a line.
std::string pdfFonts(const std::string& pdf) {
  if (!fs::exists(pdf)) return "";
  std::string out;
  testing_support::runProgramToEnd(testing_support::findOnPath("pdffonts"), {pdf}, &out);
  std::istringstream lines(out);
  std::string names;
  int row = 0;
  for (std::string line; std::getline(lines, line); ++row) {
    if (row < 2 || line.empty()) continue;  // the heading and its rule
    std::string name = line.substr(0, line.find(' '));
    if (name.size() > 7 && name[6] == '+') name.erase(0, 7);
    names += name + "\n";
  }
  return names;
}

const char* const kUnicodeText = "Grüße aus Köln, naïve café, Łódź";

struct EngineCase {
  const char* ini;
  bool byDirective;  // chosen by a directive of the document, else by --ini
  const char* noFormatLine;
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.ini; }

const EngineCase kEngineCases[] = {
    {"xelatex", false,
     "Warning: xelatex cannot precompile the preamble: XeTeX cannot dump a format once LaTeX has "
     "loaded its OpenType fonts; compiling the document without precompilation.\n"},
    {"lualatex", true,
     "Warning: lualatex cannot precompile the preamble: LuaTeX cannot keep its Lua state, the "
     "fonts of luaotfload among it, in a format; compiling the document without precompilation.\n"},
};

class Engines : public KilnSession, public testing::WithParamInterface<EngineCase> {
protected:
  bool waitForText(const std::string& needle, std::size_t from = 0) { return waitFor(needle, from, 60s); }

  /// Waits until the PDF's text holds needle.
  bool pdfShows(const std::string& needle) {
    for (int i = 0; i < 600; ++i) {
      if (has(pdfText(dir.file("doc.pdf")), needle)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  std::string document(const std::string& preamble, const std::string& body) const {
    const EngineCase& c = GetParam();
    return (c.byDirective ? "%Kiln> ini=" + std::string(c.ini) + "\n" : std::string()) +
           "\\documentclass{article}\n\\usepackage{fontspec}\n" + preamble + "\\begin{document}\n" +
           body + "\n\\end{document}\n";
  }

  std::vector<std::string> arguments(std::vector<std::string> more) const {
    const EngineCase& c = GetParam();
    if (!c.byDirective) more.insert(more.begin(), "--ini=" + std::string(c.ini));
    return more;
  }
};

// A fontspec document with Unicode text, a local package and a file read
// by \input without braces: compiled by the engine itself, without a
// format, with one yellow line that says why; rebuilt after an edit of the
// body (with an error, shown red), of the package and of the \input file,
// without the line again; a preamble edit says it once more. A start with
// everything up to date compiles nothing.
TEST_P(Engines, FontspecDocumentCompilesAndRebuildsAfterEdits) {
  const EngineCase& c = GetParam();
  const std::string preamble = "\\usepackage{mystyle}\n\\input sub/defs\n";
  write("mystyle.sty", "\\ProvidesPackage{mystyle}\n\\newcommand\\greeting{Package one}\n");
  write("sub/defs.tex", "\\newcommand\\subdefs{Defs one}\n");
  write("doc.tex", document(preamble, std::string(kUnicodeText) + ". \\greeting. \\subdefs."));
  start(arguments({"doc.tex"}), {{"CLICOLOR_FORCE", "1"}});
  ASSERT_TRUE(waitForText("-- Watching files for change...")) << text();
  ASSERT_TRUE(pdfShows(std::string(kUnicodeText) + ". Package one. Defs one.")) << text();
  EXPECT_TRUE(has(pdfFonts(dir.file("doc.pdf")), "LMRoman10-Regular")) << pdfFonts(dir.file("doc.pdf"));
  EXPECT_TRUE(fs::exists(dir.file("doc.synctex"))) << text();

  EXPECT_EQ(countOf(session->output(), std::string("\x1b[93m") + c.noFormatLine), 1u) << session->output();
  EXPECT_TRUE(has(text(), "[running '" + std::string(c.ini) +
                              " -output-directory=TeXAux -interaction=nonstopmode -synctex=-1 -recorder  \""))
      << text();
  EXPECT_FALSE(has(text(), "[running 'pdftex")) << text();
  EXPECT_FALSE(has(text(), "-- Creation of the format file")) << text();
  EXPECT_FALSE(fs::exists(dir.file("TeXAux/doc-" + std::string(c.ini) + ".fmt")));

  struct Edit {
    const char* file;
    std::string contents;
    std::string shown;
  };
  const Edit edits[] = {
      {"doc.tex", document(preamble, "Zweite Fassung: Äpfel. \\greeting. \\subdefs. \\undefinedmacro"),
       "Zweite Fassung: Äpfel. Package one. Defs one."},
      {"mystyle.sty", "\\ProvidesPackage{mystyle}\n\\newcommand\\greeting{Package two}\n",
       "Zweite Fassung: Äpfel. Package two. Defs one."},
      {"sub/defs.tex", "\\newcommand\\subdefs{Defs two}\n", "Zweite Fassung: Äpfel. Package two. Defs two."},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.file);
    const std::size_t from = session->mark();
    ASSERT_TRUE(saveUntil(edit.file, edit.contents, "\"" + std::string(edit.file) + "\" changed"))
        << textSince(from);
    EXPECT_TRUE(pdfShows(edit.shown)) << textSince(from);
    EXPECT_FALSE(has(textSince(from), "cannot precompile")) << textSince(from);
  }
  EXPECT_TRUE(has(session->output(), "\x1b[91m  ! Undefined control sequence.\n")) << session->output();

  // A preamble edit: decided anew, and said again.
  const std::size_t from = session->mark();
  ASSERT_TRUE(saveUntil("doc.tex", document(preamble + "\\usepackage{amsmath}\n", "Dritte Fassung."),
                        c.noFormatLine))
      << textSince(from);
  EXPECT_TRUE(pdfShows("Dritte Fassung.")) << textSince(from);
  EXPECT_EQ(finish(), 0);

  // Nothing changed since: no format to be missing, nothing to compile.
  start(arguments({"--watch=no", "doc.tex"}));
  EXPECT_EQ(session->wait(120s), 0);
  EXPECT_FALSE(has(text(), "-- Compilation of")) << text();
  EXPECT_FALSE(has(text(), "cannot precompile")) << text();
}

INSTANTIATE_TEST_SUITE_P(XeLaTeXAndLuaLaTeX, Engines, testing::ValuesIn(kEngineCases),
                         [](const testing::TestParamInfo<EngineCase>& info) { return info.param.ini; });

class EngineRuns : public KilnSession {};

// A citation settles through bibtex under XeLaTeX and through biber
// (biblatex) under LuaLaTeX, the bibliography's entry in the PDF.
TEST_F(EngineRuns, EnginesSettleTheirBibliographies) {
  struct Case {
    const char* ini;
    const char* preamble;
    const char* bibliography;
    const char* toolLine;
  };
  const Case cases[] = {
      {"xelatex", "", "\\bibliographystyle{plain}\n\\bibliography{refs}",
       " Running 'bibtex \"doc\"' in directory 'TeXAux'"},
      {"lualatex", "\\usepackage[backend=biber]{biblatex}\n\\addbibresource{refs.bib}\n",
       "\\printbibliography", " Running 'biber --output-directory TeXAux doc'"},
  };
  write("refs.bib", "@book{knuth,\n  author = {Donald Knuth},\n  title = {The {\\TeX}book: Ünïcode},\n"
                    "  publisher = {Addison-Wesley},\n  year = {1984}\n}\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    write("doc.tex", std::string("\\documentclass{article}\n\\usepackage{fontspec}\n") + c.preamble +
                         "\\begin{document}\nSee \\cite{knuth}.\n" + c.bibliography + "\n\\end{document}\n");
    fs::remove_all(dir.file("TeXAux"));
    start({"--watch=no", "--ini=" + std::string(c.ini), "doc.tex"});
    EXPECT_EQ(session->wait(120s), 0) << text();
    EXPECT_TRUE(has(text(), c.toolLine)) << text();
    const std::string pdf = pdfText(dir.file("doc.pdf"));
    EXPECT_TRUE(has(pdf, "See [1].")) << pdf << text();
    EXPECT_TRUE(has(pdf, "Ünïcode")) << pdf;
    EXPECT_FALSE(has(text(), "did not settle")) << text();
  }
}

// A start with an engine that dumps no format, after another engine made
// the output: no format is missing to say so, so the log's banner does,
// and the document is compiled anew; the next start finds it current.
TEST_F(EngineRuns, AStartWithAnotherEngineCompilesAnew) {
  write("doc.tex", kSmallDocument);
  start({"--watch=no", "--ini=pdflatex", "doc.tex"});
  ASSERT_EQ(session->wait(120s), 0) << text();
  start({"--watch=no", "--ini=xelatex", "doc.tex"});
  EXPECT_EQ(session->wait(120s), 0) << text();
  EXPECT_TRUE(has(text(), "+ The last output of doc.tex was not made by xelatex. Let's recompile...\n"))
      << text();
  EXPECT_TRUE(has(text(), "[running 'xelatex ")) << text();
  EXPECT_TRUE(has(pdfText(dir.file("doc.pdf")), "Hello.")) << text();
  EXPECT_TRUE(has(pdfFonts(dir.file("doc.pdf")), "LMRoman10-Regular")) << pdfFonts(dir.file("doc.pdf"));
  start({"--watch=no", "--ini=xelatex", "doc.tex"});
  EXPECT_EQ(session->wait(120s), 0) << text();
  EXPECT_FALSE(has(text(), "-- Compilation of")) << text();
}

// XeLaTeX without fontspec: the text and the fonts of two plain xelatex
// runs, and the line that says why no format was made.
TEST_F(EngineRuns, XelatexWithoutFontspecGivesWhatPlainXelatexGives) {
  const std::string doc =
      "\\documentclass{article}\n\\usepackage{amsmath}\n\\begin{document}\n\\section{Über}\n"
      "Text in \\textbf{bold}, \\emph{italic} and \\texttt{typewriter}: äöü. $E = mc^2$\n\\end{document}\n";
  write("doc.tex", doc);
  testing_support::TempDir plain;
  testing_support::writeFile(plain.file("doc.tex"), doc);
  testing_support::ProgramSession::Options inPlain;
  inPlain.workingDirectory = plain.path();
  for (int run = 0; run < 2; ++run) {
    std::string ignored;
    testing_support::runProgramToEnd(testing_support::findOnPath("xelatex"),
                                     {"-interaction=nonstopmode", "doc.tex"}, &ignored, inPlain);
  }
  start({"--watch=no", "--ini=xelatex", "doc.tex"});
  EXPECT_EQ(session->wait(120s), 0) << text();
  EXPECT_TRUE(has(text(), kEngineCases[0].noFormatLine)) << text();
  const std::string expected = pdfText(plain.file("doc.pdf"));
  ASSERT_TRUE(has(expected, "Über")) << expected;
  EXPECT_EQ(pdfText(dir.file("doc.pdf")), expected);
  const std::string fonts = pdfFonts(plain.file("doc.pdf"));
  EXPECT_TRUE(has(fonts, "LMRoman10-Bold")) << fonts;
  EXPECT_EQ(pdfFonts(dir.file("doc.pdf")), fonts);
}

}  // namespace
}  // namespace kiln_test
