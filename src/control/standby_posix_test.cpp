// The standby engine through the real program and the real pdfTeX: what it
// runs, that it touches nothing while it waits, that a hand-over gives what
// a fresh run gives for each kind of preamble, when it is replaced, and
// that none is left when the program ends.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/session_test_helpers.h"
#include "testsupport/support.h"
#include "texjobs/engine_test_fixture.h"

namespace kiln_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

using engine_test::runningLines;

bool processGone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

/// Gone, or ended and not yet reaped: an orphan's zombie waits for
/// whoever adopted it, which may be slow to reap it or never do.
bool processEnded(int pid) {
  if (processGone(pid)) return true;
  const std::string stat = testing_support::readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && close + 2 < stat.size() &&
                          (stat[close + 2] == 'Z' || stat[close + 2] == 'X'));
}

/// The pid and command line of each direct child of parent.
std::map<int, std::string> childrenOf(int parent) {
  std::map<int, std::string> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing_support::readFile("/proc/" + pid + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    if (std::atoi(stat.c_str() + close + 4) != parent) continue;
    std::string line = testing_support::readFile("/proc/" + pid + "/cmdline");
    for (char& c : line) {
      if (c == '\0') c = ' ';
    }
    children[std::atoi(pid.c_str())] = line;
  }
  return children;
}

/// What each file under root was last written at.
std::map<std::string, fs::file_time_type> writeTimes(const std::string& root) {
  std::map<std::string, fs::file_time_type> times;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
    if (entry.is_regular_file(ec)) times[entry.path().string()] = fs::last_write_time(entry.path(), ec);
  }
  return times;
}

/// The lines of a log that a hand-over shares with a fresh run: its first
/// line (the engine's banner with the date and time) and the "**" echo of
/// the first line, with the lines it wraps onto, are left out, and so are
/// the counts of TeX's memory use (the standby's wait makes a string more).
std::string comparableLog(const std::string& log) {
  std::istringstream in(log);
  std::string line, kept;
  bool echo = false, memory = false;
  std::size_t previous = 0;
  for (int number = 1; std::getline(in, line); ++number) {
    echo = line.starts_with("**") || (echo && previous == 79);
    previous = line.size();
    if (line.starts_with("Here is how much of TeX's memory you used:")) memory = true;
    if (memory && !line.starts_with(" ") && !line.starts_with("Here")) memory = false;
    if (number == 1 || echo || memory) continue;
    kept += line + "\n";
  }
  return kept;
}

/// What a compilation left: the PDF's text (pages separated by form
/// feeds), the .aux, the dependency list and the log.
struct Outcome {
  std::string pdfText;
  std::string aux;
  std::string dep;
  std::string log;
};

struct KindCase {
  const char* what;
  std::map<std::string, std::string> files;
  std::vector<std::string> options;
  std::string mainFile;
};

constexpr const char* kPreamble =
    "\\documentclass{article}\n\\usepackage{amsmath}\n\\newcommand\\pre{FromThePreamble}\n";
constexpr const char* kBody =
    "\\section{One}\\label{one}\nSee section~\\ref{one}, \\pre. \\input{chap}\n"
    "\\newpage Second page.\n\\end{document}\n";

std::vector<KindCase> kindCases() {
  return {
      {"internal preamble", {{"doc.tex", std::string(kPreamble) + "\\begin{document}\n" + kBody}}, {},
       "doc.tex"},
      {"external preamble",
       {{"doc.pre", kPreamble}, {"doc.tex", std::string("\\input{doc.pre}\n\\begin{document}\n") + kBody}},
       {},
       "doc.tex"},
      {"no preamble", {{"doc.tex", std::string(kPreamble) + "\\begin{document}\n" + kBody}},
       {"--preamble=no"},
       "doc.tex"},
      {"no preamble, no dependency detection",
       {{"doc.tex", std::string(kPreamble) + "\\begin{document}\n" + kBody}},
       {"--preamble=no", "--autodep=no"},
       "doc.tex"},
  };
}

/// The kinds a standby serves.
std::vector<KindCase> standbyKinds() {
  std::vector<KindCase> kinds = kindCases();
  kinds.pop_back();
  return kinds;
}

