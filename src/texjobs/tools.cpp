#include "texjobs/tools.h"

int runDvips(RunControl&, const Settings&, const std::string&) { return 0; }
int runDvipng(RunControl&, const Settings&, const std::string&) { return 0; }
int runPs2pdf(RunControl&, const Settings&, const std::string&) { return 0; }
int runDvipsPdf(RunControl&, const Settings&, const std::string&) { return 0; }
int runCustomCommand(RunControl&, const Settings&, const std::string&) { return 0; }
int runBibtex(RunControl&, const Settings&) { return 0; }
int runMakeindex(RunControl&, const Settings&, const std::string&) { return 0; }
