#include "texjobs/format_file.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "console/colours.h"
#include "console/messages.h"
#include "console/runner.h"
#include "platform/cmdsplit.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "texjobs/compile.h"
#include "texjobs/distribution.h"
#include "texjobs/engines.h"
#include "texjobs/hooks.h"
#include "texjobs/paths.h"
#include "texjobs/recorder_file.h"
#include "texjobs/standby.h"
#include "texjobs/synctex.h"

namespace {

// The TeX code put on the format run's first input line.
constexpr std::string_view makeAtLetter = "\\makeatletter ";
constexpr std::string_view makeAtOther = " \\makeatother ";
// Every name in this code is given through \detokenize, so that the bytes
// of a name outside ASCII are read as plain characters, not as LaTeX's
// active UTF-8 characters; the double quotes let a name hold blanks.
constexpr std::string_view recordPreambleStart =
    "\\newwrite\\preambledepfile  \\immediate\\openout\\preambledepfile = \\\"\\detokenize{";
constexpr std::string_view recordPreambleRest =
    "}-preamble.dep\\\" \\ifx\\KILN@@input\\@undefined\\let\\KILN@@input\\input\\fi "
    "\\ifx\\KILN@@include\\@undefined\\let\\KILN@@include\\include\\fi "
    "\\def\\input{\\@ifnextchar\\bgroup\\Dump@input\\KILN@@input} "
    "\\def\\Dump@input#1{ \\immediate\\write\\preambledepfile{#1}\\KILN@@input #1} "
    "\\def\\include#1{\\immediate\\write\\preambledepfile{#1}\\KILN@@include #1}";
constexpr std::string_view recordPreambleEnd =
    " \\immediate\\closeout\\preambledepfile \\let\\input\\KILN@@input \\let\\include\\KILN@@include";
constexpr std::string_view dumpAndStop = " \\dump\\endinput";
// LaTeX kernels from 2020 on close the group of \begin{document} in
// \@execute@begin@hook before \document runs, so an unconditional
// \endgroup would be an "Extra \endgroup" error that fails the format run;
// older kernels still need it to dump at the outer level. Those kernels
// also replace \@execute@begin@hook globally on that first use; dumped like
// that, the compilation's \begin{document} would leave its group open for
// the whole document ("\end occurred inside a group"). So the first-use
// version goes back into the format. On older kernels the name is
// undefined and both \lets change nothing.
constexpr std::string_view documentHookStart =
    "\\let\\ORGdocument\\document\\let\\ORGopenout\\openout"
    "\\let\\KILN@ORGbeginhook\\@execute@begin@hook"
    "\\def\\document{\\ifnum\\currentgrouplevel>0 \\endgroup\\fi"
    "\\global\\let\\@execute@begin@hook\\KILN@ORGbeginhook";
// What a format cannot keep, and the streams of the preamble. While the
// preamble is read:
// - \pdfobj and \pdfxform are done deferred, whatever \immediate says: an
//   object written at once into a format run's PDF, which is never made,
//   is lost at \dump, and a reference to it crashes the engine (pgf's
//   shadings, beamer's Warsaw theme) or loses it silently (cmap's CMaps).
//   The numbers made are noted, and the document's start writes those
//   objects out through one hidden form. A reserved number is left alone:
//   its owner fills it later.
// - \pdfinfo, \pdfcatalog, \pdfnames and \pdftrailer are noted, expanded,
//   and given again when the document starts: \dump drops them.
// - \openin, \closein and \closeout (and \openout, below) note the streams
//   the preamble leaves open, with the file name as scanned, \jobname kept
//   unexpanded, so that the document's start opens them again: a format
//   keeps no open file. A stream read to its end is not reopened; one
//   whose file was missing is, since the run may write it.
// At \dump the primitives come back. What cannot be kept that way, a PDF
// colour stack or a read stream opened behind the primitive's back, ends
// the run without a format and with the log line "KILN-NOFORMAT: " and
// the reason: a format made anyway would give another document.
constexpr std::string_view preambleStateCode =
    R"kiln(\let\KILN@pdfobj\pdfobj\let\KILN@pdfxform\pdfxform)kiln"
    R"kiln(\edef\KILN@seenobj{\the\pdflastobj}\edef\KILN@seenxform{\the\pdflastxform})kiln"
    R"kiln(\let\KILN@objs\@empty\let\KILN@reserving\relax)kiln"
    R"kiln(\def\KILN@noteobj{\ifnum\pdflastobj=\KILN@seenobj\relax\else\ifx\KILN@reserving\@empty\else\xdef\KILN@objs{\KILN@objs\pdfrefobj\the\pdflastobj\space}\fi\xdef\KILN@seenobj{\the\pdflastobj}\fi\global\let\KILN@reserving\relax\ifnum\pdflastxform=\KILN@seenxform\relax\else\xdef\KILN@objs{\KILN@objs\pdfrefxform\the\pdflastxform\space}\xdef\KILN@seenxform{\the\pdflastxform}\fi})kiln"
    R"kiln(\def\KILN@isreserve{\if\noexpand\KILN@next r\global\let\KILN@reserving\@empty\fi\KILN@pdfobj})kiln"
    R"kiln(\protected\def\pdfobj{\KILN@noteobj\futurelet\KILN@next\KILN@isreserve})kiln"
    R"kiln(\protected\def\pdfxform{\KILN@noteobj\relax\KILN@pdfxform})kiln"
    R"kiln(\def\KILN@flushobjs{\KILN@replay\ifx\KILN@objs\@empty\else\setbox\z@\hbox{\KILN@objs}\immediate\pdfxform\z@\fi})kiln"
    R"kiln(\newcount\KILN@stream\let\KILN@ORGopenin\openin\let\KILN@ORGcloseout\closeout)kiln"
    R"kiln(\expandafter\def\expandafter\KILN@gobblespace\space{\KILN@scan})kiln"
    R"kiln(\expandafter\def\expandafter\KILN@endspace\space{\KILN@scandone})kiln"
    R"kiln(\def\KILN@scanname#1{\let\KILN@scandone#1\let\KILN@name\@empty\let\KILN@quoted\@empty\KILN@skipsp})kiln"
    R"kiln(\def\KILN@skipsp{\futurelet\KILN@tok\KILN@skipsp@a})kiln"
    R"kiln(\def\KILN@skipsp@a{\ifx\KILN@tok\jobname\let\KILN@do\KILN@startname\else\ifx\KILN@tok\@sptoken\let\KILN@do\KILN@gobbleskip\else\ifx\KILN@tok=\ifx\KILN@quoted\@empty\let\KILN@do\KILN@gobbleeq\else\let\KILN@do\KILN@startname\fi\else\expandafter\ifx\noexpand\KILN@tok\KILN@tok\let\KILN@do\KILN@startname\else\let\KILN@do\KILN@expandskip\fi\fi\fi\fi\KILN@do})kiln"
    R"kiln(\expandafter\def\expandafter\KILN@gobbleskip\space{\KILN@skipsp}\def\KILN@gobbleeq#1{\def\KILN@quoted{=}\KILN@skipsp}\def\KILN@expandskip{\expandafter\KILN@skipsp}\def\KILN@startname{\let\KILN@quoted\@empty\KILN@scan})kiln"
    R"kiln(\def\KILN@scan{\futurelet\KILN@tok\KILN@scan@a})kiln"
    R"kiln(\def\KILN@scan@a{\let\KILN@do\KILN@scandone\ifx\KILN@tok\jobname\let\KILN@do\KILN@takejob\else\ifx\KILN@tok\@sptoken\ifx\KILN@quoted\@empty\let\KILN@do\KILN@endspace\else\edef\KILN@name{\unexpanded\expandafter{\KILN@name}\space}\let\KILN@do\KILN@gobblespace\fi\else\expandafter\ifx\noexpand\KILN@tok\KILN@tok\ifcat\noexpand\KILN@tok a\let\KILN@do\KILN@take\fi\ifcat\noexpand\KILN@tok .\let\KILN@do\KILN@take\fi\else\let\KILN@do\KILN@expand\fi\fi\fi\KILN@do}\def\KILN@takejob#1{\edef\KILN@name{\unexpanded\expandafter{\KILN@name}\noexpand\jobname}\KILN@scan})kiln"
    R"kiln(\def\KILN@take#1{\edef\KILN@name{\unexpanded\expandafter{\KILN@name}#1}\if\noexpand#1"\ifx\KILN@quoted\@empty\def\KILN@quoted{"}\else\let\KILN@quoted\@empty\fi\fi\KILN@scan})kiln"
    R"kiln(\def\KILN@expand{\expandafter\KILN@scan})kiln"
    R"kiln(\protected\def\openin{\relax\afterassignment\KILN@openin\global\KILN@stream=})kiln"
    R"kiln(\def\KILN@openin{\KILN@scanname\KILN@openin@})kiln"
    R"kiln(\def\KILN@openin@{\KILN@ORGopenin\KILN@stream=\KILN@name\relax\expandafter\xdef\csname KILN@in@\the\KILN@stream\endcsname{\openin\the\KILN@stream=\unexpanded\expandafter{\KILN@name}\relax}\expandafter\xdef\csname KILN@inkind@\the\KILN@stream\endcsname{\ifeof\KILN@stream M\else O\fi}})kiln"
    R"kiln(\let\KILN@ORGclosein\closein\protected\def\closein{\relax\afterassignment\KILN@closein\global\KILN@stream=}\def\KILN@closein{\KILN@ORGclosein\KILN@stream\expandafter\global\expandafter\let\csname KILN@in@\the\KILN@stream\endcsname\relax})kiln"
    R"kiln(\protected\def\closeout{\relax\afterassignment\KILN@closeout\global\KILN@stream=})kiln"
    R"kiln(\def\KILN@closeout{\immediate\KILN@ORGcloseout\KILN@stream\expandafter\global\expandafter\let\csname KILN@out@\the\KILN@stream\endcsname\relax})kiln"
    R"kiln(\let\KILN@replay\@empty\def\KILN@wrap#1#2{\expandafter\let\csname KILN@ORG\string#1\endcsname#1\protected\def#1##1{\csname KILN@ORG\string#1\endcsname{##1}\edef\KILN@tmp{##1}\xdef\KILN@replay{\unexpanded\expandafter{\KILN@replay}\noexpand#2{\unexpanded\expandafter{\KILN@tmp}}}}}\KILN@wrap\pdfinfo\pdfinfo\KILN@wrap\pdfcatalog\pdfcatalog\KILN@wrap\pdfnames\pdfnames\KILN@wrap\pdftrailer\pdftrailer\def\KILN@unwrap#1{\expandafter\let\expandafter#1\csname KILN@ORG\string#1\endcsname})kiln"
    R"kiln(\def\KILN@append#1#2{\expandafter\let\expandafter\KILN@tmp\csname#2\endcsname\xdef#1{\unexpanded\expandafter{#1}\unexpanded\expandafter{\KILN@tmp}}})kiln"
    R"kiln(\def\KILN@collect{\global\let\KILNopens\@empty\let\KILN@ins\@empty\count@\z@\loop\expandafter\ifx\csname KILN@out@\the\count@\endcsname\relax\else\KILN@append\KILNopens{KILN@out@\the\count@}\fi\expandafter\ifx\csname KILN@in@\the\count@\endcsname\relax\ifeof\count@\else\def\KILN@nofmt{a file that the preamble opened for reading}\fi\else\ifeof\count@\if M\csname KILN@inkind@\the\count@\endcsname\KILN@append\KILN@ins{KILN@in@\the\count@}\fi\else\KILN@append\KILN@ins{KILN@in@\the\count@}\fi\fi\advance\count@\@ne\ifnum\count@<16 \repeat\xdef\KILNopens{\unexpanded\expandafter{\KILNopens}\unexpanded\expandafter{\KILN@ins}}})kiln"
    R"kiln(\def\KILN@atdump{\KILN@unwrap\pdfinfo\KILN@unwrap\pdfcatalog\KILN@unwrap\pdfnames\KILN@unwrap\pdftrailer\KILN@noteobj\let\pdfobj\KILN@pdfobj\let\pdfxform\KILN@pdfxform\let\openin\KILN@ORGopenin\let\closeout\KILN@ORGcloseout\let\closein\KILN@ORGclosein\let\openout\ORGopenout\KILN@collect\ifnum\pdfoutput>\z@\ifnum\pdfcolorstackinit{}>\@ne\def\KILN@nofmt{a PDF colour stack}\fi\fi\ifx\KILN@nofmt\@undefined\else\immediate\write\m@ne{KILN-NO\@gobble-FORMAT: \KILN@nofmt}\expandafter\@@end\fi} )kiln";
// The end of the new \document: the fonts loaded into the format, what the
// format cannot keep dealt with, the line at which the document began
// noted (and written to the log as "KILN-BEGINLINE: " and the number, which
// the program takes the preamble's end from), the category codes that the
// preamble left for the characters the line reader changes (\KILNcats puts
// them back when the document begins), the line reader's own, \dump.
//
// A compilation names the main file on its first line, which the engine
// reads with the format's codes before any code of ours runs. The bytes of
// LaTeX's UTF-8 characters are active there and would cut a name outside
// ASCII short, and an ignored blank would drop the blanks of a name. So the
// format is dumped with the space as LaTeX has it (the line reader below
// ignores it from the main file's first backslash on) and with each active
// byte from 128 up meaning just its own character; the byte order mark
// (bytes 239 187 191) means nothing, as it does in LaTeX. \KILNbytesback
// puts LaTeX's meanings back when the document begins.
constexpr std::string_view documentHookDump =
    R"kiln( {\setbox\z@\hbox{ $$ \normalfont {\ifx\large\@undefined\else\large\fi \ifx\footnotesize\@undefined\else\footnotesize\fi} {\bfseries\itshape} {\itshape} \ttfamily \sffamily }})kiln"
    R"kiln(\KILN@atdump\xdef\KILNbeginline{\the\inputlineno}\immediate\write\m@ne{KILN-BEGIN\@gobble-LINE: \KILNbeginline}\let\document\ORGdocument\makeatother)kiln"
    R"kiln(\xdef\KILNcats{\catcode92=\the\catcode92\relax\catcode123=\the\catcode123\relax\catcode125=\the\catcode125\relax)kiln"
    R"kiln(\catcode94=\the\catcode94\relax\catcode13=\the\catcode13\relax\catcode35=\the\catcode35\relax)kiln"
    R"kiln(\catcode37=\the\catcode37\relax\catcode32=\the\catcode32\relax\catcode9=\the\catcode9\relax}\begingroup\lccode`\~=13 \lowercase{\endgroup\global\let~}\KILNeol)kiln"
    R"kiln(\catcode`\\=13\relax\catcode`\#=12\relax)kiln"
    R"kiln(\count@128 \loop\begingroup\lccode`\~=\count@\lccode`\X=\count@\lowercase{\endgroup)kiln"
    R"kiln(\expandafter\global\expandafter\let\csname KILN@b\the\count@\endcsname~\gdef~{X}})kiln"
    R"kiln(\advance\count@\@ne\ifnum\count@<256 \repeat)kiln"
    R"kiln(\begingroup\lccode`\~=239 \lccode`\X=239 \lowercase{\endgroup\gdef\KILN@ef{X}\gdef~})kiln"
    R"kiln(##1##2{\if##1\string^^bb\if##2\string^^bf\else\KILN@ef##1##2\fi\else\KILN@ef##1##2\fi})kiln"
    R"kiln(\dump})kiln";
// The \openout that notes the streams the preamble leaves open for writing.
constexpr std::string_view openoutRecorder =
    R"kiln(\protected\def\openout{\relax\afterassignment\KILN@openout\global\KILN@stream=}\def\KILN@openout{\KILN@scanname\KILN@openout@})kiln"
    R"kiln(\def\KILN@openout@{\immediate\ORGopenout\KILN@stream=\KILN@name\relax\expandafter\xdef\csname KILN@out@\the\KILN@stream\endcsname{\immediate\openout\the\KILN@stream=\unexpanded\expandafter{\KILN@name}\relax}})kiln";
// The start of \KILNbegin, which writes the deferred objects out first.
constexpr std::string_view documentHookBegin =
    R"kiln(\let\KILNopens\@empty\def\MARKbegin{\begin{document}}\def\MARKeop{ENDOFPREAMBLE})kiln"
    R"kiln(\def\KILNbytesback{\count@128 \loop\begingroup\lccode`\~=\count@\lowercase{\endgroup)kiln"
    R"kiln(\expandafter\let\expandafter~\csname KILN@b\the\count@\endcsname}\advance\count@\@ne)kiln"
    R"kiln(\ifnum\count@<256 \repeat})kiln"
    R"kiln(\def\KILNbegin{\KILN@flushobjs )kiln";
// The line reader of a compilation against the format. It reads the main
// file's lines raw (no control sequences, no brace matching), cuts each at
// its first "%", drops spaces and tabs, and starts the document at the
// first line that leaves "\begin{document}", from the line at which the
// format run's \begin{document} ran on: a \begin{document} in a comment,
// an \iffalse block or a filecontents environment earlier on is passed
// over. findBeginDocument applies the same rule in C++.
constexpr std::string_view lineSkipper =
    R"kiln( \begin{document}}{\catcode`\^^M=\active\catcode`\/=0 /catcode`\\=13 /catcode`/%=13 /catcode`/[=1 /catcode`/]=2 )kiln"
    R"kiln(/gdef\[/catcode`/\=12 /catcode`/{=12 /catcode`/}=12 /catcode`/^=12 /catcode`/^^M=13 /catcode`/%=13 /catcode`/^^I=9 /catcode`/ =9 ^^M])kiln"
    R"kiln(/long/gdef/KILNcut#1%#2/KILNend[/def/MYline[#1]])kiln"
    R"kiln(/global/let/KILN@orgeol^^M/long/gdef^^M#1^^M[/ifnum/inputlineno</KILNbeginline/relax/expandafter/KILNskip/else/expandafter/KILNtest/fi[#1]]/global/let/KILNeol^^M/global/let^^M/KILN@orgeol)kiln"
    R"kiln(/long/gdef/KILNskip#1[^^M])kiln"
    R"kiln(/long/gdef/KILNtest#1[/KILNcut/relax#1%/KILNend/ifx/MYline/KILNmark)kiln"
    R"kiln(/KILNcats/let^^M/par/relax)kiln"
    R"kiln(/KILNbytesback/expandafter/KILNopens/expandafter/KILNbegin/else/expandafter^^M/fi])kiln"
    R"kiln(/catcode`/{=12 /catcode`/}=12 /catcode`/\=12 /gdef/KILNmark[/relax\begin{document}]] )kiln";

// Clears the flag however the format run ends.
class FormatBuildFlag {
public:
  explicit FormatBuildFlag(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
  ~FormatBuildFlag() { clear(); }
  FormatBuildFlag(const FormatBuildFlag&) = delete;
  FormatBuildFlag& operator=(const FormatBuildFlag&) = delete;
  void clear() { flag_.store(false); }

private:
  std::atomic<bool>& flag_;
};

// The external preamble's format run: the same state code around the
// preamble file, dealt with before its \dump.
constexpr std::string_view saveOpenout = "\\let\\ORGopenout\\openout ";
constexpr std::string_view noStreamsYet = "\\let\\KILNopens\\@empty";
// What the format could not keep is given again when the document begins,
// at the start of \begin{document}: a compilation's first line comes before
// the main file, where \jobname would still be "texput".
constexpr std::string_view atDumpAndOther =
    " \\KILN@atdump\\ifdefined\\AddToHook\\AddToHook{begindocument/before}{\\KILNopens\\KILN@flushobjs}"
    "\\else\\AtBeginDocument{\\KILNopens\\KILN@flushobjs}\\fi\\makeatother ";

// The wait of a standby engine (texjobs/standby.h), first on an internal
// preamble's format run line when the standby is on. At \dump the format's
// \everyjob becomes "\KILNwait\relax", what it held (LaTeX's banner and
// what the preamble added) and "\KILNgo"; \KILNwait takes all of it. Only
// an engine in scroll mode that was named no file (a standby: compilations
// run in nonstop mode and name the main file, which TeX opens before
// \everyjob) reads the main file's name from its standard input, goes on
// in nonstop mode and inputs that file; the rest of \everyjob then runs
// before the file's first line, as in a compilation, where the file is
// opened first too (and with it the log). Otherwise the rest runs as it
// stands.
constexpr std::string_view standbyWaitCode =
    R"kiln(\makeatletter\newtoks\KILN@everyjob\let\KILNgo\relax)kiln"
    R"kiln(\long\def\KILNwait#1\KILNgo{\ifnum\interactionmode=2 \ifnum\inputlineno=0 )kiln"
    R"kiln(\begingroup\endlinechar=-1 \global\read-1 to\KILNjob\endgroup\nonstopmode\fi\fi)kiln"
    R"kiln(\global\KILN@everyjob{#1}\ifx\KILNjob\@undefined\else)kiln"
    R"kiln(\expandafter\KILNinput\fi\the\KILN@everyjob})kiln"
    R"kiln(\def\KILNinput\the\KILN@everyjob{\expandafter\the\expandafter\KILN@everyjob\@@input\KILNjob\relax})kiln"
    R"kiln(\let\KILN@dump\dump\def\dump{\global\everyjob\expandafter{\expandafter\KILNwait)kiln"
    R"kiln(\expandafter\relax\the\everyjob\KILNgo}\KILN@dump})kiln"
    R"kiln(\makeatother )kiln";

constexpr std::string_view kBeginDocument = "\\begin{document}";
// The log line of a format run that ended without a format because the
// preamble cannot be kept in one.
constexpr std::string_view kNoFormatMarker = "KILN-NOFORMAT: ";
// The log line of a format run that says at which line of the main file its
// \begin{document} ran.
constexpr std::string_view kBeginLineMarker = "KILN-BEGINLINE: ";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The part of a line that TeX reads: everything before its first "%".
std::string_view uncommented(std::string_view line) { return line.substr(0, line.find('%')); }

// A line that ends the preamble for the search: one the line reader
// starts the document at, or one where LaTeX would begin it although the
// reader cannot (other text beside it), which is then refused.
bool candidateLine(std::string_view line) {
  return lineStartsDocument(line) || uncommented(line).find(kBeginDocument) != std::string_view::npos;
}

// Just past the last character of the line's uncommented part that is not
// blank.
std::size_t significantEnd(std::string_view line) {
  std::string_view text = uncommented(line);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text.size();
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(platform::toFsPath(path), std::ios::binary);
  if (!in) return {};
  // Read through the stream, not its buffer: a read error (a directory in
  // the file's place) then only ends the text instead of throwing.
  std::string text;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  return text;
}

// The line of text around position (the engine ends a line at a line feed
// or a carriage return): its start and its end before the line end.
std::pair<std::size_t, std::size_t> lineAround(std::string_view text, std::size_t position) {
  const std::size_t before = position == 0 ? std::string_view::npos : text.find_last_of("\r\n", position - 1);
  const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
  const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
  return {start, end};
}

// Control characters shown the way TeX shows them, so that a tab is seen.
std::string visibleLine(std::string_view line) {
  std::string out;
  for (char c : line) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) {
      out += "^^";
      out += static_cast<char>(u ^ 0x40);
    } else {
      out += c;
    }
  }
  return out;
}

// A file of the document in the auxiliary directory.
std::string auxFile(const Settings& s, const std::string& suffix) {
  std::string dir = auxPath(s);
  if (!dir.empty() && !platform::isPathSeparator(dir.back())) dir += platform::kPathSeparator;
  return dir + s.documentName + suffix;
}

// The rest of the first line of a format run's log that begins with
// marker, or "": why the run ended without a format, or where its
// \begin{document} ran.
std::string logMarkerValue(const std::string& text, std::string_view marker) {
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + 1)) {
    if (at != 0 && text[at - 1] != '\n' && text[at - 1] != '\r') continue;
    const std::size_t from = at + marker.size();
    return text.substr(from, std::min(text.find_first_of("\r\n", from), text.size()) - from);
  }
  return {};
}

