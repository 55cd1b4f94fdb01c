#pragma once
// Viewing the output, editing the main file, opening its folder, running a
// command line and starting another instance.

#include <string>
#include <vector>

struct RunControl;

int viewOutput();
int viewDvi();
int viewPs();
int viewPdf();
int viewWithDefault(const std::string& file);
int viewWithGsview(const std::string& file);
int editDocument();
int exploreDocumentDirectory();
int runShellCommand(RunControl& runControl, const std::string& commandLine);
/// words[0] is the command word; words 1.. are passed to the new instance.
bool spawnInstance(const std::vector<std::string>& words);

/// The viewer refresh after a successful build: tells the GSview this
/// program started to reload its file (F5 to its window on Windows, SIGHUP
/// to the gv process on POSIX). Does nothing when none was started.
void refreshGsview();
