// The watcher thread in this process, on either backend: real files in a
// temporary directory and real notifications, no TeX.

#include "watch/watcher_fixture.h"

#include "platform/file_system.h"

#include <algorithm>

namespace {

using namespace watcher_fixture;

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A relative name as the watcher prints it on this platform.
std::string native(std::string name) {
  std::replace(name.begin(), name.end(), '/', platform::kPathSeparator);
  return name;
}

TEST_F(WatcherThread, AnnouncesItsListsAndTellsEditsFromTouches) {
  start();
  std::string out = capture_->text();
  EXPECT_NE(out.find("Dependency detected: extra.tex\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Dependency detected: chap.tex\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Dependency detected but cannot be opened: gone.tex\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Dependency detected: doc.tex"), std::string::npos) << out;  // the main file
  EXPECT_TRUE(watcher_.running());

  Mark from = mark();
  editInPlace(dir_.file("chap.tex"), "chap, edited\n");
  EXPECT_EQ(waitForRequest(from), Jobs{BuildJob::Compile}) << since(from);
  EXPECT_NE(since(from).find("+ \"chap.tex\" changed (dependency file).\n"), std::string::npos)
      << since(from);

  from = mark();
  editInPlace(dir_.file("extra.tex"), "extra\n");
  ASSERT_TRUE(waitFor(".\"extra.tex\" modified but digest preserved\n", from)) << since(from);
  waitUntilWatching();
  EXPECT_EQ(requestsSince(from), Jobs{}) << since(from);

  // A file that could not be read at the start counts as changed once it can.
  from = mark();
  writeFile(dir_.file("gone.tex"), "back\n");
  ASSERT_TRUE(waitFor("+ \"gone.tex\" changed (dependency file).\n", from)) << since(from);

  const auto thread = watcher_.thread();
  watcher_.stop();
  EXPECT_FALSE(watcher_.running());
  EXPECT_EQ(nullptr, watcher_.thread());
  EXPECT_EQ(thread->exitCode(), 0);
}

// The watcher says that it watches only once it does: an edit made as soon
// as it says so is seen. A big dependency keeps it digesting for a while
// after the chapter, so an edit could otherwise fall between the chapter's
// first digest and its directory's watch.
TEST_F(WatcherThread, AnEditRightAfterItSaysItWatchesIsSeen) {
  writeFile(dir_.file("big.dat"), std::string(std::size_t(96) << 20, 'x'));
  side_.update([&](Settings& s) {
    s.detectedDependencies = {makePathEntry(base_, "chap.tex"), makePathEntry(base_, "big.dat")};
  });
  capture_ = std::make_unique<OutputCapture>();
  watcher_.start();
  ASSERT_TRUE(waitFor("-- Watching files for change...", {}));
  const Mark from = mark();
  editInPlace(dir_.file("chap.tex"), "chap, edited at once\n");
  EXPECT_EQ(waitForRequest(from), Jobs{BuildJob::Compile}) << since(from);
}

// A restart takes fresh digests: a file edited after the old watches went
// and before its fresh digest must still count as changed. The big file
// comes first, so the edit lands while the new run digests it.
TEST_F(WatcherThread, AnEditWhileTheWatchesAreRenewedIsSeen) {
  writeFile(dir_.file("big.dat"), std::string(std::size_t(96) << 20, 'x'));
  side_.update([&](Settings& s) {
    s.detectedDependencies = {makePathEntry(base_, "big.dat"), makePathEntry(base_, "chap.tex")};
  });
  start();
  const Mark from = mark();
  watcher_.dependenciesChanged();
  ASSERT_TRUE(waitFor("\n-- Dependencies have changed\n", from)) << since(from);
  editInPlace(dir_.file("chap.tex"), "chap, edited during the restart\n");
  EXPECT_EQ(waitForRequest(from), Jobs{BuildJob::Compile}) << since(from);
}

// A file nobody depends on is noted once until the next build, however
// often it changes: the program's own output may be going into it.
TEST_F(WatcherThread, AFileNobodyDependsOnIsNotedOnceUntilTheNextBuild) {
  start();
  Mark from = mark();
  for (int i = 0; i < 3; ++i) {
    editInPlace(dir_.file("extra.tex"), "extra\n");  // a dependency: noted every time
    writeFile(dir_.file("run.log"), "line " + std::to_string(i) + "\n");
    waitUntilWatching();
  }
  EXPECT_EQ(count(since(from), "\"run.log\""), 1u) << since(from);
  EXPECT_EQ(count(since(from), ".\"extra.tex\" modified but digest preserved\n"), 3u) << since(from);

  // A build starts: the next change is noted again, once.
  editInPlace(dir_.file("chap.tex"), "chap, edited\n");
  ASSERT_EQ(waitForRequest(from), Jobs{BuildJob::Compile}) << since(from);
  from = mark();
  for (int i = 0; i < 2; ++i) {
    writeFile(dir_.file("run.log"), "after the build " + std::to_string(i) + "\n");
    waitUntilWatching();
  }
  EXPECT_EQ(count(since(from), "\"run.log\""), 1u) << since(from);

  // So does a build started elsewhere (the prompt).
  watcher_.buildStarting();
  from = mark();
  writeFile(dir_.file("run.log"), "after the prompt's build\n");
  waitUntilWatching();
  EXPECT_EQ(count(since(from), "\"run.log\""), 1u) << since(from);
}

// TeX names the files as the document gave them. Each is looked for beside
// the document, then in the auxiliary directory, then on the TeX search
// path, and listed once; the distribution's files get one line, and the
// compilation's own files none.
TEST_F(WatcherThread, ListedFilesAreFoundWhereTheEngineFoundThem) {
  writeFile(dir_.file("TeXAux/doc.bbl"), "\\begin{thebibliography}{1}\n");
  writeFile(dir_.file("TeXAux/doc.out"), "bookmarks\n");
  writeFile(dir_.file("TeXAux/doc.log"), "\\openout1 = `doc.aux'.\n\n\\openout6 = `doc.out'.\n");
  side_.distribution = {"size11.clo", "hpdftex.def"};
  side_.update([&](Settings& s) {
    s.auxDirectory = "TeXAux";
    // bibtex left to the prompt, as without settling.
    s.settle = false;
    s.detectedDependencies.clear();
    for (const char* name : {"chap.tex", "doc.out", "doc.bbl", "size11.clo", "epstopdf.cfg",
                             "hpdftex.def", "chap.tex", "doc.out", "epstopdf.cfg"}) {
      s.detectedDependencies.push_back(makePathEntry(base_, name));
    }
  });
  start();
  const std::string out = capture_->text();
  EXPECT_EQ(count(out, "Dependency detected: chap.tex\n"), 1u) << out;
  EXPECT_EQ(count(out, "Dependency detected: " + native("TeXAux/doc.bbl") + "\n"), 1u) << out;
  EXPECT_EQ(count(out, "Dependency detected but cannot be opened: epstopdf.cfg\n"), 1u) << out;
  EXPECT_EQ(count(out, "2 file(s) of the TeX distribution are not watched.\n"), 1u) << out;
  for (const char* absent : {"doc.out", "size11.clo", "hpdftex.def"}) {
    EXPECT_EQ(out.find(absent), std::string::npos) << absent << "\n" << out;
  }
  // One question about the names found nowhere else, each asked once.
  const auto questions = side_.searchPathQuestions();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], (std::vector<std::string>{"size11.clo", "epstopdf.cfg", "hpdftex.def"}));

  // bibtex's new bibliography compiles.
  Mark from = mark();
  editInPlace(dir_.file("TeXAux/doc.bbl"), "\\begin{thebibliography}{99}\n");
  EXPECT_EQ(waitForRequest(from), Jobs{BuildJob::Compile}) << since(from);
  EXPECT_NE(since(from).find("+ " + native("TeXAux/doc.bbl") + "(bibtex) changed\n"), std::string::npos)
      << since(from);

  // What the compilation writes there asks for nothing, and is not noted.
  from = mark();
  editInPlace(dir_.file("TeXAux/doc.out"), "other bookmarks\n");
  writeFile(dir_.file("TeXAux/doc.log"), "\\openout6 = `doc.out'.\n");
  waitUntilWatching();
  EXPECT_EQ(requestsSince(from), Jobs{}) << since(from);
  EXPECT_EQ(since(from).find("TeXAux"), std::string::npos) << since(from);

  // A file found nowhere is seen when it appears in the auxiliary directory.
  from = mark();
  writeFile(dir_.file("TeXAux/epstopdf.cfg"), "% made by a tool\n");
  EXPECT_EQ(waitForRequest(from), Jobs{BuildJob::Compile}) << since(from);
  EXPECT_NE(since(from).find("+ \"" + native("TeXAux/epstopdf.cfg") + "\" changed (dependency file).\n"),
            std::string::npos)
      << since(from);

  // Built again, the lists ask the search path nothing more.
  from = mark();
  watcher_.dependenciesChanged();
  ASSERT_TRUE(waitFor("2 file(s) of the TeX distribution are not watched.\n", from)) << since(from);
  EXPECT_EQ(side_.searchPathQuestions().size(), 1u);
}

