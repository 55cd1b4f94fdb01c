#include "texjobs/format_file.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/files.h"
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
// Closes the list and gives \input and \include their old meanings before \dump. Without this the
// format would keep the recording versions, which write to a stream that is no longer open. For an
// external preamble it runs right after the file is read; for an internal one it lands inside the
// new \document, whose definition is still open at that point.
const std::string kRecorderTail =
    R"( \immediate\closeout\preambledepfile \let\input\KILN@@input \let\include\KILN@@include)";
// Opens the definition of a new \document and leaves its brace open; kDocumentHookDump closes it
// after \dump. \begin{document} has opened a group by the time \document runs, and TeX refuses
// \dump inside a group, so the \endgroup comes first. The test on \currentgrouplevel keeps that
// \endgroup from being issued at the outer level, where TeX would complain of an extra one.
const std::string kDocumentHookStart =
    R"(\let\ORGdocument\document\let\ORGopenout\openout\let\KILN@ORGbeginhook\@execute@begin@hook\def\document{\ifnum\currentgrouplevel>0 \endgroup\fi\global\let\@execute@begin@hook\KILN@ORGbeginhook)";
// What the format cannot keep, and the streams the preamble leaves open,
// dealt with while the preamble is read.
const std::string kPreambleStateCode =
    R"kiln(\let\KILN@pdfobj\pdfobj\let\KILN@pdfxform\pdfxform\edef\KILN@seenobj{\the\pdflastobj}\edef\KILN@seenxform{\the\pdflastxform}\let\KILN@objs\@empty\let\KILN@reserving\relax\def\KILN@noteobj{\ifnum\pdflastobj=\KILN@seenobj\relax\else\ifx\KILN@reserving\@empty\else\xdef\KILN@objs{\KILN@objs\pdfrefobj\the\pdflastobj\space}\fi\xdef\KILN@seenobj{\the\pdflastobj}\fi\global\let\KILN@reserving\relax\ifnum\pdflastxform=\KILN@seenxform\relax\else\xdef\KILN@objs{\KILN@objs\pdfrefxform\the\pdflastxform\space}\xdef\KILN@seenxform{\the\pdflastxform}\fi}\def\KILN@isreserve{\if\noexpand\KILN@next r\global\let\KILN@reserving\@empty\fi\KILN@pdfobj}\protected\def\pdfobj{\KILN@noteobj\futurelet\KILN@next\KILN@isreserve}\protected\def\pdfxform{\KILN@noteobj\relax\KILN@pdfxform}\def\KILN@flushobjs{\KILN@replay\ifx\KILN@objs\@empty\else\setbox\z@\hbox{\KILN@objs}\immediate\pdfxform\z@\fi}\newcount\KILN@stream\let\KILN@ORGopenin\openin\let\KILN@ORGcloseout\closeout\expandafter\def\expandafter\KILN@gobblespace\space{\KILN@scan}\expandafter\def\expandafter\KILN@endspace\space{\KILN@scandone}\def\KILN@scanname#1{\let\KILN@scandone#1\let\KILN@name\@empty\let\KILN@quoted\@empty\KILN@skipsp}\def\KILN@skipsp{\futurelet\KILN@tok\KILN@skipsp@a}\def\KILN@skipsp@a{\ifx\KILN@tok\jobname\let\KILN@do\KILN@startname\else\ifx\KILN@tok\@sptoken\let\KILN@do\KILN@gobbleskip\else\ifx\KILN@tok=\ifx\KILN@quoted\@empty\let\KILN@do\KILN@gobbleeq\else\let\KILN@do\KILN@startname\fi\else\expandafter\ifx\noexpand\KILN@tok\KILN@tok\let\KILN@do\KILN@startname\else\let\KILN@do\KILN@expandskip\fi\fi\fi\fi\KILN@do}\expandafter\def\expandafter\KILN@gobbleskip\space{\KILN@skipsp}\def\KILN@gobbleeq#1{\def\KILN@quoted{=}\KILN@skipsp}\def\KILN@expandskip{\expandafter\KILN@skipsp}\def\KILN@startname{\let\KILN@quoted\@empty\KILN@scan}\def\KILN@scan{\futurelet\KILN@tok\KILN@scan@a}\def\KILN@scan@a{\let\KILN@do\KILN@scandone\ifx\KILN@tok\jobname\let\KILN@do\KILN@takejob\else\ifx\KILN@tok\@sptoken\ifx\KILN@quoted\@empty\let\KILN@do\KILN@endspace\else\edef\KILN@name{\unexpanded\expandafter{\KILN@name}\space}\let\KILN@do\KILN@gobblespace\fi\else\expandafter\ifx\noexpand\KILN@tok\KILN@tok\ifcat\noexpand\KILN@tok a\let\KILN@do\KILN@take\fi\ifcat\noexpand\KILN@tok .\let\KILN@do\KILN@take\fi\else\let\KILN@do\KILN@expand\fi\fi\fi\KILN@do}\def\KILN@takejob#1{\edef\KILN@name{\unexpanded\expandafter{\KILN@name}\noexpand\jobname}\KILN@scan}\def\KILN@take#1{\edef\KILN@name{\unexpanded\expandafter{\KILN@name}#1}\if\noexpand#1"\ifx\KILN@quoted\@empty\def\KILN@quoted{"}\else\let\KILN@quoted\@empty\fi\fi\KILN@scan}\def\KILN@expand{\expandafter\KILN@scan}\protected\def\openin{\relax\afterassignment\KILN@openin\global\KILN@stream=}\def\KILN@openin{\KILN@scanname\KILN@openin@}\def\KILN@openin@{\KILN@ORGopenin\KILN@stream=\KILN@name\relax\expandafter\xdef\csname KILN@in@\the\KILN@stream\endcsname{\openin\the\KILN@stream=\unexpanded\expandafter{\KILN@name}\relax}\expandafter\xdef\csname KILN@inkind@\the\KILN@stream\endcsname{\ifeof\KILN@stream M\else O\fi}}\let\KILN@ORGclosein\closein\protected\def\closein{\relax\afterassignment\KILN@closein\global\KILN@stream=}\def\KILN@closein{\KILN@ORGclosein\KILN@stream\expandafter\global\expandafter\let\csname KILN@in@\the\KILN@stream\endcsname\relax}\protected\def\closeout{\relax\afterassignment\KILN@closeout\global\KILN@stream=}\def\KILN@closeout{\immediate\KILN@ORGcloseout\KILN@stream\expandafter\global\expandafter\let\csname KILN@out@\the\KILN@stream\endcsname\relax}\let\KILN@replay\@empty\def\KILN@wrap#1#2{\expandafter\let\csname KILN@ORG\string#1\endcsname#1\protected\def#1##1{\csname KILN@ORG\string#1\endcsname{##1}\edef\KILN@tmp{##1}\xdef\KILN@replay{\unexpanded\expandafter{\KILN@replay}\noexpand#2{\unexpanded\expandafter{\KILN@tmp}}}}}\KILN@wrap\pdfinfo\pdfinfo\KILN@wrap\pdfcatalog\pdfcatalog\KILN@wrap\pdfnames\pdfnames\KILN@wrap\pdftrailer\pdftrailer\def\KILN@unwrap#1{\expandafter\let\expandafter#1\csname KILN@ORG\string#1\endcsname}\def\KILN@append#1#2{\expandafter\let\expandafter\KILN@tmp\csname#2\endcsname\xdef#1{\unexpanded\expandafter{#1}\unexpanded\expandafter{\KILN@tmp}}}\def\KILN@collect{\global\let\KILNopens\@empty\let\KILN@ins\@empty\count@\z@\loop\expandafter\ifx\csname KILN@out@\the\count@\endcsname\relax\else\KILN@append\KILNopens{KILN@out@\the\count@}\fi\expandafter\ifx\csname KILN@in@\the\count@\endcsname\relax\ifeof\count@\else\def\KILN@nofmt{a file that the preamble opened for reading}\fi\else\ifeof\count@\if M\csname KILN@inkind@\the\count@\endcsname\KILN@append\KILN@ins{KILN@in@\the\count@}\fi\else\KILN@append\KILN@ins{KILN@in@\the\count@}\fi\fi\advance\count@\@ne\ifnum\count@<16 \repeat\xdef\KILNopens{\unexpanded\expandafter{\KILNopens}\unexpanded\expandafter{\KILN@ins}}}\def\KILN@atdump{\KILN@unwrap\pdfinfo\KILN@unwrap\pdfcatalog\KILN@unwrap\pdfnames\KILN@unwrap\pdftrailer\KILN@noteobj\let\pdfobj\KILN@pdfobj\let\pdfxform\KILN@pdfxform\let\openin\KILN@ORGopenin\let\closeout\KILN@ORGcloseout\let\closein\KILN@ORGclosein\let\openout\ORGopenout\KILN@collect\ifnum\pdfoutput>\z@\ifnum\pdfcolorstackinit{}>\@ne\def\KILN@nofmt{a PDF colour stack}\fi\fi\ifx\KILN@nofmt\@undefined\else\immediate\write\m@ne{KILN-NO\@gobble-FORMAT: \KILN@nofmt}\expandafter\@@end\fi} )kiln";
// The end of the new \document, ending in \dump.
const std::string kDocumentHookDump =
    R"kiln( {\setbox\z@\hbox{ $$ \normalfont {\ifx\large\@undefined\else\large\fi \ifx\footnotesize\@undefined\else\footnotesize\fi} {\bfseries\itshape} {\itshape} \ttfamily \sffamily }}\KILN@atdump\xdef\KILNbeginline{\the\inputlineno}\immediate\write\m@ne{KILN-BEGIN\@gobble-LINE: \KILNbeginline}\let\document\ORGdocument\makeatother\xdef\KILNcats{\catcode92=\the\catcode92\relax\catcode123=\the\catcode123\relax\catcode125=\the\catcode125\relax\catcode94=\the\catcode94\relax\catcode13=\the\catcode13\relax\catcode35=\the\catcode35\relax\catcode37=\the\catcode37\relax\catcode32=\the\catcode32\relax\catcode9=\the\catcode9\relax}\begingroup\lccode`\~=13 \lowercase{\endgroup\global\let~}\KILNeol\catcode`\\=13\relax\catcode`\#=12\relax\count@128 \loop\begingroup\lccode`\~=\count@\lccode`\X=\count@\lowercase{\endgroup\expandafter\global\expandafter\let\csname KILN@b\the\count@\endcsname~\gdef~{X}}\advance\count@\@ne\ifnum\count@<256 \repeat\begingroup\lccode`\~=239 \lccode`\X=239 \lowercase{\endgroup\gdef\KILN@ef{X}\gdef~}##1##2{\if##1\string^^bb\if##2\string^^bf\else\KILN@ef##1##2\fi\else\KILN@ef##1##2\fi}\dump})kiln";
// The \openout that notes the streams it opens.
const std::string kOpenoutRecorder =
    R"kiln(\protected\def\openout{\relax\afterassignment\KILN@openout\global\KILN@stream=}\def\KILN@openout{\KILN@scanname\KILN@openout@}\def\KILN@openout@{\immediate\ORGopenout\KILN@stream=\KILN@name\relax\expandafter\xdef\csname KILN@out@\the\KILN@stream\endcsname{\immediate\openout\the\KILN@stream=\unexpanded\expandafter{\KILN@name}\relax}})kiln";
// \KILNbytesback undoes the loop in the dump hook: for codes 128 to 255 that loop saved the active
// character's meaning as KILN@b128 to KILN@b255 and made it stand for the plain byte. The text
// ends inside the definition of \KILNbegin, so whatever follows belongs to that macro until
// kLineSkipper closes it.
const std::string kDocumentHookBegin =
    R"kiln(\let\KILNopens\@empty\def\MARKbegin{\begin{document}}\def\MARKeop{ENDOFPREAMBLE}\def\KILNbytesback{\count@128 \loop\begingroup\lccode`\~=\count@\lowercase{\endgroup\expandafter\let\expandafter~\csname KILN@b\the\count@\endcsname}\advance\count@\@ne\ifnum\count@<256 \repeat}\def\KILNbegin{\KILN@flushobjs )kiln";
const std::string kLineSkipper =
    R"kiln( \begin{document}}{\catcode`\^^M=\active\catcode`\/=0 /catcode`\\=13 /catcode`/%=13 /catcode`/[=1 /catcode`/]=2 /gdef\[/catcode`/\=12 /catcode`/{=12 /catcode`/}=12 /catcode`/^=12 /catcode`/^^M=13 /catcode`/%=13 /catcode`/^^I=9 /catcode`/ =9 ^^M]/long/gdef/KILNcut#1%#2/KILNend[/def/MYline[#1]]/global/let/KILN@orgeol^^M/long/gdef^^M#1^^M[/ifnum/inputlineno</KILNbeginline/relax/expandafter/KILNskip/else/expandafter/KILNtest/fi[#1]]/global/let/KILNeol^^M/global/let^^M/KILN@orgeol/long/gdef/KILNskip#1[^^M]/long/gdef/KILNtest#1[/KILNcut/relax#1%/KILNend/ifx/MYline/KILNmark/KILNcats/let^^M/par/relax/KILNbytesback/expandafter/KILNopens/expandafter/KILNbegin/else/expandafter^^M/fi]/catcode`/{=12 /catcode`/}=12 /catcode`/\=12 /gdef/KILNmark[/relax\begin{document}]] )kiln";
// Goes between kDocumentHookBegin and kLineSkipper, thus inside the definition of \KILNbegin,
// which is why its own parameters are written ##1 to ##3. It therefore runs when the document
// starts, not when the format is made, and writes to thesis.dep where the recorder head writes to
// thesis-preamble.dep. The \ifx test saves the original macro once, so that a second pass could
// not make the hook call itself.
const std::string kRecordHookInMacro =
    R"( \newwrite\dependfile \immediate\openout\dependfile = \"\detokenize{thesis}.dep\" \ifx\KILN@ORG@InputIfFileExists\@undefined\let\KILN@ORG@InputIfFileExists\InputIfFileExists\fi \long\def\KILN@InputIfFileExists##1##2##3{\immediate\write\dependfile{##1}\KILN@ORG@InputIfFileExists{##1}{##2}{##3}} \let\InputIfFileExists\KILN@InputIfFileExists)";

// One set of settings with the whole command line it must give. The expected line is compared
// literally, blanks included, so a changed piece has to be changed in the constants above as well.
struct FormatCase {
  std::string what;
  TexDistribution distribution;
  PreambleKind kind;
  bool autoDependencies;
  std::string preambleFile;
  std::string preambleName;
  std::string expectedLine;
  /// The standby setting; off gives the specified lines.
  bool standby = false;
};

// What the format run's first line begins with when the standby is on: the
// wait, in the internal preamble's format only.
constexpr const char* kStandbyWait =
    R"(\makeatletter\newtoks\KILN@everyjob\let\KILNgo\relax)"
    R"(\long\def\KILNwait#1\KILNgo{\ifnum\interactionmode=2 \ifnum\inputlineno=0 )"
    R"(\begingroup\endlinechar=-1 \global\read-1 to\KILNjob\endgroup\nonstopmode\fi\fi)"
    R"(\global\KILN@everyjob{#1}\ifx\KILNjob\@undefined\else)"
    R"(\expandafter\KILNinput\fi\the\KILN@everyjob})"
    R"(\def\KILNinput\the\KILN@everyjob{\expandafter\the\expandafter\KILN@everyjob\@@input\KILNjob\relax})"
    R"(\let\KILN@dump\dump\def\dump{\global\everyjob\expandafter{\expandafter\KILNwait)"
    R"(\expandafter\relax\the\everyjob\KILNgo}\KILN@dump})"
    R"(\makeatother )";

// As the command line carries a text: a double quote would end the quoted
// argument, so each comes with a backslash.
std::string onCommandLine(std::string text) {
  // Stepping by two passes the new backslash and the quote it belongs to. In a"b the quote is at
  // 1; after the insertion the text is a\"b and the search goes on at 3, the b. A step of one
  // would find the same quote at 2 again and never end.
  for (std::size_t p = 0; (p = text.find('"', p)) != std::string::npos; p += 2) text.insert(p, "\\");
  return text;
}

// Joins the pieces in the order TeX has to read them. The recorder head comes first, so that the
// inputs of the preamble are noted, and the \input of the file comes after all definitions it
// relies on. The internal cases end with that \input, since their \dump sits in the redefined
// \document; the external ones go on with a suffix that dumps.
std::vector<FormatCase> formatCases() {
  // The state code is the one piece holding bare double quotes, in its handling of quoted file
  // names. The others have none or already carry the backslash, and escaping those again would
  // double it.
  const std::string stateCode = onCommandLine(kPreambleStateCode);
  // The two blanks at the end are part of the expected text: the next option, -recorder or the job
  // name, follows them directly.
  const std::string head = R"(pdftex -output-directory=TeXAux -interaction=nonstopmode --src-specials  )";
  // The external preamble's format run: the state code around the file.
  const std::string externalPrefix = R"(\let\ORGopenout\openout )" + stateCode +
                                     kOpenoutRecorder + R"(\let\KILNopens\@empty \makeatother )";
  // An external preamble ends before \begin{document} is seen, so there is no redefined \document
  // to dump from; the suffix collects the state and dumps by itself. Reopening the streams and
  // flushing the PDF objects is hung on the start of the document, with \AddToHook where the LaTeX
  // in use has it and \AtBeginDocument otherwise. \KILN@atdump needs @ as a letter, hence the
  // \makeatletter put just before this text.
  const std::string externalSuffix =
      R"( \KILN@atdump\ifdefined\AddToHook\AddToHook{begindocument/before}{\KILNopens\KILN@flushobjs})"
      R"(\else\AtBeginDocument{\KILNopens\KILN@flushobjs}\fi\makeatother  \dump\endinput)";
  // The job name option is spelt -job-name for MiKTeX and -jobname for TeX Live. In the
  // preamble.tex case the job is still called thesis, after the document, and so is the recorded
  // list; only the format takes its name from the preamble.
  return {
      {"MiKTeX, external, no recording", TexDistribution::MiKTeX, PreambleKind::External, false,
       "thesis.pre", "thesis",
       head + R"(-job-name=thesis -ini "&latex" "\makeatletter )" + externalPrefix +
           R"(\input \"\detokenize{thesis.pre}\"\makeatletter )" + externalSuffix + "\""},
      {"TeX Live, external, no recording", TexDistribution::TeXLive, PreambleKind::External, false,
       "thesis.pre", "thesis",
       head + R"(-jobname=thesis -ini "&latex" "\makeatletter )" + externalPrefix +
           R"(\input \"\detokenize{thesis.pre}\"\makeatletter )" + externalSuffix + "\""},
      {"external preamble.tex, recording", TexDistribution::MiKTeX, PreambleKind::External, true,
       "preamble.tex", "preamble",
       head + R"(-recorder -job-name=thesis -ini "&latex" "\makeatletter )" + kRecorderHead +
           externalPrefix + R"(\input \"\detokenize{preamble.tex}\"\makeatletter )" + kRecorderTail +
           externalSuffix + "\""},
      {"internal, recording", TexDistribution::TeXLive, PreambleKind::Internal, true, "thesis.tex",
       "thesis",
       head + R"(-recorder -jobname=thesis -ini "&latex" "\makeatletter )" + kRecorderHead +
           stateCode + kDocumentHookStart + kRecorderTail + kDocumentHookDump +
           kOpenoutRecorder + kDocumentHookBegin + kRecordHookInMacro + kLineSkipper +
           R"(\input \"\detokenize{thesis.tex}\"")"},
      {"internal, no recording", TexDistribution::MiKTeX, PreambleKind::Internal, false, "thesis.tex",
       "thesis",
       head + R"(-job-name=thesis -ini "&latex" "\makeatletter )" + stateCode +
           kDocumentHookStart + kDocumentHookDump + kOpenoutRecorder + kDocumentHookBegin +
           kLineSkipper + R"(\input \"\detokenize{thesis.tex}\"")"},
      {"internal, recording, standby", TexDistribution::TeXLive, PreambleKind::Internal, true,
       "thesis.tex", "thesis",
       head + R"(-recorder -jobname=thesis -ini "&latex" ")" + kStandbyWait + R"(\makeatletter )" +
           kRecorderHead + stateCode + kDocumentHookStart + kRecorderTail + kDocumentHookDump +
           kOpenoutRecorder + kDocumentHookBegin + kRecordHookInMacro + kLineSkipper +
           R"(\input \"\detokenize{thesis.tex}\"")",
       true},
      // The external preamble's format needs no wait: its standby waits on
      // its own first line.
      {"TeX Live, external, standby", TexDistribution::TeXLive, PreambleKind::External, false,
       "thesis.pre", "thesis",
       head + R"(-jobname=thesis -ini "&latex" "\makeatletter )" + externalPrefix +
           R"(\input \"\detokenize{thesis.pre}\"\makeatletter )" + externalSuffix + "\"",
       true},
  };
}