// A line number as the format run wrote it, or 0.
int32_t lineNumberOf(const std::string& text) {
  if (text.empty() || text.size() > 9) return 0;
  int32_t line = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    line = line * 10 + (c - '0');
  }
  return line;
}

// The line at which the format run of the format at s.formatPath began the
// document, as its mark says, or 0 when there is no mark for that format.
int32_t markedBeginLine(const Settings& s) {
  if (s.formatPath.empty()) return 0;
  const std::string stamp = formatFileStamp(s.formatPath);
  const std::string mark = beginLineMarkPath(s);
  if (stamp.empty() || !platform::isRegularFile(mark)) return 0;
  const std::string text = readWholeFile(mark);
  const std::size_t end = text.find('\n');
  if (end == std::string::npos || text.compare(0, end, stamp) != 0) return 0;
  const std::size_t last = text.find('\n', end + 1);
  if (last == std::string::npos) return 0;
  return lineNumberOf(text.substr(end + 1, last - end - 1));
}

// The end of the preamble searched from the given line on (0: from the first
// line), and from the first line when none is found from there.
bool preambleEndFrom(const std::string& path, int32_t line, int32_t* offset) {
  if (line > 1 && findBeginDocument(path, offset, line)) return true;
  return findBeginDocument(path, offset);
}

