/*
 * Drives the parser's token handling: lookahead, the moment a name turns into a type name,
 * recovery after errors, replay of stored tokens and the nesting limit. Tests that step by hand
 * call start(), open a ParseScopeGuard so that declarations have a scope, and then use peek,
 * consume and skipUntil; those that need just the outcome call parse(). Looking ahead fills the
 * ring early and can change how a later name is classified, so the order of the calls is part of
 * the check. Misuse is expected to end in FatalInternal, which fatalCodeOf returns.
 */
#include "ParserFixture.h"

#include "preprocessor/ReplayTokenSource.h"

namespace shadelint::parsetest {
namespace {

using testutil::fatalCodeOf;

class ParserCoreTest : public ParserFixture {
protected:
  // Declares the name through the actions alone, without consuming a token, so a test can make a
  // typedef appear while chosen tokens already sit in the ring. It needs an open scope, which the
  // caller's ParseScopeGuard provides.
  void declareTypedef(Parser &parser, const IdentifierInfo *name) {
    DeclSpec spec;
    spec.storageClass = KwTypedef;
    Declarator declarator(spec, false);
    declarator.setName(name, {});
    actions_.actOnDeclarator(parser.currentScope(), declarator);
  }
};

TEST_F(ParserCoreTest, SemicolonsAloneMakeAnEmptyUnit) {
  parse(";;\n;\n");
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(actions_.log, (std::vector<std::string>{"tu", "top", "end"}));
}

TEST_F(ParserCoreTest, LookaheadReachesFifteenTokensAndNoFurther) {
  // Twenty names, so that t16 exists: peek(16) fails because of the limit and not because the
  // input ends.
  std::string text;
  for (int i = 0; i < 20; ++i)
    text += "t" + std::to_string(i) + " ";
  Parser &parser = start(text);
  ParseScopeGuard global(parser, ScopeDeclarations);
  EXPECT_EQ(std::string(parser.peek(15).identifier()->name()), "t15");
  EXPECT_EQ(std::string(parser.peek(0).identifier()->name()), "t0");
  EXPECT_EQ(fatalCodeOf([&] { (void)parser.peek(16); }), FatalInternal);
  parser.consume();
  EXPECT_EQ(std::string(parser.peek(15).identifier()->name()), "t16");
  EXPECT_EQ(parser.stream().position(), 1u);
}

TEST_F(ParserCoreTest, TypeNamesAreClassifiedAsTheyReachTheFrontOfTheRing) {
  {
    // The ';' ends the typedef with the next T at position 1, after the
    // declaration: it is a type name.
    Parser &parser = start("typedef float T; T a;");
    ParseScopeGuard global(parser, ScopeDeclarations);
    parser.parseExternalDeclaration();
    EXPECT_EQ(parser.kind(), TokenTypeName);
    EXPECT_EQ(parser.peekTypeSymbol(0)->kind(), DeclTypedef);
  }
  {
    // Looked ahead to, the next U reached position 1 before the typedef was
    // declared and stays an identifier.
    Parser &parser = start("typedef float U; U");
    ParseScopeGuard global(parser, ScopeDeclarations);
    // Counting from 0, the tokens are typedef, float, U, ';' and U, so peek(4) pulls the second U
    // into the ring before the declaration is parsed.
    parser.peek(4);
    parser.parseExternalDeclaration();
    EXPECT_EQ(parser.kind(), TokenIdentifier);
  }
  {
    // A name at position 1 when its typedef is declared stays an
    // identifier; one that reaches position 1 afterwards is a type name.
    Parser &parser = start("V V x V");
    ParseScopeGuard global(parser, ScopeDeclarations);
    parser.peek(1);
    declareTypedef(parser, parser.peek().identifier());
    parser.consume();
    EXPECT_EQ(parser.kind(), TokenIdentifier);
    // The third V, two tokens on, was still beyond position 1 when the typedef was declared.
    parser.consume();
    parser.consume();
    EXPECT_EQ(parser.kind(), TokenTypeName);
  }
  {
    Parser &parser = start("W typedef");
    ParseScopeGuard global(parser, ScopeDeclarations);
    EXPECT_EQ(parser.kind(), TokenIdentifier);
    // Position 0 holds a plain identifier and position 2 lies past both tokens, so neither has a
    // type symbol to return.
    EXPECT_EQ(fatalCodeOf([&] { (void)parser.peekTypeSymbol(0); }), FatalInternal);
    EXPECT_EQ(fatalCodeOf([&] { (void)parser.peekTypeSymbol(2); }), FatalInternal);
  }
}

TEST_F(ParserCoreTest, RecoveriesAlwaysAdvanceAndReportOnce) {
  Parser &parser = start("a b c ; d");
  ParseScopeGuard global(parser, ScopeDeclarations);
  // A recovery where the last one started consumes a token first (at the
  // very start the ring is still empty, so that one drops nothing).
  for (const char *expected : {"a", "b", "c"}) {
    // The first pass stops at a. The second starts at that same position, so it drops a and stops
    // at b; without the forced step it would match a again, and a caller that retries would never
    // get further.
    EXPECT_TRUE(
        parser.skipUntil(false, false, TokenIdentifier, TokenEndOfFile, TokenEndOfFile, false));
    EXPECT_EQ(std::string(parser.peek().identifier()->name()), expected);
  }
  parser.consume(); // a new position: no token is consumed first
  EXPECT_TRUE(parser.skipUntil(false, false, TokenSemi, TokenEndOfFile, TokenEndOfFile, false));
  EXPECT_EQ(parser.kind(), TokenSemi);
}

TEST_F(ParserCoreTest, OneBadTokenGivesOneMessage) {
  // Several productions give up on one bad token: one D4445.
  parse("float x = ); float y;");
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{4438}));
  clearMessages();
  parse("$ float y;");
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{5496}));
}

