/*
 * Pins down the table of token kinds: selected numeric values, the display names in English and
 * Japanese, and the flag word of every kind. A name depends on the language that a LanguageScope
 * sets while it lives, so the tests open a scope before asking for one; flags need none. Expected
 * values are written out here instead of being taken from the table, so a shifted kind or a
 * changed flag shows up.
 */
#include "preprocessor/TokenKinds.h"
#include "support/FatalError.h"
#include "support/ThreadSlots.h"

#include "CatalogueText.h"
#include "PreprocessorTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

TEST(TokenKinds, ThereAre201KindsEndingWithTheExtensionKeywords) {
  // Keywords fill the numbers from 62 to 200, right after TokenInvalid, and the count is one past
  // the last. Inserting a kind moves these numbers and also the ranges in KeywordFlagWords.
  EXPECT_EQ(TokenKindCount, 201u);
  EXPECT_EQ(kFirstKeywordKind, 62u);
  EXPECT_EQ(TokenInvalid, 61);
  EXPECT_EQ(KwIf, 168);
  EXPECT_EQ(KwElse, 165);
  EXPECT_EQ(KwNostrip, 200);
}

struct NameCase {
  unsigned kind;
  const char *english;
  const char *japanese;
};

TEST(TokenKinds, DisplayNamesInBothLanguages) {
  const NameCase cases[] = {
      {TokenUnknown, "unknown", "不明"},
      {TokenEndOfFile, "end-of-file", "ファイルの終わり"},
      {TokenIdentifier, "identifier", "識別子"},
      {TokenNumericConstant, "numeric constant", "数値定数"},
      {TokenAngledStringLiteral, "angled string literal", "山括弧付き文字列リテラル"},
      {TokenPlusPlus, "++", "++"},
      {TokenGreaterGreaterEqual, ">>=", ">>="},
      {TokenEllipsis, "...", "..."},
      {TokenHashHash, "##", "##"},
      {TokenIncludeDirective, "include directive token", "include directive token"},
      {TokenTypeName, "type name", "type name"},
      {TokenInvalid, "invalid", "invalid"},
      {KwVoid, "void", "void"},
      {KwSampler1DARRAY, "sampler1DARRAY", "sampler1DARRAY"},
      {KwUsamplerBUF, "usamplerBUF", "usamplerBUF"},
      {KwColumnMajor, "column_major", "column_major"},
      {KwBitCast, "bit_cast", "bit_cast"},
      {KwSamplerState, "sampler_state", "sampler_state"},
      {KwRegformat, "__regformat", "__regformat"},
      {KwNostrip, "__nostrip", "__nostrip"},
  };
  for (const NameCase &c : cases) {
    {
      // The inner block ends the English scope before the Japanese one begins, so one scope is in
      // force at each lookup.
      LanguageScope english(LanguageEnglish);
      EXPECT_STREQ(tokenKindName(c.kind), c.english) << c.kind;
    }
    LanguageScope japanese(LanguageJapanese);
    EXPECT_STREQ(tokenKindName(c.kind), c.japanese) << c.kind;
  }
}

TEST(TokenKinds, JapaneseTermsOnlyForTheClassKindsAndEveryNameIsUtf8) {
  for (unsigned kind = 0; kind < TokenKindCount; ++kind) {
    // Copies, so that both names can be compared after their scopes have ended.
    std::string english, japanese;
    {
      LanguageScope scope(LanguageEnglish);
      english = tokenKindName(kind);
    }
    {
      LanguageScope scope(LanguageJapanese);
      japanese = tokenKindName(kind);
    }
    EXPECT_FALSE(english.empty()) << kind;
    EXPECT_TRUE(isValidUtf8(english.c_str())) << kind;
    EXPECT_TRUE(isValidUtf8(japanese.c_str())) << kind;
    // Kinds up to this one describe a class of tokens and have a translated term. Later kinds use
    // the same text in both languages, even worded ones such as "type name".
    if (kind <= TokenAngledStringLiteral)
      EXPECT_NE(english, japanese) << kind;
    else
      EXPECT_EQ(english, japanese) << kind;
  }
}