TEST_F(WatcherThread, RestartsOnChangedDependencies) {
  start();
  std::filesystem::create_directory(platform::toFsPath(dir_.file("sub")));
  writeFile(dir_.file("sub/new.tex"), "new\n");
  Mark from = mark();
  side_.update([&](Settings& s) {
    s.detectedDependencies = {makePathEntry(base_, "chap.tex"), makePathEntry(base_, "sub/new.tex")};
  });
  watcher_.dependenciesChanged();
  ASSERT_TRUE(waitFor("\n-- Dependencies have changed\n", from)) << since(from);
  std::string newName = std::string("sub") + platform::kPathSeparator + "new.tex";
  ASSERT_TRUE(waitFor("Dependency detected: " + newName + "\n", from)) << since(from);
  waitUntilWatching();

  from = mark();
  editInPlace(dir_.file("sub/new.tex"), "new, edited\n");
  EXPECT_EQ(waitForRequest(from), Jobs{BuildJob::Compile}) << since(from);
  EXPECT_NE(since(from).find("+ \"" + newName + "\" changed (dependency file).\n"), std::string::npos)
      << since(from);
}

// More directories than one wait takes (64 on Windows): every one is
// watched, and so is the document.
TEST_F(WatcherThread, ADocumentInManyDirectoriesStaysWatched) {
  constexpr int kChapters = 70;
  PathList chapters;
  for (int i = 0; i < kChapters; ++i) {
    const std::string name = "part" + std::to_string(i) + "/chap.tex";
    writeFile(dir_.file(name), "chapter\n");
    chapters.push_back(makePathEntry(base_, name));
  }
  side_.update([&](Settings& s) { s.detectedDependencies = chapters; });
  start();
  for (const std::string name : {"part69/chap.tex", "part0/chap.tex", "doc.tex", "part35/chap.tex"}) {
    Mark from = mark();
    editInPlace(dir_.file(name), "edited, and longer than before\n");
    EXPECT_EQ(waitForRequest(from), Jobs{BuildJob::Compile}) << name << "\n" << since(from);
  }
  EXPECT_TRUE(watcher_.running());
}

