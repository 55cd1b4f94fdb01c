#include "platform/cmdsplit.h"

namespace platform {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> splitCommandLineByRules(const std::string& line) {
  std::vector<std::string> words;
  if (line.empty()) return words;
  std::size_t i = 0;
  const std::size_t n = line.size();

  // The program name: no escapes, a quote only groups.
  std::string first;
  if (line[0] == '"') {
    for (i = 1; i < n; ++i) {
      if (line[i] == '"') {
        ++i;
        break;
      }
      first += line[i];
    }
  } else {
    while (i < n && !isBlank(line[i])) first += line[i++];
  }
  words.push_back(first);

  while (i < n && isBlank(line[i])) ++i;
  if (i >= n) return words;

  std::string word;
  int quotes = 0;          // 1 while inside a quoted stretch
  std::size_t backslashes = 0;
  while (i < n) {
    char c = line[i];
    if (isBlank(c) && quotes == 0) {
      words.push_back(word);
      word.clear();
      backslashes = 0;
      while (i < n && isBlank(line[i])) ++i;
      if (i >= n) return words;
    } else if (c == '\\') {
      word += c;
      ++backslashes;
      ++i;
    } else if (c == '"') {
      if (backslashes % 2 == 0) {
        // 2n backslashes: n of them stay, the quote acts.
        word.erase(word.size() - backslashes / 2);
        ++quotes;
      } else {
        // 2n+1: n stay and the quote is literal.
        word.erase(word.size() - backslashes / 2 - 1);
        word += '"';
      }
      ++i;
      backslashes = 0;
      // A run of quotes: every third one (counting the one that opened the
      // stretch) is a literal quote.
      while (i < n && line[i] == '"') {
        if (++quotes == 3) {
          word += '"';
          quotes = 0;
        }
        ++i;
      }
      if (quotes == 2) quotes = 0;
    } else {
      word += c;
      backslashes = 0;
      ++i;
    }
  }
  words.push_back(word);
  return words;
}

std::string quoteCommandLineWord(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;  // written once we know what follows
    } else if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
      backslashes = 0;
    } else {
      out.append(backslashes, '\\');
      out += c;
      backslashes = 0;
    }
  }
  // Before the closing quote backslashes must be doubled.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

}  // namespace platform
