// MD5 as RFC 1321 describes it, written out plainly: the fingerprints are
// only ever compared with each other, so speed matters little and
// clarity a lot.

#include "watch/file_digest.h"

#include <algorithm>
#include <cstring>

#include "platform/readfile.h"

namespace {

constexpr uint32_t kInitialState[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// Per-round shift amounts, and the sine table T[i] = floor(2^32 * |sin(i + 1)|).
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478u, 0xe8c7b756u, 0x242070dbu, 0xc1bdceeeu, 0xf57c0fafu, 0x4787c62au, 0xa8304613u,
    0xfd469501u, 0x698098d8u, 0x8b44f7afu, 0xffff5bb1u, 0x895cd7beu, 0x6b901122u, 0xfd987193u,
    0xa679438eu, 0x49b40821u, 0xf61e2562u, 0xc040b340u, 0x265e5a51u, 0xe9b6c7aau, 0xd62f105du,
    0x02441453u, 0xd8a1e681u, 0xe7d3fbc8u, 0x21e1cde6u, 0xc33707d6u, 0xf4d50d87u, 0x455a14edu,
    0xa9e3e905u, 0xfcefa3f8u, 0x676f02d9u, 0x8d2a4c8au, 0xfffa3942u, 0x8771f681u, 0x6d9d6122u,
    0xfde5380cu, 0xa4beea44u, 0x4bdecfa9u, 0xf6bb4b60u, 0xbebfbc70u, 0x289b7ec6u, 0xeaa127fau,
    0xd4ef3085u, 0x04881d05u, 0xd9d4d039u, 0xe6db99e5u, 0x1fa27cf8u, 0xc4ac5665u, 0xf4292244u,
    0x432aff97u, 0xab9423a7u, 0xfc93a039u, 0x655b59c3u, 0x8f0ccc92u, 0xffeff47du, 0x85845dd1u,
    0x6fa87e4fu, 0xfe2ce6e0u, 0xa3014314u, 0x4e0811a1u, 0xf7537e82u, 0xbd3af235u, 0x2ad7d2bbu,
    0xeb86d391u};

uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    x[i] = uint32_t(block[4 * i]) | (uint32_t(block[4 * i + 1]) << 8) |
           (uint32_t(block[4 * i + 2]) << 16) | (uint32_t(block[4 * i + 3]) << 24);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    switch (i / 16) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (b & d) | (c & ~d); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    uint32_t next = b + rotateLeft(a + f + kSine[i] + x[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void FileDigest::start() {
  std::memcpy(state_, kInitialState, sizeof state_);
  count_[0] = count_[1] = 0;
  std::memset(block_, 0, sizeof block_);
}

void FileDigest::update(const uint8_t* bytes, uint32_t length) {
  uint32_t used = (count_[0] >> 3) & 63;
  // The bit count is 64 bits kept as two words, low first.
  uint32_t low = count_[0] + (length << 3);
  if (low < count_[0]) ++count_[1];
  count_[1] += length >> 29;
  count_[0] = low;

  uint32_t offset = 0;
  if (used != 0) {
    uint32_t room = 64 - used;
    if (length < room) {
      std::memcpy(block_ + used, bytes, length);
      return;
    }
    std::memcpy(block_ + used, bytes, room);
    transform(state_, block_);
    offset = room;
  }
  for (; offset + 64 <= length; offset += 64) transform(state_, bytes + offset);
  std::memcpy(block_, bytes + offset, length - offset);
}

void FileDigest::finish() {
  uint8_t bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = uint8_t(count_[0] >> (8 * i));
    bits[4 + i] = uint8_t(count_[1] >> (8 * i));
  }
  // Pad with a one bit and zeros up to 56 bytes modulo 64, then the length.
  static constexpr uint8_t kPadding[64] = {0x80};
  uint32_t used = (count_[0] >> 3) & 63;
  update(kPadding, used < 56 ? 56 - used : 120 - used);
  update(bits, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = uint8_t(state_[i] >> (8 * j));
  }
  hasValue = true;
  // Nothing of the computation is left behind once the value is known.
  std::memset(state_, 0, sizeof state_);
  std::memset(count_, 0, sizeof count_);
  std::memset(block_, 0, sizeof block_);
}

bool FileDigest::fromFile(const std::string& path, uint32_t limit) {
  platform::SequentialReadFile file;
  if (!file.open(path)) return false;
  uint64_t remaining = limit;
  if (limit == 0xFFFFFFFFu) {
    // A whole file is taken at the size it has now, so a file that grows
    // while it is read does not keep the loop going. Beyond 4 GiB only the
    // first 4 GiB count.
    remaining = std::min<uint64_t>(file.size().value_or(0), 0xFFFFFFFFu);
  }
  // The computation runs on a copy so that the object keeps its previous
  // value until the new one is complete.
  FileDigest fresh = *this;
  fresh.start();
  uint8_t buffer[1024];
  while (remaining > 0) {
    long got = file.read(buffer, uint32_t(std::min<uint64_t>(remaining, sizeof buffer)));
    if (got <= 0) break;  // end of file, or a read error: keep what was read
    fresh.update(buffer, uint32_t(got));
    remaining -= uint64_t(got);
  }
  fresh.finish();
  file.close();
  *this = fresh;
  return true;
}

bool digestsDiffer(const FileDigest& a, const FileDigest& b) {
  if (!a.hasValue || !b.hasValue) return true;
  return std::memcmp(a.digest, b.digest, sizeof a.digest) != 0;
}
