#include "console/viewers.h"

int viewOutput() { return 0; }
int viewDvi() { return 0; }
int viewPs() { return 0; }
int viewPdf() { return 0; }
int viewWithDefault(const std::string&) { return 0; }
int viewWithGsview(const std::string&) { return 0; }
int editDocument() { return 0; }
int exploreDocumentDirectory() { return 0; }
int runShellCommand(RunControl&, const std::string&) { return 0; }
bool spawnInstance(const std::vector<std::string>&) { return false; }
void refreshGsview() {}
