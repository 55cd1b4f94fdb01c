/*
 * Checks, without starting a TeX program, the strings and directories that the distribution code
 * produces. setTexDistributionForTesting changes state shared by the whole process and nothing
 * here puts it back, so the option and bibtex tests set the distribution before they ask for a
 * result. The bibtex tests only compare text for a document that need not exist, while the last
 * test builds a real tree and looks at what prepareAuxSubdirectories adds.
 */
#include "texjobs/distribution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/settings.h"
#include "platform/files.h"
#include "platform/system.h"
#include "testsupport/support.h"

namespace {

TEST(DistributionDetection, FirstLineOfTheVersionTextDecides) {
  EXPECT_EQ(distributionFromVersionText("MiKTeX-pdfTeX 4.10 (MiKTeX 22.7)\r\nCopyright\r\n"),
            TexDistribution::MiKTeX);
  EXPECT_EQ(distributionFromVersionText("pdfTeX 3.141592653-2.6-1.40.24 (TeX Live 2022/Debian)\n"
                                        "kpathsea version 6.3.4\n"),
            TexDistribution::TeXLive);
  // Only the first line counts, and nothing at all means TeX Live.
  EXPECT_EQ(distributionFromVersionText("pdfTeX 3.14 (TeX Live 2023)\nsee MiKTeX too\n"),
            TexDistribution::TeXLive);
  EXPECT_EQ(distributionFromVersionText(""), TexDistribution::TeXLive);
}

TEST(DistributionOptions, SpelledForEachDistribution) {
  setTexDistributionForTesting(TexDistribution::MiKTeX);
  // The leading blank lets the option follow the program name directly; jobNameOption has none and
  // ends in "=", so the job name is appended to it.
  EXPECT_EQ(auxDirectoryOption("TeXAux"), " -aux-directory=TeXAux");
  EXPECT_EQ(jobNameOption(), "-job-name=");
  setTexDistributionForTesting(TexDistribution::TeXLive);
  EXPECT_EQ(auxDirectoryOption("TeXAux"), " -output-directory=TeXAux");
  EXPECT_EQ(jobNameOption(), "-jobname=");
}

class BibtexLine : public testing::Test {
protected:
  BibtexLine() {
    const std::string sep(1, platform::kPathSeparator);
    // Given with its final separator, /papers/ on POSIX, while the expected paths below have none.
    s.documentDirectory = sep + "papers" + sep;
    s.documentName = "thesis";
    s.auxDirectory = "TeXAux";
  }
  Settings s;
};

TEST_F(BibtexLine, MiKTeXPointsBibtexBackAtTheDocument) {
  setTexDistributionForTesting(TexDistribution::MiKTeX);
  const BibtexInvocation inv = bibtexInvocation(s);
  EXPECT_EQ(inv.commandLine, "bibtex \"thesis\" -include-directory ..");
  EXPECT_EQ(inv.workingDirectory, "TeXAux");
  EXPECT_TRUE(inv.environment.empty());
}

TEST_F(BibtexLine, TeXLiveSearchesTheDocumentDirectoryFirst) {
  setTexDistributionForTesting(TexDistribution::TeXLive);
  const BibtexInvocation inv = bibtexInvocation(s);
  EXPECT_EQ(inv.commandLine, "bibtex \"thesis\"");
  EXPECT_EQ(inv.workingDirectory, "TeXAux");
  ASSERT_EQ(inv.environment.size(), 2u);
  const char list = platform::kPathSeparator == '\\' ? ';' : ':';
  const std::string dir = std::string(1, platform::kPathSeparator) + "papers";
  for (const auto& [name, value] : inv.environment) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(name == "BIBINPUTS" || name == "BSTINPUTS");
    // A prefix test, as rfind may match only at position 0. The middle is left open because the
    // caller's own BIBINPUTS may stand there: "/papers:" passes, and so does "/papers:/x:".
    EXPECT_EQ(value.rfind(dir + list, 0), 0u) << value;
    EXPECT_EQ(value.back(), list) << value;  // the default path comes last
  }
}

