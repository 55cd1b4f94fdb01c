#pragma once
// What differs between TeX distributions. MiKTeX takes the command lines as
// written; TeX Live has no -aux-directory (use -output-directory and move the
// typeset output back), spells -job-name as -jobname, has no bibtex
// -include-directory (use BIBINPUTS/BSTINPUTS), and needs the output
// subdirectories for \include{sub/file} to exist before the run.

#include <chrono>
#include <string>
#include <vector>

#include "console/runner.h"

#include "control/settings.h"

enum class TexDistribution { MiKTeX, TeXLive };

/// Detected once, from the first line of "pdftex --version"; TeX Live when
/// it cannot be told.
TexDistribution texDistribution();
/// MiKTeX when the first line of the version text names it, else TeX Live.
TexDistribution distributionFromVersionText(const std::string& versionText);
/// Overrides the detection (tests).
void setTexDistributionForTesting(TexDistribution d);

/// " -aux-directory=DIR" (MiKTeX) or " -output-directory=DIR" (TeX Live),
/// the option in double quotes when DIR holds a blank.
std::string auxDirectoryOption(const std::string& dir);
/// "-job-name=" or "-jobname=".
std::string jobNameOption();
/// Whether a format can be named with a blank: TeX Live loads one by
/// "-fmt=NAME", where a blank is part of the name; MiKTeX is only known to
/// take "&NAME", which ends at the first blank.
bool formatNameMayHoldBlanks();
/// How a compilation names its format: "&NAME" in double quotes, or, for a
/// name with a blank (TeX Live), "-fmt=NAME" in double quotes.
std::string formatReference(const std::string& formatName);

/// Before an engine run with an auxiliary directory: gives every directory
/// of the document's tree that holds a .tex file its counterpart in the
/// auxiliary directory, where the engine writes the .aux of an \include'd
/// file of that directory. Bounded in depth and size; hidden directories
/// and the auxiliary directory are passed over, links are never entered.
void prepareAuxSubdirectories(const Settings& s);
/// When the typeset output files in the auxiliary directory were last
/// written, taken before an engine run (TeX Live only).
struct TypesetOutputMarks {
  struct Mark {
    bool existed = false;
    std::chrono::nanoseconds time{};
  };
  std::vector<Mark> marks;  // one per typeset output extension
};
TypesetOutputMarks markTypesetOutput(const Settings& s);
/// After an engine run with an auxiliary directory (TeX Live): moves the
/// typeset output (.dvi, .pdf, and the SyncTeX file in either form) that
/// the run wrote into the document directory, replacing what is there, the
/// SyncTeX file before the PDF. When the run wrote a PDF or a SyncTeX
/// file, a SyncTeX file beside the document that it did not write is
/// removed first: it describes an older PDF. 0, or the system error code
/// of a failed move (reported in red).
unsigned long moveTypesetOutput(const Settings& s, const TypesetOutputMarks& before);

/// How bibtex is run: the command line, its working directory (or empty),
/// and the environment it needs.
struct BibtexInvocation {
  std::string commandLine;
  std::string workingDirectory;
  EnvironmentAdditions environment;
};
BibtexInvocation bibtexInvocation(const Settings& s);
