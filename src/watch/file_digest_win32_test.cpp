// Fingerprints and other writers on Windows: the file is opened sharing
// reading only.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/readfile.h"
#include "testsupport/support.h"
#include "watch/file_digest.h"

namespace {

TEST(FileDigestWin32, AWriterThatSharesNoReadingKeepsTheDigestOut) {
  testing_support::TempDir dir;
  std::string path = dir.file("doc.tex");
  testing_support::writeFile(path, "abc");
  HANDLE writer = CreateFileW(platform::toFsPath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  FileDigest d;
  EXPECT_FALSE(d.fromFile(path, 0xFFFFFFFFu));
  EXPECT_FALSE(d.hasValue);
  CloseHandle(writer);
  EXPECT_TRUE(d.fromFile(path, 0xFFFFFFFFu));
}

TEST(FileDigestWin32, NobodyWritesWhileTheFileIsRead) {
  testing_support::TempDir dir;
  std::string path = dir.file("doc.tex");
  testing_support::writeFile(path, "abc");
  platform::SequentialReadFile reading;
  ASSERT_TRUE(reading.open(path));
  HANDLE writer = CreateFileW(platform::toFsPath(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  // Other readers are welcome.
  HANDLE reader = CreateFileW(platform::toFsPath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
}

}  // namespace
