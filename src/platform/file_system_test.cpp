#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/files.h"
#include "platform/system.h"
#include "testsupport/support.h"

using namespace platform;
using testing_support::TempDir;
using testing_support::writeFile;

// The stamp a poller compares: the size, and the time at the precision the
// file system keeps, so that two saves within one second still differ.
TEST(FileStamps, SizeAndTimeAtFullPrecision) {
  TempDir dir;
  const std::string file = dir.path() + kPathSeparator + "a.tex";
  writeFile(file, "twelve bytes");
  const std::chrono::nanoseconds when{1700000000123456700LL};
  ASSERT_TRUE(setModificationTime(file, when));
  const FileStamp stamp = fileStamp(file);
  EXPECT_TRUE(stamp.exists);
  EXPECT_EQ(stamp.size, 12u);
  EXPECT_EQ(stamp.modifiedNs, when.count());

  ASSERT_TRUE(setModificationTime(file, when + std::chrono::nanoseconds(100)));
  EXPECT_NE(fileStamp(file), stamp);

  EXPECT_FALSE(fileStamp(dir.path() + kPathSeparator + "missing.tex").exists);
  EXPECT_EQ(fileStamp(dir.path() + kPathSeparator + "missing.tex"), FileStamp{});
}

// A directory on a local disk is not polled; nor is one that cannot be
// examined.
TEST(UntrustedFileSystems, TheTemporaryDirectoryIsLocal) {
  TempDir dir;
  EXPECT_EQ(untrustedFileSystem(dir.path()), "");
  EXPECT_EQ(untrustedFileSystem(dir.path() + kPathSeparator + "missing" + kPathSeparator), "");
}
