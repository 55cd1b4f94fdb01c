// The child process layer on its own: capturing a program's answer, and a
// child's end as something to wait on together with an event.

#include "platform/process.h"

#include <gtest/gtest.h>

#include "platform/cmdsplit.h"
#include "testsupport/support.h"

namespace {

std::string child(const std::string& arguments) {
  return platform::quoteCommandLineWord(testing_support::testProgram("testchild")) + " " +
         arguments;
}

TEST(RunAndCapture, CollectsStdoutAndStderrAndTheExitCode) {
  std::string output;
  unsigned long error = 99;
  EXPECT_EQ(platform::runAndCapture(child("--text=hello\\n --stderr-text=problem\\n --exit=4"),
                                    &output, &error),
            4);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(output, "hello\nproblem\n");
  // More than a pipe holds, so the child would block if nobody read.
  EXPECT_EQ(platform::runAndCapture(child("--bytes=300000"), &output), 0);
  EXPECT_EQ(output.size(), 300000u);
}

TEST(RunAndCapture, ProgramThatCannotStartGivesMinusOneAndTheCode) {
  std::string output = "stale";
  unsigned long error = 0;
  EXPECT_EQ(platform::runAndCapture("pk_no_such_program_h4 --version", &output, &error), -1);
  EXPECT_EQ(error, 2u);
  EXPECT_EQ(output, "");
}

TEST(ChildProcess, EndIsWaitableBesideAnEvent) {
  platform::ChildProcess process;
  ASSERT_EQ(process.start(child("--read-stdin --exit=7"), nullptr, true), 0u);
  EXPECT_TRUE(process.started());
  EXPECT_NE(process.processId(), 0u);
  platform::Event never(platform::Event::Reset::Manual);
  platform::Waitable* objects[] = {&never, &process};
  // The child waits for the end of its input: nothing has ended yet.
  EXPECT_EQ(platform::waitForAny(objects, 50), platform::kWaitTimeout);
  EXPECT_FALSE(process.hasEnded());
  process.closeInput();
  EXPECT_EQ(platform::waitForAny(objects), 1);
  EXPECT_TRUE(process.hasEnded());
  EXPECT_EQ(process.wait(), 7);
  EXPECT_EQ(process.wait(), 7) << "the exit code stays";
}

TEST(ChildProcess, WaitsForWhatIsWrittenToItsInput) {
  platform::ChildProcess process;
  ASSERT_EQ(process.start(child("--text=ready\\n --echo-line --exit=3"), nullptr, true), 0u);
  platform::Event never(platform::Event::Reset::Manual);
  platform::Waitable* objects[] = {&never, &process};
  // It waits for its line, not for the end of its input.
  EXPECT_EQ(platform::waitForAny(objects, 50), platform::kWaitTimeout);
  EXPECT_TRUE(process.writeInput("go on\n"));
  EXPECT_EQ(platform::waitForAny(objects), 1);
  EXPECT_EQ(process.wait(), 3);
  std::string output;
  char buffer[256];
  std::size_t n = 0;
  while (process.readOutput(buffer, sizeof buffer, &n) == platform::PipeRead::Data)
    output.append(buffer, n);
  EXPECT_EQ(output, "ready\n[go on]\n");
  // The child is gone: its input takes nothing more.
  EXPECT_FALSE(process.writeInput("again\n"));
  process.closeInput();
  EXPECT_FALSE(process.writeInput("closed\n"));
}

}  // namespace
