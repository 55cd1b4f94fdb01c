#pragma once
// The ids of the commands and options in the command-line table and the
// prompt's table. An option that is both has the same id in each.

#include <cstdint>

#include "cmdline/option_parser.h"

enum class CommandId : int32_t {
  Usage = 0,
  Ini = 1,
  Watch = 2,
  AuxDirectory = 3,
  Force = 4,  // the command line only
  Preamble = 5,
  AfterJob = 6,
  Help = 7,
  Compile = 8,
  FullCompile = 9,
  Quit = 10,
  Bibtex = 11,
  Makeindex = 12,
  Dvips = 13,
  DvipsPdf = 14,
  Dvipng = 15,
  Run = 16,
  Custom = 17,
  CustomArgs = 18,
  Pwd = 19,
  Ps2pdf = 20,
  Edit = 21,
  View = 22,
  Explorer = 23,
  Load = 24,
  Spawn = 25,
  Cleanup = 26,
  ViewDvi = 27,
  ViewPs = 28,
  ViewPdf = 29,
  Gsview = 30,
  Autodep = 31,
  Filter = 32,
  Settle = 33,
  Synctex = 35,
  Standby = 36,
  Poll = 37,
  /// Records the loaded document's preference file as allowed to run and
  /// choose programs. The command line and the prompt only: never a
  /// preference file or a directive.
  Allow = 40,
};

/// A row of a command table.
constexpr OptionRow commandRow(CommandId id, const char* text, ArgType argType) {
  return {static_cast<int32_t>(id), text, argType};
}

/// The row that ends a command table.
constexpr OptionRow kEndOfTable = {-1, nullptr, ArgNone};
