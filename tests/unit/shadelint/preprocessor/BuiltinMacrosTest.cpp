/*
 * Checks the tokens that replace __LINE__, __FILE__ and the date and time macros. A test places
 * text in a source, builds the macro's name token at a chosen location and has the preprocessor
 * expand it in place; the value is then read back from the source manager through the token's new
 * location. The preprocessor has to be made before any name is expanded.
 */
#include "PreprocessorFixture.h"

#include <ctime>
#include <string>

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

class BuiltinMacrosTest : public PreprocessorFixture {
protected:
  // The clock hook is set through a free function and outlives the fixture, so a fixed time would
  // otherwise carry over into later tests.
  void TearDown() override {
    testhooks::fixBuiltinClock(nullptr);
    PreprocessorFixture::TearDown();
  }

  // The name token of a built-in macro at `location`, expanded.
  Token expand(IdentifierInfo *name, SourceLocation location) {
    // Both flags are set beforehand so that a test can see the expansion clear the first and keep
    // the second.
    Token token(TokenIdentifier, location, name->nameLength());
    token.setIdentifier(name);
    token.setFlag(NeedsCleaning);
    token.setFlag(LeadingSpace);
    pp_->expandBuiltin(token);
    return token;
  }

  std::string textOf(const Token &token) {
    return std::string(sm_->characterAt(token.location), token.length);
  }
};

constexpr const char *kSevenLines = "one\ntwo\nthree\nfour\nfive\nsix\n__LINE__ __FILE__\n";

// The part must occur in the text, since a failed search would give a null pointer to subtract
// from. The first occurrence counts.
uint32_t offsetOf(const char *text, const char *part) {
  return uint32_t(std::strstr(text, part) - text);
}

TEST_F(BuiltinMacrosTest, LineIsTheNumberOfThePhysicalLine) {
  makePreprocessor();
  int32_t file = addText(kSevenLines, true);
  Token line =
      expand(pp_->builtinLine(), sm_->makeLocation(file, offsetOf(kSevenLines, "__LINE__")));
  EXPECT_EQ(line.kind, TokenNumericConstant);
  EXPECT_EQ(textOf(line), "7");
  // Reads one character past the token, so the text there is a blank outside its length.
  EXPECT_EQ(std::string(sm_->characterAt(line.location), 2), "7 ") << "the blank stays outside";
  EXPECT_FALSE(line.hasFlag(NeedsCleaning));
  EXPECT_TRUE(line.hasFlag(LeadingSpace)) << "placement flags are kept";
  EXPECT_EQ(line.data, nullptr);
  EXPECT_EQ(sm_->expansionUseLocation(line.location),
            sm_->makeLocation(file, offsetOf(kSevenLines, "__LINE__")))
      << "the value stands where the name was used";
}

TEST_F(BuiltinMacrosTest, LineAndFileIgnoreRenumbering) {
  makePreprocessor();
  int32_t file = addText(kSevenLines, true, "real.cg");
  // As "#line 100 "renamed.cg"" on line 3 would leave it.
  SourceLocation lineThree = sm_->makeLocation(file, offsetOf(kSevenLines, "three"));
  SourceLocation anchor = sm_->applyLineDirective(lineThree, copyText("renamed.cg"), 99);
  ASSERT_TRUE(anchor.isValid());
  SourceLocation renamed =
      anchor.offsetBy(int32_t(offsetOf(kSevenLines, "__LINE__") - offsetOf(kSevenLines, "three")));
  ASSERT_EQ(sm_->lineOf(renamed), 103u);
  ASSERT_STREQ(sm_->fileNameOf(renamed), "renamed.cg");

  EXPECT_EQ(textOf(expand(pp_->builtinLine(), renamed)), "7");
  Token name = expand(pp_->builtinFile(), renamed);
  EXPECT_EQ(name.kind, TokenStringLiteral);
  EXPECT_EQ(textOf(name), "\"real.cg\"");
  ASSERT_NE(name.literalText(), nullptr);
  EXPECT_EQ(std::string(name.literalText(), name.length), "\"real.cg\"");
}

TEST_F(BuiltinMacrosTest, FileEscapesBackslashesAndQuotes) {
  makePreprocessor();
  // The name holds one backslash and one quote; each gains a backslash in the literal.
  int32_t file = addText(kSevenLines, true, "dir\\a\"b.cg");
  Token name = expand(pp_->builtinFile(), sm_->makeLocation(file, 0));
  EXPECT_EQ(textOf(name), "\"dir\\\\a\\\"b.cg\"");
}

TEST_F(BuiltinMacrosTest, InsideAMacroBodyTheUseCounts) {
  makePreprocessor();
  int32_t file = addText(kSevenLines, true);
  // The name spelled on line 1 and produced by a macro used on line 5.
  SourceLocation spelling = sm_->makeLocation(file, 0);
  SourceRange use{sm_->makeLocation(file, offsetOf(kSevenLines, "five")), 4};
  SourceLocation expanded = sm_->addExpansion(spelling, use);
  EXPECT_EQ(textOf(expand(pp_->builtinLine(), expanded)), "5");
}

TEST_F(BuiltinMacrosTest, DateIsDayMonthYearAndTimeIsReadAtEachUse) {
  makePreprocessor();
  int32_t file = addText(kSevenLines, true);
  SourceLocation at = sm_->makeLocation(file, 0);
  // Months count from 0 and years from 1900, so 112 gives 2012.
  std::tm moment{};
  moment.tm_mday = 5;
  moment.tm_mon = 2; // March
  moment.tm_year = 112;
  moment.tm_hour = 9;
  moment.tm_min = 4;
  moment.tm_sec = 5;
  testhooks::fixBuiltinClock(&moment);
  Token date = expand(pp_->builtinDate(), at);
  EXPECT_EQ(date.kind, TokenStringLiteral);
  EXPECT_EQ(textOf(date), "\"05 03 2012\"");
  EXPECT_EQ(textOf(expand(pp_->builtinTime(), at)), "\"09:04:05\"");

  moment.tm_sec = 6;
  testhooks::fixBuiltinClock(&moment);
  EXPECT_EQ(textOf(expand(pp_->builtinTime(), at)), "\"09:04:06\"");
}

TEST_F(BuiltinMacrosTest, OnlyTheFourNamesAreBuiltIn) {
  preprocess("#define OTHER\n");
  lexSpellings();
  // OTHER is a defined macro but not a built-in one, so expanding it as such is a fatal internal
  // error.
  Token token(TokenIdentifier, SourceLocation{}, 5);
  token.setIdentifier(record("OTHER"));
  EXPECT_EQ(fatalCodeOf([&] { pp_->expandBuiltin(token); }), FatalInternal);
}

} // namespace