void warn(const std::string& line) { writeColoured(std::cout, colourYellow, "Warning: " + line + "\n"); }

void warnCrashOnFormat() {
  warn("the engine crashed on the precompiled preamble; compiling without precompilation until "
       "the preamble changes.");
}

// A document whose engine cannot dump a format: compiled as a plain run of
// that engine compiles it, with one line that says why, and the build
// reports that the format stays off until the preamble changes.
int compileWithoutDumping(RunControl& runControl, const Settings& s, FormatReport* report) {
  const EngineInfo* engine = findEngine(s.ini);
  warn(s.ini + " cannot precompile the preamble: " +
       (engine && engine->noFormatReason ? engine->noFormatReason : "it dumps no format") +
       "; compiling the document without precompilation.");
  if (report) report->suspendFormat = true;
  return compileDocument(runControl, withoutFormat(s));
}

// A compilation against a format that was just made or is known to be
// there; a crash makes it compile once more without the format.
int compileAgainstFormat(RunControl& runControl, const Settings& s, FormatReport* report,
                         StandbyEngine* standby) {
  Settings withFormat = s;
  withFormat.formatSuspended = false;
  unsigned long signal = 0;
  const int result = compileDocument(runControl, withFormat, &signal, standby);
  // Only a crash of the engine itself says that the format is to blame;
  // one killed from outside (an abort, the system short of memory) is
  // not.
  if (!platform::isCrashSignal(signal)) return result;
  warnCrashOnFormat();
  if (report) report->suspendFormat = true;
  return compileDocument(runControl, withoutFormat(s));
}

