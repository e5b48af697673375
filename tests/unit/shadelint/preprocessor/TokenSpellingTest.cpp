/*
 * Checks that a token spells back the text it was written as, whether the characters come from the
 * source buffer or from an identifier record. The fixture holds one text at a time: tokenAt builds
 * a token by hand over part of it, a test may then attach a record, kind or suffix, and spell asks
 * the token for its spelling. setText has to run before tokenAt, which needs both the file id and
 * the text it stores. The last test uses the same locations to ask whether a token begins a
 * physical line.
 */
#include "preprocessor/Token.h"

#include "diagnostics/LanguageMode.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"

#include "PreprocessorTestSupport.h"

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

// One source text in a source manager, with the identifier tables of Cg mode.
class SpellingTest : public testing::Test {
protected:
  SpellingTest() : mode_(ModeCg) {
    // The tables take the mode when they are built, so the setting is changed first.
    mode_.extensionKeywords = 0;
    tables_ = std::make_unique<IdentifierTables>(mode_);
  }

  void setText(const std::string &text) {
    // Offsets found in text_ serve as offsets in this buffer, so both must hold the same bytes.
    fileId_ = sm_.addRootBuffer(makeBuffer(text, "test.cg"), true, false);
    text_ = text;
  }

  // The token covering the first occurrence of `source` in the text.
  Token tokenAt(const std::string &source, uint16_t kind, size_t from = 0) {
    size_t offset = text_.find(source, from);
    EXPECT_NE(offset, std::string::npos) << source;
    // The length counts source bytes, those of any splice included.
    Token token(kind, sm_.makeLocation(fileId_, offset), uint32_t(source.size()));
    // No lexer runs here, so the flag that reading through a splice would set is set by hand.
    if (source.find("\\\n") != std::string::npos || source.find("\\\r") != std::string::npos)
      token.setFlag(NeedsCleaning);
    return token;
  }

  IdentifierInfo *record(NameHashTable &table, const std::string &name) {
    return getIdentifier(table, name.data(), name.data() + name.size());
  }

  // The pointer handed back through `spelling` may point into the local storage, which is gone on
  // return; compare it with a record's name, but do not read through it.
  std::string spell(const Token &token, const char **spelling = nullptr) {
    // One byte more than the token leaves room for the terminator, and the filler makes a missing
    // terminator visible.
    std::vector<char> storage(token.length + 1, '\x7f');
    const char *text = nullptr;
    uint32_t length = token.getSpelling(storage.data(), text, sm_);
    EXPECT_EQ(text[length], '\0');
    if (spelling)
      *spelling = text;
    return std::string(text, length);
  }

  LanguageMode mode_;
  // Held by pointer so that the constructor body can adjust mode_ before the tables are built.
  std::unique_ptr<IdentifierTables> tables_;
  SourceManager sm_;
  int32_t fileId_ = 0;
  std::string text_;
};

TEST_F(SpellingTest, TokensWithoutRecordsSpellTheirSourceBytes) {
  // The search for the spliced dots matches from the second of the three, so that row covers two
  // dots and expects two.
  setText("x += 1.5e+3 'q' \"a\\\"b\" <inc.h> fl\\\noat a\\\r\nb ..\\\n. #");
  const struct {
    std::string source;
    uint16_t kind;
    std::string spelling;
  } cases[] = {
      {"+=", TokenPlusEqual, "+="},
      {"1.5e+3", TokenNumericConstant, "1.5e+3"},
      {"'q'", TokenCharConstant, "'q'"},
      {"\"a\\\"b\"", TokenStringLiteral, "\"a\\\"b\""},
      {"<inc.h>", TokenAngledStringLiteral, "<inc.h>"},
      {"fl\\\noat", TokenIdentifier, "float"},
      {"a\\\r\nb", TokenIdentifier, "ab"},
      {".\\\n.", TokenEllipsis, ".."},
      {"#", TokenHash, "#"},
  };
  for (const auto &c : cases) {
    Token token = tokenAt(c.source, c.kind);
    // The literal points at its own opening quote in the buffer; its escape stays as written,
    // backslash included.
    if (c.kind == TokenStringLiteral)
      token.setLiteralText(sm_.characterAt(token.location));
    EXPECT_EQ(spell(token), c.spelling) << c.source;
  }
  // The spliced name spans seven bytes and spells five.
  EXPECT_EQ(tokenAt("fl\\\noat", TokenIdentifier).length, 7u);
}

