// pk_fakeengine: a stand-in TeX engine for tests that cannot run the real
// one (the Windows build under Wine cannot wait for a Linux pdftex). Copied
// into a directory of its own as pdftex(.exe), pdflatex(.exe) and
// latex(.exe) and put first on PATH, it answers the program's command lines
// the way TeX Live's engines do, and writes the files they would write:
//
//   NAME --version               the first line names TeX Live
//   -ini "&FMT" ... "TEXT"       a format run: DIR/JOB.fmt, DIR/JOB.log, and
//                                DIR/DOC-preamble.dep when TEXT asks for it
//   "&FMT" "TEXT" / "doc.tex"    a compilation: needs DIR/FMT.fmt (unless no
//                                format is named; -fmt=FMT names one too);
//                                writes DIR/DOC.log, the
//                                typeset DIR/DOC.pdf or DIR/DOC.dvi, and the
//                                DOC.dep list when TEXT asks for it
//
// DIR is the -output-directory (or -aux-directory) given, else the current
// directory; JOB the -jobname (-job-name) given, else the main file's stem.
// A compilation reads the main file and lists every \input{X} and
// \include{X} in it (one level, no macros) as the files it read; a main
// file holding \fakeerror makes the run report a TeX error and exit 1. One
// holding \fakecrash (or reading a file that does) makes it write the start of its output and then die
// as a crashing engine does (POSIX: by SIGSEGV; Windows: with the exit code
// of a stack overflow); \fakeformatcrash does so only against a format.
//
// A standby waits as TeX does, before it reads or writes any file: in
// scroll mode with a first line that begins "\read-1 to\KILNgo
// \nonstopmode ", for one line on its standard input; in scroll mode with a
// format and no first line at all, for the main file's name, when the
// format was made with the standby's wait (\KILNwait).
//
// When PK_FAKEENGINE_LOG names a file, every start appends one line to it:
// the program's name, then each argument in brackets. When
// PK_FAKEENGINE_HOLD names a file, a format run waits, before it writes
// anything, for as long as that file exists: a test holds a format build
// under way while it does something else.
//
// It stands alone (no project library), so it builds the same way for both
// backends.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#endif

namespace {

std::string baseProgramName(const std::string& argv0) {
  std::string name = argv0;
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.size() > 4) {
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (tail == ".exe") name.resize(name.size() - 4);
  }
  return name;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(in);
}

bool writeAll(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  return static_cast<bool>(out);
}

void logInvocation(const std::string& program, int argc, char** argv) {
  const char* log = std::getenv("PK_FAKEENGINE_LOG");
  if (!log || !*log) return;
  std::ofstream out(log, std::ios::binary | std::ios::app);
  out << program;
  for (int i = 1; i < argc; ++i) out << " [" << argv[i] << "]";
  out << "\n";
}

/// The word at position i of text: blanks and a leading quote skipped, up to
/// a blank, a quote, a backslash, a brace or the end. A name given as
/// "\detokenize{NAME}REST" is NAME and REST up to the closing quote.
std::string wordAt(const std::string& text, std::size_t i) {
  while (i < text.size() && text[i] == ' ') ++i;
  const bool quoted = i < text.size() && text[i] == '"';
  if (quoted) ++i;
  const std::string detokenize = "\\detokenize{";
  if (quoted && text.compare(i, detokenize.size(), detokenize) == 0) {
    const std::size_t close = text.find('}', i + detokenize.size());
    const std::size_t quote = text.find('"', i);
    if (close == std::string::npos || quote == std::string::npos || quote < close) return {};
    return text.substr(i + detokenize.size(), close - i - detokenize.size()) +
           text.substr(close + 1, quote - close - 1);
  }
  std::size_t end = i;
  while (end < text.size() && text[end] != ' ' && text[end] != '"' && text[end] != '\\' &&
         text[end] != '{' && text[end] != '}' && text[end] != '#')
    ++end;
  return text.substr(i, end - i);
}

/// The word after the first `marker` in text, or "".
std::string wordAfter(const std::string& text, const std::string& marker) {
  const std::size_t at = text.find(marker);
  return at == std::string::npos ? std::string() : wordAt(text, at + marker.size());
}

