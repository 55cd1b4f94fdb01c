#include "texjobs/format_file.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "texjobs/compile.h"
#include "texjobs/engine_test_fixture.h"

namespace {

using namespace engine_test;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

// The texts the format run gets on its first input line.
const std::string kRecorderHead =
    R"(\newwrite\preambledepfile  \immediate\openout\preambledepfile = \"\detokenize{thesis}-preamble.dep\" \ifx\KILN@@input\@undefined\let\KILN@@input\input\fi \ifx\KILN@@include\@undefined\let\KILN@@include\include\fi \def\input{\@ifnextchar\bgroup\Dump@input\KILN@@input} \def\Dump@input#1{ \immediate\write\preambledepfile{#1}\KILN@@input #1} \def\include#1{\immediate\write\preambledepfile{#1}\KILN@@include #1})";
const std::string kRecorderTail =
    R"( \immediate\closeout\preambledepfile \let\input\KILN@@input \let\include\KILN@@include)";
const std::string kDocumentHookStart =
    R"(\let\ORGdocument\document\let\ORGopenout\openout\let\KILN@ORGbeginhook\@execute@begin@hook\def\document{\ifnum\currentgrouplevel>0 \endgroup\fi\global\let\@execute@begin@hook\KILN@ORGbeginhook)";
const std::string kDocumentHookEnd =
    R"( {\setbox\z@\hbox{ $$ \normalfont {\ifx\large\@undefined\else\large\fi \ifx\footnotesize\@undefined\else\footnotesize\fi} {\bfseries\itshape} {\itshape} \ttfamily \sffamily }}\let\document\ORGdocument\let\openout\ORGopenout\makeatother\catcode`\\=13\relax\catcode`\#=12\relax\count@128 \loop\begingroup\lccode`\~=\count@\lccode`\X=\count@\lowercase{\endgroup\expandafter\global\expandafter\let\csname KILN@b\the\count@\endcsname~\gdef~{X}}\advance\count@\@ne\ifnum\count@<256 \repeat\begingroup\lccode`\~=239 \lccode`\X=239 \lowercase{\endgroup\gdef\KILN@ef{X}\gdef~}##1##2{\if##1\string^^bb\if##2\string^^bf\else\KILN@ef##1##2\fi\else\KILN@ef##1##2\fi}\dump}\def\openout#1 {\g@addto@macro\KILNopens{\immediate\openout#1 }\immediate\ORGopenout#1 }\let\KILNopens\@empty\def\MARKbegin{\begin{document}}\def\MARKeop{ENDOFPREAMBLE}\def\KILNbytesback{\count@128 \loop\begingroup\lccode`\~=\count@\lowercase{\endgroup\expandafter\let\expandafter~\csname KILN@b\the\count@\endcsname}\advance\count@\@ne\ifnum\count@<256 \repeat}\def\KILNbegin{ )";
const std::string kLineSkipper =
    R"( \begin{document}}{\catcode`\^^M=\active\catcode`\/=0 /catcode`\\=13 /gdef\{/catcode`/\=0 /catcode`/^^M=13 /catcode`/%=9 /catcode`/ =9 ^^M}/long/gdef^^M#1^^M{/def/MYline{#1}/ifx/MYline/MARKbegin/catcode`/^^M=5/relax/let^^M/par/relax/catcode`/#=6/relax/catcode`/%=14/relax/catcode`/ =10/relax/KILNbytesback/expandafter/KILNopens/expandafter/KILNbegin/else/expandafter^^M/fi}} )";
const std::string kRecordHookInMacro =
    R"( \newwrite\dependfile \immediate\openout\dependfile = \"\detokenize{thesis}.dep\" \ifx\KILN@ORG@InputIfFileExists\@undefined\let\KILN@ORG@InputIfFileExists\InputIfFileExists\fi \long\def\KILN@InputIfFileExists##1##2##3{\immediate\write\dependfile{##1}\KILN@ORG@InputIfFileExists{##1}{##2}{##3}} \let\InputIfFileExists\KILN@InputIfFileExists)";

struct FormatCase {
  std::string what;
  TexDistribution distribution;
  PreambleKind kind;
  bool autoDependencies;
  std::string preambleFile;
  std::string preambleName;
  std::string expectedLine;
};

std::vector<FormatCase> formatCases() {
  const std::string head = R"(pdftex -output-directory=TeXAux -interaction=nonstopmode --src-specials  )";
  return {
      {"MiKTeX, external, no recording", TexDistribution::MiKTeX, PreambleKind::External, false,
       "thesis.pre", "thesis",
       head + R"(-job-name=thesis-latex -ini "&latex" "\input \"\detokenize{thesis.pre}\" \dump\endinput")"},
      {"TeX Live, external, no recording", TexDistribution::TeXLive, PreambleKind::External, false,
       "thesis.pre", "thesis",
       head + R"(-jobname=thesis-latex -ini "&latex" "\input \"\detokenize{thesis.pre}\" \dump\endinput")"},
      {"external preamble.tex, recording", TexDistribution::MiKTeX, PreambleKind::External, true,
       "preamble.tex", "preamble",
       head + R"(-job-name=preamble-latex -ini "&latex" "\makeatletter )" + kRecorderHead +
           R"( \makeatother \input \"\detokenize{preamble.tex}\"\makeatletter )" + kRecorderTail +
           R"( \makeatother  \dump\endinput")"},
      {"internal, recording", TexDistribution::TeXLive, PreambleKind::Internal, true, "thesis.tex",
       "thesis",
       head + R"(-jobname=thesis-latex -ini "&latex" "\makeatletter )" + kRecorderHead +
           kDocumentHookStart + kRecorderTail + kDocumentHookEnd + kRecordHookInMacro + kLineSkipper +
           R"(\input \"\detokenize{thesis.tex}\"")"},
      {"internal, no recording", TexDistribution::MiKTeX, PreambleKind::Internal, false, "thesis.tex",
       "thesis",
       head + R"(-job-name=thesis-latex -ini "&latex" "\makeatletter )" + kDocumentHookStart +
           kDocumentHookEnd + kLineSkipper + R"(\input \"\detokenize{thesis.tex}\"")"},
  };
}