TEST(TokenKinds, NameOutOfRangeOrWithoutLanguageIsInternalError) {
  // 201 equals the count, so it is the first number past the table and tests the bound itself.
  EXPECT_EQ(fatalCodeOf([] { tokenKindName(201); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { keywordFlags(201); }), FatalInternal);
  // TokenPlus is a valid kind, so only the language can cause the failure: none set here, and a
  // value without names in the next check.
  EXPECT_EQ(fatalCodeOf([] {
              LanguageScope none(LanguageNone);
              tokenKindName(TokenPlus);
            }),
            FatalInternal);
  EXPECT_EQ(fatalCodeOf([] {
              LanguageScope other(static_cast<Language>(3));
              tokenKindName(TokenPlus);
            }),
            FatalInternal);
}

// The flag words as ranges of kinds, written independently of the kind table.
struct FlagRange {
  // Both ends are included; a range for a single kind has first equal to last.
  unsigned first, last;
  uint16_t flags;
};

TEST(TokenKinds, KeywordFlagWords) {
  const FlagRange ranges[] = {
      {0, 61, 0x000},    {62, 62, 0x025},   {63, 63, 0x0c5},   {64, 65, 0x0c1},   {66, 67, 0x0c5},
      {68, 68, 0x0c1},   {69, 69, 0x121},   {70, 71, 0x0c1},   {72, 72, 0x1c5},   {73, 74, 0x0c1},
      {75, 76, 0x121},   {77, 79, 0x021},   {80, 80, 0x025},   {81, 82, 0x021},   {83, 83, 0x025},
      {84, 106, 0x021},  {107, 107, 0x122}, {108, 112, 0x022}, {113, 113, 0x121}, {114, 147, 0x001},
      {148, 148, 0x005}, {149, 150, 0x004}, {151, 155, 0x001}, {156, 156, 0x010}, {157, 176, 0x001},
      {177, 177, 0x002}, {178, 179, 0x102}, {180, 180, 0x001}, {181, 181, 0x101}, {182, 182, 0x001},
      {183, 183, 0x101}, {184, 185, 0x001}, {186, 187, 0x101}, {188, 192, 0x001}, {193, 194, 0x101},
      {195, 200, 0x010},
  };
  // The kind that the next row has to start with. The ASSERT stops at a gap or an overlap, and the
  // check after the loop proves that the rows reach the end: the last one, 195 to 200, leaves 201.
  unsigned next = 0;
  for (const FlagRange &range : ranges) {
    ASSERT_EQ(range.first, next);
    for (unsigned kind = range.first; kind <= range.last; ++kind)
      EXPECT_EQ(keywordFlags(kind), range.flags) << kind;
    next = range.last + 1;
  }
  EXPECT_EQ(next, TokenKindCount);
}

TEST(TokenKinds, FlagBitsOfNamedKeywordsAndTheFoldedSet) {
  // The whole word is compared, so an extra bit fails just as a missing one does. KwUniform, for
  // instance, must not be folded.
  EXPECT_EQ(keywordFlags(KwFloat), KeywordCg | KeywordDialect1 | KeywordVectorSuffix |
                                       KeywordMatrixSuffix | KeywordFolded);
  EXPECT_EQ(keywordFlags(KwTexture), KeywordCgFx | KeywordObjectType | KeywordFolded);
  EXPECT_EQ(keywordFlags(KwUniform), KeywordCg | KeywordDialect1);
  EXPECT_EQ(keywordFlags(KwCompile), KeywordCgFx);
  EXPECT_EQ(keywordFlags(KwAttribute), KeywordDialect1);
  EXPECT_EQ(keywordFlags(KwNativecolor), KeywordExtension);

  std::vector<std::string> folded;
  LanguageScope english(LanguageEnglish);
  for (unsigned kind = kFirstKeywordKind; kind < TokenKindCount; ++kind)
    if (keywordFlags(kind) & KeywordFolded)
      folded.push_back(tokenKindName(kind));
  // In order of kind number, as the loop collects them, not alphabetical. A keyword that gains or
  // loses the folded flag changes this list.
  const std::vector<std::string> expected = {
      "dword",         "float",       "vector",         "matrix",      "texture",
      "string",        "pass",        "technique",      "asm",         "decl",
      "pixelfragment", "pixelshader", "vertexfragment", "vertexshader"};
  EXPECT_EQ(folded, expected);
}

} // namespace