// The format run's first line is one quoted argument of its command line,
// where a bare double quote would end the quoting and vanish: each one in
// the TeX text is given as a backslash and a quote, which the child's
// parser turns back into the quote (none of them follows a backslash).
std::string quotesEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

void removeIfThere(const std::string& path) {
  if (platform::pathExists(path)) platform::deleteFile(path);
}

// After a format run of an internal preamble that wrote its format: the
// line at which its \begin{document} ran goes beside the format, for this
// run and the next start of the program, and the preamble's end is taken
// from it. When that end is not where it was taken before the run (a
// \begin{document} in an \iffalse block or a filecontents environment
// earlier on), the report says where it is now and, when the main file did
// not change while the run read it, what the run read up to there.
void notePreambleEnd(const Settings& s, const std::string& log, int32_t lineBefore,
                     const std::string& readBefore, FormatReport* report) {
  const std::string mark = beginLineMarkPath(s);
  const int32_t line = lineNumberOf(logMarkerValue(log, kBeginLineMarker));
  const std::string stamp = formatFileStamp(s.formatPath);
  bool marked = false;
  if (line > 0 && !stamp.empty()) {
    // Whole or not at all: the watcher may read it at any time.
    const std::string fresh = mark + ".new";
    {
      std::ofstream out(platform::toFsPath(fresh), std::ios::binary | std::ios::trunc);
      out << stamp << "\n" << line << "\n";
      out.close();
      marked = static_cast<bool>(out);
    }
    marked = marked && platform::moveFileReplace(fresh, mark) == 0;
    if (!marked) removeIfThere(fresh);
  }
  if (!marked) removeIfThere(mark);
  int32_t before = 0;
  int32_t after = 0;
  const bool foundBefore = preambleEndFrom(s.documentPath, lineBefore, &before);
  const bool foundAfter = preambleEndFrom(s.documentPath, marked ? line : 0, &after);
  if (!report || !foundAfter || (foundBefore && before == after)) return;
  report->preambleEnd = after;
  const std::string readAfter = readWholeFile(s.documentPath);
  if (readAfter == readBefore && static_cast<std::size_t>(after) <= readAfter.size())
    report->preambleRead = readAfter.substr(0, static_cast<std::size_t>(after));
}

}  // namespace