class FormatCommandLine : public EngineTest {
protected:
  /// Makes the stand-in format run write the format under the job's name.
  void formatRunWritesItsFormat() { writeFile(dir.file("standin-write"), "TeXAux/thesis.fmt\n"); }
};

// Compares each command line twice: as shown to the user, with quotes and backslashes, and as the
// engine received it, split into arguments. Either one alone could hide a quoting mistake.
TEST_F(FormatCommandLine, PiecesShownAndPassedExactly) {
  useStandIns({"pdftex"});
  formatRunWritesItsFormat();
  for (const FormatCase& c : formatCases()) {
    SCOPED_TRACE(c.what);
    setTexDistributionForTesting(c.distribution);
    Settings s = documentSettings(c.kind);
    s.autoDependencies = c.autoDependencies;
    s.standby = c.standby;
    s.preambleFile = c.preambleFile;
    s.preambleName = c.preambleName;
    // Has to follow the assignments above: the format's name is built from the preamble name and
    // the engine, and its path from that name.
    setFormatName(s);
    CoutCapture out;
    FormatReport report;
    EXPECT_EQ(createFormatFile(runControl, s, formatBuildRunning, &report), 0);
    const std::string text = out.text();
    // The match covers the heading, the opening bracket and the closing quote, so extra text at
    // either end of the command fails as well.
    EXPECT_THAT(text, HasSubstr("-- Creation of the format file...\n[running '" + c.expectedLine + "']\n"));
    // The engine gets the quoted pieces without their quotes; inside the
    // input line only the hook's \" pairs change.
    const std::vector<std::string> args = standInArguments(text);
    // The two arguments after -ini are the base format and the whole TeX input line; the assertion
    // makes sure both exist before they are indexed.
    const auto ini = std::find(args.begin(), args.end(), "-ini");
    ASSERT_LT(ini + 2, args.end());
    EXPECT_EQ(ini[1], "&latex");
    // The searched text, from the quote before &latex to the quote that opens the input line, is
    // 10 characters long, so adding 10 lands on the first character inside that argument. The
    // pop_back below then drops its closing quote.
    std::string inputLine = c.expectedLine.substr(c.expectedLine.find("\"&latex\" \"") + 10);
    inputLine.pop_back();
    // Turns each \" back into a plain quote, as the splitting of the command line does:
    // \"\detokenize{thesis.pre}\" becomes "\detokenize{thesis.pre}". Each erase removes the pair
    // it found, so the search can start from the beginning every time and still ends.
    for (std::size_t p; (p = inputLine.find("\\\"")) != std::string::npos;) inputLine.erase(p, 1);
    EXPECT_EQ(ini[2], inputLine);
    // The format written under the document's name is the named one now,
    // and the document is compiled against it.
    EXPECT_TRUE(fs::exists(s.formatPath));
    const std::vector<std::string> lines = runningLines(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[1], HasSubstr("\"&" + s.formatName + "\""));
    EXPECT_FALSE(formatBuildRunning.load());
    EXPECT_TRUE(report.formatRun);
    // A value of false is not the same as no value. It says that a format was made and a
    // suspension may end, while an empty optional leaves the question open.
    EXPECT_EQ(report.suspendFormat, std::optional<bool>(false));
    // Only a format made with the wait is marked as one a standby can use.
    EXPECT_EQ(fs::exists(s.formatPath + ".standby"), c.standby && c.kind == PreambleKind::Internal);
    // Cases share a format path where preamble name and engine are the same, as with the thesis
    // ones. A format or mark left behind would let the next case pass its checks without having
    // made anything.
    fs::remove(s.formatPath);
    fs::remove(s.formatPath + ".standby");
  }
}

