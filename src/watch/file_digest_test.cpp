/*
 * Checks the MD5 fingerprints against known values and against each other, from memory and from
 * small temporary files. digestOf drives start, update and finish by hand with a chosen piece
 * size, while the file tests go through fromFile, which runs the same three steps on reads of at
 * most 1024 bytes. Results of both paths are turned into hex text, so either can be held against
 * the other or against a literal.
 */
#include "watch/file_digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testsupport/support.h"

using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Does not look at hasValue: an object that never finished gives 32 zeros, not an error.
std::string hex(const FileDigest& d) {
  std::string out;
  char two[3];
  for (uint8_t b : d.digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// chunk must not be 0, or the loop would never advance on a non-empty text. An empty text makes no
// update call, and finish still yields a value.
FileDigest digestOf(const std::string& text, std::size_t chunk) {
  FileDigest d;
  d.start();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (std::size_t at = 0; at < text.size(); at += chunk) {
    std::size_t n = std::min(chunk, text.size() - at);
    d.update(bytes + at, uint32_t(n));
  }
  d.finish();
  return d;
}

struct KnownDigest {
  const char* text;
  const char* md5;
};

// The test suite of RFC 1321, appendix A.5.
const KnownDigest kSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "0",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(FileDigest, Rfc1321SuiteWhateverTheChunking) {
  // Feeding the message in odd pieces crosses the 64-byte block boundary
  // at every possible offset.
  for (const auto& known : kSuite) {
    // Pieces of 1 and 3 build a block up in the object's buffer, 63 leaves one byte of room for
    // the next piece to fill, 64 is hashed straight from the caller's bytes, and 1000 passes each
    // message in a single call.
    for (std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(63), std::size_t(64),
                              std::size_t(1000)}) {
      EXPECT_EQ(hex(digestOf(known.text, chunk)), known.md5)
          << "text \"" << known.text << "\" in chunks of " << chunk;
    }
  }
}

TEST(FileDigest, PaddingLengthsAroundTheBlockEnd) {
  // Messages of 55, 56, 57, 63, 64 and 65 bytes need one or two padding
  // blocks; each must agree with itself however it is fed, and all differ.
  std::string seen;
  FileDigest previous;
  // With 55 bytes, one padding byte and the 8 length bytes end exactly at 64. With 56 the length
  // no longer fits, so 64 padding bytes carry it into a second block, ending at 128. 119 and 120
  // repeat this one block later.
  for (std::size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u}) {
    std::string text(n, 'x');
    FileDigest whole = digestOf(text, text.size() == 0 ? 1 : text.size());
    EXPECT_EQ(hex(whole), hex(digestOf(text, 7))) << n;
    // The first pass compares with an object that has no value, which counts as different.
    EXPECT_TRUE(digestsDiffer(whole, previous)) << n;
    previous = whole;
  }
  // Known value: 1000000 times "a" (the classic long-message check).
  std::string million(1000000, 'a');
  EXPECT_EQ(hex(digestOf(million, 1024)), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(FileDigest, NeverFinishedDiffersFromEverything) {
  FileDigest none1, none2;
  FileDigest empty = digestOf("", 1);
  EXPECT_FALSE(none1.hasValue);
  EXPECT_TRUE(digestsDiffer(none1, none2));
  EXPECT_TRUE(digestsDiffer(none1, empty));
  EXPECT_TRUE(digestsDiffer(empty, none1));
  EXPECT_FALSE(digestsDiffer(empty, digestOf("", 1)));
  // A started but unfinished computation has no value either.
  FileDigest started;
  // start leaves hasValue alone, so it is still false here.
  started.start();
  EXPECT_TRUE(digestsDiffer(started, empty));
}

TEST(FileDigest, FromFileLimits) {
  TempDir dir;
  std::string text = "message digest";
  writeFile(dir.file("a.txt"), text);
  writeFile(dir.file("empty.txt"), "");
  struct Case {
    const char* file;
    uint32_t limit;
    const char* expected;
  } cases[] = {
      {"a.txt", 0xFFFFFFFFu, "f96b697d7cb7938d525a2f31aaf161d0"},
      {"a.txt", 1000, "f96b697d7cb7938d525a2f31aaf161d0"},  // beyond the end: whole file
      {"a.txt", 3, "d2db8a610f8c7c0785d2d92a6e8c450e"},
      {"a.txt", 0, "d41d8cd98f00b204e9800998ecf8427e"},
      {"empty.txt", 0xFFFFFFFFu, "d41d8cd98f00b204e9800998ecf8427e"},
  };
  for (const auto& c : cases) {
    FileDigest d;
    // A limit of 0 skips the read loop but still finishes, giving the digest of the empty message
    // and true.
    ASSERT_TRUE(d.fromFile(dir.file(c.file), c.limit)) << c.file;
    EXPECT_TRUE(d.hasValue);
    EXPECT_EQ(hex(d), c.expected) << c.file << " limit " << c.limit;
  }
  FileDigest prefix;
  ASSERT_TRUE(prefix.fromFile(dir.file("a.txt"), 3));
  EXPECT_EQ(hex(prefix), hex(digestOf("mes", 1)));
}

TEST(FileDigest, ContentsDecideNotPathOrTime) {
  TempDir dir;
  std::string text(5000, 'q');
  text += "tail";
  writeFile(dir.file("one.tex"), text);
  writeFile(dir.file("two.tex"), text);
  FileDigest one, two, again;
  ASSERT_TRUE(one.fromFile(dir.file("one.tex"), 0xFFFFFFFFu));
  ASSERT_TRUE(two.fromFile(dir.file("two.tex"), 0xFFFFFFFFu));
  EXPECT_FALSE(digestsDiffer(one, two));
  // Rewritten with the same bytes: same digest.
  writeFile(dir.file("one.tex"), text);
  ASSERT_TRUE(again.fromFile(dir.file("one.tex"), 0xFFFFFFFFu));
  EXPECT_FALSE(digestsDiffer(one, again));
  // One byte changed near the end, past the first 1024-byte read.
  text[4998] = 'r';
  // Offset 4998 lies in the fifth read, which begins at 4096.
  writeFile(dir.file("one.tex"), text);
  ASSERT_TRUE(again.fromFile(dir.file("one.tex"), 0xFFFFFFFFu));
  EXPECT_TRUE(digestsDiffer(one, again));
  EXPECT_EQ(hex(again), hex(digestOf(text, 1024)));
}

TEST(FileDigest, FailedOpenLeavesTheObjectAsItWas) {
  TempDir dir;
  writeFile(dir.file("a.txt"), "abc");
  FileDigest d;
  ASSERT_TRUE(d.fromFile(dir.file("a.txt"), 0xFFFFFFFFu));
  FileDigest before = d;
  // fromFile returns before it touches the object when the open fails.
  EXPECT_FALSE(d.fromFile(dir.file("missing.txt"), 0xFFFFFFFFu));
  EXPECT_FALSE(d.fromFile(dir.path(), 0xFFFFFFFFu));  // a directory has no contents
  EXPECT_TRUE(d.hasValue);
  EXPECT_EQ(hex(d), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_FALSE(digestsDiffer(d, before));

  FileDigest never;
  EXPECT_FALSE(never.fromFile(dir.file("missing.txt"), 0xFFFFFFFFu));
  EXPECT_FALSE(never.hasValue);
}

}  // namespace
