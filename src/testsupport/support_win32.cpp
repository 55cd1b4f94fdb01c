// The Windows side of ProgramSession (work in progress).
#include "testsupport/support.h"

namespace testing_support {

struct ProgramSession::Impl {};

ProgramSession::ProgramSession(const std::string& program, const std::vector<std::string>& args)
    : ProgramSession(program, args, Options{}) {}
ProgramSession::ProgramSession(const std::string&, const std::vector<std::string>&,
                               const Options&)
    : impl_(std::make_unique<Impl>()) {}
ProgramSession::~ProgramSession() = default;
void ProgramSession::send(const std::string&) {}
void ProgramSession::closeInput() {}
std::string ProgramSession::output() const { return {}; }
std::string ProgramSession::outputSince(std::size_t) const { return {}; }
std::size_t ProgramSession::mark() const { return 0; }
bool ProgramSession::waitForOutput(const std::string&, std::chrono::milliseconds, std::size_t) {
  return false;
}
int ProgramSession::wait(std::chrono::milliseconds) { return -1; }
int ProgramSession::pid() const { return -1; }

int runProgramToEnd(const std::string&, const std::vector<std::string>&, std::string*,
                    const ProgramSession::Options&, std::chrono::milliseconds) {
  return -1;
}

}  // namespace testing_support
