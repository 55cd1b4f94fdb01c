// SyncTeX through the real program and the real engine: the command lines
// it runs, the file beside the PDF, and TeX Live's own synctex tool, which
// uses the parser the viewers use, asked for the page of a source line
// (forward search) and for the source line of a place on a page (inverse
// search), before and after an edit that the watcher compiles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "control/session_test_helpers.h"
#include "testsupport/support.h"

namespace kiln_test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

/// The 1-based number of the first line of a file's text holding needle,
/// or 0.
int lineOf(const std::string& text, const std::string& needle) {
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number)
    if (contains(line, needle)) return number;
  return 0;
}

/// The value of the first "KEY:value" line of synctex's answer, or "".
std::string field(const std::string& answer, const std::string& key) {
  std::istringstream in(answer);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

struct Place {
  int page = 0;
  std::string x, y;
};

/// Forward search: where `synctex view` puts a line of a source file.
Place viewLine(const std::string& directory, int line, const std::string& file) {
  std::string answer;
  testing_support::ProgramSession::Options options;
  options.workingDirectory = directory;
  testing_support::runProgramToEnd(
      testing_support::findOnPath("synctex"),
      {"view", "-i", std::to_string(line) + ":0:" + file, "-o", "doc.pdf"}, &answer, options);
  Place place;
  place.page = std::atoi(field(answer, "Page").c_str());
  place.x = field(answer, "x");
  place.y = field(answer, "y");
  return place;
}

struct Source {
  std::string input;
  int line = 0;
};

/// Inverse search: the source that `synctex edit` names for a place.
Source editPlace(const std::string& directory, const Place& place) {
  std::string answer;
  testing_support::ProgramSession::Options options;
  options.workingDirectory = directory;
  testing_support::runProgramToEnd(
      testing_support::findOnPath("synctex"),
      {"edit", "-o", std::to_string(place.page) + ":" + place.x + ":" + place.y + ":doc.pdf"},
      &answer, options);
  return {field(answer, "Input"), std::atoi(field(answer, "Line").c_str())};
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

/// The lines between "[running '" and "']" in the output, in order.
std::vector<std::string> runningLines(const std::string& output) {
  std::vector<std::string> lines;
  for (std::size_t at = output.find("[running '"); at != std::string::npos;
       at = output.find("[running '", at + 1)) {
    const std::size_t end = output.find("']\n", at);
    if (end == std::string::npos) break;
    lines.push_back(output.substr(at + 10, end - at - 10));
  }
  return lines;
}

const char* const kBody =
    "\\begin{document}\n"
    "\\section{One}\n"
    "Main line on the first page.\n"
    "\\input{parts/extra}\n"
    "\\include{chapters/one}\n"
    "\\end{document}\n";
const char* const kInput = "Input line on the first page.\n";
const char* const kChapter =
    "\\section{Two}\n"
    "Chapter line on the second page.\n";

enum class Kind { Internal, External, None };

struct KindCase {
  const char* name;
  Kind kind;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class SynctexJumps : public KilnSession, public testing::WithParamInterface<KindCase> {
protected:
  void SetUp() override {
    const Kind kind = GetParam().kind;
    if (kind == Kind::External) {
      write("doc.pre", "\\documentclass{article}\n");
      write("doc.tex", std::string("\\input{doc.pre}\n") + kBody);
    } else {
      write("doc.tex", std::string("\\documentclass{article}\n") + kBody);
    }
    write("parts/extra.tex", kInput);
    write("chapters/one.tex", kChapter);
  }

  std::vector<std::string> arguments() const {
    std::vector<std::string> args = {"--ini=pdflatex"};
    if (GetParam().kind == Kind::None) args.push_back("--preamble=no");
    args.push_back("doc.tex");
    return args;
  }

  // Once a change of a file it does not watch comes back as a note, the
  // watcher waits on its directories. A new name each time: a new file is
  // noted once.
  void waitUntilWatching() {
    for (int attempt = 0; attempt < 120; ++attempt) {
      const std::size_t mark = session->mark();
      const std::string probe = "probe-" + std::to_string(attempt) + ".txt";
      write(probe, "probe");
      if (session->waitForOutput("\"" + probe + "\"", 500ms, mark)) return;
    }
    FAIL() << "the watcher never reported the probe\n" << text();
  }

  // A line of the main file, of an \input file and of an \include'd one:
  // on their pages, and back from there to their files and lines.
  void expectJumps(int mainPage, int chapterPage) {
    const std::string main = testing_support::readFile(dir.file("doc.tex"));
    const struct {
      std::string file;
      int line;
      int page;
    } lines[] = {
        {"doc.tex", lineOf(main, "Main line"), mainPage},
        {"parts/extra.tex", 1, mainPage},
        {"chapters/one.tex", lineOf(kChapter, "Chapter line"), chapterPage},
    };
    for (const auto& l : lines) {
      SCOPED_TRACE(l.file + ":" + std::to_string(l.line));
      const Place place = viewLine(dir.path(), l.line, l.file);
      EXPECT_EQ(place.page, l.page);
      ASSERT_FALSE(place.x.empty()) << "no place for the line";
      const Source source = editPlace(dir.path(), place);
      EXPECT_TRUE(sameFile(source.input, dir.file(l.file))) << source.input;
      EXPECT_LE(std::abs(source.line - l.line), 1) << source.line;
    }
  }
};

TEST_P(SynctexJumps, BetweenPagesAndSourceLinesBeforeAndAfterAnEdit) {
  start(arguments());
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  for (const std::string& line : runningLines(text())) {
    EXPECT_FALSE(contains(line, "src-specials")) << line;
    // Only a compilation writes SyncTeX data; the format run has no page.
    EXPECT_EQ(contains(line, " -synctex=-1 "), !contains(line, " -ini ")) << line;
  }
  EXPECT_TRUE(fs::exists(dir.file("doc.synctex")));
  EXPECT_FALSE(fs::exists(dir.file("doc.synctex.gz")));
  EXPECT_FALSE(fs::exists(dir.file("TeXAux/doc.synctex")));
  expectJumps(1, 2);

  // A page break before the main line moves both lines a page on.
  waitUntilWatching();
  const std::size_t mark = session->mark();
  std::string main = testing_support::readFile(dir.file("doc.tex"));
  main.insert(main.find("Main line"), "Opening page.\\clearpage\n");
  write("doc.tex", main);
  ASSERT_TRUE(waitFor("Transcript written on TeXAux/doc.log.", mark)) << textSince(mark);
  // The PDF arrives after its SyncTeX file.
  ASSERT_TRUE(testing_support::eventually([&] {
    return contains(testing_support::pdfText(dir.file("doc.pdf")), "Opening page.");
  })) << textSince(mark);
  expectJumps(2, 3);
  EXPECT_EQ(0, finish());
}

INSTANTIATE_TEST_SUITE_P(EachPreamble, SynctexJumps,
                         testing::Values(KindCase{"Internal", Kind::Internal},
                                         KindCase{"External", Kind::External},
                                         KindCase{"None", Kind::None}),
                         [](const testing::TestParamInfo<KindCase>& info) {
                           return std::string(info.param.name);
                         });

// The command lines the program runs, and the SyncTeX file they leave
// beside the PDF. With SyncTeX off or DVI output they are the program's
// lines as they always were.
struct LineCase {
  const char* name;
  std::vector<std::string> args;  // before doc.tex
  const char* directive;          // the main file's first line, or ""
  const char* preferences;        // doc.kiln, or ""
  const char* compileLine;
  const char* formatLinePart;  // nullptr: no format run
  const char* besideThePdf;    // the SyncTeX file expected, or ""
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

const LineCase kLineCases[] = {
    {"PdfByDefault", {"--ini=pdflatex"}, "", "",
     R"(pdftex -output-directory=TeXAux -interaction=nonstopmode -synctex=-1  "&doc-pdflatex" "doc.tex")",
     R"(pdftex -output-directory=TeXAux -interaction=nonstopmode  -recorder -jobname=doc -ini "&pdflatex" ")",
     "doc.synctex"},
    {"PdfSynctexNoOnTheCommandLine", {"--ini=pdflatex", "--synctex=no"}, "", "",
     R"(pdftex -output-directory=TeXAux -interaction=nonstopmode --src-specials  "&doc-pdflatex" "doc.tex")",
     R"(pdftex -output-directory=TeXAux -interaction=nonstopmode --src-specials  -recorder -jobname=doc -ini "&pdflatex" ")",
     ""},
    {"PdfSynctexNoInADirective", {}, "%Kiln> synctex=no\n%Kiln> ini=pdflatex\n", "",
     R"(pdftex -output-directory=TeXAux -interaction=nonstopmode --src-specials  "&doc-pdflatex" "doc.tex")",
     R"(pdftex -output-directory=TeXAux -interaction=nonstopmode --src-specials  -recorder -jobname=doc -ini "&pdflatex" ")",
     ""},
    {"PdfSynctexNoInThePreferenceFile", {}, "", "ini=pdflatex\nsynctex=no\n",
     R"(pdftex -output-directory=TeXAux -interaction=nonstopmode --src-specials  "&doc-pdflatex" "doc.tex")",
     R"(pdftex -output-directory=TeXAux -interaction=nonstopmode --src-specials  -recorder -jobname=doc -ini "&pdflatex" ")",
     ""},
    {"DviKeepsTheSourceSpecials", {}, "", "",
     R"(pdftex -output-directory=TeXAux -interaction=nonstopmode --src-specials  "&doc-latex" "doc.tex")",
     R"(pdftex -output-directory=TeXAux -interaction=nonstopmode --src-specials  -recorder -jobname=doc -ini "&latex" ")",
     ""},
    {"DviWithoutFormat", {"--preamble=no", "--autodep=no"}, "", "",
     R"(latex -output-directory=TeXAux -interaction=nonstopmode --src-specials  "doc.tex")", nullptr,
     ""},
    {"PdfWithoutFormat", {"--ini=pdflatex", "--preamble=no", "--autodep=no"}, "", "",
     R"(pdflatex -output-directory=TeXAux -interaction=nonstopmode -synctex=-1  "doc.tex")", nullptr,
     "doc.synctex"},
    {"PdfWithoutFormatSynctexNo", {"--ini=pdflatex", "--preamble=no", "--autodep=no", "--synctex=no"},
     "", "", R"(pdflatex -output-directory=TeXAux -interaction=nonstopmode --src-specials  "doc.tex")",
     nullptr, ""},
    {"SourceSpecialsTheUserSetStay", {"--ini=pdflatex", "--custom_args=--src-specials"}, "", "",
     R"(pdftex -output-directory=TeXAux -interaction=nonstopmode -synctex=-1 --src-specials  "&doc-pdflatex" "doc.tex")",
     R"(pdftex -output-directory=TeXAux -interaction=nonstopmode --src-specials  -recorder -jobname=doc -ini "&pdflatex" ")",
     "doc.synctex"},
    {"TheUsersOwnSynctexForm", {"--ini=pdflatex", "--custom_args=-synctex=1"}, "", "",
     R"(pdftex -output-directory=TeXAux -interaction=nonstopmode -synctex=1  "&doc-pdflatex" "doc.tex")",
     R"(pdftex -output-directory=TeXAux -interaction=nonstopmode -synctex=1  -recorder -jobname=doc -ini "&pdflatex" ")",
     "doc.synctex.gz"},
};

