// Output redirected into a watched directory must not feed the watcher:
// every note written would change the file again, without end.

#include <gtest/gtest.h>

#include <string>

#include "testsupport/support.h"

namespace {

using testing_support::ProgramSession;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

TEST(WatcherOutput, OutputRedirectedIntoTheDocumentDirectoryIsNotWatched) {
  TempDir dir;
  writeFile(dir.file("doc.tex"),
            "\\documentclass{article}\n\\begin{document}\nHello.\n\\end{document}\n");
  ProgramSession::Options options;
  options.workingDirectory = dir.path();
  options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "CLICOLOR_FORCE"};
  const std::string command = std::string("exec '") + PK_BINARY +
                              "' --preamble=no --ini=pdflatex doc.tex > log.txt 2>&1";
  ProgramSession session("/bin/sh", {"-c", command}, options);

  const std::string log = dir.file("log.txt");
  auto logHas = [&](const std::string& text) {
    return testing_support::eventually(
        [&] { return readFile(log).find(text) != std::string::npos; });
  };
  ASSERT_TRUE(logHas("-- Watching files for change...")) << readFile(log);

  // A note about the log would write the log, which would be noted again.
  // Each note written changes the log: once the note about a second file
  // has come, the changes that the first note made have been looked at.
  // (A new file is noted once, as touched.)
  writeFile(dir.file("probe.txt"), "x");
  ASSERT_TRUE(logHas("\"probe.txt\"")) << readFile(log);
  writeFile(dir.file("later.txt"), "x");
  ASSERT_TRUE(logHas("\"later.txt\"")) << readFile(log);
  session.send("q\n");
  session.closeInput();
  EXPECT_EQ(session.wait(), 0);
  const std::string text = readFile(log);
  EXPECT_EQ(count(text, "\"log.txt\""), 0u) << text.substr(0, 2000);
}

// The program's output piped into a log in the document directory, by tee
// (which keeps the log open) and by a loop that opens the log for every
// line. A note about the log writes the log: it is noted once until the
// next build, never without end.
TEST(WatcherOutput, APipedLogInTheDocumentDirectoryIsNotedOnceUntilTheNextBuild) {
  struct Case {
    const char* name;
    const char* sink;
  } cases[] = {
      {"tee", "tee run.log"},
      {"a loop appending each line", "while IFS= read -r line; do printf '%s\\n' \"$line\" >> run.log; done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("doc.tex"),
              "\\documentclass{article}\n\\begin{document}\n\\input{chap}\n\\end{document}\n");
    writeFile(dir.file("chap.tex"), "Chapter one.\n");
    ProgramSession::Options options;
    options.workingDirectory = dir.path();
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "CLICOLOR_FORCE"};
    const std::string command = std::string("'") + PK_BINARY +
                                "' --preamble=no --ini=pdflatex doc.tex 2>&1 | " + c.sink;
    ProgramSession session("/bin/sh", {"-c", command}, options);
    const std::string log = dir.file("run.log");
    auto logHas = [&](const std::string& needle) { return readFile(log).find(needle) != std::string::npos; };
    ASSERT_TRUE(testing_support::eventually([&] { return logHas("-- Watching files for change..."); }))
        << readFile(log);

    // Files nobody depends on, written one after another until the watcher
    // notes one: what happened to the log before has been noted by then. (A
    // note may be lost while a build holds the console.)
    int probes = 0;
    auto probe = [&] {
      for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "probe-" + std::to_string(++probes) + ".txt";
        writeFile(dir.file(name), "probe");
        for (int i = 0; i < 50; ++i) {
          if (logHas("\"" + name + "\"")) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      FAIL() << "the watcher never noted a probe";
    };
    probe();
    probe();
    EXPECT_LE(count(readFile(log), "\"run.log\""), 1u) << readFile(log).substr(0, 3000);

    // A build: the log may be noted once more.
    writeFile(dir.file("chap.tex"), "Chapter two.\n");
    ASSERT_TRUE(testing_support::eventually(
        [&] { return count(readFile(log), "Transcript written on") == 2; }));
    probe();
    probe();
    EXPECT_LE(count(readFile(log), "\"run.log\""), 2u) << readFile(log).substr(0, 3000);

    session.send("q\n");
    session.closeInput();
    EXPECT_EQ(session.wait(), 0);
  }
}

}  // namespace