std::string formatFileStamp(const std::string& path) {
  if (!platform::isRegularFile(path)) return {};
  const std::optional<std::chrono::nanoseconds> time = platform::modificationTime(path);
  std::error_code error;
  const auto size = std::filesystem::file_size(platform::toFsPath(path), error);
  if (!time || error) return {};
  return std::to_string(size) + " " + std::to_string(time->count());
}

std::string formatNameOf(const Settings& s) { return s.preambleName + "-" + s.ini; }

std::string formatPathOf(const Settings& s) {
  return auxPath(s) + platform::kPathSeparator + formatNameOf(s) + ".fmt";
}

int createFormatFile(RunControl& runControl, const Settings& s,
                     std::atomic<bool>& formatBuildRunning, FormatReport* report,
                     StandbyEngine* standby) {
  if (!documentThere(s)) return 0;
  if (s.preambleKind == PreambleKind::None) return compileDocument(runControl, s, nullptr, standby);
  const char* formatEngine = formatEngineOf(s.ini);
  if (!formatEngine) return compileWithoutDumping(runControl, s, report);
  // The waiting standby has loaded the format that this run replaces.
  if (standby) standby->end();

  FormatBuildFlag flag(formatBuildRunning);
  // Only pdfTeX's standby is known to give a fresh run's result.
  const bool carriesStandbyWait = s.standby && s.preambleKind == PreambleKind::Internal &&
                                  std::string_view(formatEngine) == "pdftex";

  std::string recorderHead;
  std::string recorderTail;
  if (s.autoDependencies) {
    recorderHead.append(recordPreambleStart).append(s.documentName).append(recordPreambleRest);
    recorderTail = recordPreambleEnd;
  }

  std::string prefix;
  std::string suffix;
  if (s.preambleKind == PreambleKind::External) {
    prefix.append(makeAtLetter)
        .append(recorderHead)
        .append(saveOpenout)
        .append(quotesEscaped(preambleStateCode))
        .append(openoutRecorder)
        .append(noStreamsYet)
        .append(makeAtOther);
    suffix.append(makeAtLetter).append(recorderTail).append(atDumpAndOther).append(dumpAndStop);
  } else {
    if (carriesStandbyWait) prefix.append(standbyWaitCode);
    prefix.append(makeAtLetter)
        .append(recorderHead)
        .append(quotesEscaped(preambleStateCode))
        .append(documentHookStart)
        .append(recorderTail)
        .append(documentHookDump)
        .append(openoutRecorder)
        .append(documentHookBegin)
        .append(dependencyHookCode(s, "##"))
        .append(lineSkipper);
  }

  std::string outputOption;
  if (!s.auxDirectory.empty()) {
    // One word, whatever the name holds.
    outputOption = " " + platform::quoteCommandLineWord("-output-directory=" + s.auxDirectory);
    const std::string aux = auxPath(s);
    if (!platform::pathExists(aux)) platform::createDirectories(aux);  // the engine reports a failure
  }

  // The job is the document's, as in a plain run, so that what the
  // preamble derives from \jobname (a file it opens, biblatex's -blx.bib)
  // is the document's. The format it writes under that name is the fresh
  // one only when it is there after the run.
  const std::string freshFormat = auxFile(s, kFormatRunFormatSuffix);
  const std::string recorder = auxFile(s, kFormatRunRecorderSuffix);
  removeIfThere(freshFormat);
  if (s.autoDependencies) removeIfThere(recorder);

  // Where the preamble was taken to end before this run, and what the main
  // file held then.
  const bool internal = s.preambleKind == PreambleKind::Internal;
  const int32_t lineBefore = internal ? markedBeginLine(s) : 0;
  const std::string readBefore = internal ? readWholeFile(s.documentPath) : std::string();

  std::string commandLine;
  {
    ConsoleGuard guard(consoleLock());
    commandLine = formatEngine + outputOption + " -interaction=nonstopmode ";
    commandLine += engineArguments(s);  // no SyncTeX: a format run typesets nothing to sync
    // The recorder file lists every file the preamble read, local classes
    // and packages included, which the hooks cannot see.
    if (s.autoDependencies) commandLine += " -recorder";
    commandLine += " " + platform::quoteCommandLineWord(jobNameOption() + s.documentName);
    commandLine += " -ini \"&" + s.ini + "\"";
    commandLine +=
        " \"" + prefix + "\\input \\\"\\detokenize{" + s.preambleFile + "}\\\"" + suffix + "\"";
    std::cout << colourBrightGreen << "-- Creation of the format file...\n"
              << "[running '" << commandLine << "']\n"
              << colourNormal;
  }

  unsigned long signal = 0;
  const int result = runControl.run(commandLine, nullptr, s.filterMode, {}, &signal);
  flag.clear();
  if (result == -1) return -1;
  if (report) report->formatRun = true;
  // The format run's log is the document's: read it before a compilation
  // writes its own.
  const std::string log = signal == 0 ? readWholeFile(auxFile(s, ".log")) : std::string();
  const std::string reason = logMarkerValue(log, kNoFormatMarker);
  if (s.autoDependencies && platform::pathExists(recorder)) {
    const std::string kept = auxFile(s, kFormatRecorderKeptSuffix);
    if (platform::moveFileReplace(recorder, kept) == 0) recordPreambleFiles(kept, s);
  }

  if (signal == 0 && platform::isRegularFile(freshFormat)) {
    if (!platform::samePath(freshFormat, s.formatPath)) {
      if (unsigned long error = platform::moveFileReplace(freshFormat, s.formatPath)) {
        writeColoured(std::cout, colourBrightRed,
                      "Cannot move the format file " + freshFormat + " to " + s.formatPath +
                          " (error code " + std::to_string(error) + ")\n");
        return static_cast<int>(error);
      }
    }
    if (internal)
      notePreambleEnd(s, log, lineBefore, readBefore, report);
    else
      removeIfThere(beginLineMarkPath(s));
    // Whether this format can serve a standby, for this run and the next.
    if (carriesStandbyWait)
      markStandbyFormat(s);
    else
      removeIfThere(standbyMarkPath(s));
    const int compiled = compileAgainstFormat(runControl, s, report, standby);
    if (report && !report->suspendFormat) report->suspendFormat = false;
    // A recoverable error in the preamble still made a format; the
    // compilation against it no longer shows that error, so the build
    // keeps the format run's failure, as a plain run would fail.
    return compiled != 0 ? compiled : result;
  }

  // No format: what a crash left of one goes, and so does the old one,
  // which no longer matches the preamble; the next build makes it anew.
  removeIfThere(freshFormat);
  removeIfThere(s.formatPath);
  removeIfThere(beginLineMarkPath(s));
  if (!reason.empty()) {
    warn("the preamble cannot be precompiled without changing the document (it holds " + reason +
         "); compiling without precompilation until the preamble changes.");
    if (report) report->suspendFormat = true;
  } else {
    warn("the preamble could not be precompiled (see above); compiling the document without "
         "precompilation this time.");
    if (report) report->suspendFormat = false;
  }
  return compileDocument(runControl, withoutFormat(s), nullptr, standby);
}

