#include "texjobs/build.h"

#include "console/colours.h"
#include "console/runner.h"
#include "console/viewers.h"
#include "texjobs/format_file.h"
#include "texjobs/tools.h"

int runBuildJob(const BuildContext& context, BuildJob job, const Settings& s) {
  RunControl& runControl = context.runControl;
  int result = 0;
  switch (job) {
    case BuildJob::None:
      return 0;
    case BuildJob::Compile:
      setConsoleTitle("recompiling...", s);
      result = compileUsingFormat(runControl, s, context.formatBuildRunning, context.formatReport);
      break;
    case BuildJob::FullCompile:
      setConsoleTitle("recompiling...", s);
      result = createFormatFile(runControl, s, context.formatBuildRunning, context.formatReport);
      break;
  }
  if (result != 0) {
    setConsoleTitle("(errors) monitoring", s);
    return result;
  }

  switch (s.afterJob) {
    case AfterJob::Rest:
      break;
    case AfterJob::Dvips:
      result = runDvips(runControl, s, "");
      break;
    case AfterJob::Dvipng:
      result = runDvipng(runControl, s, "");
      break;
    case AfterJob::DvipsPdf:
      result = runDvipsPdf(runControl, s, "");
      break;
    case AfterJob::Custom:
      result = runCustomCommand(runControl, s, "");
      break;
  }

  // The viewer shows what the engine made, whatever the after-job did.
  refreshGsview(context.gsview);

  setConsoleTitle(result == 0 ? "monitoring" : "(errors) monitoring", s);
  return result;
}
