/*
 * Checks where a blank has to go between two written tokens so that the text lexes back as the
 * same tokens. Spellings are lexed into pieces, written with the blanks TokenSeparation asks for,
 * and lexed again, so the real lexer is the judge. The pair and triple tests demand that the
 * blanks are enough and that none is superfluous. TokenSeparation keeps state between calls, so it
 * has to be told of each token and each break as it is written.
 */
#include "preprocessor/TokenSeparation.h"

#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/Lexer.h"
#include "support/Allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace shadelint;

namespace {

struct Piece {
  std::string text;
  unsigned kind;
};

// Writes tokens as the -E writer does when none of them stood side by side
// in the source, and checks the result against the lexer itself.
class TokenSeparationTest : public testing::Test {
protected:
  std::vector<Piece> lex(const std::string &text) {
    // One byte more than the text, for the NUL that ends it; the size passed on below does not
    // count that byte.
    char *block = static_cast<char *>(allocate(text.size() + 1));
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = 0;
    int32_t id = sm_->addRootBuffer(
        createSourceBuffer(block, text.size(), "t.cg", true, nullptr, 1, 1, nullptr), false, false);
    std::unique_ptr<Lexer> lexer =
        createFileLexer(nullptr, *sm_, nullptr, sm_->makeLocation(id, 0));
    lexer->raw = true;
    lexer->keepComments = true;
    std::vector<Piece> pieces;
    for (Token token;;) {
      lexer->lex(token);
      if (token.kind == TokenEndOfFile)
        break;
      pieces.push_back({std::string(sm_->characterAt(token.location), token.length), token.kind});
    }
    return pieces;
  }

  Piece piece(const std::string &text) {
    std::vector<Piece> pieces = lex(text);
    // Each spelling must be a single token by itself, or the comparisons built from it would mean
    // nothing. The fallback below avoids indexing an empty list.
    EXPECT_EQ(pieces.size(), 1u) << text;
    return pieces.empty() ? Piece{text, TokenUnknown} : pieces[0];
  }

  // Writes the pieces one after the other; `blanks[i]` says whether a blank
  // went before piece i.
  std::string write(const std::vector<Piece> &pieces, std::vector<bool> &blanks) {
    TokenSeparation separation;
    std::string out;
    blanks.clear();
    for (const Piece &p : pieces) {
      Token token(static_cast<uint16_t>(p.kind), SourceLocation{},
                  static_cast<uint32_t>(p.text.size()));
      // The order matters: ask first, report the blank as a break, then report the token. Without
      // wroteBreak, the text before the blank would still count as adjoining.
      bool blank = separation.needsBlankBefore(token, p.text.data());
      blanks.push_back(blank);
      if (blank) {
        out += ' ';
        separation.wroteBreak();
      }
      out += p.text;
      separation.wrote(token, p.text.data());
    }
    return out;
  }

  // Uses exactly the blanks given, without asking TokenSeparation, so that checkExact can leave
  // one out.
  static std::string render(const std::vector<Piece> &pieces, const std::vector<bool> &blanks) {
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i)
      out += (blanks[i] ? " " : "") + pieces[i].text;
    return out;
  }

  static std::vector<std::string> textsOf(const std::vector<Piece> &pieces) {
    std::vector<std::string> texts;
    for (const Piece &p : pieces)
      texts.push_back(p.text);
    return texts;
  }

  // The written text lexes back as the pieces, and every blank written is
  // needed: without it the text lexes as other tokens.
  void checkExact(const std::vector<Piece> &pieces) {
    std::vector<bool> blanks;
    std::string out = write(pieces, blanks);
    std::vector<std::string> expected = textsOf(pieces);
    std::string shown;
    for (const Piece &p : pieces)
      shown += "[" + p.text + "]";
    EXPECT_EQ(textsOf(lex(out)), expected) << shown << " written as '" << out << "'";
    for (size_t i = 0; i < blanks.size(); ++i) {
      if (!blanks[i])
        continue;
      std::vector<bool> without = blanks;
      // Only this blank is dropped and the others stay, so each is tested alone. For '- -' the
      // result is '--', which lexes as one token instead of two.
      without[i] = false;
      EXPECT_NE(textsOf(lex(render(pieces, without))), expected)
          << shown << ": blank before piece " << i << " is not needed";
    }
  }