/// The file the run reads: the last \input of a file name in the text (the
/// hook code around it redefines \input, which names no file).
std::string mainInput(const std::string& text) {
  const std::string marker = "\\input";
  std::string found;
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + 1)) {
    const std::size_t after = at + marker.size();
    if (after < text.size() && text[after] != ' ') continue;  // \inputfoo, \input\fi
    const std::string word = wordAt(text, after);
    if (!word.empty()) found = word;
  }
  return found;
}

std::string stemOf(const std::string& file) {
  std::string name = file;
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

/// The braced arguments of \input and \include in a file's text.
std::vector<std::string> inclusions(const std::string& text) {
  std::vector<std::string> names;
  for (const std::string command : {"\\input{", "\\include{"}) {
    std::size_t at = 0;
    while ((at = text.find(command, at)) != std::string::npos) {
      at += command.size();
      const std::size_t close = text.find('}', at);
      if (close == std::string::npos) break;
      names.push_back(text.substr(at, close - at));
      at = close + 1;
    }
  }
  return names;
}

[[noreturn]] void dieAsACrash() {
#ifdef _WIN32
  // The code that pdftex's overflowing stack ends it with, without the
  // debugger that a real crash would start under Wine.
  TerminateProcess(GetCurrentProcess(), 0xC00000FDu);
#else
  struct rlimit noCore {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
#endif
  std::_Exit(98);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  return last == '/' || last == '\\' ? dir + name : dir + "/" + name;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = baseProgramName(argc > 0 ? argv[0] : "pdftex");
  logInvocation(program, argc, argv);

  std::string outputDir;
  std::string jobName;
  std::string format;
  bool ini = false;
  bool scrollMode = false;
  std::vector<std::string> texts;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--version" || arg == "-version") {
      std::printf("pdfTeX 3.141592653-2.6-1.40.24 (TeX Live 2022)\n"
                  "kpathsea version 6.3.4\n"
                  "A stand-in engine for the tests of Proofkiln.\n");
      return 0;
    }
    if (startsWith(arg, "-output-directory=")) outputDir = arg.substr(18);
    else if (startsWith(arg, "-aux-directory=")) outputDir = arg.substr(15);
    else if (startsWith(arg, "-jobname=")) jobName = arg.substr(9);
    else if (startsWith(arg, "-job-name=")) jobName = arg.substr(10);
    else if (arg == "-ini") ini = true;
    else if (arg == "-interaction=scrollmode") scrollMode = true;
    else if (startsWith(arg, "&")) format = arg.substr(1);
    else if (startsWith(arg, "-fmt=")) format = arg.substr(5);
    else if (startsWith(arg, "-")) continue;  // -interaction=... and the like
    else texts.push_back(arg);
  }
  std::string text;
  for (const std::string& t : texts) text += (text.empty() ? "" : " ") + t;

  std::printf("This is pdfTeX, Version 3.141592653-2.6-1.40.24 (TeX Live 2022) "
              "(stand-in)%s\n entering extended mode\n",
              ini ? " (INITEX)" : "");
  std::fflush(stdout);

  // A standby: the format is loaded, the wait reads a line.
  const std::string waitLine = "\\read-1 to\\KILNgo \\nonstopmode ";
  auto readLine = []() {
    std::string line;
    for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin)) {
      if (c != '\r') line += static_cast<char>(c);
    }
    return line;
  };
  if (scrollMode && !ini && startsWith(text, waitLine)) {
    readLine();
    text = text.substr(waitLine.size());
  } else if (scrollMode && !ini && text.empty() && !format.empty()) {
    const std::string formatFile = readAll(joinPath(outputDir, format + ".fmt"));
    if (formatFile.find("\\KILNwait") == std::string::npos) {
      std::printf("! Emergency stop.\n<*> \n\n*** (job aborted, no legal \\end found)\n");
      return 1;
    }
    text = readLine();
  }

  // The file the run reads: the last \input of the text, or the text itself.
  std::string mainFile = mainInput(text);
  if (mainFile.empty()) mainFile = text;

  if (mainFile.empty()) {
    std::printf("! Emergency stop.\n<*> \n\n*** (job aborted, no legal \\end found)\n");
    return 1;
  }
  if (jobName.empty()) jobName = stemOf(mainFile);

  if (ini) {
    const char* hold = std::getenv("PK_FAKEENGINE_HOLD");
    while (hold && *hold && fileExists(hold))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string source = readAll(mainFile);
    if (source.empty()) {
      std::printf("! I can't find file `%s'.\n", mainFile.c_str());
      return 1;
    }
    std::printf("(./%s)\nBeginning to dump on file %s.fmt\n", mainFile.c_str(), jobName.c_str());
    // A preamble inside the main file ends at \begin{document}.
    const std::string preamble = source.substr(0, source.find("\\begin{document}"));
    const std::string preambleDep = wordAfter(text, "\\openout\\preambledepfile =");
    if (!preambleDep.empty()) {
      std::string list;
      for (const std::string& name : inclusions(preamble)) list += name + "\n";
      writeAll(joinPath(outputDir, preambleDep), list);
    }
    writeAll(joinPath(outputDir, jobName + ".log"), "stand-in format run\n");
    // A format made from a main file's own preamble opens the document's
    // dependency list itself when the compilation starts: remember its name.
    const std::string dep = wordAfter(text, "\\openout\\dependfile =");
    // The standby's wait travels in the format, as in a real one.
    const std::string wait = text.find("\\KILNwait") != std::string::npos ? "\\KILNwait\n" : "";
    if (!writeAll(joinPath(outputDir, jobName + ".fmt"), "stand-in format\n" + dep + "\n" + wait)) {
      std::printf("! I can't write on file `%s.fmt'.\n", jobName.c_str());
      return 1;
    }
    std::printf("Transcript written on %s.\n", joinPath(outputDir, jobName + ".log").c_str());
    return 0;
  }

  const std::string formatText = format.empty() ? "" : readAll(joinPath(outputDir, format + ".fmt"));
  if (!format.empty() && formatText.empty()) {
    std::printf("Sorry, I can't find the format `%s.fmt'; will try `%s.fmt'.\n"
                "I can't find the format file `%s.fmt'!\n",
                format.c_str(), program.c_str(), program.c_str());
    return 1;
  }
  const std::string source = readAll(mainFile);
  if (source.empty()) {
    std::printf("! I can't find file `%s'.\n", mainFile.c_str());
    return 1;
  }
  std::printf("(./%s", mainFile.c_str());
  const std::vector<std::string> read = inclusions(source);
  for (const std::string& name : read) std::printf(" (./%s.tex)", name.c_str());
  std::printf(")\n");

  std::string dep = wordAfter(text, "\\openout\\dependfile =");
  if (dep.empty() && !formatText.empty()) {
    const std::size_t lineEnd = formatText.find('\n');
    dep = formatText.substr(lineEnd + 1);
    dep = dep.substr(0, dep.find('\n'));
    while (!dep.empty() && (dep.back() == '\n' || dep.back() == '\r')) dep.pop_back();
  }
  if (!dep.empty()) {
    std::string list;
    for (const std::string& name : read) list += name + "\n";
    writeAll(joinPath(outputDir, dep), list);
  }
  writeAll(joinPath(outputDir, jobName + ".log"), "stand-in compilation\n");
  std::string everything = source;
  for (const std::string& name : read) everything += readAll(name + ".tex");
  const bool crash = everything.find("\\fakecrash") != std::string::npos ||
                     (!format.empty() && everything.find("\\fakeformatcrash") != std::string::npos);
  if (crash) {
    std::printf("No file %s.nav.\n", jobName.c_str());
    std::fflush(stdout);
    writeAll(joinPath(outputDir, jobName + ".pdf"), "%PDF-1.5 cut short\n");
    dieAsACrash();
  }
  if (source.find("\\fakeerror") != std::string::npos) {
    std::printf("! Undefined control sequence.\nl.1 \\fakeerror\n\n");
    return 1;
  }
  // The format's name (or the engine's) says what is typeset.
  const std::string kind = format.empty() ? program : format;
  const bool pdf = kind.find("pdf") != std::string::npos;
  const std::string output = joinPath(outputDir, jobName + (pdf ? ".pdf" : ".dvi"));
  std::ostringstream contents;
  // What was read goes into the output, so that an edit changes it.
  contents << (pdf ? "%PDF-1.5 stand-in\n" : "stand-in dvi\n") << source;
  for (const std::string& name : read) contents << readAll(name + ".tex");
  writeAll(output, contents.str());
  std::printf("Output written on %s (1 page, %u bytes).\nTranscript written on %s.\n",
              output.c_str(), static_cast<unsigned>(contents.str().size()),
              joinPath(outputDir, jobName + ".log").c_str());
  return 0;
}