TEST_F(WatcherThread, WhatASettlingBuildWritesStartsNoBuild) {
  // hyperref reads doc.out back and \bibliography the .bbl, so both are in
  // the dependency file; the engine and bibtex rewrite them in every build
  // that settles.
  writeFile(dir_.file("doc.out"), "outlines\n");
  writeFile(dir_.file("doc.bbl"), "bibliography\n");
  for (const bool settle : {true, false}) {
    SCOPED_TRACE(settle ? "settle=yes" : "settle=no");
    side_.update([&](Settings& s) {
      s.settle = settle;
      s.detectedDependencies = {makePathEntry(base_, "chap.tex"), makePathEntry(base_, "doc.out"),
                                makePathEntry(base_, "doc.bbl")};
    });
    start();
    EXPECT_EQ(!settle, capture_->text().find("Dependency detected: doc.out\n") != std::string::npos)
        << capture_->text();
    for (const char* name : {"doc.out", "doc.bbl"}) {
      Mark from = mark();
      editInPlace(dir_.file(name), std::string(name) + (settle ? " once" : " twice") + "\n");
      if (settle) {
        ASSERT_TRUE(waitFor(".\"" + std::string(name) + "\" modified\n", from)) << since(from);
        waitUntilWatching();
        EXPECT_EQ(requestsSince(from), Jobs{}) << since(from);
      } else {
        EXPECT_EQ(waitForRequest(from), Jobs{BuildJob::Compile}) << since(from);
      }
    }
    // The document's sources are watched as ever.
    Mark from = mark();
    editInPlace(dir_.file("chap.tex"), settle ? "chap, edited\n" : "chap, edited again\n");
    EXPECT_EQ(waitForRequest(from), Jobs{BuildJob::Compile}) << since(from);
    watcher_.stop();
    capture_.reset();
  }
}