TEST_F(ParserCoreTest, SkippingStepsOverBracketedRuns) {
  Parser &parser = start("( a ; ( b ) ) ; c } d");
  ParseScopeGuard global(parser, ScopeDeclarations);
  // The first ';' sits inside the parentheses and is stepped over with them. The skip ends at the
  // outer ';' and consumes it, leaving c, although '}' was the kind asked for.
  EXPECT_TRUE(parser.skipUntil(true, true, TokenRBrace, TokenEndOfFile, TokenEndOfFile, false));
  EXPECT_EQ(std::string(parser.peek().identifier()->name()), "c");
  EXPECT_TRUE(parser.skipUntil(true, false, TokenRBrace, TokenEndOfFile, TokenEndOfFile, false));
  EXPECT_EQ(parser.kind(), TokenRBrace);
  parser.consume();
  // Only d is left, so the skip reaches the end of the input and returns false, even though
  // TokenEndOfFile fills the unused kind arguments.
  EXPECT_FALSE(parser.skipUntil(true, false, TokenRBrace, TokenEndOfFile, TokenEndOfFile, false));
}

TEST_F(ParserCoreTest, ReplaysEndInEndOfFileAndRestoreTheStream) {
  {
    Parser &parser = start("{ a } tail");
    ParseScopeGuard global(parser, ScopeDeclarations);
    ASSERT_EQ(parser.kind(), TokenLBrace);
    ReplayTokenSource replay;
    EXPECT_TRUE(parser.stream().collectBracedTokens(replay));
    EXPECT_EQ(replay.size(), 3u);
    uint32_t position = parser.stream().position();
    parser.beginReplay(&replay);
    EXPECT_EQ(parser.kind(), TokenLBrace);
    parser.consume();
    parser.consume();
    parser.consume();
    EXPECT_TRUE(parser.isReplayExhausted());
    // Past the stored tokens the stream ends; the replay keeps its kind 2.
    EXPECT_EQ(parser.kind(), TokenEndOfFile);
    Token after;
    replay.lex(after);
    EXPECT_EQ(after.kind, TokenEndOfMacro);
    EXPECT_EQ(fatalCodeOf([&] { parser.beginReplay(&replay); }), FatalInternal);
    parser.endReplay();
    EXPECT_EQ(parser.stream().position(), position);
    EXPECT_EQ(std::string(parser.peek().identifier()->name()), "tail");
  }
  Parser &open = start("{ a { b }");
  ParseScopeGuard scope(open, ScopeDeclarations);
  ASSERT_EQ(open.kind(), TokenLBrace);
  ReplayTokenSource unfinished;
  // The one '}' closes the inner brace, so the outer stays open and the result is false; the five
  // tokens read so far are kept all the same.
  EXPECT_FALSE(open.stream().collectBracedTokens(unfinished));
  EXPECT_EQ(unfinished.size(), 5u);
}

