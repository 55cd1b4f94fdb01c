#include "texjobs/compile.h"

#include "console/runner.h"
#include "control/settings.h"

int compileDocument(RunControl&, const Settings&) { return 0; }
