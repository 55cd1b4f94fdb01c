#pragma once
// Splitting a command line into words by the rules of CommandLineToArgvW:
// blanks and tabs separate words; double quotes group; 2n backslashes
// before a quote give n backslashes and the quote acts; 2n+1 give n and a
// literal quote; a doubled quote inside quotes gives a literal quote;
// backslashes elsewhere are literal. The first word (the program name) is
// taken up to the next blank or the closing quote, with no escaping.

#include <string>
#include <vector>

namespace platform {

/// Splits like CommandLineToArgvW (the Windows backend calls it). An empty
/// line gives an empty vector.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

/// Quotes one word so that splitCommandLine gives it back unchanged.
std::string quoteCommandLineWord(const std::string& word);

}  // namespace platform
