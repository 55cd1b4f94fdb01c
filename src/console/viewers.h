#pragma once
// Viewing the output, editing the main file, opening its folder, running a
// command line and starting another instance. Each takes the settings it
// reads; those that need a document print "You first need to load a .tex
// file!" and return 0 without one.

#include <mutex>
#include <string>
#include <vector>

#include "control/settings.h"
#include "platform/shell.h"

class RunControl;

/// The GSview this program started last, and its image window once found.
/// The main thread starts it; the build worker refreshes it.
class Gsview {
public:
  /// Starts s.gsviewPath on file (a name in the current directory), in
  /// place of the one started before. 0, or -1 after the red start
  /// failure line.
  int view(const std::string& file, const Settings& s);
  /// Tells the started viewer to reload its file (F5 to its window on
  /// Windows, SIGHUP to the gv process on POSIX). Does nothing when none
  /// was started.
  void refresh();

private:
  std::mutex mutex_;
  platform::DetachedProcess process_;
  void* window_ = nullptr;
};

/// The DVI or the PDF, after the engine's output extension.
int viewOutput(const Settings& s, Gsview& gsview);
int viewDvi(const Settings& s);
int viewPs(const Settings& s, Gsview& gsview);
int viewPdf(const Settings& s, Gsview& gsview);
/// Hands the document directory's file to the desktop's opener.
int viewWithDefault(const std::string& file, const Settings& s);
int viewWithGsview(const std::string& file, const Settings& s, Gsview& gsview);
int editDocument(const Settings& s);
int exploreDocumentDirectory(const Settings& s);
int runShellCommand(RunControl& runControl, const std::string& commandLine);
/// words[0] is the command word; words 1.. are passed to the new instance,
/// which gets the engine of s.
bool spawnInstance(const std::vector<std::string>& words, const Settings& s);

/// The viewer refresh after a successful build.
void refreshGsview(Gsview& gsview);
