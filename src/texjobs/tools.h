#pragma once
// The companions of the engine: dvips, dvipng, ps2pdf, bibtex, makeindex,
// and the user's custom command.

#include <string>

#include "control/settings.h"

class RunControl;

int runDvips(RunControl& rc, const Settings& s, const std::string& extra);
int runDvipng(RunControl& rc, const Settings& s, const std::string& extra);
int runPs2pdf(RunControl& rc, const Settings& s, const std::string& extra);
int runDvipsPdf(RunControl& rc, const Settings& s, const std::string& extra);
int runCustomCommand(RunControl& rc, const Settings& s, const std::string& extra);
int runBibtex(RunControl& rc, const Settings& s);
int runMakeindex(RunControl& rc, const Settings& s, const std::string& extra);
