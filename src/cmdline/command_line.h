#pragma once
// The program's command line: the option table, the handler that checks
// each parsed option and hands it on, and the usage text.

#include <functional>
#include <string>

#include "cmdline/command_id.h"
#include "cmdline/option_parser.h"

/// The command-line option table.
extern const OptionRow commandLineOptions[];

/// The file-name part of the first process argument, as the usage text
/// shows it: everything after the last "\", "/" or ":".
std::string programNameOf(const std::string& argv0);

/// Receives an accepted option: its id and its value ("" for a switch).
using OptionHandler = std::function<void(CommandId id, const std::string& value)>;

/// Hands one parsed option to apply and returns true; after a parse error
/// prints the error line instead and returns false.
bool handleCommandLineOption(OptionParser& parser, const OptionHandler& apply);

/// Writes the usage text for programName to std::cout; takes no lock.
void printUsage(const std::string& programName);
