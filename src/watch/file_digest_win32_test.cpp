// Fingerprints and other writers on Windows: the file is opened sharing
// reading only, once a writer that holds it has let go.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

// The change notification of a save comes with its write, while the editor
// still holds the file; the fingerprint must wait for it to let go, or the
// edit would look like no change at all.
TEST(FileDigestWin32, AWriterThatLetsGoSoonIsWaitedFor) {
  testing_support::TempDir dir;
  std::string path = dir.file("doc.tex");
  testing_support::writeFile(path, "old");
  FileDigest expected;
  testing_support::writeFile(dir.file("expected.tex"), "new!");
  ASSERT_TRUE(expected.fromFile(dir.file("expected.tex"), 0xFFFFFFFFu));

  HANDLE writer = CreateFileW(platform::toFsPath(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writer, "new!", 4, &written, nullptr));
  // The writer is open before the digest starts, and lets go a little later.
  std::thread editor([writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CloseHandle(writer);
  });
  FileDigest d;
  const bool read = d.fromFile(path, 0xFFFFFFFFu);
  editor.join();
  ASSERT_TRUE(read);
  EXPECT_FALSE(digestsDiffer(d, expected));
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
