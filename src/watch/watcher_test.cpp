// The watcher thread in this process, on either backend: real files in a
// temporary directory and real notifications, no TeX.

#include "watch/watcher_fixture.h"

namespace {

using namespace watcher_fixture;

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(WatcherThread, AnnouncesItsListsAndTellsEditsFromTouches) {
  start();
  std::string out = capture_->text();
  EXPECT_NE(out.find("Dependency detected: extra.tex\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Dependency detected: chap.tex\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Dependency detected but cannot be opened: gone.tex\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Dependency detected: doc.tex"), std::string::npos) << out;  // the main file
  EXPECT_TRUE(watcherRunning());

  std::size_t from = mark();
  editInPlace(dir_.file("chap.tex"), "chap, edited\n");
  ASSERT_TRUE(waitFor(kBuildRequested, from)) << since(from);
  EXPECT_NE(since(from).find("+ \"chap.tex\" changed (dependency file).\n"), std::string::npos)
      << since(from);

  from = mark();
  editInPlace(dir_.file("extra.tex"), "extra\n");
  ASSERT_TRUE(waitFor(".\"extra.tex\" modified but digest preserved\n", from)) << since(from);
  waitUntilWatching();
  EXPECT_EQ(since(from).find(kBuildRequested), std::string::npos) << since(from);

  // A file that could not be read at the start counts as changed once it can.
  from = mark();
  writeFile(dir_.file("gone.tex"), "back\n");
  ASSERT_TRUE(waitFor("+ \"gone.tex\" changed (dependency file).\n", from)) << since(from);

  stopWatcher();
  EXPECT_FALSE(watcherRunning());
  EXPECT_EQ(watcherThread()->exitCode(), 0);
}

TEST_F(WatcherThread, RestartsOnChangedDependencies) {
  start();
  std::filesystem::create_directory(platform::toFsPath(dir_.file("sub")));
  writeFile(dir_.file("sub/new.tex"), "new\n");
  std::size_t from = mark();
  updateSettings([&](Settings& s) {
    s.detectedDependencies = {makePathEntry(base_, "chap.tex"), makePathEntry(base_, "sub/new.tex")};
  });
  dependencyChangeEvent().set();
  ASSERT_TRUE(waitFor("\n-- Dependencies have changed\n", from)) << since(from);
  std::string newName = std::string("sub") + platform::kPathSeparator + "new.tex";
  ASSERT_TRUE(waitFor("Dependency detected: " + newName + "\n", from)) << since(from);
  waitUntilWatching();

  from = mark();
  editInPlace(dir_.file("sub/new.tex"), "new, edited\n");
  ASSERT_TRUE(waitFor(kBuildRequested, from)) << since(from);
  EXPECT_NE(since(from).find("+ \"" + newName + "\" changed (dependency file).\n"), std::string::npos)
      << since(from);
}

TEST_F(WatcherThread, WithoutAutomaticDependenciesOnlyNamedFilesAreWatched) {
  updateSettings([](Settings& s) { s.autoDependencies = false; });
  start();
  EXPECT_EQ(capture_->text().find("chap.tex"), std::string::npos) << capture_->text();
  std::size_t from = mark();
  editInPlace(dir_.file("chap.tex"), "chap, edited\n");
  ASSERT_TRUE(waitFor(".\"chap.tex\" modified\n", from)) << since(from);
  waitUntilWatching();
  EXPECT_EQ(since(from).find(kBuildRequested), std::string::npos) << since(from);
}

TEST_F(WatcherThread, EndsByItselfWithoutDocumentOrPreambleFile) {
  updateSettings([](Settings& s) { s.manualDependencies.clear(); });
  capture_ = std::make_unique<OutputCapture>();
  startWatcher();
  ASSERT_NE(watcherThread(), nullptr);
  EXPECT_EQ(watcherThread()->join(), 1);
  EXPECT_FALSE(watcherRunning());
  EXPECT_EQ(capture_->text(), "");  // silently

  updateSettings([&](Settings& s) {
    s.manualDependencies = {makePathEntry(base_, "doc.tex")};
    s.preambleKind = PreambleKind::External;
    s.preambleFile = "doc.pre";
  });
  startWatcher();
  EXPECT_EQ(watcherThread()->join(), 2);
  EXPECT_FALSE(watcherRunning());
  EXPECT_NE(capture_->text().find("The preamble file doc.pre cannot be found or opened!\n"),
            std::string::npos)
      << capture_->text();
}

TEST_F(WatcherThread, ExternalPreambleFileRebuildsTheFormat) {
  writeFile(dir_.file("doc.pre"), "\\documentclass{article}\n");
  writeFile(dir_.file("macros.sty"), "% macros\n");
  updateSettings([&](Settings& s) {
    s.preambleKind = PreambleKind::External;
    s.preambleFile = "doc.pre";
    s.preambleDependencies = {makePathEntry(base_, "macros.sty")};
  });
  start();
  EXPECT_NE(capture_->text().find("Preamble dependency detected: macros.sty\n"), std::string::npos)
      << capture_->text();
  for (const char* name : {"doc.pre", "macros.sty"}) {
    std::size_t from = mark();
    editInPlace(dir_.file(name), "% edited, and longer than before\n");
    ASSERT_TRUE(waitFor(kBuildRequested, from)) << since(from);
    EXPECT_NE(since(from).find("+ \"" + std::string(name) + "\" changed (preamble dependency file).\n"),
              std::string::npos)
        << since(from);
  }
}

TEST_F(WatcherThread, InternalPreambleTellsPreambleFromBody) {
  const std::string document =
      "\\documentclass{article}\n\\begin{document}\nbody\n\\end{document}\n";
  writeFile(dir_.file("doc.tex"), document);
  updateSettings([](Settings& s) {
    s.preambleKind = PreambleKind::Internal;
    s.preambleFile = "doc.tex";
  });
  start();

  std::size_t from = mark();
  std::string edited = document;
  edited.replace(edited.find("body"), 4, "BODY");
  editInPlace(dir_.file("doc.tex"), edited);
  ASSERT_TRUE(waitFor(kBuildRequested, from)) << since(from);
  EXPECT_NE(since(from).find("+ \"doc.tex\" changed (dependency file).\n"), std::string::npos) << since(from);
  EXPECT_EQ(since(from).find("The preamble of"), std::string::npos) << since(from);

  from = mark();
  edited.replace(edited.find("article"), 7, "report!");
  editInPlace(dir_.file("doc.tex"), edited);
  ASSERT_TRUE(waitFor("+ The preamble of \"doc.tex\" has changed.\n", from)) << since(from);
  waitUntilWatching();
  // The same save seen again asks for nothing more.
  EXPECT_EQ(since(from).find("changed (dependency file)"), std::string::npos) << since(from);

  // Without its \begin{document} the preamble part has no digest: every
  // edit of the main file counts as a preamble change.
  edited.replace(edited.find("\\begin{document}"), 16, "\\relax          ");
  editInPlace(dir_.file("doc.tex"), edited);
  from = mark();
  dependencyChangeEvent().set();
  ASSERT_TRUE(waitFor("\n-- Dependencies have changed\n", from)) << since(from);
  waitUntilWatching();
  from = mark();
  edited.replace(edited.find("BODY"), 4, "body");
  editInPlace(dir_.file("doc.tex"), edited);
  ASSERT_TRUE(waitFor("+ The preamble of \"doc.tex\" has changed.\n", from)) << since(from);
}

TEST_F(WatcherThread, NamesADirectoryItCannotWatch) {
  updateSettings([&](Settings& s) {
    s.detectedDependencies = {makePathEntry(base_, "chap.tex"), makePathEntry(base_, "nodir/x.tex")};
  });
  start();
  std::string missing = base_ + "nodir" + platform::kPathSeparator;
  std::string out = capture_->text();
  EXPECT_EQ(count(out, "Warning: the directory " + missing + " cannot be watched"), 1u) << out;
  // The other directories are watched all the same.
  std::size_t from = mark();
  editInPlace(dir_.file("chap.tex"), "chap, edited\n");
  ASSERT_TRUE(waitFor("+ \"chap.tex\" changed (dependency file).\n", from)) << since(from);
}

}  // namespace
