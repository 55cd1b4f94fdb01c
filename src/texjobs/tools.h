#pragma once
// The companions of the engine: dvips, dvipng, ps2pdf, bibtex, biber,
// makeindex, and the user's custom command.

#include <string>

#include "control/settings.h"

class RunControl;

int runDvips(RunControl& rc, const Settings& s, const std::string& extra);
int runDvipng(RunControl& rc, const Settings& s, const std::string& extra);
int runPs2pdf(RunControl& rc, const Settings& s, const std::string& extra);
int runDvipsPdf(RunControl& rc, const Settings& s, const std::string& extra);
int runCustomCommand(RunControl& rc, const Settings& s, const std::string& extra);
int runBibtex(RunControl& rc, const Settings& s);
/// biblatex's biber backend, run in the document directory: it reads
/// NAME.bcf from the auxiliary directory and writes NAME.bbl there.
int runBiber(RunControl& rc, const Settings& s);
int runMakeindex(RunControl& rc, const Settings& s, const std::string& extra);
