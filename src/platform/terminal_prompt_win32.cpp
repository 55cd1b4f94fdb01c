// The Windows console edits lines and keeps their history itself, so the
// program never edits lines there: available() is false, and readLine() is
// only a plain line reader.

#include "platform/terminal_prompt.h"

#include <iostream>

namespace platform {

struct TerminalPrompt::Impl {};

bool TerminalPrompt::available() { return false; }

std::string TerminalPrompt::defaultHistoryFile(const std::string&) { return ""; }

TerminalPrompt::TerminalPrompt(ConsoleLock&, std::string, Completer) : impl_(std::make_unique<Impl>()) {}

TerminalPrompt::~TerminalPrompt() = default;

bool TerminalPrompt::readLine(const PromptText&, std::string& line) {
  return static_cast<bool>(std::getline(std::cin, line));
}

}  // namespace platform