// "&NAME" ends at a blank: such a format gets its job name as one quoted
// argument and is loaded by "-fmt=NAME", where TeX Live keeps the blank.
TEST_F(FormatCommandLine, ANameWithABlankIsPassedWhole) {
  useStandIns({"pdftex"});
  // The engine writes the format under the job name; createFormatFile then moves it to the name
  // with the engine added, here "my thesis-latex".
  writeFile(dir.file("standin-write"), "TeXAux/my thesis.fmt\n");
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
  // The quotes go around the whole option, not just the name. Names without a blank keep the
  // unquoted form that formatCases() expects.
  EXPECT_THAT(lines[0], HasSubstr(R"( "-jobname=my thesis" -ini "&latex" ")"));
  EXPECT_THAT(lines[0], HasSubstr(R"(\input \"\detokenize{my thesis.pre}\"\makeatletter )"));
  EXPECT_THAT(lines[1], HasSubstr(R"( "-fmt=my thesis-latex" ")"));
  const std::vector<std::string> args = standInArguments(out.text());
  // After splitting, the quotes are gone and the name is still one argument; a split at the blank
  // would leave "thesis" as an argument of its own.
  EXPECT_THAT(args, Contains("-jobname=my thesis"));
  EXPECT_THAT(args, Contains("-fmt=my thesis-latex"));
}

// A preamble error that LaTeX recovers from still makes a format: the
// document is compiled against it, and the build keeps the error's code.
// A format run that made none is followed by a compilation without a
// format, with a yellow line, and the old format goes; an aborted one is
// followed by nothing.
TEST_F(FormatCommandLine, WhatFollowsAFailedOrAbortedFormatRun) {
  useStandIns({"pdftex", "latex"});
  Settings s = documentSettings(PreambleKind::External);
  s.preambleFile = "thesis.pre";
  writeFile(dir.file("standin-exit"), "1");
  {
    formatRunWritesItsFormat();
    CoutCapture out;
    EXPECT_EQ(createFormatFile(runControl, s, formatBuildRunning), 1);
    const std::vector<std::string> lines = runningLines(out.text());
    ASSERT_EQ(lines.size(), 2u) << out.text();
    EXPECT_THAT(lines[1], HasSubstr("\"&thesis-latex\""));
    EXPECT_THAT(out.text(), Not(HasSubstr("Warning")));
    EXPECT_TRUE(fs::exists(s.formatPath));
  }
  {
    // From here on the run fails without writing a format. The one made in the block above is
    // still at s.formatPath, which is what gives the later check that the old format is gone its
    // meaning.
    fs::remove(dir.file("standin-write"));
    CoutCapture out;
    FormatReport report;
    EXPECT_EQ(createFormatFile(runControl, s, formatBuildRunning, &report), 1);
    const std::string text = out.text();
    EXPECT_THAT(text, HasSubstr("Warning: the preamble could not be precompiled (see above); "
                                "compiling the document without precompilation this time.\n"));
    const std::vector<std::string> lines = runningLines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    // rfind with position 0 can only match at the start, so comparing with 0 tests for a prefix.
    // The command must be plain latex, not pdftex with a format.
    EXPECT_EQ(lines[1].rfind("latex -output-directory=TeXAux ", 0), 0u) << lines[1];
    // The whole file is read, the preamble file too.
    EXPECT_THAT(lines[1], Not(HasSubstr("KILN@i")));
    EXPECT_FALSE(fs::exists(s.formatPath));
    // A run that failed this way does not switch precompilation off, unlike a preamble that cannot
    // be kept at all. The next format run may well succeed once the error is mended.
    EXPECT_EQ(report.suspendFormat, std::optional<bool>(false));
    EXPECT_FALSE(formatBuildRunning.load());
  }
  {
    fs::remove(dir.file("standin-exit"));
    writeFile(dir.file("standin-sleep"), "");
    runControl.abort();
    CoutCapture out;
    FormatReport report;
    EXPECT_EQ(createFormatFile(runControl, s, formatBuildRunning, &report), -1);
    EXPECT_THAT(out.text(), Not(HasSubstr("-- Compilation")));
    EXPECT_FALSE(formatBuildRunning.load());
    EXPECT_FALSE(report.formatRun);
    // On an optional, EXPECT_FALSE tests that it is empty, not that it holds false. An aborted run
    // must say nothing about the format, so that the caller keeps the setting it had. Where false
    // is wanted, these tests compare with std::optional<bool>(false).
    EXPECT_FALSE(report.suspendFormat);
  }
}

// A compilation against the format that crashes is made once more
// without the format, with a yellow line, and the report says to keep it
// off; kept off, compilations go without it; a missing format is made.
TEST_F(FormatCommandLine, CompilationUsesTheFormatWhereItCan) {
  useStandIns({"pdftex", "latex"});
  Settings s = documentSettings(PreambleKind::Internal);
  writeFile(s.formatPath, "a format");
  // Left empty, this marker makes a run with a format die from SIGSEGV; the word KILL in it
  // selects SIGKILL. Runs without a format are not touched, which is why the second attempt can
  // succeed.
  writeFile(dir.file("standin-crash-with-format"), "");
  {
    CoutCapture out;
    FormatReport report;
    // The result is that of the second run, without the format; the crash of the first shows up
    // only in the output and in the report.
    EXPECT_EQ(compileUsingFormat(runControl, s, formatBuildRunning, &report), 0);
    const std::string text = out.text();
    EXPECT_THAT(text, HasSubstr("pdftex died from signal SIGSEGV (segmentation fault).\n"
                                "Warning: the engine crashed on the precompiled preamble; compiling "
                                "without precompilation until the preamble changes.\n"));
    const std::vector<std::string> lines = runningLines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_THAT(lines[0], HasSubstr("\"&thesis-latex\""));
    EXPECT_EQ(lines[1].rfind("latex -output-directory=TeXAux -interaction=nonstopmode", 0), 0u);
    EXPECT_EQ(report.suspendFormat, std::optional<bool>(true));
    EXPECT_FALSE(report.formatRun);
  }
  {
    // Killed from outside, the engine says nothing about the format.
    writeFile(dir.file("standin-crash-with-format"), "KILL");
    // A kill from outside is not taken for a fault of the format: there is no warning and no
    // second run, the failure is returned, and the optional stays empty.
    CoutCapture out;
    FormatReport report;
    EXPECT_NE(compileUsingFormat(runControl, s, formatBuildRunning, &report), 0);
    EXPECT_THAT(out.text(), HasSubstr("pdftex died from signal SIGKILL (killed).\n"));
    EXPECT_THAT(out.text(), Not(HasSubstr("Warning")));
    EXPECT_EQ(runningLines(out.text()).size(), 1u);
    EXPECT_FALSE(report.suspendFormat);
    // Puts the crashing behaviour back for the next block. Had the suspended format been used
    // there all the same, the run would crash and a second command line would appear.
    writeFile(dir.file("standin-crash-with-format"), "");
  }
  {
    // The caller carries the earlier report over into the settings; compileUsingFormat does not
    // remember it between calls. With nothing new learnt in this run, suspendFormat stays empty.
    s.formatSuspended = true;
    CoutCapture out;
    FormatReport report;
    EXPECT_EQ(compileUsingFormat(runControl, s, formatBuildRunning, &report), 0);
    const std::vector<std::string> lines = runningLines(out.text());
    ASSERT_EQ(lines.size(), 1u) << out.text();
    EXPECT_EQ(lines[0].rfind("latex ", 0), 0u);
    EXPECT_THAT(out.text(), Not(HasSubstr("Warning")));
    EXPECT_FALSE(report.suspendFormat);
  }
  {
    s.formatSuspended = false;
    fs::remove(dir.file("standin-crash-with-format"));
    fs::remove(s.formatPath);
    writeFile(dir.file("standin-write"), "TeXAux/thesis.fmt\n");
    CoutCapture out;
    FormatReport report;
    EXPECT_EQ(compileUsingFormat(runControl, s, formatBuildRunning, &report), 0);
    const std::string text = out.text();
    EXPECT_THAT(text, HasSubstr("+ " + s.formatPath + " does not exist. Let's create it...\n"
                                "-- Creation of the format file...\n"));
    EXPECT_EQ(runningLines(text).size(), 2u) << text;
    EXPECT_TRUE(report.formatRun);
    // Making a format reports false even when it was started by a compilation, just as a direct
    // createFormatFile does.
    EXPECT_EQ(report.suspendFormat, std::optional<bool>(false));
    EXPECT_TRUE(fs::exists(s.formatPath));
  }
}

// A format run that ends without a format because the preamble cannot be
// kept in one says why in its log: that reason is given in yellow, and
// compilations go without the format until the preamble changes.
TEST_F(FormatCommandLine, APreambleThatCannotBeKeptIsCompiledWithoutAFormat) {
  useStandIns({"pdftex", "latex"});
  Settings s = documentSettings(PreambleKind::Internal);
  // An old format must not outlive a preamble that can no longer be kept, or later compilations
  // would use macros that are out of date.
  writeFile(s.formatPath, "an old format");
  // TeX logs its own command line first, and that line holds the code which prints the message.
  // The code says KILN-NO\@gobble-FORMAT, where \@gobble eats the hyphen, so only the printed
  // message reads KILN-NOFORMAT. The first line here stands for that echo and must not be taken
  // for the reason.
  writeFile(dir.file("standin-log"), "**\\makeatletter ... KILN-NO\\@gobble-FORMAT: ...\n"
                                     "KILN-NOFORMAT: a PDF colour stack\n");
  CoutCapture out;
  FormatReport report;
  // The return code is that of the compilation without a format, so a preamble that cannot be kept
  // does not make the build fail.
  EXPECT_EQ(createFormatFile(runControl, s, formatBuildRunning, &report), 0);
  const std::string text = out.text();
  EXPECT_THAT(text, HasSubstr("Warning: the preamble cannot be precompiled without changing the "
                              "document (it holds a PDF colour stack); compiling without "
                              "precompilation until the preamble changes.\n"));
  const std::vector<std::string> lines = runningLines(text);
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_EQ(lines[1].rfind("latex ", 0), 0u);
  EXPECT_EQ(report.suspendFormat, std::optional<bool>(true));
  EXPECT_FALSE(fs::exists(s.formatPath));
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
    // Waits at most 6000 times 10 ms, one minute, so a run that never starts leads to a failed
    // check and not to an endless loop.
    for (int i = 0; i < 6000 && !runControl.running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The flag is read before the abort, because the aborted run clears it on its way out and the
    // order decides what is seen.
    sawFlag = formatBuildRunning.load();
    runControl.abort();
  });
  EXPECT_EQ(createFormatFile(runControl, s, formatBuildRunning), -1);
  // Joining before the check makes sure the thread has stored its finding; a thread still joinable
  // at destruction would end the whole test program.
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
  // Comparing the whole output also proves that no command line was printed. The return value is
  // 0, so a missing document does not count as a failed build.
  EXPECT_EQ(out.text(), "You first need to load a .tex file!\n");
}

// The engine's name is part of the format's name, since a format made by one engine setting must
// not be loaded for another.
TEST(FormatName, NamesTheFormatAfterPreambleAndEngine) {
  Settings s;
  s.documentDirectory = "/papers/";
  s.auxDirectory = "TeXAux";
  s.preambleName = "preamble";
  s.ini = "pdflatex";
  EXPECT_EQ(formatNameOf(s), "preamble-pdflatex");
  EXPECT_EQ(formatPathOf(s), "/papers/TeXAux/preamble-pdflatex.fmt");
  // The document directory ends in a slash and another is put before the file name, so an empty
  // auxiliary directory leaves two in a row. File systems read that as one, but a comparison of
  // paths as text has to expect it.
  s.auxDirectory = "";
  EXPECT_EQ(formatPathOf(s), "/papers//preamble-pdflatex.fmt");
}

// The real engine: formats built and used.
class FormatWithTeX : public EngineTest {
protected:
  void SetUp() override {
    // The base set-up goes first, before the files that every test of this fixture reads are
    // written into its directory.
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
  // The last two lines load their files in the two forms of \input on purpose. The recorder looks
  // ahead for an opening brace, so macros is noted and othermacros is not, while both must still
  // be read.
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
  // documentSettings has already derived names from its own defaults, so the format name has to be
  // worked out again once the preamble's file and name are replaced.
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
    // The plain build reads the same sources but writes to a directory of its own, so it cannot
    // overwrite the output under test. A failing ASSERT in here leaves only this helper; the
    // calling test goes on.
    ASSERT_EQ(plainBuild(dir.path(), plain, engine), 0);
    const bool pdf = engine == "pdflatex";
    const std::string expected = pdf ? pdfText(plain.file("thesis.pdf")) : dviText(plain.file("thesis.dvi"));
    const std::string actual = pdf ? pdfText(dir.file(output)) : dviText(dir.file(output));
    // Two empty texts would be equal, so an extraction that yields nothing must fail here and not
    // pass as a match.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(pageCount(actual), pageCount(expected));
  }
};

TEST_F(FormatWithTeX, InternalPreambleMatchesAPlainBuild) {
  writeInternal();
  CoutCapture out;
  // One call both makes the format and compiles the document, so the captured text covers two
  // engine runs.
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
  // compileDocument uses the format already there and does not make one, which shows that the
  // first use left it fit for another run.
  ASSERT_EQ(compileDocument(runControl, internalSettings("pdflatex")), 0) << again.text();
  expectSameAsPlainBuild("pdflatex", "thesis.pdf");
}

TEST_F(FormatWithTeX, InternalPreambleWithoutDetectionOrAuxDirectory) {
  writeInternal();
  Settings s = internalSettings("pdflatex");
  s.autoDependencies = false;
  // The format's path depends on the auxiliary directory, so setFormatName has to run after this
  // change; the format is then expected beside the document.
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
  // The document still names its preamble file. When it is compiled against the format, that
  // \input must have no effect, as the definitions are already loaded and \newcommand refuses to
  // define them twice.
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
  // Removes what the two format builds left, so that each file found below must come from the
  // compilation just before it.
  fs::remove(dir.file("thesis.dvi"));
  fs::remove(dir.file("thesis.pdf"));

  // A fresh capture, so that runningLines counts the two compilations only and not the four runs
  // from the format builds above.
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
  // \begin{document} is 16 characters long, so the offset lies just past its closing brace, the
  // form beginDocumentLineRecognised gets from findBeginDocument elsewhere. The check comes before
  // the build so that a line the reader would not know fails with that line as its message.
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

// The line that ends the preamble: what the search in C++ makes of it
// against what the format's line reader does with the real engine. A
// document whose preamble the search accepts must come out as a plain
// pdflatex run makes it, without an error; one whose line it refuses must
// indeed not be started by the reader.
struct LineCase {
  // Also used as the name of the generated test, so it must be unique and made of letters, digits
  // or underscores only.
  const char* name;
  std::string text;
  // What the search in C++ is expected to do: find the line and accept it, find it but judge that
  // the reader would not know it, or not find one at all. NotFound ends the test early, before an
  // engine runs.
  enum { Accepted, Refused, NotFound } search;
  // Accepted: the line the search stops at (its first occurrence).
  std::string searchedLine;
};

// Puts the line under test right after the title line and other text before it. The test relies on
// both: it looks for the true end of the preamble from \title{T} on, and for "Text after the real
// begin." to tell whether the document started.
std::string lineDocument(const std::string& earlier, const std::string& beginLine) {
  return "\\documentclass{article}\n" + earlier + "\\newtheorem{theorem}{Theorem}\n"
         "\\title{T}\\author{A}\\date{}\n" + beginLine + "\n\\maketitle\n"
         "\\begin{theorem}A theorem.\\end{theorem}\nText after the real begin.\n\\end{document}\n";
}

// Named by name in test output.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

std::vector<LineCase> lineCases() {
  const std::string begin = "\\begin{document}";
  // The three helpers differ in where the variation goes: alone changes the line itself, earlier
  // keeps a plain one and puts something misleading before it, and refused changes the line so
  // that it must be rejected.
  auto alone = [&](const char* name, const std::string& line) {
    return LineCase{name, lineDocument("", line), LineCase::Accepted, line};
  };
  auto earlier = [&](const char* name, const std::string& lines) {
    return LineCase{name, lineDocument(lines, begin), LineCase::Accepted, begin};
  };
  auto refused = [&](const char* name, const std::string& line) {
    return LineCase{name, lineDocument("", line), LineCase::Refused, ""};
  };
  std::string crlf = lineDocument("", begin);
  // Inserting before each line feed moves it one place on, so the step of two passes both
  // characters. In "a\nb" the feed is at 1; after the insertion the search goes on at 3, the b.
  for (std::size_t p = 0; (p = crlf.find('\n', p)) != std::string::npos; p += 2) crlf.insert(p, "\r");
  return {
      alone("Plain", begin),
      alone("Spaces", "   " + begin + "   "),
      alone("SpaceBeforeBrace", "\\begin {document}"),
      alone("BarePercent", begin + "%"),
      alone("LeadingTab", "\t" + begin),
      alone("TrailingTab", begin + "\t"),
      alone("TrailingComment", begin + " % the body"),
      alone("TabThenComment", begin + "\t% go"),
      {"CrLf", crlf, LineCase::Accepted, begin},
      earlier("Commented", "%" + begin + "\n"),
      earlier("CommentedAfterSpaces", "  % " + begin + " is where the body starts\n"),
      earlier("InACommentSentence", "%% the " + begin + " command.\n"),
      earlier("OpenBraceInComment", "% An unbalanced brace in a comment: {\n"),
      earlier("CloseBraceInComment", "% An unbalanced closing brace in a comment: }\n"),
      // These two the search takes for the end of the preamble; the reader
      // knows better, from the line at which LaTeX began the document.
      earlier("InsideFilecontents", "\\begin{filecontents*}[overwrite]{\\jobname-example.tex}\n"
                                    "\\documentclass{article}\n" + begin + "\nAn example.\n"
                                    "\\end{document}\n\\end{filecontents*}\n"),
      earlier("InsideIffalse", "\\iffalse\n" + begin + "\n\\fi\n"),
      refused("InBraces", "{" + begin + "}"),
      refused("EscapedPercentAfter", begin + "\\%"),
      refused("CommandAfter", begin + "\\relax"),
      refused("TextBefore", "x " + begin),
      refused("BackslashAfter", begin + "\\"),
      {"PercentInsideTheWord", lineDocument("", "\\begin{docu%ment}"), LineCase::NotFound, ""},
      {"AfterALineBreakCommand", lineDocument("", "\\\\%" + begin), LineCase::NotFound, ""},
  };
}

class BeginDocumentLine : public EngineTest, public testing::WithParamInterface<LineCase> {};

// Ties the search and the TeX line reader together by their effect on one document. If either
// changes its idea of an acceptable line, the PDF text or the offsets no longer agree.
TEST_P(BeginDocumentLine, SearchAndLineReaderAgree) {
  const LineCase& c = GetParam();
  writeFile(dir.file("thesis.tex"), c.text);
  int32_t offset = -1;
  const bool found = findBeginDocument(dir.file("thesis.tex"), &offset);
  // A marker value: it must still be there when the line is accepted, which shows that the check
  // writes to this string only on refusal.
  std::string refusedLine = "none";
  const bool recognised = found && beginDocumentLineRecognised(dir.file("thesis.tex"), offset, &refusedLine);
  if (c.search == LineCase::NotFound) {
    EXPECT_FALSE(found);
    return;
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(recognised, c.search == LineCase::Accepted) << refusedLine;
  if (c.search == LineCase::Accepted) {
    // Just past the closing brace of that line: the watcher digests this
    // much as the preamble.
    // The first line that is the searched one.
    std::size_t line = 0;
    // Walks the lines until one equals the expected line as a whole, so "%\begin{document}" is
    // passed over. The carriage return is dropped first for the CRLF case, and a last line without
    // a line feed ends the walk at the size of the text.
    while (line < c.text.size()) {
      const std::size_t end = c.text.find('\n', line);
      std::string whole = c.text.substr(line, end - line);
      if (!whole.empty() && whole.back() == '\r') whole.pop_back();
      if (whole == c.searchedLine) break;
      line = end == std::string::npos ? c.text.size() : end + 1;
    }
    ASSERT_LT(line, c.text.size());
    // "document}" has 9 characters. For a line with three leading blanks it starts at column 10,
    // so the offset is the line's start plus 19: three blanks and the 16 characters of
    // \begin{document}.
    EXPECT_EQ(offset, static_cast<int32_t>(c.text.find("document}", line) + 9));
    EXPECT_EQ(refusedLine, "none");
  } else {
    EXPECT_NE(refusedLine.find("\\begin{document}"), std::string::npos) << refusedLine;
  }

  Settings s = documentSettings(PreambleKind::Internal, "pdflatex");
  // Hands the search's result to the build, as the normal path would. Refused lines are passed on
  // too, to show what the reader then does with them.
  s.preambleLength = offset;
  CoutCapture out;
  FormatReport report;
  // The return code is left unchecked because refused cases go through here as well; the PDF text
  // and the report decide.
  createFormatFile(runControl, s, formatBuildRunning, &report);
  const std::string text = pdfText(dir.file("thesis.pdf"));
  if (c.search == LineCase::Refused) {
    // Forced through the format anyway, the document never starts.
    EXPECT_EQ(text.find("Text after the real begin."), std::string::npos) << out.text();
    return;
  }
  // After the format run, the preamble ends where the run began the
  // document, which it noted beside the format: the line after the title.
  // Only where the search stopped earlier does the report say so, with
  // what the run read.
  const int32_t realEnd = static_cast<int32_t>(c.text.find("document}", c.text.find("\\title{T}")) + 9);
  // Starts at -1 so that a call that returned true without setting the offset would still be
  // caught by the comparison.
  int32_t afterRun = -1;
  EXPECT_TRUE(findPreambleEnd(s, &afterRun));
  EXPECT_EQ(afterRun, realEnd);
  EXPECT_TRUE(platform::isRegularFile(beginLineMarkPath(s)));
  // Differs only where an earlier \begin{document} is not the real one, as inside filecontents* or
  // \iffalse. There the search stops too soon, and the report has to give the caller both the true
  // end and the text up to it.
  if (realEnd == offset) {
    EXPECT_FALSE(report.preambleEnd);
  } else {
    EXPECT_EQ(report.preambleEnd, std::optional<int32_t>(realEnd));
    EXPECT_EQ(report.preambleRead, std::optional<std::string>(c.text.substr(0, std::size_t(realEnd))));
  }
  // The mark of another format (this one made anew) counts for nothing.
  const auto made = std::filesystem::last_write_time(s.formatPath);
  // Moving the format's time by ten seconds makes the noted line belong to another format.
  // findPreambleEnd must then fall back to the search in C++, which gives the earlier offset
  // again. The true time is put back afterwards.
  std::filesystem::last_write_time(s.formatPath, made + std::chrono::seconds(10));
  int32_t withoutMark = -1;
  EXPECT_TRUE(findPreambleEnd(s, &withoutMark));
  EXPECT_EQ(withoutMark, offset);
  std::filesystem::last_write_time(s.formatPath, made);
  EXPECT_EQ(out.text().find("\n  !"), std::string::npos) << out.text();
  TempDir plain;
  ASSERT_EQ(plainBuild(dir.path(), plain, "pdflatex"), 0);
  const std::string expected = pdfText(plain.file("thesis.pdf"));
  // Makes sure the plain build itself reached the body, so that two documents which both stop
  // early cannot count as equal.
  ASSERT_NE(expected.find("Text after the real begin."), std::string::npos);
  EXPECT_EQ(text, expected) << out.text();
}

// The third argument names each test after its case, so that a failure shows which line form broke
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Lines, BeginDocumentLine, testing::ValuesIn(lineCases()),
                         [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST_F(FormatWithTeX, LineCheckToleratesOffsetsThatMissTheLine) {
  writeFile(dir.file("thesis.tex"), "\\documentclass{article}\r\n\\begin{document}\\relax\r\nx\r\n");
  std::string line;
  // Offset 3 lies in the first line, yet the line to be reported is the one with \begin{document},
  // without its carriage return. So a stale offset must not lead to a wrong message.
  EXPECT_FALSE(beginDocumentLineRecognised(dir.file("thesis.tex"), 3, &line));
  EXPECT_EQ(line, "\\begin{document}\\relax");
  // A file that cannot be read counts as recognised: there is no line to object to, and
  // precompilation is not switched off for that reason.
  EXPECT_TRUE(beginDocumentLineRecognised(dir.file("missing.tex"), 40, &line));
}

TEST(BeginDocumentWarning, NamesTheLineAndTheRemedy) {
  CoutCapture out;
  warnUnrecognisedBeginDocument("\\begin{document}\t% go");
  const std::string text = out.text();
  // The tab is shown as ^^I, TeX's own notation, since a raw tab would look like a blank and hide
  // what is unusual about the line.
  EXPECT_THAT(text, HasSubstr("'\\begin{document}^^I% go'"));
  EXPECT_THAT(text, HasSubstr("Precompilation mode deactivated!\n"));
  EXPECT_THAT(text, HasSubstr("to a line of its own"));
}

}  // namespace
