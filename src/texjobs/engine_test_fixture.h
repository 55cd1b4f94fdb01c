#pragma once
// What the engine tests share: a document in a temporary directory that is
// the current directory while a test runs, the console output caught, a
// stand-in engine that shows the arguments it was given, and plain builds
// and text extraction with the real TeX tools for comparisons.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "console/runner.h"
#include "control/settings.h"
#include "platform/event.h"
#include "platform/system.h"
#include "testsupport/support.h"
#include "texjobs/distribution.h"
#include "texjobs/format_file.h"

namespace engine_test {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::stripEscapes;
using testing_support::TempDir;
using testing_support::writeFile;

/// Catches what the program writes to std::cout (the runner's filter
/// included, since it takes the stream buffer when a run starts).
class CoutCapture {
public:
  CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(old_); }
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;
  std::string text() {
    std::cout.flush();
    return stripEscapes(buffer_.str());
  }

private:
  std::stringstream buffer_;
  std::streambuf* old_;
};

/// The lines between "[running '" and "']" in the output, in order.
inline std::vector<std::string> runningLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while ((pos = output.find("[running '", pos)) != std::string::npos) {
    pos += 10;
    const std::size_t end = output.find("']\n", pos);
    if (end == std::string::npos) break;
    lines.push_back(output.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

/// The arguments a stand-in engine printed, in order (whatever the
/// output filter put around its lines).
inline std::vector<std::string> standInArguments(const std::string& output) {
  std::vector<std::string> args;
  std::size_t pos = 0;
  while ((pos = output.find("ARG<", pos)) != std::string::npos) {
    pos += 4;
    const std::size_t end = output.find(">\n", pos);
    if (end == std::string::npos) break;
    args.push_back(output.substr(pos, end - pos));
    pos = end;
  }
  return args;
}

/// A shell script standing in for an engine. It prints each argument as
/// "ARG<...>", writes the files listed in standin-write (one per line,
/// relative to the current directory; with the time of standin-time when
/// that exists), sleeps when standin-sleep exists,
/// dies by SIGSEGV when standin-crash exists (as pdftex does when its stack
/// overflows), or when standin-crash-with-format exists and it was given a
/// format (by the signal that file names, if any), copies standin-log to TeXAux/thesis.log when that exists, and
/// ends with the code in standin-exit (0 without it).
inline void writeStandInEngine(const std::string& binDir, const std::string& name) {
  const std::string path = binDir + "/" + name;
  writeFile(path,
            "#!/bin/sh\n"
            "for a in \"$@\"; do printf 'ARG<%s>\\n' \"$a\"; done\n"
            "if [ -f standin-write ]; then\n"
            "  while IFS= read -r f; do [ -n \"$f\" ] && echo written-by-engine > \"$f\" &&\n"
            "    { [ ! -f standin-time ] || touch -r standin-time \"$f\"; }; done < standin-write\n"
            "fi\n"
            "if [ -f standin-sleep ]; then sleep 60; fi\n"
            "if [ -f standin-log ]; then cp standin-log TeXAux/thesis.log; fi\n"
            "if [ -f standin-crash ]; then ulimit -c 0; kill -SEGV $$; fi\n"
            "if [ -f standin-crash-with-format ]; then\n"
            "  sig=$(cat standin-crash-with-format)\n"
            "  for a in \"$@\"; do case \"$a\" in '&'*) ulimit -c 0; kill -${sig:-SEGV} $$;; esac; done\n"
            "fi\n"
            "code=0; [ -f standin-exit ] && code=$(cat standin-exit)\n"
            "exit $code\n");
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

/// The document directory as the current directory, with a fresh record
/// of settings for the document "thesis" and a run control of its own.
class EngineTest : public testing::Test {
protected:
  void SetUp() override {
    oldDirectory_ = platform::currentDirectory();
    ASSERT_TRUE(platform::setCurrentDirectory(dir.path()));
    setTexDistributionForTesting(TexDistribution::TeXLive);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
  }
  void TearDown() override {
    platform::setCurrentDirectory(oldDirectory_);
    ::setenv("PATH", oldPath_.c_str(), 1);
  }

  /// Puts stand-ins for the named engines first on PATH.
  void useStandIns(const std::vector<std::string>& names) {
    const std::string bin = dir.file("standin-bin");
    fs::create_directories(bin);
    for (const std::string& name : names) writeStandInEngine(bin, name);
    ::setenv("PATH", (bin + ":" + oldPath_).c_str(), 1);
  }

  Settings documentSettings(PreambleKind kind, const std::string& ini = "latex") const {
    Settings s;
    s.documentLoaded = true;
    s.documentDirectory = dir.path() + "/";
    s.documentName = "thesis";
    s.documentPath = dir.file("thesis.tex");
    s.ini = ini;
    s.outputExtension = ini == "pdflatex" ? ".pdf" : ".dvi";
    s.preambleKind = kind;
    s.preambleFile = "thesis.tex";
    s.preambleName = "thesis";
    s.filterMode = FilterMode::Highlight;
    setFormatName(s);
    return s;
  }

  /// The names the session gives when a document is loaded.
  static void setFormatName(Settings& s) {
    s.formatName = formatNameOf(s);
    s.formatPath = formatPathOf(s);
  }

  TempDir dir;
  RunControl runControl;
  std::atomic<bool> formatBuildRunning{false};

private:
  std::string oldDirectory_;
  std::string oldPath_;
};

/// Copies a document's sources (not what a build wrote) from one directory
/// tree into another.
inline void copySources(const std::string& from, const std::string& to) {
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path relative = fs::relative(entry.path(), from);
    const std::string top = relative.begin()->string();
    if (top == "TeXAux" || top == "standin-bin" || !entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".tex" && ext != ".pre" && ext != ".bib" && ext != ".bst" && ext != ".sty" &&
        ext != ".cls")
      continue;
    fs::create_directories((fs::path(to) / relative).parent_path());
    fs::copy_file(entry.path(), fs::path(to) / relative, fs::copy_options::overwrite_existing);
  }
}

/// Builds the document's sources in a fresh directory with the engine
/// alone, as an author would without this program, so that neither build
/// sees what the other wrote. Returns the engine's exit status; the output
/// lies in out.path().
inline int plainBuild(const std::string& sourceDir, const TempDir& out, const std::string& engine,
                      const std::string& mainFile = "thesis.tex") {
  copySources(sourceDir, out.path());
  std::string output;
  testing_support::ProgramSession::Options options;
  options.workingDirectory = out.path();
  return testing_support::runProgramToEnd(testing_support::findOnPath(engine), {"-interaction=nonstopmode", mainFile},
                                          &output, options);
}

using testing_support::pdfText;

/// The text of a DVI file, through a PDF made by dvipdfmx.
inline std::string dviText(const std::string& dvi) {
  if (!fs::exists(dvi)) return "";
  std::string output;
  TempDir scratch;
  const std::string pdf = scratch.file("out.pdf");
  testing_support::ProgramSession::Options options;
  options.workingDirectory = fs::path(dvi).parent_path().string();
  testing_support::runProgramToEnd(testing_support::findOnPath("dvipdfmx"), {"-q", "-o", pdf, dvi}, &output, options);
  return pdfText(pdf);
}

inline std::size_t pageCount(const std::string& text) {
  std::size_t pages = 0;
  for (char c : text) pages += c == '\f';
  return pages;
}

/// The lines of a dependency list.
inline std::vector<std::string> listLines(const std::string& path) {
  std::vector<std::string> lines;
  std::stringstream in(readFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace engine_test
