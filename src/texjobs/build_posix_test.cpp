// The build pipeline and its worker with the real engine, in a temporary
// document directory made current, as loading a document does.

#include "texjobs/build.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "console/runner.h"
#include "control/session.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "testsupport/support.h"

using testing_support::readFile;
using testing_support::stripEscapes;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

using testing_support::eventually;

// The \label makes a finished run write \newlabel{one} to the .aux, which tells that run's file
// from kOldAux.
const char* kGoodDocument =
    "\\documentclass{article}\n"
    "\\begin{document}\n"
    "\\section{One}\\label{one}\n"
    "Text.\n"
    "\\end{document}\n";

using testing_support::kEndlessDocument;

// The undefined command stands in the body, after \begin{document}, so the run fails with an error
// that TeX itself reports.
const char* kBrokenDocument =
    "\\documentclass{article}\n"
    "\\begin{document}\n"
    "\\undefinedcommandhere\n"
    "\\end{document}\n";

// Both texts contain a comment that no engine writes. A difference therefore shows that a run has
// touched the file, and equality after an abort shows that the saved copy was put back.
const std::string kOldAux = "\\relax % the aux file of the last good run\n";
const std::string kOldOut = "% the out file of the last good run\n";

// How many processes have the directory as their working directory: the
// engines (and tools) of a build in it.
int processesIn(const std::string& dir) {
  // Walks /proc and compares each process's cwd link with dir. Without /proc the result is -1, so
  // a check for an exact count fails instead of passing by accident.
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  while (dirent* e = ::readdir(proc)) {
    const std::string name = e->d_name;
    // Only all-digit entries are processes. The test also keeps names such as "self" away from
    // std::stoi, which would throw on them.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // SetUp makes the document directory current for the test process too, so it would otherwise
    // count itself.
    if (std::stoi(name) == ::getpid()) continue;
    char target[4096];
    const std::string link = "/proc/" + name + "/cwd";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // The link cannot be read when the process has ended since readdir or belongs to another user;
    // such entries are passed over.
    if (n <= 0) continue;
    // readlink adds no terminating null, hence the explicit length. Whole paths are compared, so a
    // process in dir/TeXAux does not count for dir.
    if (std::string(target, static_cast<std::size_t>(n)) == dir) ++count;
  }
  ::closedir(proc);
  return count;
}

class BuildTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Colours and titles on, as on a terminal, so that both can be seen in
    // the captured output.
    ::setenv("CLICOLOR_FORCE", "1", 1);
    ::unsetenv("NO_COLOR");
    platform::initConsole();
    savedCwd_ = platform::currentDirectory();
    ASSERT_TRUE(platform::setCurrentDirectory(dir_.path()));
    // Read back after the change instead of using dir_.path(): processesIn compares this text with
    // /proc links, in which symbolic links are already resolved.
    dirFull_ = platform::currentDirectory();
    session_.update([&](Settings& s) {
      s.documentLoaded = true;
      s.documentDirectory = dirFull_ + "/";
      s.documentName = "doc";
      s.documentPath = dirFull_ + "/doc.tex";
      s.auxDirectory = "TeXAux";
      s.ini = "latex";
      s.preambleKind = PreambleKind::None;
      s.autoDependencies = false;
      // With Rest no conversion or custom command follows the compilation; tests that need an
      // after-job set their own.
      s.afterJob = AfterJob::Rest;
      s.filterMode = FilterMode::Highlight;
    });
    platform::createDirectory(dir_.file("TeXAux"));
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    // The worker must have ended before the capture is closed and the directory is left, because a
    // build under way still prints and works in that directory.
    session_.buildWorker().stop();
    // Called only to close a capture that is still open: googletest allows one stdout capture at a
    // time, and the next SetUp starts another.
    output();
    platform::setCurrentDirectory(savedCwd_);
  }

  // Everything written since SetUp (or the last call).
  std::string output() {
    // A capture can be fetched only once, so the flag lets a test call this repeatedly. The text
    // is appended to captured_, which is not cleared: a later call returns the earlier text as
    // well.
    if (capturing_) {
      captured_ += testing::internal::GetCapturedStdout();
      capturing_ = false;
    }
    return captured_;
  }

  // Call this before starting a build: the worker copies the auxiliary files when it begins, and
  // only what exists by then can come back after an abort.
  void writeOldAuxAndOut() {
    writeFile(dir_.file("TeXAux/doc.aux"), kOldAux);
    writeFile(dir_.file("TeXAux/doc.out"), kOldOut);
  }

  // The engine truncates the old .aux when it opens it for writing, so any other content means
  // that the compilation is under way. On the worker the backup is made before the engine starts,
  // so once this is true an abort has something to restore. False when the wait runs out.
  bool engineHasOpenedTheAux() {
    return eventually([&] { return readFile(dir_.file("TeXAux/doc.aux")) != kOldAux; });
  }

  // Declared before session_, so it is destroyed after it.
  TempDir dir_;
  std::string dirFull_;
  Session session_;
  std::string savedCwd_;
  std::string captured_;
  // Starts true because SetUp opens the first capture. A test that opens another must set it
  // again, or output() would skip the new text.
  bool capturing_ = true;
};

