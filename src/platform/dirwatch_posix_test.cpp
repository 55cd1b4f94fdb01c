// On Linux a file is reported as modified once its writer is done with it:
// a reader woken earlier would see it half written.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dirwatch.h"
#include "platform/event.h"
#include "testsupport/support.h"

using platform::ChangeAction;
using platform::DirectoryChange;
using platform::DirectoryWatchSet;
using testing_support::TempDir;

namespace {

bool has(const std::vector<DirectoryChange>& all, const std::string& name, ChangeAction action) {
  return std::any_of(all.begin(), all.end(),
                     [&](const DirectoryChange& c) { return c.name == name && c.action == action; });
}

// Everything reported up to and including the record of name with action.
std::vector<DirectoryChange> collectThrough(DirectoryWatchSet& set, const std::string& name,
                                            ChangeAction action) {
  std::vector<DirectoryChange> all;
  while (!has(all, name, action)) {
    std::vector<platform::Waitable*> waits = set.waitables();
    int index = platform::waitForAny(waits, 60000);
    if (index < 0) break;
    for (auto& change : set.takeChanges(std::size_t(index))) all.push_back(change);
  }
  return all;
}

TEST(DirectoryWatchPosix, AFileIsModifiedWhenItsWriterClosesIt) {
  TempDir dir;
  testing_support::writeFile(dir.file("doc.tex"), "old contents");
  DirectoryWatchSet set;
  ASSERT_TRUE(set.add(dir.path() + "/"));

  // An in-place save: truncated, written in two parts, closed.
  int fd = ::open(dir.file("doc.tex").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "new ", 4), 4);
  // Another file, written and closed: once its record is in, everything
  // before it has been reported.
  testing_support::writeFile(dir.file("marker-1"), "1");
  auto all = collectThrough(set, "marker-1", ChangeAction::Modified);
  EXPECT_FALSE(has(all, "doc.tex", ChangeAction::Modified));
  ASSERT_EQ(::write(fd, "contents", 8), 8);
  ::close(fd);
  all = collectThrough(set, "doc.tex", ChangeAction::Modified);
  EXPECT_TRUE(has(all, "doc.tex", ChangeAction::Modified));

  // A new file: its creation, and its modification when it is closed.
  fd = ::open(dir.file("new.tex").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "new", 3), 3);
  testing_support::writeFile(dir.file("marker-2"), "2");
  all = collectThrough(set, "marker-2", ChangeAction::Modified);
  EXPECT_TRUE(has(all, "new.tex", ChangeAction::Added));
  EXPECT_FALSE(has(all, "new.tex", ChangeAction::Modified));
  ::close(fd);
  all = collectThrough(set, "new.tex", ChangeAction::Modified);
  EXPECT_TRUE(has(all, "new.tex", ChangeAction::Modified));
}

}  // namespace
