// The watcher driven through the real program: a real document compiled by
// pdftex in a temporary directory, real inotify notifications, commands
// typed on the program's stdin.

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/support.h"

using testing_support::ProgramSession;
using testing_support::TempDir;
using namespace std::chrono_literals;

namespace {

const char* kInternalDocument =
    "\\documentclass{article}\n"
    "\\newcommand{\\pre}{A}\n"
    "\\begin{document}\n"
    "Body \\input{chap}\n"
    "\\end{document}\n";

const char* kExternalDocument =
    "\\input{doc.pre}\n"
    "\\begin{document}\n"
    "Body \\input{chap}\n"
    "\\end{document}\n";

const char* kExternalPreamble =
    "\\documentclass{article}\n"
    "\\newcommand{\\pre}{A}\n";

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Rewrites a file in place with one write and no truncation, the way an
// editor that writes its buffer back does: the watcher never sees the file
// half written. The new contents are never shorter than the old ones.
void editInPlace(const std::string& path, const std::string& contents) {
  ASSERT_GE(contents.size(), testing_support::readFile(path).size()) << path;
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, contents.data(), contents.size()), ssize_t(contents.size()));
  ::close(fd);
}

// Writes a new file beside the old one and renames it over it.
void saveAtomically(const std::string& path, const std::string& contents) {
  testing_support::writeFile(path + ".new", contents);
  ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

const std::string kTranscript = "Transcript written on TeXAux/doc.log.";
const std::string kCompilation = "-- Compilation of doc.tex ...";
const std::string kFormat = "-- Creation of the format file...";

class WatcherSession : public ::testing::Test {
protected:
  void start(const std::vector<std::string>& args) {
    ProgramSession::Options options;
    options.workingDirectory = dir_.path();
    options.unsetEnvironment = {"CLICOLOR_FORCE"};
    session_ = std::make_unique<ProgramSession>(PK_BINARY, args, options);
    ASSERT_TRUE(session_->waitForOutput("-- Watching files for change...")) << output();
    waitUntilWatching();
  }

  void TearDown() override {
    if (!session_) return;
    session_->send("q\n");
    session_->closeInput();
    session_->wait(60s);
  }

  std::string output() const { return testing_support::stripEscapes(session_->output()); }
  std::string since(std::size_t mark) const {
    return testing_support::stripEscapes(session_->outputSince(mark));
  }
  bool waitFor(const std::string& needle, std::size_t mark) {
    return session_->waitForOutput(needle, 60s, mark);
  }

  // The watcher is waiting on its directories once a change of a file it
  // does not watch comes back as a note. Probing again until one does
  // makes this independent of how long the lists take to build. Each probe
  // is a new file: a file is noted only once until the next build.
  void waitUntilWatching() {
    for (int attempt = 0; attempt < 120; ++attempt) {
      std::size_t mark = session_->mark();
      const std::string probe = "probe-" + std::to_string(++probes_) + ".txt";
      testing_support::writeFile(dir_.file(probe), "probe");
      if (session_->waitForOutput("\"" + probe + "\"", 500ms, mark)) return;
    }
    FAIL() << "the watcher never reported the probe\n" << output();
  }

  // Waits until the build that began after mark has ended and the program
  // is idle again, so that the console is free for the watcher's next
  // notes: the compilation's transcript, then a prompt. The prompt is
  // printed by the build worker as its last word, or by the prompt loop
  // once the worker has ended; either may be crowded out by a watcher
  // note, so an empty line asks again.
  void waitForBuild(std::size_t mark) {
    ASSERT_TRUE(waitFor(kTranscript, mark)) << since(mark);
    ASSERT_TRUE(waitForPrompt(session_->output().find(kTranscript, mark))) << since(mark);
    waitUntilWatching();
  }

  // A prompt after from, asked for again with an empty line while a
  // watcher note crowds it out.
  bool waitForPrompt(std::size_t from) {
    for (int attempt = 0; attempt < 60; ++attempt) {
      if (session_->waitForOutput("kiln@>", 1s, from)) return true;
      session_->send("\n");
    }
    return false;
  }

  // A line the watcher prints while it builds its lists. The prompt that
  // the main thread prints at the same moment may crowd it out (background
  // notes are dropped while the console is busy), so when it is missing
  // the watcher is restarted and the lists are announced again.
  bool listLineShown(const std::string& line) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (output().find(line) != std::string::npos) return true;
      std::size_t mark = session_->mark();
      session_->send("watch=no\n");
      session_->send("watch=yes\n");
      if (!waitFor("-- Watching files for change...", mark)) return false;
      waitUntilWatching();
    }
    return output().find(line) != std::string::npos;
  }

  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string read(const std::string& name) const { return testing_support::readFile(file(name)); }

  TempDir dir_;
  std::unique_ptr<ProgramSession> session_;
  int probes_ = 0;
};

