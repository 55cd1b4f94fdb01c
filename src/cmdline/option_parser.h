#pragma once
// A table-driven option parser over an argument vector. Each next() step
// delivers one option (or one error); arguments that are not options are
// set aside, in command-line order, at the end of the vector, where the
// caller reads them as file arguments once next() has returned false.

#include <cstdint>

enum ArgType : int { ArgNone = 0, ArgSeparate = 1, ArgCombined = 2 };

/// Error codes of a step.
enum OptionError : int {
  OptOk = 0,
  OptUnrecognized = -1,
  ArgNotAccepted = -3,
  ArgWrongForm = -4,
  ArgMissing = -5,
};

/// One row of an option table; a row with a negative id ends the table.
struct OptionRow {
  int32_t id;
  const char* text;
  ArgType argType;
};

/// Works in place on the caller's vector: reorders its pointers and edits
/// its strings (the "/" switch character, the "="). Allocates nothing.
class OptionParser {
public:
  void init(int argc, char** argv, const OptionRow* table);
  bool next();
  int lastError() const;
  int optionId() const;
  const char* optionText() const;   // nullptr when none
  const char* optionArg() const;    // nullptr when no value
  int fileCount() const;
  char** files() const;

private:
  // Moves the `count` non-option arguments at the step's start behind all
  // others and shrinks the unexamined region accordingly.
  void setAside(int count);

  const OptionRow* table_ = nullptr;
  int argc_ = 0;
  char** argv_ = nullptr;
  int stepStart_ = 1;
  int nextIndex_ = 1;
  int unexaminedEnd_ = 0;
  int error_ = 0;
  int id_ = -1;
  const char* text_ = nullptr;
  const char* arg_ = nullptr;
};