TEST_F(WatcherThread, WithoutAutomaticDependenciesOnlyNamedFilesAreWatched) {
  side_.update([](Settings& s) { s.autoDependencies = false; });
  start();
  EXPECT_EQ(capture_->text().find("chap.tex"), std::string::npos) << capture_->text();
  Mark from = mark();
  editInPlace(dir_.file("chap.tex"), "chap, edited\n");
  ASSERT_TRUE(waitFor(".\"chap.tex\" modified\n", from)) << since(from);
  waitUntilWatching();
  EXPECT_EQ(requestsSince(from), Jobs{}) << since(from);
}

TEST_F(WatcherThread, EndsByItselfWithoutDocumentOrPreambleFile) {
  side_.update([](Settings& s) { s.manualDependencies.clear(); });
  capture_ = std::make_unique<OutputCapture>();
  watcher_.start();
  ASSERT_NE(watcher_.thread(), nullptr);
  EXPECT_EQ(watcher_.thread()->join(), 1);
  EXPECT_FALSE(watcher_.running());
  EXPECT_EQ(capture_->text(), "");  // silently

  side_.update([&](Settings& s) {
    s.manualDependencies = {makePathEntry(base_, "doc.tex")};
    s.preambleKind = PreambleKind::External;
    s.preambleFile = "doc.pre";
  });
  watcher_.start();
  EXPECT_EQ(watcher_.thread()->join(), 2);
  EXPECT_FALSE(watcher_.running());
  EXPECT_NE(capture_->text().find("The preamble file doc.pre cannot be found or opened!\n"),
            std::string::npos)
      << capture_->text();
}

TEST_F(WatcherThread, ExternalPreambleFileRebuildsTheFormat) {
  writeFile(dir_.file("doc.pre"), "\\documentclass{article}\n");
  writeFile(dir_.file("macros.sty"), "% macros\n");
  side_.update([&](Settings& s) {
    s.preambleKind = PreambleKind::External;
    s.preambleFile = "doc.pre";
    s.preambleDependencies = {makePathEntry(base_, "macros.sty")};
  });
  start();
  EXPECT_NE(capture_->text().find("Preamble dependency detected: macros.sty\n"), std::string::npos)
      << capture_->text();
  for (const char* name : {"doc.pre", "macros.sty"}) {
    Mark from = mark();
    editInPlace(dir_.file(name), "% edited, and longer than before\n");
    EXPECT_EQ(waitForRequest(from), Jobs{BuildJob::FullCompile}) << since(from);
    EXPECT_NE(since(from).find("+ \"" + std::string(name) + "\" changed (preamble dependency file).\n"),
              std::string::npos)
        << since(from);
  }
}

