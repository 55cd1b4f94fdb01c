#pragma once
// The program's command line: the option table, the handler that applies
// each parsed option, and the usage text.

#include <string>

#include "cmdline/option_parser.h"

/// The command-line option table.
extern const OptionRow commandLineOptions[];

/// The file-name part of the first process argument; set once at start-up.
void setProgramName(const std::string& argv0);
const std::string& programName();

/// Applies one parsed option through its setter, or prints the error line.
bool handleCommandLineOption(OptionParser& parser);

/// Writes the usage text to std::cout; takes no lock.
void printUsage();