class SynctexCommandLines : public KilnSession, public testing::WithParamInterface<LineCase> {};

TEST_P(SynctexCommandLines, AreTheOnesRunAndLeaveTheirFileBesideThePdf) {
  const LineCase& c = GetParam();
  write("doc.tex", std::string(c.directive) + kSmallDocument);
  if (*c.preferences) write("doc.kiln", c.preferences);
  // One compilation, as without settling, so that the engine's runs can be
  // counted.
  std::vector<std::string> args = {"--watch=no", "--settle=no"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back("doc.tex");
  start(args);
  ASSERT_EQ(0, session->wait(120s)) << text();
  const std::vector<std::string> lines = runningLines(text());
  ASSERT_FALSE(lines.empty()) << text();
  EXPECT_EQ(lines.back(), c.compileLine) << text();
  if (c.formatLinePart) {
    ASSERT_EQ(lines.size(), 2u) << text();
    EXPECT_EQ(lines.front().rfind(c.formatLinePart, 0), 0u) << lines.front();
  } else {
    EXPECT_EQ(lines.size(), 1u) << text();
  }
  // Whatever the engine writes, only the form asked for is beside the
  // document, and nothing of it is left behind in the auxiliary directory.
  for (const char* name : {"doc.synctex", "doc.synctex.gz"}) {
    EXPECT_EQ(fs::exists(dir.file(name)), std::string(name) == c.besideThePdf) << name;
    EXPECT_FALSE(fs::exists(dir.file(std::string("TeXAux/") + name))) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SynctexCommandLines, testing::ValuesIn(kLineCases),
                         [](const testing::TestParamInfo<LineCase>& info) {
                           return std::string(info.param.name);
                         });

// Turned off and on again at the prompt: the next compilation's line
// follows, and a SyncTeX file of an older PDF does not stay beside the new
// one.
TEST_F(KilnSession, SynctexAtThePromptReachesTheNextCompilation) {
  write("doc.tex", kSmallDocument);
  start({"--ini=pdflatex", "doc.tex"});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  ASSERT_TRUE(fs::exists(dir.file("doc.synctex"))) << text();

  // The standby waiting for the next compilation is replaced with the
  // setting, so the compilation it runs has the new line.
  EXPECT_TRUE(contains(command("synctex=no"), "-SyncTeX data for PDF viewers disabled\n"));
  std::vector<std::string> lines = runningLines(command("c"));
  ASSERT_EQ(lines.size(), 1u) << text();
  EXPECT_EQ(lines[0],
            R"(pdftex -output-directory=TeXAux -interaction=scrollmode --src-specials  -jobname=doc "&doc-pdflatex")");
  EXPECT_FALSE(fs::exists(dir.file("doc.synctex")));

  EXPECT_TRUE(contains(command("synctex=yes"), "-SyncTeX data for PDF viewers activated\n"));
  lines = runningLines(command("c"));
  ASSERT_EQ(lines.size(), 1u) << text();
  EXPECT_EQ(lines[0],
            R"(pdftex -output-directory=TeXAux -interaction=scrollmode -synctex=-1  -jobname=doc "&doc-pdflatex")");
  EXPECT_TRUE(fs::exists(dir.file("doc.synctex")));
  // Without the standby, the specified line.
  EXPECT_TRUE(contains(command("standby=no"), "-Standby engine for the next compilation disabled\n"));
  lines = runningLines(command("c"));
  ASSERT_EQ(lines.size(), 1u) << text();
  EXPECT_EQ(lines[0],
            R"(pdftex -output-directory=TeXAux -interaction=nonstopmode -synctex=-1  "&doc-pdflatex" "doc.tex")");
  EXPECT_EQ(0, finish());
}

// A title block in the manner of REVTeX's (\frontmatter@RRAP@format with
// \produce@RRAP): every paragraph opens a box and passes over the two
// tokens that \leavevmode leaves, which source specials push aside, so
// that \unhbox then reads the special's place for its box number. With
// --src-specials in PDF mode REVTeX's \maketitle stops with this error and
// prints a stray "Ω" before "Dated".
const char* const kTitleBlockDocument =
    "\\documentclass{article}\n"
    "\\makeatletter\n"
    "\\def\\@gobble@leavemode@uppercase#1#2{\\expandafter\\MakeUppercase}\n"
    "\\def\\dateline#1{\\begingroup\n"
    "  \\everypar{\\hbox\\bgroup(\\@gobble@leavemode@uppercase}%\n"
    "  \\def\\par{\\unskip)\\egroup\\@@par}%\n"
    "  \\leavevmode#1\\par\\endgroup}\n"
    "\\makeatother\n"
    "\\begin{document}\n"
    "\\dateline{Dated: today}\n"
    "\\end{document}\n";

struct TitleCase {
  const char* name;
  std::vector<std::string> args;
  bool breaks;
};

void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class SourceSpecialsInPdfMode : public KilnSession, public testing::WithParamInterface<TitleCase> {};

TEST_P(SourceSpecialsInPdfMode, NoLongerBreakATitleBlockByDefault) {
  const TitleCase& c = GetParam();
  write("doc.tex", kTitleBlockDocument);
  std::vector<std::string> args = {"--watch=no", "--ini=pdflatex"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back("doc.tex");
  start(args);
  // Without watching, a build that failed at the load is exit code 4.
  ASSERT_EQ(c.breaks ? 4 : 0, session->wait(120s)) << text();
  const std::string pdf = testing_support::pdfText(dir.file("doc.pdf"));
  EXPECT_EQ(contains(text(), "! Missing number, treated as zero."), c.breaks) << text();
  // The stray character comes out of pdftotext as U+2126, the ohm sign.
  EXPECT_EQ(contains(pdf, "(\xE2\x84\xA6" "Dated: today)"), c.breaks) << pdf;
  EXPECT_EQ(contains(pdf, "(Dated: today)"), !c.breaks) << pdf;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceSpecialsInPdfMode,
    testing::Values(TitleCase{"ByDefault", {}, false},
                    // The fixture does show the fault.
                    TitleCase{"WithSynctexOff", {"--synctex=no"}, true},
                    TitleCase{"WhenTheUserAsksForThem", {"--custom_args=--src-specials"}, true}),
    [](const testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kiln_test
