// The option parser over both of the program's tables. The input is an
// argument vector: its first byte picks the table (command line or prompt
// commands), the rest is split into arguments at NUL and line-feed bytes,
// so arguments may hold blanks, quotes, "=" and "/" freely.
//
// Beyond "no crash": every step consumes at least one argument, so a parse
// ends within as many steps as there are arguments; the vector stays a
// permutation of the original pointers; the file arguments keep their
// command-line order and are never options; a delivered option's text is
// its row's text; and a parser that has returned false stays there.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cmdline/command_line.h"
#include "cmdline/option_parser.h"
#include "control/commands.h"

namespace {

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "option parser: broken promise: %s\n", what);
  std::abort();
}

const OptionRow* findRow(const OptionRow* table, const char* text) {
  for (const OptionRow* row = table; row->id >= 0; ++row)
    if (row->text && std::strcmp(row->text, text) == 0) return row;
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const OptionRow* table = (data[0] & 1) ? interactiveCommands : commandLineOptions;

  // Owned copies of the arguments; the parser edits them in place.
  std::vector<std::string> words{"dummy"};
  std::string current;
  for (size_t i = 1; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\0' || c == '\n') {
      words.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (size > 1) words.push_back(current);
  // Enough for a run of set-aside arguments longer than the parser's
  // scratch area, small enough to stay fast.
  if (words.size() > 600) words.resize(600);

  std::vector<std::vector<char>> storage;
  storage.reserve(words.size());
  for (const std::string& w : words) {
    storage.emplace_back(w.begin(), w.end());
    storage.back().push_back('\0');
  }
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::vector<char*> original(argv.begin(), argv.end() - 1);
  std::map<const char*, size_t> position;
  for (size_t i = 0; i < original.size(); ++i) position[original[i]] = i;

  const int argc = static_cast<int>(original.size());
  OptionParser parser;
  parser.init(argc, argv.data(), table);
  check(parser.lastError() == 0 && parser.optionId() == -1, "init leaves results clear");

  int steps = 0;
  while (parser.next()) {
    check(++steps <= argc, "a parse ends within as many steps as arguments");
    const int error = parser.lastError();
    check(error == 0 || error == OptUnrecognized || error == ArgNotAccepted ||
              error == ArgWrongForm || error == ArgMissing,
          "known error code");
    if (error == 0) {
      check(parser.optionId() >= 0, "a delivered option has an id");
      check(parser.optionText() != nullptr, "a delivered option has its text");
      const OptionRow* row = findRow(table, parser.optionText());
      check(row != nullptr && row->id == parser.optionId(), "the text is the row's text");
      if (row->argType == ArgNone) check(parser.optionArg() == nullptr, "no value for ArgNone");
      if (row->argType != ArgNone) check(parser.optionArg() != nullptr, "a value when one is due");
    } else if (error == OptUnrecognized) {
      check(parser.optionId() == -1, "unrecognised options have no id");
      check(parser.optionText() != nullptr && parser.optionText()[0] == '-',
            "an unrecognised option begins with a dash");
    }
    if (parser.optionText()) (void)std::strlen(parser.optionText());
    if (parser.optionArg()) (void)std::strlen(parser.optionArg());
  }
  check(!parser.next() && !parser.next(), "false stays false");

  // The vector is still a permutation of the original pointers, program
  // name first.
  check(argv[0] == original[0], "the program name stays first");
  {
    std::vector<char*> now(argv.begin(), argv.end() - 1), before = original;
    std::sort(now.begin(), now.end());
    std::sort(before.begin(), before.end());
    check(now == before, "the vector is a permutation of the arguments");
  }
  const int files = parser.fileCount();
  check(files >= 0 && files < argc, "file count in range");
  char** fileArgs = parser.files();
  if (files > 0) {
    check(fileArgs == argv.data() + (argc - files), "files stand at the end of the vector");
    for (int i = 0; i < files; ++i) {
      const char* f = fileArgs[i];
      check(position.count(f) == 1, "a file argument is one of the arguments");
      if (i > 0) check(position[fileArgs[i - 1]] < position[f], "files keep their order");
      // A file argument, put back as it was, is never an option: it does
      // not begin with "-", and a "/" word that reads as a known switch
      // ("/help") is taken as that switch. (Where "/" begins paths, other
      // "/" words are files; elsewhere every one is a switch.)
      const std::string& w = words[position[f]];
      check(std::strcmp(f, w.c_str()) == 0, "a file argument is restored unchanged");
      bool looksLikeOption = !w.empty() && w[0] == '-';
      if (w.size() > 1 && w[0] == '/' && w[1] != '-') {
        const std::string asSwitch = "-" + w.substr(1, w.find('=') - 1);
        looksLikeOption = findRow(table, asSwitch.c_str()) != nullptr;
      }
      check(!looksLikeOption, "a file argument never looks like an option");
    }
  }
  return 0;
}