int compileUsingFormat(RunControl& runControl, const Settings& s,
                       std::atomic<bool>& formatBuildRunning, FormatReport* report,
                       StandbyEngine* standby) {
  if (!documentThere(s)) return 0;
  if (s.preambleKind == PreambleKind::None || s.formatSuspended)
    return compileDocument(runControl, s, nullptr, standby);
  if (!formatEngineOf(s.ini)) return compileWithoutDumping(runControl, s, report);
  if (!platform::isRegularFile(s.formatPath)) {
    writeColoured(std::cout, colourBrightGreen,
                  "+ " + s.formatPath + " does not exist. Let's create it...\n", false);
    return createFormatFile(runControl, s, formatBuildRunning, report, standby);
  }
  return compileAgainstFormat(runControl, s, report, standby);
}

bool lineStartsDocument(std::string_view line) {
  std::string kept;
  for (char c : uncommented(line)) {
    if (!isBlank(c)) kept += c;
  }
  return kept == kBeginDocument;
}

bool beginDocumentLineRecognised(const std::string& mainFile, int32_t preambleLength,
                                 std::string* lineOut) {
  const std::string text = readWholeFile(mainFile);
  const std::string_view all(text);
  // The line that ends just where the preamble does. Should the offset not
  // point at such a line (line ends counted differently), judge the line
  // the search finds.
  std::pair<std::size_t, std::size_t> line{0, 0};
  bool found = false;
  if (preambleLength > 0 && static_cast<std::size_t>(preambleLength) <= text.size()) {
    line = lineAround(all, static_cast<std::size_t>(preambleLength) - 1);
    found = candidateLine(all.substr(line.first, line.second - line.first));
  }
  for (std::size_t start = 0; !found && start < text.size();) {
    line = lineAround(all, start);
    found = candidateLine(all.substr(line.first, line.second - line.first));
    start = line.second + 1;
  }
  if (!found) return true;  // nothing to judge; the compilation reports what is wrong
  const std::string_view judged = all.substr(line.first, line.second - line.first);
  if (lineStartsDocument(judged)) return true;
  if (lineOut) *lineOut = std::string(judged);
  return false;
}