TEST_F(SpellingTest, NamesSpellFromTheTableWithoutCopying) {
  setText("color int if");
  IdentifierInfo *color = record(tables_->main, "color");
  Token token = tokenAt("color", TokenIdentifier);
  token.setIdentifier(color);
  const char *spelling = nullptr;
  EXPECT_EQ(spell(token, &spelling), "color");
  EXPECT_EQ(spelling, color->name());

  // The record goes on while the kind is still TokenIdentifier, because setIdentifier refuses a
  // record on a keyword token.
  Token keyword = tokenAt("int", TokenIdentifier);
  keyword.setIdentifier(record(tables_->main, "int"));
  keyword.kind = KwInt;
  EXPECT_EQ(spell(keyword, &spelling), "int");
  EXPECT_EQ(spelling, keyword.identifier()->name());
}

// A keyword as the lexer leaves it: its record, its kind and its suffix.
struct KeywordCase {
  std::string source;
  const char *base; // the record's name, looked up as the lexer does
  // Vector width, or rows in the high four bits and columns in the low four, so 0x32 for half3x2;
  // 0 without a size.
  uint8_t suffix;
};

TEST_F(SpellingTest, KeywordsSpellAsWrittenSizeSuffixesIncluded) {
  setText("int4 float4 FLOAT4 half3x2 Float in\\\nt4 bool1 float4x4 Matrix");
  const KeywordCase cases[] = {
      {"int4", "int", 4},        {"float4", "float", 4},      {"FLOAT4", "float", 4},
      {"half3x2", "half", 0x32}, {"Float", "float", 0},       {"in\\\nt4", "int", 4},
      {"bool1", "bool", 1},      {"float4x4", "float", 0x44}, {"Matrix", "matrix", 0},
  };
  for (const KeywordCase &c : cases) {
    std::string base = c.base;
    // The folded table is tried only when the main one lacks the name.
    IdentifierInfo *info = findIdentifier(tables_->main, base.data(), base.data() + base.size());
    if (!info)
      info = findIdentifier(tables_->folded, base.data(), base.data() + base.size());
    ASSERT_NE(info, nullptr) << c.base;
    Token token = tokenAt(c.source, TokenIdentifier);
    token.setIdentifier(info);
    token.kind = info->kind;
    token.suffix = c.suffix;
    // Dropping backslashes and line feeds undoes the splice in the int4 row; the other sources
    // contain neither.
    std::string expected = c.source;
    expected.erase(std::remove(expected.begin(), expected.end(), '\\'), expected.end());
    expected.erase(std::remove(expected.begin(), expected.end(), '\n'), expected.end());
    EXPECT_EQ(spell(token), expected) << c.source;
  }
}

TEST_F(SpellingTest, NameOfAFoldedKeywordInADirectiveKeepsItsCase) {
  // In directive mode the name keeps kind 5 but carries the folded record.
  setText("#define WIDE Float");
  Token token = tokenAt("Float", TokenIdentifier);
  const char name[] = "Float";
  // The record found is named FLOAT, so a spelling taken from it would lose the case written in
  // the source.
  token.setIdentifier(findIdentifier(tables_->folded, name, name + 5));
  EXPECT_STREQ(token.identifier()->name(), "FLOAT");
  EXPECT_EQ(spell(token), "Float");
}

TEST_F(SpellingTest, ZeroLengthIsInternalError) {
  setText("x");
  Token token(TokenIdentifier, sm_.makeLocation(fileId_, 0), 0);
  char storage[1] = {'?'};
  const char *spelling = nullptr;
  EXPECT_EQ(fatalCodeOf([&] { token.getSpelling(storage, spelling, sm_); }), FatalInternal);
  // The terminator is expected in the caller's storage even though the call failed.
  EXPECT_EQ(storage[0], '\0');
}

TEST_F(SpellingTest, PhysicalLineStarts) {
  // The c has a blank before it on its line, and the second of the two backslashes after i still
  // splices, so neither c nor j starts a line.
  setText("a b\n c\nd\\\ne\n\\\n\nf \\ \ng\r\nh\\\r\ni\\\\\nj\n");
  const struct {
    std::string source;
    bool atLineStart;
  } cases[] = {
      {"a", true}, // the first byte of the buffer
      {"b", false}, {"c", false}, {"d", true},
      {"e", false}, // continues the line before through a splice
      {"f", true},  // the splice joined an empty line only
      {"g", false}, // blanks between the backslash and the line end
      {"h", true},  {"i", false}, {"j", false},
  };
  for (const auto &c : cases) {
    // Each letter occurs once in the text, so the search cannot hit another row's token.
    Token token(TokenIdentifier, sm_.makeLocation(fileId_, text_.find(c.source)), 1);
    EXPECT_EQ(isAtPhysicalLineStart(token, sm_), c.atLineStart) << c.source;
  }
  EXPECT_EQ(fatalCodeOf([&] { isAtPhysicalLineStart(Token(TokenIdentifier, {}, 1), sm_); }),
            FatalInternal);
}

} // namespace