TEST_F(WatcherThread, InternalPreambleTellsPreambleFromBody) {
  const std::string document =
      "\\documentclass{article}\n\\begin{document}\nbody\n\\end{document}\n";
  writeFile(dir_.file("doc.tex"), document);
  side_.update([](Settings& s) {
    s.preambleKind = PreambleKind::Internal;
    s.preambleFile = "doc.tex";
  });
  start();

  Mark from = mark();
  std::string edited = document;
  edited.replace(edited.find("body"), 4, "BODY");
  editInPlace(dir_.file("doc.tex"), edited);
  EXPECT_EQ(waitForRequest(from), Jobs{BuildJob::Compile}) << since(from);
  EXPECT_NE(since(from).find("+ \"doc.tex\" changed (dependency file).\n"), std::string::npos) << since(from);
  EXPECT_EQ(since(from).find("The preamble of"), std::string::npos) << since(from);

  from = mark();
  edited.replace(edited.find("article"), 7, "report!");
  editInPlace(dir_.file("doc.tex"), edited);
  ASSERT_TRUE(waitFor("+ The preamble of \"doc.tex\" has changed.\n", from)) << since(from);
  waitUntilWatching();
  // The same save seen again asks for nothing more.
  EXPECT_EQ(since(from).find("changed (dependency file)"), std::string::npos) << since(from);
  EXPECT_EQ(requestsSince(from), Jobs{BuildJob::FullCompile}) << since(from);

  // Without its \begin{document} the preamble part has no digest: every
  // edit of the main file counts as a preamble change.
  edited.replace(edited.find("\\begin{document}"), 16, "\\relax          ");
  from = mark();
  editInPlace(dir_.file("doc.tex"), edited);
  ASSERT_TRUE(waitFor("+ The preamble of \"doc.tex\" has changed.\n", from)) << since(from);
  from = mark();
  watcher_.dependenciesChanged();
  ASSERT_TRUE(waitFor("\n-- Dependencies have changed\n", from)) << since(from);
  waitUntilWatching();
  // Taking up the lists again is no edit.
  EXPECT_EQ(requestsSince(from), Jobs{}) << since(from);
  from = mark();
  edited.replace(edited.find("BODY"), 4, "body");
  editInPlace(dir_.file("doc.tex"), edited);
  ASSERT_TRUE(waitFor("+ The preamble of \"doc.tex\" has changed.\n", from)) << since(from);
}

TEST_F(WatcherThread, NamesADirectoryItCannotWatch) {
  side_.update([&](Settings& s) {
    s.detectedDependencies = {makePathEntry(base_, "chap.tex"), makePathEntry(base_, "nodir/x.tex")};
  });
  start();
  std::string missing = base_ + "nodir" + platform::kPathSeparator;
  std::string out = capture_->text();
  EXPECT_EQ(count(out, "Warning: the directory " + missing + " cannot be watched"), 1u) << out;
  // The other directories are watched all the same.
  Mark from = mark();
  editInPlace(dir_.file("chap.tex"), "chap, edited\n");
  ASSERT_TRUE(waitFor("+ \"chap.tex\" changed (dependency file).\n", from)) << since(from);
}

TEST_F(WatcherThread, WhileTheFormatIsBuiltOnlyAnotherFormatBuildIsAskedFor) {
  writeFile(dir_.file("doc.pre"), "\\documentclass{article}\n");
  side_.update([&](Settings& s) {
    s.preambleKind = PreambleKind::External;
    s.preambleFile = "doc.pre";
  });
  start();
  side_.formatBuild = true;
  // The chapter's change is seen, but a compilation now would run against
  // the format being written.
  Mark from = mark();
  editInPlace(dir_.file("chap.tex"), "chap, edited\n");
  ASSERT_TRUE(waitFor("+ \"chap.tex\" changed (dependency file).\n", from)) << since(from);
  waitUntilWatching();
  EXPECT_EQ(requestsSince(from), Jobs{}) << since(from);
  // A preamble change still asks for its format build.
  from = mark();
  editInPlace(dir_.file("doc.pre"), "% edited, and longer than before\n");
  EXPECT_EQ(waitForRequest(from), Jobs{BuildJob::FullCompile}) << since(from);
  // With the format built, a change compiles again.
  side_.formatBuild = false;
  from = mark();
  editInPlace(dir_.file("chap.tex"), "chap, edited again\n");
  EXPECT_EQ(waitForRequest(from), Jobs{BuildJob::Compile}) << since(from);
}