void warnUnrecognisedBeginDocument(const std::string& line) {
  ConsoleGuard guard(consoleLock());
  std::cout << colourYellow << "Warning: the preamble ends on the line '" << visibleLine(line)
            << "',\nwhich a precompiled preamble cannot recognise: \\begin{document} must stand "
               "alone on its line (only blanks and a comment may stand beside it).\nMove the rest "
               "of that line to a line of its own to make precompilation work.\nPrecompilation "
               "mode deactivated!\n"
            << colourNormal;
}

std::string beginLineMarkPath(const Settings& s) { return s.formatPath + ".begin"; }

bool findPreambleEnd(const Settings& s, int32_t* offset) {
  return preambleEndFrom(s.documentPath, markedBeginLine(s), offset);
}

bool findBeginDocument(const std::string& path, int32_t* offset, int32_t fromLine) {
  // Bytes, not text: the offset is a byte offset into the file, and the
  // watcher digests exactly that many bytes as the preamble.
  std::ifstream in(platform::toFsPath(path), std::ios::binary);
  if (!in) return false;
  int64_t position = 0;
  int32_t lineNumber = 0;
  std::string line;
  std::istreambuf_iterator<char> it(in), end;
  while (it != end) {
    ++lineNumber;
    line.clear();
    // The engine ends a line at a line feed, a carriage return, or both.
    int64_t lineLength = 0;
    while (it != end && *it != '\n' && *it != '\r') {
      line.push_back(*it);
      ++it;
      ++lineLength;
    }
    if (lineNumber >= fromLine && candidateLine(line)) {
      if (offset) *offset = static_cast<int32_t>(position + static_cast<int64_t>(significantEnd(line)));
      return true;
    }
    if (it != end) {
      const char first = *it;
      ++it;
      ++lineLength;
      if (first == '\r' && it != end && *it == '\n') {
        ++it;
        ++lineLength;
      }
    }
    position += lineLength;
  }
  return false;
}