  std::unique_ptr<SourceManager> sm_ = std::make_unique<SourceManager>();
};

// Holds unfinished forms next to complete ones, such as '1e' and '1e+', since a pair like '1e' and
// '+' would run together into a single number.
const char *const kSpellings[] = {
    "a",  "b1", "_x", "1",  "1.", "1.5", ".5", "1e",  "0xE", "1e+", ".",   "...",   "-",   "--",
    "-=", "+",  "++", "+=", "<",  "<<",  "<=", "<<=", ">",   ">>",  ">>=", "=",     "==",  "!",
    "!=", "&",  "&&", "&=", "|",  "||",  "|=", "#",   "##",  "%",   "%=",  "/",     "/=",  "*",
    "*=", ":",  "::", "^",  "^=", "~",   "?",  ",",   ";",   "(",   "[",   "\"s\"", "'c'", "/*c*/"};

TEST_F(TokenSeparationTest, EveryPairLexesBackWithNoBlankItDoesNotNeed) {
  std::vector<Piece> pieces;
  for (const char *s : kSpellings)
    pieces.push_back(piece(s));
  for (const Piece &left : pieces)
    for (const Piece &right : pieces)
      checkExact({left, right});
}

TEST_F(TokenSeparationTest, ThreeTokensThatJoinOnlyTogether) {
  // Looking at the previous token alone is not enough here. Two periods may stand together as
  // '..', but a third would complete '...', so it needs a blank although the second did not.
  const char *const spellings[] = {".", "...", ".5", "1", "1.", "5", "e", "-", "+", "=", "<", "/"};
  std::vector<Piece> pieces;
  for (const char *s : spellings)
    pieces.push_back(piece(s));
  for (const Piece &a : pieces)
    for (const Piece &b : pieces)
      for (const Piece &c : pieces)
        checkExact({a, b, c});
}

TEST_F(TokenSeparationTest, KnownCases) {
  struct Case {
    std::vector<std::string> tokens;
    std::string written;
  };
  const Case cases[] = {
      {{"[", "-", ">", "]"}, "[->]"}, {{".", "."}, ".."},
      {{".", ".", "."}, ".. ."},      {{"-", "-"}, "- -"},
      {{"-", "-="}, "- -="},          {{"0xE", "+", "1"}, "0xE +1"},
      {{"/", "/*c*/"}, "/ /*c*/"},    {{"a", "\"s\"", "b"}, "a\"s\"b"},
  };
  for (const Case &c : cases) {
    std::vector<Piece> pieces;
    for (const std::string &s : c.tokens)
      pieces.push_back(piece(s));
    std::vector<bool> blanks;
    EXPECT_EQ(write(pieces, blanks), c.written);
  }
}

TEST_F(TokenSeparationTest, NothingJoinsAcrossABreak) {
  TokenSeparation separation;
  Token minus(TokenMinus, SourceLocation{}, 1);
  separation.wrote(minus, "-");
  EXPECT_TRUE(separation.needsBlankBefore(minus, "-"));
  separation.wroteBreak();
  EXPECT_FALSE(separation.needsBlankBefore(minus, "-"));
  Token period(TokenPeriod, SourceLocation{}, 1);
  separation.wrote(period, ".");
  separation.wroteBreak();
  separation.wrote(period, ".");
  // Only the period after the break counts, so this one would make '..' and needs no blank. Had
  // the earlier period still counted, it would be the third in a row.
  EXPECT_FALSE(separation.needsBlankBefore(period, "."));
}

} // namespace
