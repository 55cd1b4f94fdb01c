// Faults through the real program: a missing or dying engine, an auxiliary
// directory that cannot be made, watched files and directories that go
// away or cannot be read, the end of standard input and SIGTERM during a
// build. Each must be reported and leave the program usable, with the
// user's files and the last good .aux kept.

#include "control/session_test_helpers.h"

#include <cerrno>
#include <csignal>
#include <functional>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace kiln_test {
namespace {

namespace fs = std::filesystem;
using testing_support::pdfText;


bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

bool processGone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

std::string document(const std::string& body) {
  return "\\documentclass{article}\n\\begin{document}\n" + body + "\n\\end{document}\n";
}

class Faults : public KilnSession {
protected:
  /// A stand-in "pdftex" first on PATH: it runs the real engine unless a
  /// marker file tells it to die part-way ("kill": it spoils the .aux and
  /// ends by SIGKILL) or to hang ("hang": it spoils the .aux, writes its pid
  /// and sleeps).
  std::map<std::string, std::string> fakeEngineEnvironment() {
    const std::string script =
        "#!/bin/sh\n"
        "m='" + tools.path() + "'\n"
        "if [ -e \"$m/kill\" ]; then\n"
        "  echo 'Fake engine: dying part-way'\n"
        "  echo SPOILT > TeXAux/doc.aux\n"
        "  kill -KILL $$\n"
        "fi\n"
        "if [ -e \"$m/hang\" ]; then\n"
        "  echo SPOILT > TeXAux/doc.aux\n"
        "  echo $$ > \"$m/hang.pid.tmp\"; mv \"$m/hang.pid.tmp\" \"$m/hang.pid\"\n"
        "  echo 'Fake engine: hanging'\n"
        "  exec sleep 300\n"
        "fi\n"
        "exec '" + testing_support::findOnPath("pdftex") + "' \"$@\"\n";
    testing_support::writeFile(tools.file("bin/pdftex"), script);
    fs::permissions(tools.file("bin/pdftex"), fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    return {{"PATH", tools.file("bin") + ":" + (path ? path : "/usr/bin:/bin")}};
  }

  void mark(const std::string& name) { testing_support::writeFile(tools.file(name), ""); }

  ~Faults() override {
    // A failed test must not leave the hanging stand-in behind.
    const int pid = std::atoi(testing_support::readFile(tools.file("hang.pid")).c_str());
    if (pid <= 0) return;
    const std::string cmdline = testing_support::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline == std::string("sleep\0" "300\0", 10)) ::kill(pid, SIGKILL);
  }

  /// Waits for the fake engine's pid file.
  int hangingEngine() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string pid = testing_support::readFile(tools.file("hang.pid"));
      if (!pid.empty()) return std::atoi(pid.c_str());
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

  static bool waitUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return condition();
  }

  /// Saves a file once and waits for the watcher's answer, needle.
  bool save(const std::string& name, const std::string& contents, const std::string& needle) {
    const std::size_t from = session->mark();
    write(name, contents);
    return waitFor(needle, from);
  }

  /// Starts on a document with a chapter, watching, after its first build.
  /// With the stand-in engine of fakeEngineEnvironment, which decides what
  /// to do when it starts, every compilation is a fresh run: a standby
  /// started before the test's mark would not see it.
  void startWatching(std::map<std::string, std::string> environment = {}) {
    write("doc.tex", document("MainText \\input{chap/one}"));
    write("chap/one.tex", "ChapterText\n");
    std::vector<std::string> args{"--ini=pdflatex", "doc.tex"};
    if (!environment.empty()) args.insert(args.begin(), "--standby=no");
    start(args, std::move(environment));
    ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
    ASSERT_TRUE(has(pdfText(dir.file("doc.pdf")), "ChapterText")) << text();
  }

  /// The program still works: it answers, and a save is built. The
  /// engine's own "Output written" comes before the program moves the
  /// output beside the document: wait for the output's text itself.
  void expectUsable(const std::string& body, const std::string& expected = "") {
    command("");
    const std::size_t from = session->mark();
    const std::string wanted = expected.empty() ? body : expected;
    write("doc.tex", document(body));
    EXPECT_TRUE(waitUntil([&] { return has(pdfText(dir.file("doc.pdf")), wanted); }))
        << "no output with " << wanted << ":\n" << textSince(from);
    command("");
  }

  testing_support::TempDir tools;
};

TEST_F(Faults, EngineMissingFromPath) {
  write("doc.tex", document("Text"));
  start({"--ini=pdflatex", "doc.tex"}, {{"PATH", tools.path()}});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  EXPECT_TRUE(has(text(), "CreateProcess failed (")) << text();
  // A save tries again, reports again, and the prompt answers.
  const std::size_t from = session->mark();
  EXPECT_TRUE(save("doc.tex", document("Other"), "CreateProcess failed (")) << textSince(from);
  command("");
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(testing_support::readFile(dir.file("doc.tex")).substr(0, document("Other").size()),
            document("Other"));
}

