#include "cmdline/option_parser.h"

void OptionParser::init(int argc, char** argv, const OptionRow* table) {
  table_ = table;
  argc_ = argc;
  argv_ = argv;
  stepStart_ = nextIndex_ = 1;
  unexaminedEnd_ = argc;
  error_ = 0;
  id_ = -1;
  text_ = arg_ = nullptr;
}
bool OptionParser::next() { return false; }
int OptionParser::lastError() const { return error_; }
int OptionParser::optionId() const { return id_; }
const char* OptionParser::optionText() const { return text_; }
const char* OptionParser::optionArg() const { return arg_; }
int OptionParser::fileCount() const { return argc_ - unexaminedEnd_; }
char** OptionParser::files() const { return argv_ + unexaminedEnd_; }
