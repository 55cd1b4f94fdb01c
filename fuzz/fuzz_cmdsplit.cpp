// The command-line splitter, which turns every prompt line (and every
// command line the program starts a child with) into words. Two readings
// of the input, picked by its first byte:
//   - a command line as typed: split it, and split "dummy -" + it the way
//     the prompt does, then let the prompt's parser look at the result;
//   - words (separated by NUL bytes): quote each with quoteCommandLineWord,
//     join them behind a program name, and check that the splitter gives
//     exactly the same words back.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/commands.h"
#include "platform/cmdsplit.h"

namespace {

void check(bool condition, const char* what, const std::string& detail) {
  if (condition) return;
  std::fprintf(stderr, "command-line splitter: %s\n  line: [%s]\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  if ((data[0] & 1) == 0) {
    const std::vector<std::string> words = platform::splitCommandLine(rest);
    for (const std::string& w : words) (void)w.size();
    const std::vector<std::string> prompt = platform::splitCommandLine("dummy -" + rest);
    check(!prompt.empty() && prompt[0] == "dummy", "the prompt's first word is dummy", rest);
    check(prompt.size() >= 2, "the typed line gives a second word, the dash at least", rest);
    const ParsedCommand parsed = parseCommand(rest);
    check(parsed.error <= 0, "a parse error is zero or negative", rest);
    if (parsed.error == 0) check(parsed.id >= 0, "a recognised command has an id", rest);
    return 0;
  }

  std::vector<std::string> words;
  std::string current;
  for (char c : rest) {
    if (c == '\0') {
      words.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  words.push_back(current);
  std::string line = "prog";
  for (const std::string& w : words) line += " " + platform::quoteCommandLineWord(w);
  const std::vector<std::string> back = platform::splitCommandLine(line);
  check(back.size() == words.size() + 1, "quoted words come back as many words", line);
  check(back[0] == "prog", "the program name comes back", line);
  for (std::size_t i = 0; i < words.size(); ++i)
    check(back[i + 1] == words[i], "a quoted word comes back unchanged", line);
  return 0;
}
