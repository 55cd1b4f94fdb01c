#pragma once
// Splitting a command line into words by the rules of CommandLineToArgvW:
// blanks and tabs separate words; double quotes group; 2n backslashes
// before a quote give n backslashes and the quote acts; 2n+1 give n and a
// literal quote; inside quotes a doubled quote gives a literal quote and
// ends the quoted stretch (three quotes in a row give one literal quote);
// backslashes elsewhere are literal. The first word (the program name) is
// taken up to the next blank or the closing quote, with no escaping.

#include <string>
#include <vector>

namespace platform {

/// Splits like CommandLineToArgvW (the Windows backend calls it). An empty
/// line gives an empty vector.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

/// The same rules, written out here; splitCommandLine on POSIX, and on
/// Windows the reference the system's splitter is checked against.
std::vector<std::string> splitCommandLineByRules(const std::string& commandLine);

/// Quotes one word (not the first, the program name) so that
/// splitCommandLine gives it back unchanged. Words without blanks, tabs or
/// quotes are returned as they are; an empty word becomes "".
std::string quoteCommandLineWord(const std::string& word);

}  // namespace platform