// Every way the ring is set aside and brought back leaves the current token
// the one the stream stands at, with its lookahead intact.
TEST_F(ParserCoreTest, TheCurrentTokenFollowsTheStreamThroughReplaysAndSuspension) {
  Parser &parser = start("a b c d");
  ParseScopeGuard global(parser, ScopeDeclarations);
  auto name = [&](unsigned n) { return std::string(parser.peek(n).identifier()->name()); };
  EXPECT_EQ(name(2), "c");

  ReplayTokenSource replay;
  // Only b is replayed, while the stream stands at a with c already looked ahead to; endReplay
  // must bring a back.
  replay.append(parser.peek(1));
  parser.beginReplay(&replay);
  EXPECT_EQ(name(0), "b");
  parser.consume();
  EXPECT_EQ(parser.kind(), TokenEndOfFile);
  parser.endReplay();
  EXPECT_EQ(name(0), "a");

  TokenStream::Suspended saved;
  parser.stream().suspend(saved);
  ReplayTokenSource empty;
  parser.beginReplay(&empty);
  EXPECT_EQ(parser.kind(), TokenEndOfFile);
  parser.endReplay();
  parser.stream().resume(saved);
  EXPECT_EQ(name(0), "a");

  for (const char *expected : {"b", "c", "d"}) {
    parser.consume();
    EXPECT_EQ(name(0), expected);
  }
  parser.consume();
  EXPECT_EQ(parser.kind(), TokenEndOfFile);
  // The four tokens of the text were consumed; the b consumed during the replay does not count.
  EXPECT_EQ(parser.stream().position(), 4u);
}

TEST_F(ParserCoreTest, NestingIsLimitedWithoutExhaustingTheStack) {
  // 256 levels are accepted.
  std::string deep(256, '(');
  deep = "float x = " + deep + "1" + std::string(256, ')') + ";";
  parse(deep);
  EXPECT_TRUE(messages().empty());

  struct Case {
    const char *what;
    // Each text repeats one construct 100000 times. Brackets and assignments nest to the right,
    // sums to the left as in ((1+1)+1), and both kinds must run into the limit and report 401
    // first.
    std::string text;
  } cases[] = {
      {"parentheses", "float x = " + std::string(100000, '(') + "1;"},
      {"unary minus", "float x = " + std::string(100000, '-') + "1;"},
      {"braces", "float x = " + std::string(100000, '{') + "1;"},
      {"blocks", "void f() " + std::string(100000, '{')},
      {"assignments",
       [] {
         std::string text = "void f() { a";
         for (int i = 0; i < 100000; ++i)
           text += "=a";
         return text + "; }";
       }()},
      {"sums",
       [] {
         std::string text = "float x = 1";
         for (int i = 0; i < 100000; ++i)
           text += "+1";
         return text + ";";
       }()},
  };
  for (const Case &c : cases) {
    clearMessages();
    actions_.log.clear();
    parse(c.text);
    ASSERT_FALSE(messages().empty()) << c.what;
    EXPECT_EQ(messages().front().number, 401u) << c.what;
  }
}

} // namespace
} // namespace shadelint::parsetest

namespace shadelint::parsetest {
namespace {

// The preprocessor's one-token lookahead holds any token, kind 0 included.
TEST_F(ParserCoreTest, PeekingNeverLosesAToken) {
  start("$ a @ b");
  Token token;
  pp_->peek(token);
  EXPECT_EQ(token.kind, TokenUnknown);
  pp_->lex(token);
  EXPECT_EQ(token.kind, TokenUnknown);
  pp_->lex(token);
  ASSERT_EQ(token.kind, TokenIdentifier);
  EXPECT_STREQ(token.identifier()->name(), "a");
  // Two peeks in a row must show the same '@'. If the second one read on, the two calls to lex
  // below would not end at b.
  pp_->peek(token);
  pp_->peek(token);
  EXPECT_EQ(token.kind, TokenUnknown);
  pp_->lex(token);
  pp_->lex(token);
  ASSERT_EQ(token.kind, TokenIdentifier);
  EXPECT_STREQ(token.identifier()->name(), "b");
}

} // namespace
} // namespace shadelint::parsetest