// Polling, with a notification source that reports nothing: what a file
// system that sends no change notifications leaves the watcher with.
class Polling : public WatcherThread {
protected:
  void startPolling(PollMode mode, std::chrono::milliseconds interval = 100ms) {
    side_.notifications = false;
    watcher_.setPollInterval(interval);
    capture_.reset();
    side_.update([&](Settings& s) { s.poll = mode; });
    capture_ = std::make_unique<OutputCapture>();
    watcher_.start();
    ASSERT_TRUE(waitFor("-- Watching files for change...", {})) << capture_->text();
  }
  /// Waits until the files have been polled n more times.
  void waitForPolls(uint64_t n) {
    const uint64_t until = watcher_.pollRounds() + n;
    for (int i = 0; i < 1200 && watcher_.pollRounds() < until; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_GE(watcher_.pollRounds(), until);
  }
};

TEST_F(Polling, AnEditIsSeenThroughPollingAloneAndBuildsOnce) {
  startPolling(PollMode::Yes);
  ASSERT_TRUE(waitFor("Polling every 100 ms for changes, as poll=yes asks: " + base_ + "\n", {}))
      << capture_->text();
  waitForPolls(1);

  Mark from = mark();
  editInPlace(dir_.file("chap.tex"), "chap, edited\n");
  EXPECT_EQ(waitForRequest(from), Jobs{BuildJob::Compile}) << since(from);
  // The change is read once; later polls find the file as it was.
  waitForPolls(5);
  EXPECT_EQ(requestsSince(from), Jobs{BuildJob::Compile}) << since(from);
  EXPECT_EQ(count(since(from), "+ \"chap.tex\" changed (dependency file).\n"), 1u) << since(from);

  // New size and time with the same contents: read, and no build.
  from = mark();
  editInPlace(dir_.file("extra.tex"), "extra\n");
  ASSERT_TRUE(waitFor(".\"extra.tex\" modified but digest preserved\n", from)) << since(from);
  EXPECT_EQ(requestsSince(from), Jobs{}) << since(from);

  // The polled files' directory is named once, not at every restart.
  from = mark();
  watcher_.dependenciesChanged();
  ASSERT_TRUE(waitFor("-- Dependencies have changed", from)) << since(from);
  waitForPolls(2);
  EXPECT_EQ(since(from).find("Polling every"), std::string::npos) << since(from);
}

// A writer that pauses between two parts, at the real interval: the file
// is read once, complete, and not after its first part.
TEST_F(Polling, AFileWrittenInTwoPartsIsReadOnceItIsComplete) {
  startPolling(PollMode::Yes, 500ms);
  // Half-way between two polls, so that one comes soon after each part.
  waitForPolls(1);
  std::this_thread::sleep_for(250ms);
  const Mark from = mark();
  {
    std::ofstream out(platform::toFsPath(dir_.file("chap.tex")), std::ios::binary | std::ios::trunc);
    out << "first part\n" << std::flush;
    std::this_thread::sleep_for(1s);
    out << "second part\n" << std::flush;
  }
  EXPECT_EQ(requestsSince(from), Jobs{}) << since(from);
  EXPECT_EQ(waitForRequest(from), Jobs{BuildJob::Compile}) << since(from);
  EXPECT_EQ(count(since(from), "changed"), 1u) << since(from);
}

// Without polling, and with auto on a local file system, nothing wakes the
// watcher but a notification: no poll ever runs, so an edit that sends
// none is never seen.
TEST_F(Polling, AutoOnALocalFileSystemAndNoNeverPoll) {
  if (!platform::untrustedFileSystem(dir_.path()).empty())
    GTEST_SKIP() << "the temporary directory is on " << platform::untrustedFileSystem(dir_.path());
  for (PollMode mode : {PollMode::Auto, PollMode::No}) {
    startPolling(mode);
    const Mark from = mark();
    editInPlace(dir_.file("chap.tex"), mode == PollMode::Auto ? "chap, auto\n" : "chap, no\n");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(watcher_.pollRounds(), 0u);
    EXPECT_EQ(requestsSince(from), Jobs{});
    EXPECT_EQ(capture_->text().find("Polling"), std::string::npos) << capture_->text();
    watcher_.stop();
  }
}

}  // namespace