TEST_F(BuildTest, AbortedCompileRestoresAuxAndOutAndLeavesNoEngine) {
  writeFile(dir_.file("doc.tex"), kEndlessDocument);
  writeOldAuxAndOut();
  ASSERT_TRUE(session_.startBuild(BuildJob::Compile));
  ASSERT_TRUE(engineHasOpenedTheAux());
  EXPECT_TRUE(session_.buildWorker().running());

  // stop() returns only after the worker thread has ended, and the worker restores the files
  // before it ends, so the checks below need no further waiting.
  session_.buildWorker().stop();
  EXPECT_FALSE(session_.buildWorker().running());
  EXPECT_EQ(nullptr, session_.buildWorker().thread());
  // Only the standby for the next compilation, which waits, may be there.
  EXPECT_EQ(session_.standby().waitingProcessId() != 0 ? 1 : 0, processesIn(dirFull_));
  // With the standby ended as well, the count must be exactly zero; one left over now would be an
  // engine that survived the abort.
  session_.endStandby();
  EXPECT_EQ(0, processesIn(dirFull_));
  EXPECT_EQ(kOldAux, readFile(dir_.file("TeXAux/doc.aux")));
  EXPECT_EQ(kOldOut, readFile(dir_.file("TeXAux/doc.out")));
  const std::string out = output();
  EXPECT_NE(std::string::npos, out.find("(errors) monitoring")) << out;
  // The worker gives the prompt back; no watcher runs here.
  EXPECT_NE(std::string::npos, stripEscapes(out).find("kiln>")) << out;
}

// A compilation handed to the waiting standby is aborted as a fresh one
// is: the engine is ended and the last good .aux and .out are put back.
TEST_F(BuildTest, AbortedHandOverRestoresAuxAndOutAndLeavesNoEngine) {
  writeFile(dir_.file("doc.tex"), kEndlessDocument);
  writeOldAuxAndOut();
  // With the dependency hooks, the first line is TeX code a standby can
  // wait in front of.
  session_.update([](Settings& s) { s.autoDependencies = true; });
  session_.standby().prepare(session_.snapshot());
  // A process id of 0 means that no standby is waiting.
  const unsigned long standby = session_.standby().waitingProcessId();
  ASSERT_NE(0u, standby);
  EXPECT_EQ(1, processesIn(dirFull_));
  ASSERT_TRUE(session_.startBuild(BuildJob::Compile));
  ASSERT_TRUE(engineHasOpenedTheAux());
  EXPECT_EQ(0u, session_.standby().waitingProcessId()) << "handed over";
  // The process is still there though the standby no longer counts as waiting: the build took it
  // over. A fresh engine started beside it would make the count 2.
  EXPECT_EQ(1, processesIn(dirFull_));

  session_.buildWorker().stop();
  EXPECT_EQ(0, processesIn(dirFull_));
  EXPECT_EQ(kOldAux, readFile(dir_.file("TeXAux/doc.aux")));
  EXPECT_EQ(kOldOut, readFile(dir_.file("TeXAux/doc.out")));
  const std::string raw = output();
  EXPECT_NE(std::string::npos, stripEscapes(raw).find("-interaction=scrollmode")) << raw;
  EXPECT_NE(std::string::npos, raw.find("(errors) monitoring")) << raw;
}

