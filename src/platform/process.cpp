// What both backends share: running a child to its end with its output
// captured, for the few places that need a program's answer rather than
// showing it (such as asking the engine for its version).

#include "platform/process.h"

namespace platform {

int runAndCapture(const std::string& commandLine, std::string* output,
                  unsigned long* startError, const std::string* workingDirectory) {
  if (output) output->clear();
  ChildProcess child;
  unsigned long code = child.start(commandLine, workingDirectory, true);
  if (startError) *startError = code;
  if (code != 0) return -1;
  Event neverSet(Event::Reset::Manual);
  char buffer[4096];
  auto drain = [&]() {
    for (;;) {
      std::size_t n = 0;
      PipeRead r = child.readOutput(buffer, sizeof buffer, &n);
      if (r != PipeRead::Data) return r;
      if (output) output->append(buffer, n);
    }
  };
  for (;;) {
    PipeRead r = drain();
    if (r != PipeRead::Empty) break;
    PipeWait w = child.waitForOutput(neverSet, 100);
    if (w == PipeWait::ChildEnded) {
      drain();
      break;
    }
    if (w == PipeWait::Failed) break;
  }
  return child.wait();
}

}  // namespace platform
