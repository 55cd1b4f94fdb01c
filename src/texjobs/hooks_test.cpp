/*
 * Pins the generated TeX character by character for each pairing of autoDependencies with the
 * preamble kinds. The expected texts are written with "#" as the parameter mark, and the "##" form
 * is derived from them, so one table row checks both values of P. A separate test covers a
 * document name that contains a blank.
 */
#include "texjobs/hooks.h"

#include <gtest/gtest.h>

#include "control/settings.h"

namespace {

// Both the \write and the forwarded call sit in the \else branch, so the first call reaches
// neither.
const char kRecordAndSkip[] =
    R"( \newwrite\dependfile \immediate\openout\dependfile = \"\detokenize{thesis}.dep\" \ifx\KILN@ORG@InputIfFileExists\@undefined\let\KILN@ORG@InputIfFileExists\InputIfFileExists\fi \long\def\KILN@InputIfFileExists#1#2#3{\ifx\KILN@i\@undefined\def\KILN@i{1}\else\immediate\write\dependfile{#1}\KILN@ORG@InputIfFileExists{#1}{#2}{#3}\fi} \let\InputIfFileExists\KILN@InputIfFileExists)";
const char kRecord[] =
    R"( \newwrite\dependfile \immediate\openout\dependfile = \"\detokenize{thesis}.dep\" \ifx\KILN@ORG@InputIfFileExists\@undefined\let\KILN@ORG@InputIfFileExists\InputIfFileExists\fi \long\def\KILN@InputIfFileExists#1#2#3{\immediate\write\dependfile{#1}\KILN@ORG@InputIfFileExists{#1}{#2}{#3}} \let\InputIfFileExists\KILN@InputIfFileExists)";
const char kSkip[] =
    R"( \ifx\KILN@ORG@InputIfFileExists\@undefined\let\KILN@ORG@InputIfFileExists\InputIfFileExists\fi \long\def\KILN@InputIfFileExists#1#2#3{\ifx\KILN@i\@undefined\def\KILN@i{1}\else\KILN@ORG@InputIfFileExists{#1}{#2}{#3}\fi} \let\InputIfFileExists\KILN@InputIfFileExists)";

// Turns "#1#2#3" into "##1##2##3". Doubling every hash is right only while the expected texts use
// "#" for nothing but parameters.
std::string doubleHashes(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '#') out += '#';
  }
  return out;
}

// The name becomes part of the test's name, so it must be unique among the rows and a valid gtest
// name, without blanks.
struct Variant {
  const char* name;
  bool autoDependencies;
  PreambleKind kind;
  const char* expected;
};

class HookVariants : public testing::TestWithParam<Variant> {};

TEST_P(HookVariants, ExactTextForBothParameterCharacters) {
  const Variant& v = GetParam();
  Settings s;
  s.documentName = "thesis";
  s.autoDependencies = v.autoDependencies;
  s.preambleKind = v.kind;
  EXPECT_EQ(dependencyHookCode(s, "#"), v.expected);
  EXPECT_EQ(dependencyHookCode(s, "##"), doubleHashes(v.expected));
}

// Internal and None expect the same text, because only External turns on skipping; with recording
// off as well, nothing is generated.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, HookVariants,
    testing::Values(Variant{"RecordAndSkip", true, PreambleKind::External, kRecordAndSkip},
                    Variant{"RecordInternal", true, PreambleKind::Internal, kRecord},
                    Variant{"RecordNoPreamble", true, PreambleKind::None, kRecord},
                    Variant{"Skip", false, PreambleKind::External, kSkip},
                    Variant{"EmptyInternal", false, PreambleKind::Internal, ""},
                    Variant{"EmptyNoPreamble", false, PreambleKind::None, ""}),
    [](const testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

TEST(HookCode, NamesTheListAfterTheDocument) {
  Settings s;
  s.documentName = "my notes";
  s.autoDependencies = true;
  s.preambleKind = PreambleKind::None;
  const std::string code = dependencyHookCode(s, "#");
  // The blank stays inside the \detokenize braces, while ".dep" follows them.
  EXPECT_NE(code.find(R"(= \"\detokenize{my notes}.dep\" )"), std::string::npos) << code;
}

}  // namespace
