#include "cmdline/command_line.h"

#include <cstdio>
#include <iostream>

#include "control/settings.h"

const OptionRow commandLineOptions[] = {
    {0, "-?", ArgNone},
    {0, "--help", ArgNone},
    {0, "-help", ArgNone},
    {1, "-ini", ArgCombined},
    {1, "--ini", ArgCombined},
    {5, "-preamble", ArgCombined},
    {5, "--preamble", ArgCombined},
    {6, "-afterjob", ArgCombined},
    {6, "--afterjob", ArgCombined},
    {17, "-custom", ArgCombined},
    {17, "--custom", ArgCombined},
    {18, "-custom_args", ArgCombined},
    {18, "--custom_args", ArgCombined},
    {2, "-watch", ArgCombined},
    {2, "--watch", ArgCombined},
    {3, "-aux-directory", ArgCombined},
    {3, "--aux-directory", ArgCombined},
    {31, "-autodep", ArgCombined},
    {31, "--autodep", ArgCombined},
    {4, "-force", ArgSeparate},
    {4, "--force", ArgSeparate},
    {32, "-filter", ArgCombined},
    {32, "--filter", ArgCombined},
    {30, "--gsview", ArgNone},
    {30, "-gsview", ArgNone},
    {-1, nullptr, ArgNone},
};

namespace {

std::string& storedProgramName() {
  static std::string name;
  return name;
}

const char* errorMessage(int code) {
  switch (code) {
    case OptUnrecognized: return "Unrecognized option";
    case ArgNotAccepted: return "Option does not accept argument";
    case ArgWrongForm: return "Invalid argument format";
    case ArgMissing: return "Required argument is missing";
    default: return "Unknown error";
  }
}

}  // namespace

void setProgramName(const std::string& argv0) {
  // Only for display, so the same rule holds on every platform.
  const std::size_t cut = argv0.find_last_of("\\/:");
  storedProgramName() = cut == std::string::npos ? argv0 : argv0.substr(cut + 1);
}

const std::string& programName() { return storedProgramName(); }

bool handleCommandLineOption(OptionParser& parser) {
  if (parser.lastError() != 0) {
    const char* text = parser.optionText();
    std::printf("%s: '%s' (use --help to get command line help)\n",
                errorMessage(parser.lastError()), text ? text : "");
    std::fflush(stdout);
    return false;
  }
  const std::string value = parser.optionArg() ? parser.optionArg() : "";
  switch (parser.optionId()) {
    case 0: printUsage(); break;
    case 1: setIni(value); break;
    case 2: setWatch(value); break;
    case 3: setAuxDirectory(value); break;
    case 4: setInitialBuild(value); break;
    case 5: setPreamble(value); break;
    case 6: setAfterJob(value); break;
    case 17: setCustomCommand(value); break;
    case 18: setCustomArgs(value); break;
    case 30: setGsview(""); break;
    case 31: setAutoDependencies(value); break;
    case 32: setFilter(value); break;
    default: return false;
  }
  return true;
}

void printUsage() {
  const std::string& prog = programName();
  std::ostream& out = std::cout;
  out << "USAGE: " << prog << " [options] mainfile.tex [dependencies]" << std::endl;
  static const char* const lines[] = {
      "List of options:",
      " --help",
      "   Show this help message.",
      "",
      " --aux-directory=DIR",
      "   Use DIR as the directory to write auxiliary files to.",
      "",
      " --watch={yes|no}",
      "   If set to 'no' then it compiles the document and exits immediately without watching for file changes.",
      "",
      " --force {compile|fullcompile}",
      "   . 'compile' forces the compilation of the .tex file at the start even when no modification is detected.",
      "",
      "   . 'fullcompile' forces the compilation of the preamble and the .tex file at the start even when no modification is detected.",
      "",
      " --gsview ",
      "   Use Ghostview as a .pdf and .ps viewer (with autorefresh)",
      "",
      " --ini=inifile",
      "   Set 'inifile' as the initialization format file that will be used to compile the preamble.",
      "",
      " --autodep={yes|no}",
      "   Activate the automatic detection of dependencies.",
      "",
      " --afterjob={dvips|dvipng|dvipspdf|custom|rest}",
      "   Specifies what should be done after a successful compilation of the .tex file.",
      "     . 'dvips' run dvips on the output dvi file,",
      "     . 'dvipng' run dvipng on the output dvi file,",
      "     . 'dvips2pdf' run dvips followed by ps2pdf,",
      "     . 'custom' run a custom command line specified with the '-custom' option,",
      "     . 'rest' (default) do nothing.",
      " --custom=\"COMMAND LINE\"",
      "   Specifies a command line to execute when afterjob is set to the value 'custom'.",
      " --custom_args=arguments",
      "   Specifies custom arguments to be passed to the TeX engine.",
      " --filter={highlight|raw|err|warn|err+warn}",
      "   Set the latex output filter mode. Default: highlight",
      "",
      " --preamble={yes|no}",
      "   Activate/deactivate precompilation of the preamble.",
      "   The kiln looks for a preamble in that order: 1. a file called mainfile.pre, 2. a file called preamble.tex 3. a preamble delimited by \\begin{document} extracted from the main .tex file. If none are present then it falls back to 'no'.",
      "   Note: If the files preamble.tex and mainfile.pre exist but are not the preamble (i.e. not included with \\input{mainfile.pre} at the beginning of your .tex file) then you must deactivate this option.",
      "",
      "The 'dependencies' parameters contains a list of files that your main tex file relies on. You can sepcify list of files using jokers, for example '*.tex *.sty'.",
      "",
      "EXAMPLES:",
  };
  for (const char* line : lines) out << line << std::endl;
  out << "  " << prog << " main.tex" << std::endl;
  out << "  " << prog << " -ini=pdflatex main.tex" << std::endl;
  out << std::endl;
}
