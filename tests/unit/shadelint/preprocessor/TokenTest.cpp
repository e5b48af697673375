/*
 * Tests the token record and the functions that read source text through line splices. The token
 * tests build tokens by hand and show that what a token gives out, an identifier record, literal
 * text or a directive id, depends on its kind at that moment as well as on what was stored. A
 * small fixture adds identifier tables for the tests that need real records. The splice tests work
 * on plain character pointers and pass a token along only to receive the NeedsCleaning flag.
 */
#include "preprocessor/Token.h"

#include "diagnostics/LanguageMode.h"
#include "preprocessor/IdentifierTable.h"

#include "PreprocessorTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

TEST(Token, IsA24ByteRecordOn64BitTargets) {
  // The four bytes between the two sizes are what one pointer loses when it shrinks from eight
  // bytes to four, so an extra pointer or a wider field shows up here.
  if (sizeof(void *) == 8)
    EXPECT_EQ(sizeof(Token), 24u);
  else
    EXPECT_EQ(sizeof(Token), 20u);
}

TEST(Token, ConstructionClearAndRange) {
  Token token(TokenPlusEqual, SourceLocation{3, 17}, 2);
  EXPECT_EQ(token.kind, TokenPlusEqual);
  EXPECT_EQ(token.location, (SourceLocation{3, 17}));
  EXPECT_EQ(token.length, 2u);
  EXPECT_EQ(token.data, nullptr);
  EXPECT_EQ(token.flags, 0);
  EXPECT_EQ(token.suffix, 0);
  EXPECT_EQ(token.range(), (SourceRange{SourceLocation{3, 17}, 2}));

  token.setFlag(LeadingSpace);
  token.setFlag(StartOfLine);
  // The two flags occupy bits 0x01 and 0x04 between them; clearing one must leave the other set.
  EXPECT_EQ(token.flags, 0x05);
  token.clearFlag(LeadingSpace);
  EXPECT_TRUE(token.hasFlag(StartOfLine));
  EXPECT_FALSE(token.hasFlag(LeadingSpace));
  // Gives clear a suffix to reset, next to the StartOfLine flag that is still set.
  token.setVectorSuffix(3);
  token.clear();
  EXPECT_EQ(token.kind, TokenUnknown);
  EXPECT_EQ(token.location, SourceLocation{});
  EXPECT_EQ(token.length, 0u);
  EXPECT_EQ(token.flags, 0);
  EXPECT_EQ(token.suffix, 0);
}

TEST(Token, SizeSuffixes) {
  Token token;
  token.setVectorSuffix(4);
  EXPECT_EQ(token.suffix, 4);
  // int3x2: three rows, two columns.
  token.setMatrixSuffix(2, 3);
  EXPECT_EQ(token.suffix, 0x32);
  // Columns come first in the call but rows take the high four bits: one row of four columns gives
  // 1 * 16 + 4 = 0x14.
  token.setMatrixSuffix(4, 1);
  EXPECT_EQ(token.suffix, 0x14);
}

// Adds Cg identifier tables for the tests that attach records to tokens.
class TokenWithTables : public testing::Test {
protected:
  TokenWithTables() : mode_(ModeCg) {
    // Has to precede the building of the tables, which read the mode they are given.
    mode_.extensionKeywords = 0;
    tables_ = std::make_unique<IdentifierTables>(mode_);
  }

  IdentifierInfo *name(const std::string &text) {
    return getIdentifier(tables_->main, text.data(), text.data() + text.size());
  }

  LanguageMode mode_;
  std::unique_ptr<IdentifierTables> tables_;
};

