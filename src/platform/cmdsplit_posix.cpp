/*
 * Forwards to the written-out rules, so both functions agree on POSIX.
 */
#include "platform/cmdsplit.h"

namespace platform {

std::vector<std::string> splitCommandLine(const std::string& commandLine) {
  return splitCommandLineByRules(commandLine);
}

}  // namespace platform