TEST_F(BibtexLine, WithoutAuxDirectoryTheBareNameInTheDocumentDirectory) {
  s.auxDirectory = "";
  // Without an auxiliary directory bibtex runs beside the document, so neither distribution needs
  // a path back.
  for (TexDistribution d : {TexDistribution::MiKTeX, TexDistribution::TeXLive}) {
    setTexDistributionForTesting(d);
    const BibtexInvocation inv = bibtexInvocation(s);
    EXPECT_EQ(inv.commandLine, "bibtex thesis");
    EXPECT_EQ(inv.workingDirectory, "");
    EXPECT_TRUE(inv.environment.empty());
  }
}

TEST_F(BibtexLine, MiKTeXFromDeeperOrElsewhereNamesTheDocumentDirectory) {
  setTexDistributionForTesting(TexDistribution::MiKTeX);
  const std::string sep(1, platform::kPathSeparator);
  // ".." is right only from one level below the document, and a final separator adds no level.
  // From out/sub it would lead to out, so the document directory is named in full, as for an
  // absolute path.
  const struct {
    std::string auxDirectory;
    std::string back;
  } cases[] = {
      {"TeXAux", ".."},
      {"TeXAux" + sep, ".."},
      {"out" + sep + "sub", sep + "papers"},
      {sep + "abs" + sep + "aux", sep + "papers"},
  };
  for (const auto& c : cases) {
    s.auxDirectory = c.auxDirectory;
    EXPECT_EQ(bibtexInvocation(s).commandLine, "bibtex \"thesis\" -include-directory " + c.back)
        << c.auxDirectory;
  }
}

TEST(AuxSubdirectories, EveryDirectoryWithATexFileGetsItsCounterpart) {
  using testing_support::TempDir;
  using testing_support::writeFile;
  TempDir doc;
  TempDir elsewhere;
  const std::string sep(1, platform::kPathSeparator);
  // two.TEX shows that the extension's case does not matter; figures holds no .tex file, and .git
  // is hidden.
  for (const char* file : {"book.tex", "chapters/one.tex", "parts/deep/er/two.TEX", "figures/plot.png",
                           ".git/hooks/x.tex", "TeXAux/stale/old.tex", "out/sub/left.tex", "notes.txt"})
    writeFile(doc.file(file), "x");
  const struct {
    std::string auxDirectory;
    std::string auxRoot;
    std::vector<std::string> made, notMade;
  } cases[] = {
      {"TeXAux", doc.file("TeXAux"),
       {"chapters", "parts/deep/er", "out/sub"},
       {"figures", ".git", ".git/hooks", "TeXAux", "book.tex"}},
      // The auxiliary directory itself is never mirrored into itself.
      {"out" + sep + "sub", doc.file("out/sub"), {"chapters", "parts/deep/er", "TeXAux/stale"}, {"out"}},
      {elsewhere.file("abs"), elsewhere.file("abs"), {"chapters", "out/sub", "TeXAux/stale"}, {"figures"}},
  };
  // The cases share one tree. What an earlier case made holds no .tex file, so it gets no
  // counterpart later; TeXAux/stale does, once TeXAux is no longer the auxiliary directory.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.auxDirectory);
    Settings s;
    s.documentDirectory = doc.path() + sep;
    s.documentName = "book";
    s.auxDirectory = c.auxDirectory;
    platform::createDirectories(c.auxRoot);
    prepareAuxSubdirectories(s);
    for (const auto& d : c.made) EXPECT_TRUE(platform::isDirectory(c.auxRoot + sep + d)) << d;
    // pathExists, not isDirectory, so that a copied book.tex would fail too.
    for (const auto& d : c.notMade) EXPECT_FALSE(platform::pathExists(c.auxRoot + sep + d)) << d;
  }
}

}  // namespace
