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
  writeFile(dir.file("probe.txt"), "x");
  ASSERT_TRUE(logHas("\"probe.txt\" modified")) << readFile(log);
  writeFile(dir.file("later.txt"), "x");
  ASSERT_TRUE(logHas("\"later.txt\" modified")) << readFile(log);
  session.send("q\n");
  session.closeInput();
  EXPECT_EQ(session.wait(), 0);
  const std::string text = readFile(log);
  EXPECT_EQ(count(text, "\"log.txt\""), 0u) << text.substr(0, 2000);
}

}  // namespace
