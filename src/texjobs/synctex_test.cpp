/*
 * Checks the arguments handed to the engine for mixes of the synctex setting, the output extension
 * and the user's own arguments. A table of cases is copied field by field into a fresh Settings. A
 * compilation is expected to pass synctexOption followed by engineArguments, a format run
 * engineArguments alone. A second test pins down what an untouched Settings gives.
 */
#include "texjobs/synctex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ArgumentsCase {
  const char* what;
  bool synctex;
  const char* outputExtension;
  const char* customArgs;
  // Tells the user's arguments from the default: for PDF with SyncTeX, the same --src-specials is
  // dropped when this is false and kept when it is true.
  bool customArgsSet;
  // What a compilation puts after " -interaction=nonstopmode ", and what a
  // format run puts there.
  const char* compilation;
  // Where the two differ, the compilation has "-synctex=-1 " in front.
  const char* formatRun;
};

const ArgumentsCase kCases[] = {
    {"PDF, defaults: SyncTeX in place of the source specials", true, ".pdf", "--src-specials",
     false, "-synctex=-1 ", ""},
    {"PDF, synctex=no: the engine arguments as they are", false, ".pdf", "--src-specials", false,
     "--src-specials ", "--src-specials "},
    {"DVI: the source specials stay, no SyncTeX", true, ".dvi", "--src-specials", false,
     "--src-specials ", "--src-specials "},
    {"DVI, synctex=no", false, ".dvi", "--src-specials", false, "--src-specials ",
     "--src-specials "},
    {"PDF, --src-specials set by the user stays", true, ".pdf", "--src-specials", true,
     "-synctex=-1 --src-specials ", "--src-specials "},
    {"PDF, other arguments of the user", true, ".pdf", "-shell-escape", true,
     "-synctex=-1 -shell-escape ", "-shell-escape "},
    {"PDF, no arguments by the user", true, ".pdf", "", true, "-synctex=-1 ", ""},
    {"PDF, the user's own -synctex form wins", true, ".pdf", "-synctex=1", true, "-synctex=1 ",
     "-synctex=1 "},
    {"PDF, the user's --synctex among others", true, ".pdf", "-shell-escape --synctex=0", true,
     "-shell-escape --synctex=0 ", "-shell-escape --synctex=0 "},
    {"PDF, a word that only begins like -synctex", true, ".pdf", "-synctexfoo=1", true,
     "-synctex=-1 -synctexfoo=1 ", "-synctexfoo=1 "},
    {"DVI, the user's -synctex goes to the engine unchanged", true, ".dvi", "-synctex=1", true,
     "-synctex=1 ", "-synctex=1 "},
};

TEST(SynctexArguments, WhatACompilationAndAFormatRunPass) {
  for (const ArgumentsCase& c : kCases) {
    SCOPED_TRACE(c.what);
    Settings s;
    s.synctex = c.synctex;
    s.outputExtension = c.outputExtension;
    s.customArgs = c.customArgs;
    s.customArgsSet = c.customArgsSet;
    // Each non-empty part ends in its own blank, so the two join without a separator.
    EXPECT_EQ(synctexOption(s) + engineArguments(s), c.compilation);
    EXPECT_EQ(engineArguments(s), c.formatRun);
    // The user's own option plays no part here: the PDF row with --synctex=0 still expects true.
    EXPECT_EQ(writesSynctex(s), c.synctex && std::string(c.outputExtension) == ".pdf");
  }
}

TEST(SynctexArguments, DefaultsWriteNoSyncTeXUntilTheEngineWritesPdf) {
  Settings s;  // latex, DVI
  EXPECT_TRUE(s.synctex);
  EXPECT_FALSE(s.customArgsSet);
  EXPECT_FALSE(writesSynctex(s));
  EXPECT_EQ(synctexOption(s) + engineArguments(s), "--src-specials ");
}

}  // namespace
