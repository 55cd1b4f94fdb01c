#include "cmdline/option_parser.h"

#include <algorithm>
#include <cstring>

#include "platform/switch_char.h"

namespace {

// The largest run of non-option arguments moved in one round; longer runs
// take several rounds, so no run length can overrun the scratch area.
constexpr int kScratchSize = 200;

const OptionRow* findRow(const OptionRow* table, const char* text) {
  for (const OptionRow* row = table; row && row->id >= 0; ++row)
    if (row->text && std::strcmp(row->text, text) == 0) return row;
  return nullptr;
}

}  // namespace

void OptionParser::init(int argc, char** argv, const OptionRow* table) {
  table_ = table;
  argc_ = argc < 0 ? 0 : argc;
  argv_ = argv;
  stepStart_ = nextIndex_ = 1;
  unexaminedEnd_ = argc_;
  error_ = OptOk;
  id_ = -1;
  text_ = arg_ = nullptr;
}

void OptionParser::setAside(int count) {
  // Each round moves the first `round` pointers of the run behind every
  // other argument, so the earlier file arguments stay ahead of these and
  // the run keeps its own order.
  char* scratch[kScratchSize];
  while (count > 0) {
    const int round = std::min(count, kScratchSize);
    std::copy(argv_ + stepStart_, argv_ + stepStart_ + round, scratch);
    std::copy(argv_ + stepStart_ + round, argv_ + argc_, argv_ + stepStart_);
    std::copy(scratch, scratch + round, argv_ + argc_ - round);
    unexaminedEnd_ -= round;
    count -= round;
  }
}

bool OptionParser::next() {
  stepStart_ = nextIndex_;
  error_ = OptOk;
  id_ = -1;
  text_ = arg_ = nullptr;

  const OptionRow* row = nullptr;
  const char* value = nullptr;
  bool unrecognized = false;
  int i = stepStart_;
  for (; i < unexaminedEnd_; ++i) {
    char* arg = argv_[i];
    const char first = arg[0];
    if (first == '/' && arg[1] != '\0' && arg[1] != '-') arg[0] = '-';
    char* equals = nullptr;
    if (arg[0] == '-') {
      equals = std::strchr(arg, '=');
      if (equals) *equals = '\0';
    }
    row = findRow(table_, arg);
    if (row) {
      value = equals ? equals + 1 : nullptr;
      break;
    }
    // Where "/" also begins an absolute path, a "/" word that names no
    // option is a path, not a misspelt switch.
    const bool slashPath = first == '/' && platform::slashMayBeginPath();
    if (arg[0] == '-' && !slashPath) {
      unrecognized = true;
      break;
    }
    arg[0] = first;
    if (equals) *equals = '=';
  }

  if (i >= unexaminedEnd_) {
    setAside(std::max(0, unexaminedEnd_ - stepStart_));
    nextIndex_ = stepStart_;
    return false;
  }

  char* const option = argv_[i];
  nextIndex_ = stepStart_ + 1;
  if (unrecognized) {
    error_ = OptUnrecognized;
    text_ = option;
  } else {
    id_ = row->id;
    text_ = row->text;
    switch (row->argType) {
      case ArgNone:
        if (value) error_ = ArgNotAccepted;
        break;
      case ArgSeparate:
        if (value) {
          error_ = ArgWrongForm;
        } else if (i + 1 >= unexaminedEnd_) {
          error_ = ArgMissing;
        } else {
          arg_ = argv_[i + 1];
          nextIndex_ = stepStart_ + 2;
        }
        break;
      case ArgCombined:
        if (value) arg_ = value;
        else error_ = ArgMissing;
        break;
    }
  }
  setAside(i - stepStart_);
  return true;
}

int OptionParser::lastError() const { return error_; }
int OptionParser::optionId() const { return id_; }
const char* OptionParser::optionText() const { return text_; }
const char* OptionParser::optionArg() const { return arg_; }
int OptionParser::fileCount() const { return argc_ - unexaminedEnd_; }
char** OptionParser::files() const { return argv_ + unexaminedEnd_; }