TEST_F(Faults, EngineKilledBySignalPartWay) {
  startWatching(fakeEngineEnvironment());
  mark("kill");
  const std::size_t from = session->mark();
  ASSERT_TRUE(save("doc.tex", document("Killed"), "Fake engine: dying part-way"))
      << textSince(from);
  // The failed build ends with the prompt reprinted; the program goes on.
  // A watcher note may crowd that prompt out: an empty line asks again.
  bool prompt = false;
  for (int attempt = 0; attempt < 60 && !prompt; ++attempt) {
    prompt = session->waitForOutput("kiln@>", 1s, from);
    if (!prompt) session->send("\n");
  }
  EXPECT_TRUE(prompt) << textSince(from);
  fs::remove(tools.file("kill"));
  expectUsable("AfterTheKill");
  EXPECT_EQ(finish(), 0);
}

TEST_F(Faults, AuxiliaryDirectoryBlockedByAFile) {
  write("TeXAux", "a file of the user's\n");
  write("doc.tex", document("Text"));
  start({"--ini=pdflatex", "doc.tex"});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  // The engine says it cannot write there; the user's file is untouched.
  EXPECT_TRUE(has(text(), "TeXAux")) << text();
  command("");
  EXPECT_EQ(testing_support::readFile(dir.file("TeXAux")), "a file of the user's\n");
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(testing_support::readFile(dir.file("TeXAux")), "a file of the user's\n");
}

TEST_F(Faults, WatchedDirectoryDeleted) {
  startWatching();
  fs::remove_all(dir.file("chap"));
  command("");
  // The document without the chapter still builds, and a new chapter
  // directory is picked up again after that build.
  expectUsable("WithoutChapter");
  write("chap/one.tex", "NewChapterText\n");
  expectUsable("WithChapterAgain \\input{chap/one}", "NewChapterText");
  EXPECT_EQ(finish(), 0);
}

TEST_F(Faults, WatchedFileDeletedAndRecreated) {
  startWatching();
  fs::remove(dir.file("chap/one.tex"));
  command("");
  const std::size_t from = session->mark();
  ASSERT_TRUE(save("chap/one.tex", "RecreatedChapter\n", "Output written on"))
      << textSince(from);
  command("");
  EXPECT_TRUE(has(pdfText(dir.file("doc.pdf")), "RecreatedChapter")) << textSince(from);
  EXPECT_EQ(finish(), 0);
}

TEST_F(Faults, WatchedFileCannotBeRead) {
  startWatching();
  const std::string chapter = dir.file("chap/one.tex");
  if (::geteuid() == 0) {
    // Mode 000 does not stop root: put a directory where the file was.
    fs::remove(chapter);
    fs::create_directory(chapter);
  } else {
    fs::permissions(chapter, fs::perms::none);
  }
  command("");
  // The document without it still builds; the file made readable again is
  // seen and built.
  expectUsable("NoChapter");
  if (fs::is_directory(chapter)) fs::remove(chapter);
  else fs::permissions(chapter, fs::perms::owner_read | fs::perms::owner_write);
  write("chap/one.tex", "ReadableAgain\n");
  expectUsable("ChapterBack \\input{chap/one}", "ReadableAgain");
  EXPECT_EQ(finish(), 0);
}

TEST_F(Faults, MainFileDeletedWhileWatching) {
  startWatching();
  fs::remove(dir.file("doc.tex"));
  command("");
  expectUsable("MainFileBack");
  EXPECT_EQ(finish(), 0);
}

TEST_F(Faults, EndOfStandardInputQuits) {
  startWatching();
  EXPECT_EQ(finish(), 0) << text();
}

// The end of the input during a build ends the engine, and an ended
// compilation leaves the previous .aux in place.
TEST_F(Faults, EndOfStandardInputDuringABuild) {
  startWatching(fakeEngineEnvironment());
  const std::string goodAux = testing_support::readFile(dir.file("TeXAux/doc.aux"));
  ASSERT_FALSE(goodAux.empty());
  mark("hang");
  // Saved in one step (a rename): a save seen in two steps can start a
  // second build that replaces the one the signal is meant for.
  write("doc.tex.new", document("Hang"));
  fs::rename(dir.file("doc.tex.new"), dir.file("doc.tex"));
  const int engine = hangingEngine();
  ASSERT_GT(engine, 0) << text();
  EXPECT_EQ(finish(), 0) << text();
  EXPECT_TRUE(waitUntil([&] { return processGone(engine); }));
  EXPECT_EQ(testing_support::readFile(dir.file("TeXAux/doc.aux")), goodAux);
}

TEST_F(Faults, SigtermDuringACompilation) {
  startWatching(fakeEngineEnvironment());
  const std::string goodAux = testing_support::readFile(dir.file("TeXAux/doc.aux"));
  ASSERT_FALSE(goodAux.empty());
  mark("hang");
  // Saved in one step (a rename): a save seen in two steps can start a
  // second build that replaces the one the signal is meant for.
  write("doc.tex.new", document("Hang"));
  fs::rename(dir.file("doc.tex.new"), dir.file("doc.tex"));
  const int engine = hangingEngine();
  ASSERT_GT(engine, 0) << text();
  ASSERT_EQ(::kill(session->pid(), SIGTERM), 0);
  // The engine is ended and the .aux it spoilt is put back.
  EXPECT_TRUE(waitUntil([&] { return processGone(engine); })) << text();
  EXPECT_TRUE(waitUntil([&] {
    return testing_support::readFile(dir.file("TeXAux/doc.aux")) == goodAux;
  })) << text();
  // A signal during a build only ends the build: the program goes on.
  fs::remove(tools.file("hang"));
  expectUsable("AfterTheSignal");
  EXPECT_EQ(finish(), 0);
}

}  // namespace
}  // namespace kiln_test