class InternalPreamble : public WatcherSession {
protected:
  void SetUp() override {
    testing_support::writeFile(file("doc.tex"), kInternalDocument);
    testing_support::writeFile(file("chap.tex"), "Chapter one.\n");
    start({"doc.tex"});
  }
};

TEST_F(InternalPreamble, EditingTheBodyCompiles) {
  EXPECT_TRUE(listLineShown("Dependency detected: chap.tex\n")) << output();
  std::size_t mark = session_->mark();
  editInPlace(file("doc.tex"), replaced(read("doc.tex"), "Body", "Body edited"));
  waitForBuild(mark);
  std::string out = since(mark);
  EXPECT_NE(out.find("+ \"doc.tex\" changed (dependency file).\n"), std::string::npos) << out;
  EXPECT_NE(out.find(kCompilation), std::string::npos) << out;
  EXPECT_EQ(out.find(kFormat), std::string::npos) << out;
  EXPECT_TRUE(waitFor("kiln@>", mark)) << since(mark);

  // A detected dependency compiles too.
  mark = session_->mark();
  editInPlace(file("chap.tex"), "Chapter one, edited.\n");
  waitForBuild(mark);
  out = since(mark);
  EXPECT_NE(out.find("+ \"chap.tex\" changed (dependency file).\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(kFormat), std::string::npos) << out;
}

TEST_F(InternalPreamble, EditingThePreamblePartRebuildsTheFormat) {
  std::size_t mark = session_->mark();
  editInPlace(file("doc.tex"), replaced(read("doc.tex"), "{A}", "{AB}"));
  waitForBuild(mark);
  ASSERT_TRUE(waitFor(kCompilation, mark)) << since(mark);
  std::string out = since(mark);
  EXPECT_NE(out.find("+ The preamble of \"doc.tex\" has changed.\n"), std::string::npos) << out;
  EXPECT_NE(out.find(kFormat), std::string::npos) << out;
  EXPECT_LT(out.find(kFormat), out.find(kCompilation)) << out;
}

TEST_F(InternalPreamble, OneBatchWithBothChangesBuildsOnce) {
  std::size_t mark = session_->mark();
  std::string both = replaced(replaced(read("doc.tex"), "{A}", "{AB}"), "Body", "Body edited");
  editInPlace(file("doc.tex"), both);
  ASSERT_TRUE(waitFor(kCompilation, mark)) << since(mark);
  waitForBuild(mark);
  std::string out = since(mark);
  EXPECT_NE(out.find("+ The preamble of \"doc.tex\" has changed.\n"), std::string::npos) << out;
  EXPECT_EQ(count(out, kFormat), 1u) << out;
  EXPECT_EQ(count(out, kCompilation), 1u) << out;
}

TEST_F(InternalPreamble, SavingUnchangedContentsBuildsNothing) {
  std::size_t mark = session_->mark();
  editInPlace(file("doc.tex"), read("doc.tex"));
  ASSERT_TRUE(waitFor(".\"doc.tex\" modified but digest preserved\n", mark)) << since(mark);
  waitUntilWatching();
  waitUntilWatching();
  std::string out = since(mark);
  EXPECT_EQ(out.find(kCompilation), std::string::npos) << out;
  EXPECT_EQ(out.find("changed"), std::string::npos) << out;
}

TEST_F(InternalPreamble, AnAtomicSaveRebuilds) {
  std::size_t mark = session_->mark();
  saveAtomically(file("doc.tex"), replaced(read("doc.tex"), "Body", "Body saved by rename"));
  waitForBuild(mark);
  std::string out = since(mark);
  EXPECT_NE(out.find("+ \"doc.tex\" changed (dependency file).\n"), std::string::npos) << out;
  EXPECT_NE(out.find(kCompilation), std::string::npos) << out;
  // The temporary file is no dependency: it is only noted.
  EXPECT_NE(out.find(".\"doc.tex.new\" touched\n"), std::string::npos) << out;

  // The same for a preamble change saved that way.
  mark = session_->mark();
  saveAtomically(file("doc.tex"), replaced(read("doc.tex"), "{A}", "{AC}"));
  ASSERT_TRUE(waitFor(kCompilation, mark)) << since(mark);
  EXPECT_NE(since(mark).find(kFormat), std::string::npos) << since(mark);
}

TEST_F(InternalPreamble, ANewInputIsWatchedAfterTheBuild) {
  testing_support::writeFile(file("sub/newchap.tex"), "New chapter.\n");
  waitUntilWatching();
  std::size_t mark = session_->mark();
  editInPlace(file("doc.tex"), replaced(read("doc.tex"), "Body", "Body \\input{sub/newchap}"));
  ASSERT_TRUE(waitFor("\n-- Dependencies have changed\n", mark)) << since(mark);
  ASSERT_TRUE(waitFor("Dependency detected: sub/newchap.tex\n", mark)) << since(mark);
  waitUntilWatching();

  mark = session_->mark();
  editInPlace(file("sub/newchap.tex"), "New chapter, edited.\n");
  waitForBuild(mark);
  std::string out = since(mark);
  EXPECT_NE(out.find("+ \"sub/newchap.tex\" changed (dependency file).\n"), std::string::npos) << out;
  EXPECT_NE(out.find(kCompilation), std::string::npos) << out;
}

// The ways editors save a file. Each is given the file and what to put in
// place of "one"; some need the session (a writer that pauses).
struct SaveCase {
  const char* name;
  void (*save)(WatcherSession& session, const std::string& path, const std::string& word);
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

void runEditor(const std::string& program, const std::vector<std::string>& args) {
  const std::string path = testing_support::findOnPath(program);
  ASSERT_NE(path.find('/'), std::string::npos) << program << " is not installed";
  std::string output;
  ASSERT_EQ(testing_support::runProgramToEnd(path, args, &output), 0) << output;
}

// Vim in Ex mode writes exactly as it does on a terminal. Its settings
// choose how: in a temporary directory it makes no backup and writes in
// place; elsewhere (backupskip emptied here) it renames the file to its
// backup and writes a new one; with backupcopy=yes it copies the backup
// and writes in place.
void vimSave(const std::string& path, const std::string& word, const std::string& settings) {
  std::vector<std::string> args = {"-u", "NONE", "-N", "-es"};
  if (!settings.empty()) args.insert(args.end(), {"-c", "set " + settings});
  args.insert(args.end(), {"-c", "%s/one/" + word + "/", "-c", "wq", path});
  runEditor("vim", args);
}

class OneSave : public WatcherSession, public ::testing::WithParamInterface<SaveCase> {
protected:
  void SetUp() override {
    testing_support::writeFile(file("doc.tex"), kInternalDocument);
    testing_support::writeFile(file("chap.tex"), "Chapter one.\n");
    start({"--ini=pdflatex", "doc.tex"});
  }

public:
  // Empties the file, and writes the new text only once the watcher has
  // looked at everything that happened so far: a watcher that reads the
  // file before its writer is done has done so by then.
  // With recreate, the file is removed first and created anew, as an
  // editor that moves the old file to its backup does.
  void truncatePauseWrite(const std::string& path, const std::string& contents, bool recreate) {
    if (recreate) ASSERT_EQ(::unlink(path.c_str()), 0) << path;
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << path;
    waitUntilWatching();
    ASSERT_EQ(::write(fd, contents.data(), contents.size()), ssize_t(contents.size()));
    ::close(fd);
  }
};

const SaveCase kSaves[] = {
    {"TruncatedThenWrittenAfterAPause",
     [](WatcherSession& s, const std::string& path, const std::string& word) {
       static_cast<OneSave&>(s).truncatePauseWrite(path, "Chapter " + word + ".\n", false);
     }},
    {"CreatedAnewThenWrittenAfterAPause",
     [](WatcherSession& s, const std::string& path, const std::string& word) {
       static_cast<OneSave&>(s).truncatePauseWrite(path, "Chapter " + word + ".\n", true);
     }},
    {"VimInATemporaryDirectory",
     [](WatcherSession&, const std::string& path, const std::string& word) { vimSave(path, word, ""); }},
    {"VimRenamingToItsBackup",
     [](WatcherSession&, const std::string& path, const std::string& word) {
       vimSave(path, word, "backupskip=");
     }},
    {"VimCopyingItsBackup",
     [](WatcherSession&, const std::string& path, const std::string& word) {
       vimSave(path, word, "backupskip= backupcopy=yes");
     }},
    {"SedInPlace",
     [](WatcherSession&, const std::string& path, const std::string& word) {
       runEditor("sed", {"-i", "s/one/" + word + "/", path});
     }},
    {"NewFileRenamedOverIt",
     [](WatcherSession&, const std::string& path, const std::string& word) {
       saveAtomically(path, "Chapter " + word + ".\n");
     }},
};

// A save is one change, however the editor writes it: the file is read
// once its writer is done, and compiled once, complete.
TEST_P(OneSave, CompilesOnceWithTheWholeFile) {
  std::size_t mark = session_->mark();
  GetParam().save(*this, file("chap.tex"), "two, saved once");
  ASSERT_EQ(read("chap.tex"), "Chapter two, saved once.\n");
  waitForBuild(mark);
  waitUntilWatching();
  std::string out = since(mark);
  EXPECT_EQ(count(out, "+ \"chap.tex\" changed (dependency file).\n"), 1u) << out;
  EXPECT_EQ(count(out, kCompilation), 1u) << out;
  EXPECT_NE(testing_support::pdfText(file("doc.pdf")).find("Chapter two, saved once."), std::string::npos)
      << out;
}

INSTANTIATE_TEST_SUITE_P(Editors, OneSave, ::testing::ValuesIn(kSaves),
                         [](const auto& info) { return std::string(info.param.name); });

// bibtex, run at the prompt, writes the bibliography into the auxiliary
// directory, where TeX reads it: that file is watched, and a new one is
// compiled.
TEST_F(WatcherSession, BibtexAtThePromptCompilesItsBibliography) {
  testing_support::writeFile(file("doc.tex"),
                             "\\documentclass{article}\n\\begin{document}\n"
                             "Body \\cite{kiln}.\n\\bibliographystyle{plain}\n\\bibliography{refs}\n"
                             "\\end{document}\n");
  testing_support::writeFile(file("refs.bib"),
                             "@book{kiln, author = {Ann Author}, title = {Firing Pots Quickly},\n"
                             "  publisher = {Clay}, year = {2020}}\n");
  // Left to the user: a settling build runs bibtex itself.
  start({"--ini=pdflatex", "--settle=no", "doc.tex"});
  // Not made yet: it is looked for beside the document and in the
  // auxiliary directory.
  EXPECT_TRUE(listLineShown("Dependency detected but cannot be opened: doc.bbl\n")) << output();

  // While bibtex runs it has the console, so the watcher's line about the
  // new file may be lost; the compilation is not.
  std::size_t mark = session_->mark();
  session_->send("b\n");
  waitForBuild(mark);
  std::string out = since(mark);
  EXPECT_EQ(count(out, kCompilation), 1u) << out;
  EXPECT_NE(testing_support::pdfText(file("doc.pdf")).find("Firing Pots Quickly"), std::string::npos)
      << out;

  // The same bibliography again compiles nothing.
  mark = session_->mark();
  session_->send("b\n");
  ASSERT_TRUE(waitFor("Database file #1: refs.bib", mark)) << since(mark);
  ASSERT_TRUE(waitForPrompt(mark)) << since(mark);
  waitUntilWatching();
  waitUntilWatching();
  EXPECT_EQ(since(mark).find(kCompilation), std::string::npos) << since(mark);
}

TEST_F(WatcherSession, PreambleDependenciesRebuildTheFormat) {
  testing_support::writeFile(file("doc.tex"), replaced(kInternalDocument, "\\newcommand{\\pre}{A}\n",
                                                       "\\input{macros}\n"));
  testing_support::writeFile(file("macros.tex"), "\\newcommand{\\pre}{A}\n");
  testing_support::writeFile(file("chap.tex"), "Chapter one.\n");
  start({"doc.tex"});

  std::size_t mark = session_->mark();
  editInPlace(file("macros.tex"), "\\newcommand{\\pre}{AB}\n");
  ASSERT_TRUE(waitFor(kCompilation, mark)) << since(mark);
  std::string out = since(mark);
  EXPECT_NE(out.find("+ \"macros.tex\" changed (preamble dependency file).\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(kFormat), std::string::npos) << out;
}

// The distribution's files are counted in one line, the compilation's own
// files (hyperref's bookmarks) are left out, a file found nowhere keeps its
// line, and each name is listed once.
TEST_F(WatcherSession, ListsTheDocumentsOwnFilesOnce) {
  testing_support::writeFile(file("doc.tex"),
                             "\\documentclass{article}\n\\usepackage{hyperref}\n\\begin{document}\n"
                             "\\InputIfFileExists{no-such-file-kiln.tex}{}{}\n"
                             "\\InputIfFileExists{no-such-file-kiln.tex}{}{}\n"
                             "\\section{First}\n\\input{chap}\n\\input{chap}\n\\end{document}\n");
  testing_support::writeFile(file("chap.tex"), "Chapter one.\n");
  start({"--ini=pdflatex", "doc.tex"});
  const std::string summary = " file(s) of the TeX distribution are not watched.\n";
  ASSERT_TRUE(listLineShown(summary)) << output();
  std::string lists = output();
  lists = lists.substr(lists.rfind("-- Watching files for change..."));
  lists = lists.substr(0, lists.find("probe-"));
  EXPECT_EQ(count(lists, summary), 1u) << lists;
  const std::size_t at = lists.find(summary);
  const std::size_t number = lists.rfind('\n', at) + 1;
  EXPECT_GE(std::stoi(lists.substr(number, at - number)), 2) << lists;
  EXPECT_EQ(count(lists, "Dependency detected: chap.tex\n"), 1u) << lists;
  EXPECT_EQ(count(lists, "cannot be opened"), 1u) << lists;
  EXPECT_EQ(count(lists, "Dependency detected but cannot be opened: no-such-file-kiln.tex\n"), 1u) << lists;
  EXPECT_EQ(lists.find("doc.out"), std::string::npos) << lists;

  // A new section changes the bookmarks the compilation writes: that is no
  // reason for another build. (The build itself compiles again until its
  // output settles, each time after a rerun line.)
  std::size_t mark = session_->mark();
  editInPlace(file("chap.tex"), "Chapter one.\n\\section{Second}\n");
  waitForBuild(mark);
  waitUntilWatching();
  const std::string build = since(mark);
  EXPECT_EQ(count(build, kCompilation), 1u + count(build, "-- Rerun: ")) << build;
}

class ExternalPreamble : public WatcherSession {
protected:
  void writeDocument() {
    testing_support::writeFile(file("doc.tex"), kExternalDocument);
    testing_support::writeFile(file("doc.pre"), kExternalPreamble);
    testing_support::writeFile(file("chap.tex"), "Chapter one.\n");
    testing_support::writeFile(file("extra.tex"), "% extra\n");
  }
};

TEST_F(ExternalPreamble, EditingThePreambleFileRebuildsTheFormat) {
  writeDocument();
  start({"doc.tex"});
  std::size_t mark = session_->mark();
  editInPlace(file("doc.pre"), replaced(kExternalPreamble, "{A}", "{AB}"));
  ASSERT_TRUE(waitFor(kCompilation, mark)) << since(mark);
  std::string out = since(mark);
  EXPECT_NE(out.find("+ \"doc.pre\" changed (preamble dependency file).\n"), std::string::npos) << out;
  EXPECT_NE(out.find(kFormat), std::string::npos) << out;
}

TEST_F(ExternalPreamble, WithoutAutomaticDependenciesOnlyTheNamedFilesAreWatched) {
  writeDocument();
  start({"--autodep=no", "doc.tex", "extra.tex"});
  EXPECT_TRUE(listLineShown("Dependency detected: extra.tex\n")) << output();
  EXPECT_EQ(output().find("Dependency detected: chap.tex"), std::string::npos) << output();

  // The chapter the document reads is not watched: only noted.
  std::size_t mark = session_->mark();
  editInPlace(file("chap.tex"), "Chapter one, edited.\n");
  ASSERT_TRUE(waitFor(".\"chap.tex\" modified\n", mark)) << since(mark);
  waitUntilWatching();
  waitUntilWatching();
  EXPECT_EQ(since(mark).find(kCompilation), std::string::npos) << since(mark);

  // The manual dependency compiles, the preamble file rebuilds the format.
  mark = session_->mark();
  editInPlace(file("extra.tex"), "% extra, edited\n");
  waitForBuild(mark);
  EXPECT_NE(since(mark).find("+ \"extra.tex\" changed (dependency file).\n"), std::string::npos)
      << since(mark);
  EXPECT_EQ(since(mark).find(kFormat), std::string::npos) << since(mark);

  mark = session_->mark();
  editInPlace(file("doc.pre"), replaced(kExternalPreamble, "{A}", "{AB}"));
  ASSERT_TRUE(waitFor(kCompilation, mark)) << since(mark);
  EXPECT_NE(since(mark).find(kFormat), std::string::npos) << since(mark);
}

TEST_F(ExternalPreamble, AMissingPreambleFileEndsWatching) {
  writeDocument();
  start({"doc.tex"});
  ASSERT_EQ(std::remove(file("doc.pre").c_str()), 0);
  std::size_t mark = session_->mark();
  session_->send("watch=no\n");
  session_->send("watch=yes\n");
  ASSERT_TRUE(waitFor("The preamble file doc.pre cannot be found or opened!\n", mark)) << since(mark);
  // Once the watcher has ended the prompt says so.
  bool plainPrompt = false;
  for (int attempt = 0; attempt < 60 && !plainPrompt; ++attempt) {
    std::size_t before = session_->mark();
    session_->send("\n");
    plainPrompt = session_->waitForOutput("kiln>", 1s, before);
  }
  EXPECT_TRUE(plainPrompt) << since(mark);
}

// Waits until some process opens and closes the file for reading: the
// watcher taking its digest.
class ReadWatch {
public:
  explicit ReadWatch(const std::string& path) {
    fd_ = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(fd_, path.c_str(), IN_CLOSE_NOWRITE);
  }
  ~ReadWatch() { ::close(fd_); }
  bool wait(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
  }

private:
  int fd_ = -1;
};

TEST_F(WatcherSession, NoCompilationStartsWhileTheFormatIsBuilt) {
  // The preamble reads slow.tex; made a named pipe, it holds the format
  // run until the test writes to it.
  testing_support::writeFile(file("doc.tex"), replaced(kInternalDocument, "\\newcommand{\\pre}{A}\n",
                                                       "\\input{slow}\n\\newcommand{\\pre}{A}\n"));
  testing_support::writeFile(file("slow.tex"), "\\relax\n");
  testing_support::writeFile(file("chap.tex"), "Chapter one.\n");
  start({"doc.tex"});
  ASSERT_EQ(mkfifo(file("slow.fifo").c_str(), 0600), 0);
  ASSERT_EQ(std::rename(file("slow.fifo").c_str(), file("slow.tex").c_str()), 0);
  waitUntilWatching();

  std::size_t mark = session_->mark();
  editInPlace(file("doc.tex"), replaced(read("doc.tex"), "{A}", "{AB}"));
  ASSERT_TRUE(waitFor(kFormat, mark)) << since(mark);
  {
    // The engine now waits for the pipe; the chapter changes meanwhile.
    ReadWatch digestTaken(file("chap.tex"));
    editInPlace(file("chap.tex"), "Chapter one, edited.\n");
    ASSERT_TRUE(digestTaken.wait(60000));
  }
  // LaTeX opens the file more than once (to see whether it exists, then to
  // read it): feed every reader that comes until the document is compiled.
  std::size_t released = session_->mark();
  bool compiled = false;
  for (int attempt = 0; attempt < 1200 && !compiled; ++attempt) {
    int pipe = ::open(file("slow.tex").c_str(), O_WRONLY | O_NONBLOCK);
    if (pipe >= 0) {
      ASSERT_EQ(::write(pipe, "\\relax\n", 7), 7);
      ::close(pipe);
    }
    // The format run's transcript has the document's name too: wait for
    // the one after the compilation's announcement.
    const std::size_t compilation = session_->output().find(kCompilation, released);
    if (compilation == std::string::npos)
      session_->waitForOutput(kCompilation, 100ms, released);
    else
      compiled = session_->waitForOutput(kTranscript, 100ms, compilation);
  }
  ASSERT_TRUE(compiled) << since(mark);
  waitUntilWatching();
  waitUntilWatching();
  std::string out = since(mark);
  EXPECT_EQ(count(out, kFormat), 1u) << out;
  EXPECT_EQ(count(out, kCompilation), 1u) << out;
}

}  // namespace
