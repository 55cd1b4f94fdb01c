#include "cmdline/command_line.h"

const OptionRow commandLineOptions[] = {{-1, nullptr, ArgNone}};
namespace { std::string& name() { static std::string n; return n; } }
void setProgramName(const std::string& argv0) { name() = argv0; }
const std::string& programName() { return name(); }
bool handleCommandLineOption(OptionParser&) { return false; }
void printUsage() {}
