#include "platform/dirsearch.h"

namespace platform {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// One character forward, a whole UTF-8 sequence at a time.
std::size_t nextChar(const std::string& s, std::size_t i) {
  ++i;
  while (i < s.size() && isContinuation(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

}  // namespace

bool wildcardMatch(const std::string& pattern, const std::string& name) {
  std::size_t p = 0, n = 0;
  // Where the last "*" was met, and how much of the name it takes so far:
  // on a mismatch it takes one more character and matching resumes.
  std::size_t starPattern = std::string::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starPattern = ++p;
      starName = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n = nextChar(name, n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (starPattern != std::string::npos) {
      p = starPattern;
      n = starName = nextChar(name, starName);
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace platform