class FormatCommandLine : public EngineTest {};

TEST_F(FormatCommandLine, PiecesShownAndPassedExactly) {
  useStandIns({"pdftex"});
  for (const FormatCase& c : formatCases()) {
    SCOPED_TRACE(c.what);
    setTexDistributionForTesting(c.distribution);
    Settings s = documentSettings(c.kind);
    s.autoDependencies = c.autoDependencies;
    s.preambleFile = c.preambleFile;
    s.preambleName = c.preambleName;
    setFormatName(s);
    CoutCapture out;
    EXPECT_EQ(createFormatFile(runControl, s, formatBuildRunning), 0);
    const std::string text = out.text();
    EXPECT_THAT(text, HasSubstr("-- Creation of the format file...\n[running '" + c.expectedLine + "']\n"));
    // The engine gets the quoted pieces without their quotes; inside the
    // input line only the hook's \" pairs change.
    const std::vector<std::string> args = standInArguments(text);
    ASSERT_GE(args.size(), 7u);
    EXPECT_EQ(args[4], "-ini");
    EXPECT_EQ(args[5], "&latex");
    std::string inputLine = c.expectedLine.substr(c.expectedLine.find("\"&latex\" \"") + 10);
    inputLine.pop_back();
    for (std::size_t p; (p = inputLine.find("\\\"")) != std::string::npos;) inputLine.erase(p, 1);
    EXPECT_EQ(args[6], inputLine);
    // Then the document is compiled against the format.
    const std::vector<std::string> lines = runningLines(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[1], HasSubstr("\"&" + s.formatName + "\""));
    EXPECT_FALSE(formatBuildRunning.load());
  }
}

