#include "texjobs/distribution.h"

#include "control/settings.h"

TexDistribution texDistribution() { return TexDistribution::TeXLive; }
void setTexDistributionForTesting(TexDistribution) {}
std::string auxDirectoryOption(const std::string& dir) { return " -output-directory=" + dir; }
std::string jobNameOption() { return "-jobname="; }
void prepareAuxSubdirectories(const Settings&) {}
void moveTypesetOutput(const Settings&) {}
BibtexInvocation bibtexInvocation(const Settings&) { return {}; }