class Standby : public KilnSession {
protected:
  /// One case of a table in a directory and a program of its own: the
  /// program of the case before is ended and its directory emptied.
  struct Fresh {
    explicit Fresh(Standby& t) {
      if (t.session) {
        t.session->closeInput();
        t.session->wait(120s);
        t.session.reset();
      }
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(t.dir.path(), ec)) fs::remove_all(entry.path(), ec);
    }
  };

  /// Starts the program on the case's files and waits for its standby.
  void startCase(const KindCase& c, std::vector<std::string> extra = {}) {
    for (const auto& [name, contents] : c.files) write(name, contents);
    write("chap.tex", "ChapterText\n");
    std::vector<std::string> args{"--ini=pdflatex", "--settle=no"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(c.mainFile);
    start(args);
    ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  }

  /// The waiting standby: a child whose command line is in scroll mode.
  int waitForStandby(int other = 0, std::chrono::milliseconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& [pid, line] : childrenOf(session->pid())) {
        if (pid != other && contains(line, "-interaction=scrollmode")) return pid;
      }
      std::this_thread::sleep_for(20ms);
    }
    return 0;
  }

  /// Whether the process waits, blocked on a read of its standard input.
  static bool blockedOnInput(int pid) {
    const std::string stat = testing_support::readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return false;
    // The kernel's name of the wait: pipe_read, anon_pipe_read in newer
    // kernels; "0" where it is not shown.
    const std::string wchan = testing_support::readFile("/proc/" + std::to_string(pid) + "/wchan");
    return wchan.find("pipe_read") != std::string::npos || wchan == "0";
  }

  /// Saves doc.tex the way many editors do, by writing a new file and
  /// renaming it over the old one, and waits for the compilation it starts
  /// to end; returns its running line.
  std::string saveAndBuild(const std::string& contents) {
    const std::size_t from = session->mark();
    write("doc.tex.new", contents);
    fs::rename(dir.file("doc.tex.new"), dir.file("doc.tex"));
    EXPECT_TRUE(waitFor("Transcript written on", from)) << textSince(from);
    // An empty line is answered once the build has ended.
    command("");
    return runningLine(textSince(from));
  }

  /// A compilation at the prompt; its running line.
  std::string compileAtThePrompt() { return runningLine(command("c")); }

  static std::string runningLine(const std::string& output) {
    const std::vector<std::string> lines = runningLines(output);
    return lines.empty() ? std::string() : lines.back();
  }

  Outcome outcome() {
    return {testing_support::pdfText(dir.file("doc.pdf")),
            testing_support::readFile(dir.file("TeXAux/doc.aux")),
            testing_support::readFile(dir.file("TeXAux/doc.dep")),
            comparableLog(testing_support::readFile(dir.file("TeXAux/doc.log")))};
  }
};

