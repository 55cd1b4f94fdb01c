// The reading of a document's own settings: the lines of its preference
// file and the directives at the top of its main file. Documents travel,
// so both are outside input. The first byte of the input picks the
// reader; the rest is the file. The commands found are then parsed the
// way the prompt would parse them (parsing runs nothing).
//
// Beyond "no crash": no command is empty or holds a line end; a preference
// command never begins with white space or "//"; a directive never begins
// with a blank; there are never more commands than lines; and the leading
// block really ends at the first line of another kind: a directive after a
// \documentclass line is never read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "control/directives.h"
#include "control/commands.h"

namespace {

void check(bool condition, const char* what, const std::string& detail) {
  if (condition) return;
  std::fprintf(stderr, "document settings: %s\n  command: [%s]\n", what, detail.c_str());
  std::abort();
}

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> directivesOf(const std::string& text) {
  std::istringstream in(text);
  return documentDirectives(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;

  std::vector<std::string> commands;
  if (data[0] & 1) {
    std::istringstream in(text);
    commands = preferenceCommands(in);
    for (const std::string& c : commands) {
      check(!isWhiteSpace(c[0]), "a preference command begins after the white space", c);
      check(c.rfind("//", 0) != 0, "a comment is never a command", c);
    }
  } else {
    commands = directivesOf(text);
    for (const std::string& c : commands)
      check(c.empty() || (c[0] != ' ' && c[0] != '\t'), "a directive begins after its blanks", c);
    const std::vector<std::string> withTail =
        directivesOf(text + "\n\\documentclass{article}\n%Kiln> zz-after-the-block\n");
    check(withTail == commands, "nothing after the leading block is read",
          withTail.empty() ? "" : withTail.back());
  }
  check(commands.size() <= lines, "no more commands than lines", "");
  for (const std::string& c : commands) {
    if (data[0] & 1) check(!c.empty(), "a preference command is not empty", c);
    check(c.find('\n') == std::string::npos, "a command holds no line end", c);
    const ParsedCommand parsed = parseCommand(c);
    check(parsed.error <= 0 && (parsed.error != 0 || parsed.id >= 0), "a sound parse", c);
  }
  return 0;
}
