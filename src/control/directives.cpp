#include "control/directives.h"

#include <istream>
#include <string_view>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view skipBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  return text.substr(i);
}

/// White space at the start of a line, as the text reader sees it.
std::string_view skipWhiteSpace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (isBlank(text[i]) || text[i] == '\r' || text[i] == '\v' ||
                             text[i] == '\f'))
    ++i;
  return text.substr(i);
}

/// Reads one line without its line end (a CR before the LF included, as a
/// text-mode read on Windows drops it). false at the end of the file.
bool readTextLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace

std::vector<std::string> preferenceCommands(std::istream& in) {
  std::vector<std::string> commands;
  std::string line;
  while (readTextLine(in, line)) {
    const std::string_view text = skipWhiteSpace(line);
    if (text.empty() || text.starts_with("//")) continue;
    commands.emplace_back(text);
  }
  return commands;
}

std::vector<std::string> documentDirectives(std::istream& in) {
  std::vector<std::string> commands;
  std::string line;
  while (readTextLine(in, line)) {
    std::string_view text = skipWhiteSpace(line);
    if (text.empty()) continue;
    if (text.front() != '%') break;  // the leading block ends here
    text = skipBlanks(text.substr(1));
    if (!text.starts_with("Kiln>")) continue;
    commands.emplace_back(skipBlanks(text.substr(5)));
  }
  return commands;
}