TEST_F(TokenWithTables, IdentifierAccess) {
  IdentifierInfo *info = name("color");
  Token token(TokenIdentifier, SourceLocation{1, 0}, 5);
  // An identifier kind is not enough: without a record hasIdentifier is false and identifier()
  // ends in the internal error.
  EXPECT_FALSE(token.hasIdentifier());
  EXPECT_EQ(fatalCodeOf([&] { (void)token.identifier(); }), FatalInternal);

  token.setIdentifier(info);
  EXPECT_TRUE(token.hasIdentifier());
  EXPECT_EQ(token.identifier(), info);
  // The stored record is not handed out as literal text, since the kind is not a literal one.
  EXPECT_EQ(token.literalText(), nullptr);

  // Type names and keywords keep the record once it is set.
  for (unsigned kind : {unsigned(TokenTypeName), unsigned(KwFloat), unsigned(KwNostrip)}) {
    token.kind = uint16_t(kind);
    EXPECT_TRUE(token.hasIdentifier()) << kind;
  }
  // Nothing clears the record here; the change of kind alone hides it, so callers ask
  // hasIdentifier before identifier().
  for (unsigned kind :
       {unsigned(TokenNumericConstant), unsigned(TokenInvalid), unsigned(TokenIncludeDirective)}) {
    token.kind = uint16_t(kind);
    EXPECT_FALSE(token.hasIdentifier()) << kind;
    EXPECT_EQ(fatalCodeOf([&] { (void)token.identifier(); }), FatalInternal);
  }

  // Only an identifier token takes a record; anything may drop it.
  Token keyword(KwInt, SourceLocation{1, 0}, 3);
  EXPECT_EQ(fatalCodeOf([&] { keyword.setIdentifier(info); }), FatalInternal);
  keyword.setIdentifier(nullptr);
  EXPECT_EQ(keyword.data, nullptr);
}

// The pointer is stored once and only the kind changes afterwards, so the accessor has to decide
// by kind. For other kinds it returns null, where identifier() would fail.
TEST_F(TokenWithTables, LiteralTextOnlyForLiteralKinds) {
  const char *text = "\"abc\"";
  Token token(TokenStringLiteral, SourceLocation{1, 0}, 5);
  token.setLiteralText(text);
  EXPECT_EQ(token.literalText(), text);
  token.kind = TokenCharConstant;
  EXPECT_EQ(token.literalText(), text);
  token.kind = TokenAngledStringLiteral;
  EXPECT_EQ(token.literalText(), text);
  for (unsigned kind : {unsigned(TokenWideStringLiteral), unsigned(TokenNumericConstant)}) {
    token.kind = uint16_t(kind);
    EXPECT_EQ(token.literalText(), nullptr) << kind;
  }
}

TEST_F(TokenWithTables, DirectiveIds) {
  Token define(TokenIdentifier, SourceLocation{1, 0}, 6);
  define.setIdentifier(name("define"));
  EXPECT_EQ(define.directiveId(), DirectiveDefine);
  EXPECT_TRUE(define.isDirective(DirectiveDefine));
  EXPECT_FALSE(define.isDirective(DirectiveUndef));

  // Keywords lexed before directive mode took hold carry their records.
  Token ifKeyword(TokenIdentifier, SourceLocation{1, 0}, 2);
  ifKeyword.setIdentifier(name("if"));
  // The kind changes after the record is attached, since setIdentifier takes a record only on an
  // identifier token.
  ifKeyword.kind = KwIf;
  EXPECT_EQ(ifKeyword.directiveId(), DirectiveIf);

  // Without records, only the keywords if and else name directives.
  EXPECT_EQ(Token(KwIf, SourceLocation{1, 0}, 2).directiveId(), DirectiveIf);
  EXPECT_EQ(Token(KwElse, SourceLocation{1, 0}, 4).directiveId(), DirectiveElse);
  EXPECT_EQ(Token(KwFor, SourceLocation{1, 0}, 3).directiveId(), DirectiveNone);
  // The length is that of "define", but without a record there is nothing to tell which name it
  // is.
  EXPECT_EQ(Token(TokenIdentifier, SourceLocation{1, 0}, 6).directiveId(), DirectiveNone);
  EXPECT_EQ(Token(TokenNumericConstant, SourceLocation{1, 0}, 1).directiveId(), DirectiveNone);

  Token plain(TokenIdentifier, SourceLocation{1, 0}, 5);
  // An ordinary name has a record too, and its record names no directive.
  plain.setIdentifier(name("color"));
  EXPECT_EQ(plain.directiveId(), DirectiveNone);
}

