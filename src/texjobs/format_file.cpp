#include "texjobs/format_file.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "console/colours.h"
#include "console/messages.h"
#include "console/runner.h"
#include "platform/cmdsplit.h"
#include "platform/files.h"
#include "platform/system.h"
#include "texjobs/compile.h"
#include "texjobs/distribution.h"
#include "texjobs/hooks.h"
#include "texjobs/paths.h"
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
// A compilation names the main file on its first line, which the engine
// reads with the format's codes before any code of ours runs. The bytes of
// LaTeX's UTF-8 characters are active there and would cut a name outside
// ASCII short, and an ignored blank would drop the blanks of a name. So the
// format is dumped with the space as LaTeX has it (the line reader below
// ignores it from the main file's first backslash on) and with each active
// byte from 128 up meaning just its own character; the byte order mark
// (bytes 239 187 191) means nothing, as it does in LaTeX. \KILNbytesback
// puts LaTeX's meanings back when the document begins.
constexpr std::string_view documentHookEnd =
    " {\\setbox\\z@\\hbox{ $$ \\normalfont {\\ifx\\large\\@undefined\\else\\large\\fi "
    "\\ifx\\footnotesize\\@undefined\\else\\footnotesize\\fi} {\\bfseries\\itshape} {\\itshape} "
    "\\ttfamily \\sffamily }}\\let\\document\\ORGdocument\\let\\openout\\ORGopenout\\makeatother"
    "\\catcode`\\\\=13\\relax\\catcode`\\#=12\\relax"
    "\\count@128 \\loop\\begingroup\\lccode`\\~=\\count@\\lccode`\\X=\\count@\\lowercase{\\endgroup"
    "\\expandafter\\global\\expandafter\\let\\csname KILN@b\\the\\count@\\endcsname~\\gdef~{X}}"
    "\\advance\\count@\\@ne\\ifnum\\count@<256 \\repeat"
    "\\begingroup\\lccode`\\~=239 \\lccode`\\X=239 \\lowercase{\\endgroup\\gdef\\KILN@ef{X}\\gdef~}"
    "##1##2{\\if##1\\string^^bb\\if##2\\string^^bf\\else\\KILN@ef##1##2\\fi\\else\\KILN@ef##1##2\\fi}"
    "\\dump}"
    "\\def\\openout#1 {\\g@addto@macro\\KILNopens{\\immediate\\openout#1 }\\immediate\\ORGopenout#1 }"
    "\\let\\KILNopens\\@empty\\def\\MARKbegin{\\begin{document}}\\def\\MARKeop{ENDOFPREAMBLE}"
    "\\def\\KILNbytesback{\\count@128 \\loop\\begingroup\\lccode`\\~=\\count@\\lowercase{\\endgroup"
    "\\expandafter\\let\\expandafter~\\csname KILN@b\\the\\count@\\endcsname}\\advance\\count@\\@ne"
    "\\ifnum\\count@<256 \\repeat}"
    "\\def\\KILNbegin{ ";
constexpr std::string_view lineSkipper =
    " \\begin{document}}{\\catcode`\\^^M=\\active\\catcode`\\/=0 /catcode`\\\\=13 "
    "/gdef\\{/catcode`/\\=0 /catcode`/^^M=13 /catcode`/%=9 /catcode`/ =9 ^^M}"
    "/long/gdef^^M#1^^M{/def/MYline{#1}/ifx/MYline/MARKbegin/catcode`/^^M=5/relax/let^^M/par/relax"
    "/catcode`/#=6/relax/catcode`/%=14/relax/catcode`/ =10/relax/KILNbytesback/expandafter/KILNopens"
    "/expandafter/KILNbegin/else/expandafter^^M/fi}} ";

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

constexpr std::string_view kBeginDocument = "\\begin{document}";
/// The pieces in which the main file is searched for \begin{document}.
constexpr std::size_t kPieceLength = 36;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One token as the format's line reader sees it: the dumped category codes
// make the space and "%" ignored; a tab is still a space token (skipped at
// the start of the line and after a control word, as TeX does); the engine
// drops the spaces at the end of each line but keeps tabs.
std::vector<std::string> readerTokens(std::string_view line) {
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  std::vector<std::string> tokens;
  enum { NewLine, SkipBlanks, MidLine } state = NewLine;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '%') continue;
    if (c == '\t') {
      if (state == MidLine) {
        tokens.push_back(" ");
        state = SkipBlanks;
      }
      continue;
    }
    if (c == '\\') {
      std::size_t j = i + 1;
      auto isLetter = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
      while (j < line.size() && isLetter(line[j])) ++j;
      if (j == i + 1) {
        // A control symbol, or a backslash at the end of the line.
        tokens.push_back(j < line.size() ? std::string("\\") + line[j] : std::string("\\^^M"));
        i = j;
        state = MidLine;
      } else {
        tokens.push_back(std::string(line.substr(i, j - i)));
        i = j - 1;
        state = SkipBlanks;
      }
      continue;
    }
    tokens.push_back(std::string(1, c));
    state = MidLine;
  }
  return tokens;
}

bool readerRecognises(std::string_view line) {
  static const std::vector<std::string> wanted = {"\\begin", "{", "d", "o", "c", "u", "m", "e", "n", "t", "}"};
  return readerTokens(line) == wanted;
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

}  // namespace

