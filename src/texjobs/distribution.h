#pragma once
// What differs between TeX distributions. MiKTeX takes the command lines as
// written; TeX Live has no -aux-directory (use -output-directory and move the
// typeset output back), spells -job-name as -jobname, has no bibtex
// -include-directory (use BIBINPUTS/BSTINPUTS), and needs the output
// subdirectories for \include{sub/file} to exist before the run.

#include <string>

#include "console/runner.h"

struct Settings;

enum class TexDistribution { MiKTeX, TeXLive };

/// Detected once, from the first line of "pdftex --version"; TeX Live when
/// it cannot be told.
TexDistribution texDistribution();
/// Overrides the detection (tests).
void setTexDistributionForTesting(TexDistribution d);

/// " -aux-directory=DIR" (MiKTeX) or " -output-directory=DIR" (TeX Live).
std::string auxDirectoryOption(const std::string& dir);
/// "-job-name=" or "-jobname=".
std::string jobNameOption();

/// Before an engine run with an auxiliary directory: creates the
/// subdirectories of it that \include'd files in subdirectories need.
void prepareAuxSubdirectories(const Settings& s);
/// After an engine run with an auxiliary directory (TeX Live): moves the
/// typeset output (.dvi, .pdf, .synctex.gz) into the document directory.
void moveTypesetOutput(const Settings& s);

/// How bibtex is run: the command line, its working directory (or empty),
/// and the environment it needs.
struct BibtexInvocation {
  std::string commandLine;
  std::string workingDirectory;
  EnvironmentAdditions environment;
};
BibtexInvocation bibtexInvocation(const Settings& s);