TEST_F(BuildTest, AbortedRunBuildJobReturnsMinusOneAndSkipsTheAfterJob) {
  writeFile(dir_.file("doc.tex"), kEndlessDocument);
  // Needed here only so that engineHasOpenedTheAux can see a change. Backup and restore belong to
  // BuildWorker, which a direct runBuildJob does not pass through, so the test does not check the
  // old contents afterwards.
  writeOldAuxAndOut();
  session_.update([](Settings& s) { s.afterJob = AfterJob::Dvips; });
  // runBuildJob blocks this thread, so the abort has to come from another one. It waits for the
  // .aux to change so that it strikes a running engine.
  std::thread aborter([&] {
    if (engineHasOpenedTheAux()) session_.foregroundRunControl().abort();
  });
  const int result =
      runBuildJob(session_.foregroundBuild(), BuildJob::Compile, session_.snapshot());
  aborter.join();
  EXPECT_EQ(-1, result);
  EXPECT_EQ(0, processesIn(dirFull_));
  EXPECT_EQ(std::string::npos, output().find("-- Converting"));
}

TEST_F(BuildTest, SecondBuildAbortsTheFirstAndRunsAlone) {
  writeFile(dir_.file("doc.tex"), kEndlessDocument);
  writeOldAuxAndOut();
  ASSERT_TRUE(session_.startBuild(BuildJob::Compile));
  // This shared pointer keeps the first thread object alive after the slot is given the second
  // worker, so it can still be asked whether it has ended.
  auto first = session_.buildWorker().thread();
  ASSERT_TRUE(first);
  ASSERT_TRUE(engineHasOpenedTheAux());

  // Replaced while the first engine still runs, so that the second build gets a document it can
  // finish.
  writeFile(dir_.file("doc.tex"), kGoodDocument);
  ASSERT_TRUE(session_.startBuild(BuildJob::Compile));
  // The first worker and its engine are gone before the second starts.
  EXPECT_TRUE(first->hasEnded());
  EXPECT_NE(first, session_.buildWorker().thread());
  // Not exactly 1: the second engine may not have started yet, or may already be done.
  EXPECT_LE(processesIn(dirFull_), 1);
  session_.waitForBuildWorker();
  EXPECT_FALSE(session_.buildWorker().running());

  EXPECT_NE(std::string::npos, readFile(dir_.file("TeXAux/doc.aux")).find("\\newlabel{one}"));
  EXPECT_TRUE(platform::pathExists(dir_.file("doc.dvi")));
  const std::string raw = output();
  // Titles are escape sequences, so they are sought in the raw text. The leading "0;" matters: the
  // failure title reads "0;(errors) monitoring" and does not contain "0;monitoring".
  EXPECT_NE(std::string::npos, raw.rfind("0;monitoring")) << raw;
  const std::string out = stripEscapes(raw);
  const auto firstCompile = out.find("-- Compilation of doc.tex");
  ASSERT_NE(std::string::npos, firstCompile) << out;
  EXPECT_NE(std::string::npos, out.find("-- Compilation of doc.tex", firstCompile + 1)) << out;
}

TEST_F(BuildTest, TexErrorGivesTheErrorTitleInRedAndNoAfterJob) {
  writeFile(dir_.file("doc.tex"), kBrokenDocument);
  // An after-job that announces itself with "-- Converting", so that its absence from the output
  // proves it was skipped.
  session_.update([](Settings& s) { s.afterJob = AfterJob::Dvips; });
  ASSERT_TRUE(session_.startBuild(BuildJob::Compile));
  session_.waitForBuildWorker();
  const std::string out = output();
  EXPECT_NE(std::string::npos, out.find("recompiling...")) << out;
  EXPECT_NE(std::string::npos, out.find("(errors) monitoring")) << out;
  EXPECT_EQ(std::string::npos, out.find("-- Converting")) << out;
  // The error block comes through the filter in bright red.
  const auto error = out.find("! Undefined control sequence.");
  ASSERT_NE(std::string::npos, error) << out;
  // Searches backwards from the message for the nearest escape sequence, which is the colour in
  // force there. The five characters compared below are ESC, [, 9, 1 and m.
  const auto colour = out.rfind("\x1b[", error);
  ASSERT_NE(std::string::npos, colour);
  EXPECT_EQ("\x1b[91m", out.substr(colour, 5)) << out;
}

