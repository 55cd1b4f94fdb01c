// The fingerprints agree with the system's md5sum on real files.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "testsupport/support.h"
#include "watch/file_digest.h"

using testing_support::TempDir;

namespace {

std::string hex(const FileDigest& d) {
  std::string out;
  char two[3];
  for (uint8_t b : d.digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

TEST(FileDigestPosix, AgreesWithMd5sum) {
  TempDir dir;
  std::mt19937 random(1321);
  // Sizes around the 1024-byte read and the 64-byte block.
  for (std::size_t size : {0u, 1u, 63u, 64u, 1023u, 1024u, 1025u, 4096u, 70001u}) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = char(random() & 0xFF);
    std::string path = dir.file("f" + std::to_string(size) + ".bin");
    testing_support::writeFile(path, bytes);

    std::string output;
    ASSERT_EQ(testing_support::runProgramToEnd("/usr/bin/md5sum", {path}, &output), 0);
    FileDigest d;
    ASSERT_TRUE(d.fromFile(path, 0xFFFFFFFFu));
    EXPECT_EQ(hex(d), output.substr(0, 32)) << "size " << size;
  }
}

TEST(FileDigestPosix, UnreadableFileCannotBeOpened) {
  TempDir dir;
  std::string path = dir.file("secret.tex");
  if (geteuid() == 0) {
    // Mode 000 does not stop root: a directory in the file's place does.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  } else {
    testing_support::writeFile(path, "x");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
  }
  FileDigest d;
  EXPECT_FALSE(d.fromFile(path, 0xFFFFFFFFu));
  EXPECT_FALSE(d.hasValue);
}

}  // namespace
