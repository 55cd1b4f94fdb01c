#include "texjobs/format_file.h"

#include "console/runner.h"
#include "control/settings.h"

void updateFormatName() {}
int createFormatFile(RunControl&, const Settings&) { return 0; }
bool beginDocumentLineRecognised(const std::string&, int32_t, std::string*) { return true; }
void warnUnrecognisedBeginDocument(const std::string&) {}
