#include "texjobs/synctex.h"

#include <cstddef>

namespace {

// A word of the user's engine arguments that is a -synctex option, with one
// dash or two, with or without its value.
bool hasSynctexWord(const std::string& arguments) {
  std::size_t i = 0;
  while (i < arguments.size()) {
    while (i < arguments.size() && (arguments[i] == ' ' || arguments[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < arguments.size() && arguments[end] != ' ' && arguments[end] != '\t') ++end;
    std::string word = arguments.substr(i, end - i);
    if (!word.empty() && word.front() == '"') word.erase(0, 1);
    if (word.rfind("--", 0) == 0) word.erase(0, 1);
    if (word.rfind("-synctex", 0) == 0 && (word.size() == 8 || word[8] == '=')) return true;
    i = end;
  }
  return false;
}

}  // namespace

bool writesSynctex(const Settings& s) { return s.synctex && s.outputExtension == ".pdf"; }

std::string engineArguments(const Settings& s) {
  if (s.customArgs.empty()) return "";
  if (!s.customArgsSet && writesSynctex(s)) return "";
  return s.customArgs + " ";
}

std::string synctexOption(const Settings& s) {
  if (!writesSynctex(s)) return "";
  if (hasSynctexWord(engineArguments(s))) return "";
  return std::string("-synctex=-1 ");
}
