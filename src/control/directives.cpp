#include "control/directives.h"

#include <istream>
#include <string_view>

#include "control/commands.h"
#include "platform/system.h"
#include "texjobs/engines.h"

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

/// Drops the UTF-8 byte order mark that editors on Windows put at the
/// start of a file; the file's first command would not be seen otherwise.
void dropByteOrderMark(std::string& firstLine) {
  if (firstLine.starts_with("\xEF\xBB\xBF")) firstLine.erase(0, 3);
}

}  // namespace

std::vector<std::string> preferenceCommands(std::istream& in) {
  std::vector<std::string> commands;
  std::string line;
  for (bool first = true; readTextLine(in, line); first = false) {
    if (first) dropByteOrderMark(line);
    const std::string_view text = skipWhiteSpace(line);
    if (text.empty() || text.starts_with("//")) continue;
    commands.emplace_back(text);
  }
  return commands;
}

std::vector<std::string> documentDirectives(std::istream& in) {
  std::vector<std::string> commands;
  std::string line;
  for (bool first = true; readTextLine(in, line); first = false) {
    if (first) dropByteOrderMark(line);
    std::string_view text = skipWhiteSpace(line);
    if (text.empty()) continue;
    if (text.front() != '%') break;  // the leading block ends here
    text = skipBlanks(text.substr(1));
    if (!text.starts_with("Kiln>")) continue;
    commands.emplace_back(skipBlanks(text.substr(5)));
  }
  return commands;
}

bool isPlainRelativeDirectory(const std::string& value) {
  if (value.empty() || value.front() == '-' || !platform::isRelativePath(value)) return false;
  auto separator = [](char c) { return c == '/' || c == platform::kPathSeparator; };
  if (separator(value.front())) return false;
  std::size_t partStart = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i == value.size() || separator(value[i])) {
      if (std::string_view(value).substr(partStart, i - partStart) == "..") return false;
      partStart = i + 1;
      continue;
    }
    const char c = value[i];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

bool directiveAllowed(const ParsedCommand& command) {
  if (command.error != 0) return true;
  switch (static_cast<CommandId>(command.id)) {
    case CommandId::Run:
    case CommandId::Spawn:
    case CommandId::Load:
    case CommandId::Allow:
    case CommandId::Custom:
    case CommandId::CustomArgs:
      return false;
    case CommandId::Ini:
      return findEngine(command.value) != nullptr;
    case CommandId::AuxDirectory:
      // Empty puts the auxiliary files beside the document: no option at all.
      return command.value.empty() || isPlainRelativeDirectory(command.value);
    default:
      return true;
  }
}