// One text and what a single read at its start must give.
struct SpliceCase {
  const char *text;
  char character;
  // Bytes stepped over, splices and character together: backslash, CR, LF and 'a' make 4. At the
  // end of the text the terminator is the character read and is counted too.
  uint32_t size;
  bool spliced;
};

TEST(LineSplices, ReadSplicedStepsOverEverySplice) {
  // CR LF and LF CR each count as one line end, while the same character twice counts as two. So
  // backslash, LF, LF, 'a' stops at the second LF with size 3.
  const SpliceCase cases[] = {
      {"a", 'a', 1, false},           {"\\a", '\\', 1, false},     {"\\", '\\', 1, false},
      {"\\\na", 'a', 3, true},        {"\\\ra", 'a', 3, true},     {"\\\r\na", 'a', 4, true},
      {"\\\n\ra", 'a', 4, true},      {"\\\n\na", '\n', 3, true}, // two line feeds are two newlines
      {"\\\r\ra", '\r', 3, true},     {"\\\n\\\nb", 'b', 5, true}, // splices in a row
      {"\\\n\\x", '\\', 3, true},  // a splice before a plain backslash
      {"\\\n", '\0', 3, true},     // a splice at the end of the text
      {"\\  \t\nc", 'c', 6, true}, // blanks before the line end
      {"\\ \v\f\r\nc", 'c', 7, true}, {"\\  c", '\\', 1, false}, // blanks not ending the line
      {"\\ ", '\\', 1, false},
  };
  for (const SpliceCase &c : cases) {
    // A new token for each row keeps the flag of an earlier splice from leaking into the next
    // check.
    Token token;
    SplicedChar read = readSpliced(c.text, &token);
    EXPECT_EQ(read.character, c.character) << c.text;
    EXPECT_EQ(read.size, c.size) << c.text;
    EXPECT_EQ(token.hasFlag(NeedsCleaning), c.spliced) << c.text;
    // The token is optional; the size must not depend on it.
    SplicedChar again = readSpliced(c.text);
    EXPECT_EQ(again.size, c.size) << c.text;
  }
}

TEST(LineSplices, SkipSplicedMarksTheTokenAndChecksTheSize) {
  const char *text = "\\\nab";
  Token token;
  // Starts past the splice at 'a', a plain character of size 1, so the flag stays clear.
  EXPECT_EQ(skipSpliced(text + 2, 1, &token), text + 3);
  EXPECT_FALSE(token.hasFlag(NeedsCleaning));
  // Backslash, LF and 'a' make 3 bytes, which leaves the pointer on 'b'.
  EXPECT_EQ(skipSpliced(text, 3, &token), text + 3);
  EXPECT_TRUE(token.hasFlag(NeedsCleaning));
  // The size passed in has to agree with what is read at that place; 2 would end in the middle of
  // the spliced character.
  EXPECT_EQ(fatalCodeOf([&] { skipSpliced(text, 2, &token); }), FatalInternal);
}

TEST(LineSplices, CopyWithoutSplices) {
  const struct {
    std::string source;
    // Source bytes to read, splices included: 7 for "float" with a backslash and LF inside it. It
    // bounds the copy, so "abc" with 2 gives "ab".
    uint32_t length;
    std::string expected;
  } cases[] = {
      {"float", 5, "float"},
      {"fl\\\noat", 7, "float"},
      {"fl\\\r\noat", 8, "float"},
      {"a\\\n\\\nb", 6, "ab"},
      {"a\\ \nb", 5, "ab"},
      {"\"a\\\"b\"", 6, "\"a\\\"b\""}, // an escape is not a splice
      {"ab\\\n", 4, "ab"},             // a trailing splice ends the range
      {"abc", 2, "ab"},
  };
  for (const auto &c : cases) {
    char out[32];
    // The returned length leaves out the terminator, so the output needs one byte more than the
    // copied text.
    uint32_t length = copyWithoutSplices(c.source.c_str(), c.length, out);
    EXPECT_EQ(std::string(out, length), c.expected) << c.source;
    EXPECT_EQ(out[length], '\0') << c.source;
  }
}

} // namespace