// While it waits, the standby has no file open and has written nothing: a
// save that renames a new file over the old one is read anew at hand-over.
// The hand-over's output equals a fresh run's, for every kind of preamble.
TEST_F(Standby, HandOverGivesWhatAFreshRunGivesAndTouchesNothingBefore) {
  for (const KindCase& c : standbyKinds()) {
    SCOPED_TRACE(c.what);
    Fresh newCase(*this);
    startCase(c);
    const int standby = waitForStandby();
    ASSERT_GT(standby, 0) << text();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!blockedOnInput(standby) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(blockedOnInput(standby));
    const auto writtenBefore = writeTimes(dir.path());
    const std::string logBefore = testing_support::readFile(dir.file("TeXAux/doc.log"));
    const std::string fdDir = "/proc/" + std::to_string(standby) + "/fd";
    for (const auto& fd : fs::directory_iterator(fdDir)) {
      const std::string target = fs::read_symlink(fd.path()).string();
      EXPECT_TRUE(target.starts_with("pipe:") || target == "/dev/null") << target;
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(writeTimes(dir.path()), writtenBefore);
    EXPECT_EQ(testing_support::readFile(dir.file("TeXAux/doc.log")), logBefore);

    // The new text comes by a rename; the hand-over reads it.
    std::string source = testing_support::readFile(dir.file(c.mainFile));
    source.replace(source.find("Second page."), 12, "Renamed save.");
    const std::string handOverLine = saveAndBuild(source);
    EXPECT_TRUE(contains(handOverLine, "-interaction=scrollmode")) << text();
    EXPECT_TRUE(childrenOf(session->pid()).count(standby) == 0) << "the standby ran the job";
    const Outcome handedOver = outcome();
    EXPECT_TRUE(contains(handedOver.pdfText, "Renamed save.")) << handedOver.pdfText;
    EXPECT_TRUE(contains(handedOver.pdfText, "See section 1, FromThePreamble. ChapterText"))
        << handedOver.pdfText;

    // The same sources once more, by a fresh engine.
    EXPECT_TRUE(contains(command("standby=no"), "-Standby engine for the next compilation disabled"));
    const std::string freshLine = compileAtThePrompt();
    EXPECT_TRUE(contains(freshLine, "-interaction=nonstopmode")) << text();
    const Outcome fresh = outcome();
    EXPECT_EQ(handedOver.pdfText, fresh.pdfText);
    EXPECT_EQ(countOf(fresh.pdfText, "\f"), 2u);
    EXPECT_EQ(handedOver.aux, fresh.aux);
    EXPECT_EQ(handedOver.dep, fresh.dep);
    EXPECT_FALSE(fresh.dep.empty() && !contains(c.options.empty() ? "" : c.options.back(), "autodep"));
    EXPECT_EQ(handedOver.log, fresh.log);
    EXPECT_EQ(finish(), 0);
  }
}

// The standby is started with the command line the running line shows. A
// first line that is the bare file name (no preamble, no dependency
// detection) stays a fresh run: its log has LaTeX's banner, which a
// standby prints before its log is opened.
TEST_F(Standby, TheRunningLineIsTheStandbysCommandLine) {
  const struct {
    const char* what;
    std::size_t kind;
    std::string expected;
  } cases[] = {
      {"internal", 0,
       R"(pdftex -output-directory=TeXAux -interaction=scrollmode -synctex=-1  -jobname=doc "&doc-pdflatex")"},
      {"no preamble", 2,
       R"(pdflatex -output-directory=TeXAux -interaction=scrollmode -synctex=-1  "\read-1 to\KILNgo \nonstopmode \makeatletter  \newwrite\dependfile \immediate\openout\dependfile = \"\detokenize{doc}.dep\" \ifx\KILN@ORG@InputIfFileExists\@undefined\let\KILN@ORG@InputIfFileExists\InputIfFileExists\fi \long\def\KILN@InputIfFileExists#1#2#3{\immediate\write\dependfile{#1}\KILN@ORG@InputIfFileExists{#1}{#2}{#3}} \let\InputIfFileExists\KILN@InputIfFileExists \makeatother  \input \"\detokenize{doc.tex}\" ")"},
      {"no preamble, no dependency detection", 3,
       R"(pdflatex -output-directory=TeXAux -interaction=nonstopmode -synctex=-1  "doc.tex")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh newCase(*this);
    startCase(kindCases()[c.kind]);
    if (c.kind != 3) ASSERT_GT(waitForStandby(), 0) << text();
    EXPECT_EQ(compileAtThePrompt(), c.expected);
    EXPECT_EQ(finish(), 0);
  }
}

// A name that the internal preamble's wait cannot pass as it is gets a
// fresh run, never a wrong result; the other kinds' standby takes it.
TEST_F(Standby, NamesWithBlanksOrOutsideAsciiGetTheRightResult) {
  const struct {
    const char* name;
    bool external;
    bool handedOver;
  } cases[] = {
      {"my doc", false, false},
      {"th\xC3\xA8se", false, false},
      {"my doc", true, true},
      {"th\xC3\xA8se", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.external ? ", external" : ", internal"));
    Fresh newCase(*this);
    const std::string main = std::string(c.name) + ".tex";
    if (c.external) {
      write(std::string(c.name) + ".pre", kPreamble);
      write(main, "\\input{" + std::string(c.name) + ".pre}\n\\begin{document}\nBody \\pre.\n\\end{document}\n");
    } else {
      write(main, std::string(kPreamble) + "\\begin{document}\nBody \\pre.\n\\end{document}\n");
    }
    start({"--ini=pdflatex", "--settle=no", main});
    ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
    if (c.handedOver) ASSERT_GT(waitForStandby(), 0) << text();
    const std::string line = compileAtThePrompt();
    EXPECT_EQ(contains(line, "-interaction=scrollmode"), c.handedOver) << line;
    EXPECT_TRUE(contains(testing_support::pdfText(dir.file(std::string(c.name) + ".pdf")),
                         "Body FromThePreamble."));
    EXPECT_EQ(finish(), 0);
  }
}

// Replaced when the format is rebuilt, when a setting on its command line
// changes and when it died; none with standby=no.
TEST_F(Standby, ReplacedWhenItNoLongerFits) {
  startCase(kindCases()[1]);
  int standby = waitForStandby();
  ASSERT_GT(standby, 0) << text();

  // A preamble edit: the format run ends it, the compilation after the
  // format is fresh, and a new standby waits on the new format.
  write("doc.pre", std::string(kPreamble) + "\\renewcommand\\pre{NewPreamble}\n");
  std::size_t from = session->mark();
  ASSERT_TRUE(waitFor("-- Creation of the format file", from)) << text();
  int next = waitForStandby(standby);
  ASSERT_GT(next, 0) << text();
  EXPECT_TRUE(processGone(standby) || childrenOf(session->pid()).count(standby) == 0);
  EXPECT_TRUE(contains(compileAtThePrompt(), "-interaction=scrollmode"));
  EXPECT_TRUE(contains(testing_support::pdfText(dir.file("doc.pdf")), "NewPreamble"));
  standby = waitForStandby();

  // Engine arguments: the new standby has them.
  command("custom_args=-file-line-error");
  next = waitForStandby(standby);
  ASSERT_GT(next, 0);
  EXPECT_TRUE(contains(childrenOf(session->pid())[next], "-file-line-error"));
  EXPECT_TRUE(contains(compileAtThePrompt(), "-file-line-error"));
  standby = waitForStandby();

  // A standby that died: a fresh run, then a new standby.
  ASSERT_EQ(::kill(standby, SIGKILL), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(contains(compileAtThePrompt(), "-interaction=nonstopmode"));
  EXPECT_GT(waitForStandby(standby), 0);

  // Off: none waits, and every compilation is fresh.
  command("standby=no");
  EXPECT_TRUE(childrenOf(session->pid()).empty());
  EXPECT_TRUE(contains(compileAtThePrompt(), "-interaction=nonstopmode"));
  EXPECT_TRUE(childrenOf(session->pid()).empty());
  EXPECT_EQ(finish(), 0);
}

// Loading another document ends the standby of the first.
TEST_F(Standby, ALoadReplacesIt) {
  startCase(kindCases()[0]);
  const int standby = waitForStandby();
  ASSERT_GT(standby, 0) << text();
  write("other.tex", std::string(kPreamble) + "\\begin{document}\nOther.\n\\end{document}\n");
  command("load other.tex");
  const int next = waitForStandby(standby);
  ASSERT_GT(next, 0) << text();
  EXPECT_TRUE(contains(childrenOf(session->pid())[next], "-jobname=other"));
  EXPECT_TRUE(childrenOf(session->pid()).count(standby) == 0);
  EXPECT_EQ(finish(), 0);
}

// However the program ends, the standby ends with it, by a signal: its log
// is not written over the last real one. Killed, the program can do
// nothing itself: the standby must still go, without a word.
TEST_F(Standby, EndsWithTheProgram) {
  const struct {
    const char* what;
    std::function<void(testing_support::ProgramSession&)> end;
    int status;
  } cases[] = {
      {"q", [](testing_support::ProgramSession& p) { p.send("q\n"); }, 0},
      {"end of input", [](testing_support::ProgramSession& p) { p.closeInput(); }, 0},
      {"SIGTERM", [](testing_support::ProgramSession& p) { ::kill(p.pid(), SIGTERM); }, 128 + SIGTERM},
      {"Ctrl+C at the prompt", [](testing_support::ProgramSession& p) { ::kill(p.pid(), SIGINT); }, 128 + SIGINT},
      {"SIGKILL", [](testing_support::ProgramSession& p) { ::kill(p.pid(), SIGKILL); }, 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh newCase(*this);
    startCase(kindCases()[0]);
    const int standby = waitForStandby();
    ASSERT_GT(standby, 0) << text();
    // Waiting, with its format loaded: the moment it is most often ended.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!blockedOnInput(standby) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(blockedOnInput(standby));
    const std::string logPath = dir.file("TeXAux/doc.log");
    const std::string log = testing_support::readFile(logPath);
    ASSERT_FALSE(log.empty());
    const fs::file_time_type written = fs::last_write_time(logPath);
    c.end(*session);
    EXPECT_EQ(session->wait(120s), c.status);
    deadline = std::chrono::steady_clock::now() + 60s;
    while (!processEnded(standby) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(processEnded(standby)) << "an engine was left behind";
    EXPECT_EQ(testing_support::readFile(logPath), log);
    EXPECT_EQ(fs::last_write_time(logPath), written);
  }
}

}  // namespace
}  // namespace kiln_test