// "&NAME" ends at a blank: such a format gets its job name as one quoted
// argument and is loaded by "-fmt=NAME", where TeX Live keeps the blank.
TEST_F(FormatCommandLine, ANameWithABlankIsPassedWhole) {
  useStandIns({"pdftex"});
  setTexDistributionForTesting(TexDistribution::TeXLive);
  Settings s = documentSettings(PreambleKind::External);
  s.autoDependencies = false;
  s.documentName = "my thesis";
  s.preambleFile = "my thesis.pre";
  s.preambleName = "my thesis";
  setFormatName(s);
  CoutCapture out;
  EXPECT_EQ(createFormatFile(runControl, s, formatBuildRunning), 0);
  const std::vector<std::string> lines = runningLines(out.text());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr(R"( "-jobname=my thesis-latex" -ini "&latex" "\input \"\detokenize{my thesis.pre}\" \dump\endinput")"));
  EXPECT_THAT(lines[1], HasSubstr(R"( "-fmt=my thesis-latex" ")"));
  const std::vector<std::string> args = standInArguments(out.text());
  EXPECT_THAT(args, Contains("-jobname=my thesis-latex"));
  EXPECT_THAT(args, Contains("-fmt=my thesis-latex"));
}

TEST_F(FormatCommandLine, FailedOrAbortedFormatRunIsNotFollowedByACompilation) {
  useStandIns({"pdftex"});
  Settings s = documentSettings(PreambleKind::External);
  s.preambleFile = "thesis.pre";
  {
    writeFile(dir.file("standin-exit"), "1");
    CoutCapture out;
    EXPECT_EQ(createFormatFile(runControl, s, formatBuildRunning), 1);
    EXPECT_THAT(out.text(), Not(HasSubstr("-- Compilation")));
    EXPECT_FALSE(formatBuildRunning.load());
  }
  {
    fs::remove(dir.file("standin-exit"));
    writeFile(dir.file("standin-sleep"), "");
    runControl.abort();
    CoutCapture out;
    EXPECT_EQ(createFormatFile(runControl, s, formatBuildRunning), -1);
    EXPECT_THAT(out.text(), Not(HasSubstr("-- Compilation")));
    EXPECT_FALSE(formatBuildRunning.load());
  }
}

TEST_F(FormatCommandLine, FlagIsSetWhileTheFormatRunRuns) {
  useStandIns({"pdftex"});
  // Looked at from another thread while the engine runs, as the watcher does.
  writeFile(dir.file("standin-sleep"), "");
  Settings s = documentSettings(PreambleKind::External);
  s.preambleFile = "thesis.pre";
  CoutCapture out;
  std::atomic<bool> sawFlag{false};
  std::thread watcher([&] {
    for (int i = 0; i < 6000 && !runControl.running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sawFlag = formatBuildRunning.load();
    runControl.abort();
  });
  EXPECT_EQ(createFormatFile(runControl, s, formatBuildRunning), -1);
  watcher.join();
  EXPECT_TRUE(sawFlag.load());
  EXPECT_FALSE(formatBuildRunning.load());
}

TEST_F(FormatCommandLine, NoPreambleOnlyCompiles) {
  useStandIns({"latex", "pdftex"});
  CoutCapture out;
  EXPECT_EQ(createFormatFile(runControl, documentSettings(PreambleKind::None), formatBuildRunning), 0);
  const std::vector<std::string> lines = runningLines(out.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("latex ", 0), 0u);
}

TEST_F(FormatCommandLine, NoDocumentRunsNothing) {
  useStandIns({"pdftex"});
  Settings s = documentSettings(PreambleKind::Internal);
  s.documentLoaded = false;
  CoutCapture out;
  EXPECT_EQ(createFormatFile(runControl, s, formatBuildRunning), 0);
  EXPECT_EQ(out.text(), "You first need to load a .tex file!\n");
}

TEST(FormatName, NamesTheFormatAfterPreambleAndEngine) {
  Settings s;
  s.documentDirectory = "/papers/";
  s.auxDirectory = "TeXAux";
  s.preambleName = "preamble";
  s.ini = "pdflatex";
  EXPECT_EQ(formatNameOf(s), "preamble-pdflatex");
  EXPECT_EQ(formatPathOf(s), "/papers/TeXAux/preamble-pdflatex.fmt");
  s.auxDirectory = "";
  EXPECT_EQ(formatPathOf(s), "/papers//preamble-pdflatex.fmt");
}

// The real engine: formats built and used.
class FormatWithTeX : public EngineTest {
protected:
  void SetUp() override {
    EngineTest::SetUp();
    writeFile(dir.file("macros.tex"), "\\newcommand{\\mymacro}{forty-two}\n");
    writeFile(dir.file("othermacros.tex"), "\\newcommand{\\othermacro}{seven}\n");
    writeFile(dir.file("chap1.tex"), "Chapter one text.\n");
    writeFile(dir.file("chapters/one.tex"), "Included chapter text.\n");
  }

  static std::string body() {
    return "\\section{Results}\n"
           "Hello world, \\mymacro{} and \\othermacro.\n"
           "\\[ x^2 + y^2 = z^2 \\]\n"
           "\\input{chap1}\n"
           "\\include{chapters/one}\n"
           "\\end{document}\n";
  }
  static std::string preamble() {
    return "\\documentclass{article}\n"
           "\\usepackage{amsmath}\n"
           "\\input{macros}\n"
           "\\input othermacros\n";
  }
  void writeInternal() { writeFile(dir.file("thesis.tex"), preamble() + "\\begin{document}\n" + body()); }

  Settings internalSettings(const std::string& ini) const {
    return documentSettings(PreambleKind::Internal, ini);
  }
  Settings externalSettings(const std::string& ini, const std::string& file, const std::string& name) const {
    Settings s = documentSettings(PreambleKind::External, ini);
    s.preambleFile = file;
    s.preambleName = name;
    setFormatName(s);
    return s;
  }

  /// The build's text and the text of a plain build, which must be equal.
  void expectSameAsPlainBuild(const std::string& engine, const std::string& output) {
    TempDir plain;
    ASSERT_EQ(plainBuild(dir.path(), plain, engine), 0);
    const bool pdf = engine == "pdflatex";
    const std::string expected = pdf ? pdfText(plain.file("thesis.pdf")) : dviText(plain.file("thesis.dvi"));
    const std::string actual = pdf ? pdfText(dir.file(output)) : dviText(dir.file(output));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(pageCount(actual), pageCount(expected));
  }
};

TEST_F(FormatWithTeX, InternalPreambleMatchesAPlainBuild) {
  writeInternal();
  CoutCapture out;
  ASSERT_EQ(createFormatFile(runControl, internalSettings("pdflatex"), formatBuildRunning), 0) << out.text();
  const std::string text = out.text();
  EXPECT_THAT(text, Not(HasSubstr("Extra \\endgroup")));
  // The document runs at the outer level, as in a plain build.
  EXPECT_THAT(text, Not(HasSubstr("occurred inside a group")));
  EXPECT_TRUE(fs::exists(dir.file("TeXAux/thesis-pdflatex.fmt")));
  EXPECT_THAT(text, HasSubstr("\"&thesis-pdflatex\" \"thesis.tex\"']"));
  // Only braced \input and \include are recorded while the preamble is read.
  const std::vector<std::string> preambleDeps = listLines(dir.file("TeXAux/thesis-preamble.dep"));
  EXPECT_THAT(preambleDeps, Contains("macros"));
  EXPECT_THAT(preambleDeps, Not(Contains("othermacros")));
  // The document's own list, written by the hooks kept in the format.
  EXPECT_THAT(listLines(dir.file("TeXAux/thesis.dep")), testing::IsSupersetOf({"chap1", "chapters/one.tex"}));
  expectSameAsPlainBuild("pdflatex", "thesis.pdf");

  // Compiling again against the same format gives the same document.
  CoutCapture again;
  ASSERT_EQ(compileDocument(runControl, internalSettings("pdflatex")), 0) << again.text();
  expectSameAsPlainBuild("pdflatex", "thesis.pdf");
}

TEST_F(FormatWithTeX, InternalPreambleWithoutDetectionOrAuxDirectory) {
  writeInternal();
  Settings s = internalSettings("pdflatex");
  s.autoDependencies = false;
  s.auxDirectory = "";
  setFormatName(s);
  CoutCapture out;
  ASSERT_EQ(createFormatFile(runControl, s, formatBuildRunning), 0) << out.text();
  EXPECT_TRUE(fs::exists(dir.file("thesis-pdflatex.fmt")));
  EXPECT_FALSE(fs::exists(dir.file("thesis.dep")));
  EXPECT_FALSE(fs::exists(dir.file("thesis-preamble.dep")));
  EXPECT_FALSE(fs::exists(dir.file("TeXAux")));
  expectSameAsPlainBuild("pdflatex", "thesis.pdf");
}

TEST_F(FormatWithTeX, ExternalPreambleSwallowsItsInclusion) {
  writeFile(dir.file("thesis.pre"), preamble());
  writeFile(dir.file("thesis.tex"), "\\input{thesis.pre}\n\\begin{document}\n" + body());
  CoutCapture out;
  ASSERT_EQ(createFormatFile(runControl, externalSettings("pdflatex", "thesis.pre", "thesis"), formatBuildRunning), 0) << out.text();
  EXPECT_TRUE(fs::exists(dir.file("TeXAux/thesis-pdflatex.fmt")));
  const std::vector<std::string> preambleDeps = listLines(dir.file("TeXAux/thesis-preamble.dep"));
  EXPECT_THAT(preambleDeps, Contains("macros"));
  EXPECT_THAT(preambleDeps, Not(Contains("othermacros")));
  const std::vector<std::string> deps = listLines(dir.file("TeXAux/thesis.dep"));
  EXPECT_THAT(deps, Contains("chap1"));
  EXPECT_THAT(deps, Not(Contains("thesis.pre")));
  // Had the preamble been read again, \newcommand would have complained.
  EXPECT_THAT(out.text(), Not(HasSubstr("already defined")));
  expectSameAsPlainBuild("pdflatex", "thesis.pdf");
}

TEST_F(FormatWithTeX, PreambleTexWithLatexGivesADviBesideTheDocument) {
  writeFile(dir.file("preamble.tex"), preamble());
  writeFile(dir.file("thesis.tex"), "\\input{preamble}\n\\begin{document}\n" + body());
  CoutCapture out;
  ASSERT_EQ(createFormatFile(runControl, externalSettings("latex", "preamble.tex", "preamble"), formatBuildRunning), 0) << out.text();
  EXPECT_TRUE(fs::exists(dir.file("TeXAux/preamble-latex.fmt")));
  // The format is named after the preamble, its list after the document.
  EXPECT_THAT(listLines(dir.file("TeXAux/thesis-preamble.dep")), Contains("macros"));
  EXPECT_FALSE(fs::exists(dir.file("TeXAux/preamble-preamble.dep")));
  EXPECT_TRUE(fs::exists(dir.file("thesis.dvi")));
  EXPECT_FALSE(fs::exists(dir.file("TeXAux/thesis.dvi")));
  expectSameAsPlainBuild("latex", "thesis.dvi");
}

TEST_F(FormatWithTeX, EachEngineUsesItsOwnFormat) {
  writeInternal();
  {
    CoutCapture out;
    ASSERT_EQ(createFormatFile(runControl, internalSettings("latex"), formatBuildRunning), 0) << out.text();
    ASSERT_EQ(createFormatFile(runControl, internalSettings("pdflatex"), formatBuildRunning), 0) << out.text();
  }
  EXPECT_TRUE(fs::exists(dir.file("TeXAux/thesis-latex.fmt")));
  EXPECT_TRUE(fs::exists(dir.file("TeXAux/thesis-pdflatex.fmt")));
  fs::remove(dir.file("thesis.dvi"));
  fs::remove(dir.file("thesis.pdf"));

  CoutCapture out;
  ASSERT_EQ(compileDocument(runControl, internalSettings("latex")), 0) << out.text();
  EXPECT_TRUE(fs::exists(dir.file("thesis.dvi")));
  EXPECT_FALSE(fs::exists(dir.file("thesis.pdf")));
  ASSERT_EQ(compileDocument(runControl, internalSettings("pdflatex")), 0) << out.text();
  EXPECT_TRUE(fs::exists(dir.file("thesis.pdf")));
  const std::vector<std::string> lines = runningLines(out.text());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("\"&thesis-latex\""));
  EXPECT_THAT(lines[1], HasSubstr("\"&thesis-pdflatex\""));
  expectSameAsPlainBuild("latex", "thesis.dvi");
  expectSameAsPlainBuild("pdflatex", "thesis.pdf");
}

TEST_F(FormatWithTeX, TheExamplePaperMatchesAPlainBuild) {
  const fs::path example = fs::path(PK_SOURCE_DIR) / "examples";
  if (!fs::exists(example / "paper.tex")) GTEST_SKIP() << "no example paper";
  // Its sources only: a run in the source tree may have left output there.
  copySources(example.string(), dir.path());
  Settings s = documentSettings(PreambleKind::Internal, "pdflatex");
  s.documentName = "paper";
  s.documentPath = dir.file("paper.tex");
  s.preambleFile = "paper.tex";
  s.preambleName = "paper";
  setFormatName(s);
  std::string line;
  int32_t offset = static_cast<int32_t>(readFile(dir.file("paper.tex")).find("\\begin{document}") + 16);
  ASSERT_TRUE(beginDocumentLineRecognised(dir.file("paper.tex"), offset, &line)) << line;
  CoutCapture out;
  ASSERT_EQ(createFormatFile(runControl, s, formatBuildRunning), 0) << out.text();
  EXPECT_THAT(out.text(), Not(HasSubstr("occurred inside a group")));
  TempDir plain;
  ASSERT_EQ(plainBuild(dir.path(), plain, "pdflatex", "paper.tex"), 0);
  const std::string expected = pdfText(plain.file("paper.pdf"));
  const std::string actual = pdfText(dir.file("paper.pdf"));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(pageCount(actual), pageCount(expected));
}

// What the format's line reader makes of the line that ends the preamble,
// against what beginDocumentLineRecognised predicts.
TEST_F(FormatWithTeX, BeginDocumentLineRuleAgreesWithTheEngine) {
  writeInternal();
  {
    CoutCapture out;
    ASSERT_EQ(createFormatFile(runControl, internalSettings("pdflatex"), formatBuildRunning), 0) << out.text();
  }
  struct Case {
    std::string line;
    bool recognised;
  };
  const Case cases[] = {
      {"\\begin{document}", true},
      {"   \\begin{document}   ", true},
      {"\\begin{document}%", true},
      {"\\begin{document} %  ", true},
      {"%\\begin{document}", true},
      {"\t\\begin{document}", true},
      {"\\begin{document}\r", true},
      {"\\begin{document}  \r", true},
      {"\\begin{document} % text starts here", false},
      {"\\begin{document}\t", false},
      {"\\begin{document} \t ", false},
      {"\\begin{document}\t%", false},
      {"\\begin{document}\\relax", false},
      {"\\begin{document}\\sloppy", false},
      {"x \\begin{document}", false},
      {"\\begin{document}\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    const std::string text = preamble() + c.line + "\n" + body();
    writeFile(dir.file("thesis.tex"), text);
    const auto offset = static_cast<int32_t>(text.find("\\begin{document}") + 16);
    std::string offending = "unchanged";
    const bool predicted = beginDocumentLineRecognised(dir.file("thesis.tex"), offset, &offending);
    EXPECT_EQ(predicted, c.recognised);
    std::string shown = c.line;
    if (!shown.empty() && shown.back() == '\r') shown.pop_back();
    EXPECT_EQ(offending, c.recognised ? "unchanged" : shown);

    fs::remove(dir.file("thesis.pdf"));
    CoutCapture out;
    compileDocument(runControl, internalSettings("pdflatex"));
    const bool compiled = pdfText(dir.file("thesis.pdf")).find("Chapter one text.") != std::string::npos;
    EXPECT_EQ(compiled, c.recognised) << out.text();
  }
}

TEST_F(FormatWithTeX, LineCheckToleratesOffsetsThatMissTheMarker) {
  writeFile(dir.file("thesis.tex"), "\\documentclass{article}\r\n\\begin{document} % here\r\nx\r\n");
  std::string line;
  EXPECT_FALSE(beginDocumentLineRecognised(dir.file("thesis.tex"), 3, &line));
  EXPECT_EQ(line, "\\begin{document} % here");
  EXPECT_TRUE(beginDocumentLineRecognised(dir.file("missing.tex"), 40, &line));
}

TEST(BeginDocumentWarning, NamesTheLineAndTheRemedy) {
  CoutCapture out;
  warnUnrecognisedBeginDocument("\\begin{document}\t% go");
  const std::string text = out.text();
  EXPECT_THAT(text, HasSubstr("'\\begin{document}^^I% go'"));
  EXPECT_THAT(text, HasSubstr("Precompilation mode deactivated!\n"));
  EXPECT_THAT(text, HasSubstr("to a line of its own"));
}

}  // namespace