std::string formatNameOf(const Settings& s) { return s.preambleName + "-" + s.ini; }

std::string formatPathOf(const Settings& s) {
  return auxPath(s) + platform::kPathSeparator + formatNameOf(s) + ".fmt";
}

int createFormatFile(RunControl& runControl, const Settings& s,
                     std::atomic<bool>& formatBuildRunning) {
  if (!documentThere(s)) return 0;
  if (s.preambleKind == PreambleKind::None) return compileDocument(runControl, s);

  FormatBuildFlag flag(formatBuildRunning);

  std::string recorderHead;
  std::string recorderTail;
  if (s.autoDependencies) {
    recorderHead.append(recordPreambleStart).append(s.documentName).append(recordPreambleRest);
    recorderTail = recordPreambleEnd;
  }

  std::string prefix;
  std::string suffix;
  if (s.preambleKind == PreambleKind::External) {
    if (!recorderHead.empty()) prefix.append(makeAtLetter).append(recorderHead).append(makeAtOther);
    if (!recorderTail.empty()) suffix.append(makeAtLetter).append(recorderTail).append(makeAtOther);
    suffix.append(dumpAndStop);
  } else {
    prefix.append(makeAtLetter)
        .append(recorderHead)
        .append(documentHookStart)
        .append(recorderTail)
        .append(documentHookEnd)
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

  std::string commandLine;
  {
    ConsoleGuard guard(consoleLock());
    commandLine = "pdftex" + outputOption + " -interaction=nonstopmode ";
    commandLine += engineArguments(s);  // no SyncTeX: a format run typesets nothing to sync
    commandLine += " " + platform::quoteCommandLineWord(jobNameOption() + s.formatName);
    commandLine += " -ini \"&" + s.ini + "\"";
    commandLine +=
        " \"" + prefix + "\\input \\\"\\detokenize{" + s.preambleFile + "}\\\"" + suffix + "\"";
    std::cout << colourBrightGreen << "-- Creation of the format file...\n"
              << "[running '" << commandLine << "']\n"
              << colourNormal;
  }

  const int result = runControl.run(commandLine, nullptr, s.filterMode);
  flag.clear();
  if (result != 0) return result;
  return compileDocument(runControl, s);
}

bool beginDocumentLineRecognised(const std::string& mainFile, int32_t preambleLength,
                                 std::string* lineOut) {
  std::ifstream in(platform::toFsPath(mainFile), std::ios::binary);
  if (!in) return true;  // nothing to judge; the compilation reports a missing file
  // Read through the stream, not its buffer: a read error (a directory in
  // the file's place) then only ends the text instead of throwing.
  std::string text;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  constexpr std::string_view marker = kBeginDocument;

  // The offset is the position just past the marker. Should it not point
  // there (line ends counted differently), judge the first marker instead.
  std::size_t start = std::string::npos;
  if (preambleLength >= static_cast<int32_t>(marker.size()) &&
      static_cast<std::size_t>(preambleLength) <= text.size() &&
      std::string_view(text).substr(preambleLength - marker.size(), marker.size()) == marker)
    start = preambleLength - marker.size();
  else
    start = text.find(marker);
  if (start == std::string::npos) return true;

  // The engine ends a line at a line feed or a carriage return.
  const std::size_t lineStart = [&] {
    const std::size_t p = text.find_last_of("\r\n", start);
    return p == std::string::npos ? 0 : p + 1;
  }();
  const std::size_t lineEnd = std::min(text.find_first_of("\r\n", start), text.size());
  const std::string_view line = std::string_view(text).substr(lineStart, lineEnd - lineStart);
  if (readerRecognises(line)) return true;
  if (lineOut) *lineOut = std::string(line);
  return false;
}

void warnUnrecognisedBeginDocument(const std::string& line) {
  ConsoleGuard guard(consoleLock());
  std::cout << colourYellow << "Warning: the preamble ends on the line '" << visibleLine(line)
            << "',\nwhich a precompiled preamble cannot recognise: \\begin{document} must stand "
               "alone on its line (only spaces and a bare % may stand beside it).\nMove the rest of "
               "that line to a line of its own to make precompilation work.\nPrecompilation mode "
               "deactivated!\n"
            << colourNormal;
}

bool findBeginDocument(const std::string& path, int32_t* offset) {
  // Bytes, not text: the offset is a byte offset into the file, and a
  // compilation later skips exactly that many bytes.
  std::ifstream in(platform::toFsPath(path), std::ios::binary);
  if (!in) return false;
  int64_t position = 0;
  std::string piece;
  piece.reserve(kPieceLength);
  for (;;) {
    piece.clear();
    int c = 0;
    while (piece.size() < kPieceLength && (c = in.get()) != std::char_traits<char>::eof()) {
      piece.push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
    if (piece.empty()) return false;
    std::size_t start = 0;
    while (start < piece.size() && isBlank(piece[start])) ++start;
    const std::size_t match = piece.find(kBeginDocument, start);
    if (match != std::string::npos) {
      if (offset)
        *offset = static_cast<int32_t>(position + static_cast<int64_t>(match) +
                                       static_cast<int64_t>(kBeginDocument.size()));
      return true;
    }
    position += static_cast<int64_t>(piece.size());
  }
}