TEST_F(BuildTest, AfterJobRunsOnSuccessAndItsFailureGivesTheErrorTitle) {
  writeFile(dir_.file("doc.tex"), kGoodDocument);
  // A null announcement or product means that there is nothing to look for. The custom command
  // "false" exits with status 1, which makes the after-job fail after a good compilation.
  struct Case {
    AfterJob job;
    const char* customCommand;
    const char* announcement;
    const char* product;
    bool succeeds;
  } cases[] = {
      {AfterJob::Dvips, "", "-- Converting doc.dvi to postscript...", "doc.ps", true},
      {AfterJob::Dvipng, "", "-- Converting doc.dvi to PNG...", "doc1.png", true},
      {AfterJob::DvipsPdf, "", "-- Converting doc.dvi to PDF...", "doc.pdf", true},
      {AfterJob::Custom, "false", "-- Run custom command on doc.tex", nullptr, false},
      {AfterJob::Rest, "", nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    session_.update([&](Settings& s) {
      s.afterJob = c.job;
      s.customCommand = c.customCommand;
    });
    // Closes the open capture and notes the length so far, so that substr(from) below yields this
    // case's text alone. With 500 characters from earlier cases, the new text starts at index 500.
    // Without this, an earlier case's success title would break the check on the failing one.
    const std::size_t from = output().size();
    testing::internal::CaptureStdout();
    capturing_ = true;
    const int result =
      runBuildJob(session_.foregroundBuild(), BuildJob::Compile, session_.snapshot());
    const std::string out = output().substr(from);
    EXPECT_EQ(c.succeeds, result == 0) << static_cast<int>(c.job) << out;
    if (c.announcement) EXPECT_NE(std::string::npos, stripEscapes(out).find(c.announcement)) << out;
    if (c.product) EXPECT_TRUE(platform::pathExists(dir_.file(c.product))) << c.product;
    const std::string finalTitle = c.succeeds ? "0;monitoring" : "0;(errors) monitoring";
    EXPECT_NE(std::string::npos, out.rfind(finalTitle)) << out;
    if (!c.succeeds) EXPECT_EQ(std::string::npos, out.find("0;monitoring")) << out;
    if (c.job == AfterJob::Rest) EXPECT_EQ(std::string::npos, out.find(" Running '")) << out;
  }
}

// A reference that the first run cannot resolve: the second one can.
const char* kForwardReference =
    "\\documentclass{article}\n"
    "\\begin{document}\n"
    "See~\\ref{two}.\n"
    "\\section{One}\\section{Two}\\label{two}\n"
    "\\end{document}\n";

TEST_F(BuildTest, TheAfterJobRunsOnceAfterTheLastCompilation) {
  writeFile(dir_.file("doc.tex"), kForwardReference);
  session_.update([](Settings& s) {
    s.afterJob = AfterJob::Custom;
    s.customCommand = "true";
  });
  EXPECT_EQ(0, runBuildJob(session_.foregroundBuild(), BuildJob::Compile, session_.snapshot()));
  const std::string raw = output();
  const std::string out = stripEscapes(raw);
  // The pattern spans the line break, so the second compilation must follow the rerun notice
  // directly, with no after-job between them.
  const std::size_t rerun = out.find("-- Rerun: cross-references changed\n-- Compilation of doc.tex");
  ASSERT_NE(std::string::npos, rerun) << out;
  const std::size_t afterJob = out.find("-- Run custom command on doc.tex");
  // The first and the last occurrence coincide, so the command was not run again for the second
  // compilation.
  EXPECT_EQ(afterJob, out.rfind("-- Run custom command on doc.tex")) << out;
  EXPECT_GT(afterJob, out.rfind("-- Compilation of doc.tex")) << out;
  // One title for the whole build, and the last says it went well.
  EXPECT_EQ(raw.find("recompiling..."), raw.rfind("recompiling...")) << raw;
  EXPECT_NE(std::string::npos, raw.rfind("0;monitoring")) << raw;
}

TEST_F(BuildTest, AFailingBibtexGivesTheErrorTitleButTheOutputIsConvertedAndShown) {
  // No nowhere.bib exists, so bibtex fails while LaTeX itself still produces output. Unlike a TeX
  // error, this does not stop the after-job.
  writeFile(dir_.file("doc.tex"),
            "\\documentclass{article}\n\\begin{document}\nSee \\cite{a}.\n"
            "\\bibliographystyle{plain}\\bibliography{nowhere}\n\\end{document}\n");
  session_.update([](Settings& s) {
    s.afterJob = AfterJob::Custom;
    s.customCommand = "true";
  });
  // The custom command "true" succeeds, yet the result is not 0: a later success does not cover up
  // the bibtex failure.
  EXPECT_NE(0, runBuildJob(session_.foregroundBuild(), BuildJob::Compile, session_.snapshot()));
  const std::string raw = output();
  const std::string out = stripEscapes(raw);
  EXPECT_NE(std::string::npos, out.find("I couldn't open database file nowhere.bib")) << out;
  EXPECT_NE(std::string::npos, out.find("-- Run custom command on doc.tex")) << out;
  EXPECT_NE(std::string::npos, raw.rfind("0;(errors) monitoring")) << raw;
  EXPECT_EQ(std::string::npos, raw.find("0;monitoring")) << raw;
}

TEST_F(BuildTest, AnAbortDuringBibtexEndsTheWholeBuild) {
  // A bibtex that never ends, first on PATH.
  const std::string bin = dir_.file("bin");
  // The marker file tells the test that bibtex has been reached. exec puts sleep in the shell's
  // own process, so the abort has a single process to end and no child of the shell is left
  // behind.
  writeFile(bin + "/bibtex", "#!/bin/sh\necho started > '" + dir_.file("bibtex-started") +
                                 "'\nexec sleep 60\n");
  ::chmod((bin + "/bibtex").c_str(), 0755);
  const char* path = std::getenv("PATH");
  // Copied into a string because the pointer from getenv may become invalid once setenv changes
  // the variable.
  const std::string oldPath = path ? path : "";
  ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  // The \cite and \bibliography commands give bibtex work to do. No refs.bib is needed, since the
  // substitute script never reads one.
  writeFile(dir_.file("doc.tex"),
            "\\documentclass{article}\n\\begin{document}\nSee \\cite{a}.\n"
            "\\bibliographystyle{plain}\\bibliography{refs}\n\\end{document}\n");
  session_.update([](Settings& s) { s.afterJob = AfterJob::Dvips; });
  std::thread aborter([&] {
    if (eventually([&] { return platform::pathExists(dir_.file("bibtex-started")); }))
      session_.foregroundRunControl().abort();
  });
  const int result =
      runBuildJob(session_.foregroundBuild(), BuildJob::Compile, session_.snapshot());
  aborter.join();
  ::setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(-1, result);
  // Asked for by its own path, because processesIn(dirFull_) does not count processes in
  // subdirectories.
  EXPECT_EQ(0, processesIn(dirFull_ + "/TeXAux"));
  const std::string out = stripEscapes(output());
  EXPECT_NE(std::string::npos, out.find("-- Bibtexing doc.tex...")) << out;
  // Counts the compilation headings. Exactly one means that the run before bibtex took place and
  // that no further one followed the abort.
  EXPECT_EQ(1u, [&] {
    std::size_t n = 0;
    for (std::size_t p = out.find("-- Compilation of"); p != std::string::npos;
         p = out.find("-- Compilation of", p + 1))
      ++n;
    return n;
  }()) << out;
  EXPECT_EQ(std::string::npos, out.find("-- Rerun")) << out;
  EXPECT_EQ(std::string::npos, out.find("-- Converting")) << out;
}

TEST_F(BuildTest, NothingToBuildDoesNothing) {
  EXPECT_FALSE(session_.startBuild(BuildJob::None));
  EXPECT_EQ(nullptr, session_.buildWorker().thread());
  EXPECT_EQ(0, runBuildJob(session_.foregroundBuild(), BuildJob::None, session_.snapshot()));
  // Even without a document, None is turned down silently: the empty output below shows that the
  // request to load a file is not printed for it.
  session_.update([](Settings& s) { s.documentLoaded = false; });
  EXPECT_FALSE(session_.startBuild(BuildJob::None));
  EXPECT_EQ("", output());
}

TEST_F(BuildTest, WithoutDocumentNoWorkerStarts) {
  session_.update([](Settings& s) { s.documentLoaded = false; });
  EXPECT_FALSE(session_.startBuild(BuildJob::Compile));
  EXPECT_EQ(nullptr, session_.buildWorker().thread());
  // The whole text is compared, so apart from escape sequences nothing but this message may be
  // printed.
  EXPECT_EQ("You first need to load a .tex file!\n", stripEscapes(output()));
}

}  // namespace
