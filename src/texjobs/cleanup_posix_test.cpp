// Cleaning up through the real program's prompt, after a real build and
// bibtex run have left their files.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "testsupport/support.h"

using testing_support::ProgramSession;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

TEST(CleanupProgramTest, CleanupTwiceAfterABuildKeepsTheDocumentAndItsOutput) {
  TempDir dir;
  writeFile(dir.file("doc.tex"),
            "\\documentclass{article}\n\\begin{document}\nSee \\cite{k}.\n"
            "\\bibliographystyle{plain}\\bibliography{refs}\n\\end{document}\n");
  writeFile(dir.file("refs.bib"), "@book{k, author={A. Author}, title={T}, publisher={P}, year={1999}}\n");
  ProgramSession::Options options;
  options.workingDirectory = dir.path();
  options.unsetEnvironment = {"CLICOLOR_FORCE"};
  ProgramSession program(PK_BINARY, {"-watch=no", "doc.tex"}, options);
  ASSERT_EQ(0, program.wait()) << program.output();
  ASSERT_TRUE(platform::pathExists(dir.file("doc.dvi"))) << program.output();

  // The prompt itself is written only when the console is free at that
  // instant (the watcher may be talking), so wait for what each command
  // writes instead.
  ProgramSession prompt(PK_BINARY, {"doc.tex"}, options);
  ASSERT_TRUE(prompt.waitForOutput("-Directory: ")) << prompt.output();
  ASSERT_TRUE(prompt.waitForOutput("\n", std::chrono::seconds(60),
                                   prompt.output().find("-Directory: ")));
  const std::string loaded = prompt.output();
  const std::size_t at = loaded.find("-Directory: ") + 12;
  const std::string documentDirectory = loaded.substr(at, loaded.find('\n', at) - at);
  const std::string docLineEnd = " file(s) deleted from '" + documentDirectory + "\\'. \n";

  // A new bibliography would start a compilation, which writes the
  // auxiliary files again while the cleanup runs: this is about the cleanup.
  std::size_t mark = prompt.mark();
  prompt.send("watch=no\n");
  ASSERT_TRUE(prompt.waitForOutput("-File modification monitoring disabled", std::chrono::seconds(60), mark))
      << prompt.outputSince(mark);

  mark = prompt.mark();
  prompt.send("b\n");
  ASSERT_TRUE(prompt.waitForOutput("Database file #1: refs.bib", std::chrono::seconds(60), mark))
      << prompt.outputSince(mark);

  mark = prompt.mark();
  prompt.send("cu\n");
  ASSERT_TRUE(prompt.waitForOutput(docLineEnd, std::chrono::seconds(60), mark))
      << prompt.outputSince(mark);
  const std::string first = prompt.outputSince(mark);
  EXPECT_NE(std::string::npos, first.find("-- cleaning up...\n")) << first;
  EXPECT_EQ(std::string::npos, first.find("\n0 file(s) deleted from 'TeXAux\\'. \n")) << first;
  EXPECT_NE(std::string::npos, first.find(" file(s) deleted from 'TeXAux\\'. \n")) << first;
  // Nothing the format run, the compilations, the settling and bibtex left
  // under the document's name stays behind.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("TeXAux"))) {
    if (entry.path().filename().string().rfind("doc", 0) == 0) left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{}) << first;

  mark = prompt.mark();
  prompt.send("cu\n");
  ASSERT_TRUE(prompt.waitForOutput(docLineEnd, std::chrono::seconds(60), mark))
      << prompt.outputSince(mark);
  const std::string second = prompt.outputSince(mark);
  EXPECT_NE(std::string::npos,
            second.find("-- cleaning up...\n0 file(s) deleted from 'TeXAux\\'. \n0" + docLineEnd))
      << second;

  prompt.send("q\n");
  EXPECT_EQ(0, prompt.wait());
  for (const char* kept : {"doc.tex", "doc.dvi", "refs.bib"})
    EXPECT_TRUE(platform::pathExists(dir.file(kept))) << kept;
}

}  // namespace
