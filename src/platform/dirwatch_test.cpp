/*
 * Runs DirectoryWatchSet on real temporary directories through the public interface, so the same
 * tests hold for the inotify and the Windows implementation. Each test adds directories, changes
 * files in them and lets collectUntil() alternate between waiting and takeChanges() until a
 * predicate built by hasRecord() is met. Both systems may split or repeat notifications, so the
 * tests look for one expected record instead of comparing whole lists.
 */
#include "platform/dirwatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/files.h"
#include "platform/system.h"
#include "testsupport/support.h"

using platform::ChangeAction;
using platform::DirectoryChange;
using platform::DirectoryWatchSet;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

std::string withSeparator(const std::string& directory) {
  return directory + platform::kPathSeparator;
}

// Collects notifications until the ones collected satisfy done, or nothing
// more comes for a long while.
std::vector<DirectoryChange> collectUntil(DirectoryWatchSet& set,
                                          const std::function<bool(const std::vector<DirectoryChange>&)>& done) {
  std::vector<DirectoryChange> all;
  // The predicate is tested between batches and a batch is appended whole, so the result may hold
  // records after the one sought. The objects are fetched anew each round, and the index returned
  // by the wait is the k that takeChanges() expects.
  while (!done(all)) {
    std::vector<platform::Waitable*> waits = set.waitables();
    int index = platform::waitForAny(waits, 60000);
    // Both negative results, timeout and failure, end the loop with what has come so far. Callers
    // therefore test the predicate again on the result.
    if (index < 0) break;
    for (auto& change : set.takeChanges(std::size_t(index))) all.push_back(change);
  }
  return all;
}

auto hasRecord(std::size_t directory, const std::string& name, std::vector<ChangeAction> actions) {
  // Captured by value, because the lambda outlives the parameters it uses.
  return [=](const std::vector<DirectoryChange>& all) {
    return std::any_of(all.begin(), all.end(), [&](const DirectoryChange& c) {
      return c.directory == directory && c.name == name &&
             std::find(actions.begin(), actions.end(), c.action) != actions.end();
    });
  };
}

TEST(DirectoryWatch, WritesInTheDirectoryAreReportedButNotInItsSubdirectories) {
  TempDir dir;
  std::filesystem::create_directory(platform::toFsPath(dir.file("sub")));
  writeFile(dir.file("doc.tex"), "one");
  DirectoryWatchSet set;
  ASSERT_TRUE(set.add(withSeparator(dir.path())));
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set.directory(0), withSeparator(dir.path()));

  // The inner write comes first, so a report of it would tend to arrive before the doc.tex record
  // that ends the collection. The names are searched for "inner" alone, since a record about "sub"
  // itself is acceptable.
  writeFile(dir.file("sub/inner.tex"), "inner");
  writeFile(dir.file("doc.tex"), "two");
  auto all = collectUntil(set, hasRecord(0, "doc.tex", {ChangeAction::Modified}));
  EXPECT_TRUE(hasRecord(0, "doc.tex", {ChangeAction::Modified})(all));
  for (const auto& c : all) {
    EXPECT_EQ(c.name.find("inner"), std::string::npos) << c.name;
  }

  // A new file, and one renamed over a watched name.
  writeFile(dir.file("new.tex"), "new");
  all = collectUntil(set, hasRecord(0, "new.tex", {ChangeAction::Added}));
  EXPECT_TRUE(hasRecord(0, "new.tex", {ChangeAction::Added})(all));
  std::filesystem::rename(platform::toFsPath(dir.file("new.tex")), platform::toFsPath(dir.file("doc.tex")));
  all = collectUntil(set, hasRecord(0, "doc.tex", {ChangeAction::RenamedNew}));
  EXPECT_TRUE(hasRecord(0, "doc.tex", {ChangeAction::RenamedNew})(all));
}

TEST(DirectoryWatch, EachDirectoryKeepsItsIndex) {
  TempDir one, two;
  DirectoryWatchSet set;
  ASSERT_TRUE(set.add(withSeparator(one.path())));
  EXPECT_FALSE(set.add(withSeparator(one.file("missing"))));  // kept, but never reports
  ASSERT_TRUE(set.add(withSeparator(two.path())));
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(set.directory(1), withSeparator(one.file("missing")));

  // Written to the third directory first: its records must carry index 2, although the failed add
  // before it left nothing to wait on.
  writeFile(two.file("b.tex"), "b");
  auto all = collectUntil(set, hasRecord(2, "b.tex", {ChangeAction::Added, ChangeAction::Modified}));
  EXPECT_TRUE(hasRecord(2, "b.tex", {ChangeAction::Added, ChangeAction::Modified})(all));
  writeFile(one.file("a.tex"), "a");
  all = collectUntil(set, hasRecord(0, "a.tex", {ChangeAction::Added, ChangeAction::Modified}));
  EXPECT_TRUE(hasRecord(0, "a.tex", {ChangeAction::Added, ChangeAction::Modified})(all));
  for (const auto& c : all) EXPECT_NE(c.directory, 1u);
}

// A wait takes only so many objects (64 on Windows); a document with more
// directories than that is watched in every one of them.
TEST(DirectoryWatch, MoreDirectoriesThanOneWaitTakesAreAllWatched) {
  TempDir dir;
  // With a limit of 60 this makes 130 directories. On Windows, relays of up to 63 members then
  // split them into groups of 63, 63 and 4.
  constexpr std::size_t kDirectories = 2 * platform::kMaxDirectoryWaitables + 10;
  DirectoryWatchSet set;
  for (std::size_t i = 0; i < kDirectories; ++i) {
    const std::string sub = dir.file("d" + std::to_string(i));
    std::filesystem::create_directory(platform::toFsPath(sub));
    ASSERT_TRUE(set.add(withSeparator(sub))) << sub;
  }
  EXPECT_LE(set.waitables().size(), platform::kMaxDirectoryWaitables);
  // The indices are 129, 0, 65 and 129 again, which touches all three Windows groups. The repeat
  // checks that a directory still reports after its changes have been taken once.
  for (std::size_t i : {kDirectories - 1, std::size_t(0), kDirectories / 2, kDirectories - 1}) {
    const std::string name = "f" + std::to_string(i) + ".tex";
    writeFile(dir.file("d" + std::to_string(i) + "/" + name), "x");
    auto all = collectUntil(set, hasRecord(i, name, {ChangeAction::Modified}));
    EXPECT_TRUE(hasRecord(i, name, {ChangeAction::Modified})(all)) << name;
  }
}

TEST(DirectoryWatch, NothingChangedNothingSignalled) {
  TempDir dir;
  DirectoryWatchSet set;
  ASSERT_TRUE(set.add(withSeparator(dir.path())));
  std::vector<platform::Waitable*> waits = set.waitables();
  ASSERT_FALSE(waits.empty());
  // Compared with kWaitTimeout exactly, so that a failed wait, which is negative too, does not
  // pass as silence.
  EXPECT_EQ(platform::waitForAny(waits, 200), platform::kWaitTimeout);
  // An empty set has nothing to wait on.
  DirectoryWatchSet none;
  EXPECT_TRUE(none.waitables().empty());
}

}  // namespace
