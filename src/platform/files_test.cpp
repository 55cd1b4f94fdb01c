/*
 * Checks the file operations against a real file system, each test in a temporary directory of its
 * own. Files are mostly set up and read back with the test support's writeFile and readFile, so
 * that a fault in the functions under test is not hidden by using them on both sides. Besides the
 * normal results, the tests pin down what failures must leave untouched and which return value
 * reports them.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include "platform/system.h"
#include "testsupport/support.h"

using namespace platform;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

std::string join(const TempDir& dir, const std::string& name) {
  return dir.path() + kPathSeparator + name;
}

}  // namespace

TEST(Files, StatusOfFilesDirectoriesAndMissingPaths) {
  TempDir dir;
  std::string file = join(dir, "a.tex");
  writeFile(file, "x");
  EXPECT_TRUE(pathExists(file));
  EXPECT_TRUE(isRegularFile(file));
  EXPECT_FALSE(isDirectory(file));
  EXPECT_TRUE(pathExists(dir.path()));
  EXPECT_TRUE(isDirectory(dir.path()));
  EXPECT_FALSE(isRegularFile(dir.path()));
  std::string missing = join(dir, "missing.tex");
  EXPECT_FALSE(pathExists(missing));
  EXPECT_FALSE(isRegularFile(missing));
  EXPECT_FALSE(modificationTime(missing).has_value());
  auto t = modificationTime(file);
  // Fatal, unlike the checks above, because the optional is dereferenced next.
  ASSERT_TRUE(t.has_value());
  // Since 1970: some time after 2020.
  EXPECT_GT(*t, std::chrono::seconds(1577836800));
}

TEST(Files, ModificationTimesKeepTheirFractionOfASecond) {
  // Times a file system keeps finer than a second (100 ns ticks on
  // Windows) come back as they were set, and so do whole seconds.
  TempDir dir;
  const std::string file = join(dir, "a.tex");
  writeFile(file, "x");
  using std::chrono::nanoseconds;
  const nanoseconds second = std::chrono::seconds(1700000000);
  // The values cover a whole second, the smallest step of 100 ns, the last such step before the
  // next second, and a plain fraction. An implementation that keeps only whole seconds passes the
  // first and fails the other three.
  for (const nanoseconds t : {second, second + nanoseconds(100), second + nanoseconds(999999900),
                              second + std::chrono::milliseconds(250)}) {
    ASSERT_TRUE(setModificationTime(file, t));
    EXPECT_EQ(modificationTime(file), t) << t.count();
  }
  EXPECT_FALSE(setModificationTime(join(dir, "missing"), second));
}

TEST(Files, CopyAndMoveReplaceTheDestination) {
  TempDir dir;
  std::string a = join(dir, "a.aux"), b = join(dir, "b.aux"), c = join(dir, "c.aux");
  writeFile(a, "new");
  writeFile(b, "old");
  EXPECT_TRUE(copyFileReplace(a, b));
  EXPECT_EQ(readFile(b), "new");
  EXPECT_EQ(readFile(a), "new");
  writeFile(c, "older");
  // New contents tell the move apart from the copy above, which already wrote "new".
  writeFile(a, "moved");
  EXPECT_EQ(moveFileReplace(a, c), 0u);
  EXPECT_EQ(readFile(c), "moved");
  EXPECT_FALSE(pathExists(a));
}

TEST(Files, CopyAsNewReplacesTheDestinationByANewFile) {
  TempDir dir;
  const std::string a = join(dir, "a.toc"), b = join(dir, "a.toc.bak");
  writeFile(a, "contents");
  // The old text is longer than the 8 bytes of "contents", so a destination overwritten in place
  // without being shortened would show its tail.
  writeFile(b, "an older and longer backup");
  EXPECT_TRUE(copyFileAsNew(a, b));
  EXPECT_EQ(readFile(b), "contents");
  // With no destination to delete, the failed deletion inside must not fail the copy.
  EXPECT_TRUE(copyFileAsNew(a, join(dir, "fresh")));
  EXPECT_EQ(readFile(join(dir, "fresh")), "contents");
  // A missing source leaves the destination alone.
  EXPECT_FALSE(copyFileAsNew(join(dir, "missing"), b));
  EXPECT_EQ(readFile(b), "contents");
}

TEST(Files, FailuresAreReportedNotThrown) {
  TempDir dir;
  std::string missing = join(dir, "missing"), target = join(dir, "target");
  EXPECT_FALSE(copyFileReplace(missing, target));
  EXPECT_NE(moveFileReplace(missing, target), 0u);
  EXPECT_FALSE(deleteFile(missing));
  // The parent "no" is missing, and createDirectory() makes one level only.
  EXPECT_FALSE(createDirectory(join(dir, "no" + std::string(1, kPathSeparator) + "deeper")));
  EXPECT_FALSE(pathExists(target));
}

TEST(Files, CreateDirectoriesMakesEveryLevel) {
  TempDir dir;
  const std::string sep(1, kPathSeparator);
  const std::string deep = join(dir, "out" + sep + "sub" + sep + "chapters");
  EXPECT_TRUE(createDirectories(deep));
  EXPECT_TRUE(isDirectory(deep));
  EXPECT_TRUE(createDirectories(deep));  // there already: still fine
  // A file in the way is no directory.
  writeFile(join(dir, "file"), "x");
  // Here a file stands where a parent directory is needed; in the next check the file is the
  // requested path itself.
  EXPECT_FALSE(createDirectories(join(dir, "file" + sep + "sub")));
  EXPECT_FALSE(createDirectories(join(dir, "file")));
}

TEST(Files, DeleteTakesFilesOnlyAndCreateDirectoryOneLevel) {
  TempDir dir;
  std::string sub = join(dir, "TeXAux");
  EXPECT_TRUE(createDirectory(sub));
  EXPECT_FALSE(createDirectory(sub));  // exists already
  EXPECT_TRUE(isDirectory(sub));
  // The directory is empty, so a plain remove() would succeed; only the type check in deleteFile()
  // keeps it.
  EXPECT_FALSE(deleteFile(sub));
  EXPECT_TRUE(isDirectory(sub));
  std::string file = sub + kPathSeparator + "x.log";
  writeFile(file, "log");
  EXPECT_TRUE(deleteFile(file));
  EXPECT_FALSE(pathExists(file));
}

TEST(Files, Utf8NamesRoundTrip) {
  TempDir dir;
  // The literal is split after \x9f because a hex escape takes in every hex digit that follows,
  // and the "e" is one. The name mixes two-byte and three-byte UTF-8 sequences.
  std::string name = join(dir, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac.tex");
  EXPECT_EQ(fromFsPath(toFsPath(name)), name);
  EXPECT_TRUE(createDirectory(join(dir, "\xc3\xa4")));
  EXPECT_TRUE(isDirectory(join(dir, "\xc3\xa4")));
  // Written through std::filesystem, seen through the UTF-8 wrappers.
  {
    std::FILE* f = nullptr;
#ifdef _WIN32
    // The narrow fopen() would read the name in the C runtime's code page and create a file under
    // another name, so the wide form is used.
    f = _wfopen(toFsPath(name).c_str(), L"wb");
#else
    f = std::fopen(name.c_str(), "wb");
#endif
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
  }
  // Finding the file under its UTF-8 name shows that the wrappers reach the same file that the C
  // library created.
  EXPECT_TRUE(isRegularFile(name));
  EXPECT_TRUE(modificationTime(name).has_value());
  std::string copy = join(dir, "\xc3\xb6.tex");
  EXPECT_TRUE(copyFileReplace(name, copy));
  EXPECT_TRUE(deleteFile(name));
  EXPECT_TRUE(deleteFile(copy));
}
