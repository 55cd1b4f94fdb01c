// A burst of saves through the real program and the real engine: 200 saves
// in about ten seconds, spread over the main file, a chapter and the
// preamble, while builds run and are aborted. Afterwards the output must
// match the last sources, no two engines may ever have run at once, and
// nothing may be left behind: descriptors, threads, children.

#include "control/session_test_helpers.h"

#include <filesystem>
#include <functional>

#include <unistd.h>

namespace kiln_test {
namespace {

namespace fs = std::filesystem;
using testing_support::pdfText;


std::size_t entriesOf(const std::string& directory) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(directory, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

/// The states ('R', 'S', 'Z', ...) of the direct children of a process.
std::vector<char> childStates(int parent) {
  std::vector<char> states;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing_support::readFile("/proc/" + pid + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    if (std::atoi(stat.c_str() + close + 4) == parent) states.push_back(stat[close + 2]);
  }
  return states;
}

/// The end of a long output.
std::string tail(const std::string& text) {
  return text.size() > 8000 ? text.substr(text.size() - 8000) : text;
}

class Stress : public KilnSession {
protected:
  std::string preamble(const std::string& word) {
    return "\\documentclass{article}\n\\newcommand\\pre{" + word + "}\n";
  }
  std::string mainFile(const std::string& word) {
    return "\\input{doc.pre}\n\\begin{document}\n" + word + " \\pre\\ \\input{chap/one}\n"
           "\\end{document}\n";
  }

  /// Waits until the program has had no child for a while: the builds that
  /// the saves started have all ended.
  bool waitForQuiet() {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    int quietSamples = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      quietSamples = childStates(session->pid()).empty() ? quietSamples + 1 : 0;
      if (quietSamples >= 20) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  bool waitForPdf(const std::function<bool(const std::string&)>& matches,
                  std::chrono::milliseconds timeout = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (matches(pdfText(dir.file("doc.pdf")))) return true;
      std::this_thread::sleep_for(300ms);
    }
    return false;
  }

  testing_support::TempDir tools;
};

TEST_F(Stress, TwoHundredSavesWhileBuildsRun) {
  // A "pdftex" first on PATH that runs the real one while holding a lock:
  // an engine that starts while another still holds it notes the overlap.
  const std::string overlaps = tools.file("overlaps");
  testing_support::writeFile(
      tools.file("bin/pdftex"),
      "#!/bin/sh\n"
      "exec 9>>'" + tools.file("lock") + "'\n"
      "if ! '" + testing_support::findOnPath("flock") + "' -n 9; then echo \"$*\" >> '" + overlaps + "'; fi\n"
      "exec '" + testing_support::findOnPath("pdftex") + "' \"$@\"\n");
  fs::permissions(tools.file("bin/pdftex"), fs::perms::owner_all);
  const char* path = std::getenv("PATH");

  write("doc.pre", preamble("PreambleStart"));
  write("doc.tex", mainFile("MainStart"));
  write("chap/one.tex", "ChapterStart\n");
  // Fresh engines only: the lock would be held by the waiting standby.
  start({"--standby=no", "--ini=pdflatex", "doc.tex"},
        {{"PATH", tools.file("bin") + ":" + (path ? path : "/usr/bin:/bin")}});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  // One build through the watcher first, so that what a build leaves for
  // the next one (the worker's end, a finished reader) is in the baseline.
  for (int attempt = 0; attempt < 12; ++attempt) {
    write("chap/one.tex", "ChapterWarm" + std::to_string(attempt) + "\n");
    if (waitForPdf([&](const std::string& t) {
          return t.find("ChapterWarm" + std::to_string(attempt)) != std::string::npos;
        }, 5s))
      break;
  }
  ASSERT_TRUE(waitForQuiet()) << text();
  command("");
  const std::string self = "/proc/" + std::to_string(session->pid());
  const std::size_t fdsBefore = entriesOf(self + "/fd");
  const std::size_t threadsBefore = entriesOf(self + "/task");

  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 3) {
      case 0: write("doc.tex", mainFile("Main" + n)); break;
      case 1: write("chap/one.tex", "Chapter" + n + "\n"); break;
      default: write("doc.pre", preamble("Preamble" + n)); break;
    }
    std::this_thread::sleep_for(50ms);
  }
  write("doc.pre", preamble("PreambleFinal"));
  write("chap/one.tex", "ChapterFinal\n");
  write("doc.tex", mainFile("MainFinal"));

  EXPECT_TRUE(waitForPdf([](const std::string& t) {
    return t.find("MainFinal") != std::string::npos &&
           t.find("PreambleFinal") != std::string::npos &&
           t.find("ChapterFinal") != std::string::npos;
  })) << pdfText(dir.file("doc.pdf")) << "\n" << tail(text());
  ASSERT_TRUE(waitForQuiet()) << tail(text());

  EXPECT_EQ(testing_support::readFile(overlaps), "") << "engines ran at the same time";
  EXPECT_TRUE(childStates(session->pid()).empty());  // no zombie either
  EXPECT_EQ(entriesOf(self + "/fd"), fdsBefore);
  EXPECT_EQ(entriesOf(self + "/task"), threadsBefore);
  command("");
  EXPECT_EQ(finish(), 0);
  // The sources are exactly what was saved last.
  EXPECT_EQ(testing_support::readFile(dir.file("doc.tex")), mainFile("MainFinal"));
}

}  // namespace
}  // namespace kiln_test
