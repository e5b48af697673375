/*
 * Runs the lexer over short texts and compares tokens, flags, locations and message numbers with
 * tables of expected values. The fixture's open() adds a text to the source manager and creates a
 * lexer over it, next() reads one token and describes it from the source bytes, and lexAll()
 * repeats that up to TokenEndOfFile. The lexers of one test share the identifier tables and the
 * message consumer, so names met in one text are found again in the next, and messages add up
 * until the consumer is cleared. Switches such as raw, keepComments or directive mode are set on
 * an opened lexer before the tokens they should affect are read.
 */
#include "preprocessor/Lexer.h"

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/LexerRangeResolver.h"

#include "EngineFixture.h"
#include "PreprocessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

// One lexed token with what the tests compare.
struct Lexed {
  unsigned kind;
  std::string text;     // the source bytes it spans
  std::string spelling; // the same without line splices
  uint8_t flags;
  // Packed size suffix: float4 gives 4, int3x2 gives 0x32 with the first digit in the high four
  // bits, and 0 means there is none.
  uint8_t suffix;
  // Kept whole, since location, identifier record and literal text can only be asked of the token
  // itself.
  Token token;
};

// A character constant or string literal alone on a line.
struct LiteralCase {
  const char *text;
  unsigned kind;
  const char *tokenText;
  // Expected message numbers in the order they are reported; empty when the literal is accepted
  // silently.
  std::vector<uint32_t> messages;
};

// Owns what a lexer needs beyond the engine and source manager of EngineFixture: the language
// mode, the identifier tables built from it, and the lexers opened during a test.
class LexerTest : public EngineFixture {
protected:
  // A new LanguageMode has extensionKeywords set to 1, so it is cleared here, before SetUp builds
  // the tables from mode_.
  LexerTest() : mode_(ModeCg) { mode_.extensionKeywords = 0; }

  // The base must run first, because the next step already uses engine_.
  void SetUp() override {
    EngineFixture::SetUp();
    engine_->registerCatalogue(createFrontEndCatalogue());
    tables_ = std::make_unique<IdentifierTables>(mode_);
  }

  // Lexers were given the address of the tables and a reference to the source manager, so they are
  // destroyed before the tables, and the base fixture is torn down last.
  void TearDown() override {
    lexers_.clear();
    tables_.reset();
    EngineFixture::TearDown();
  }

  // Supplies the resolver that the last test asks directly and through the engine.
  std::unique_ptr<TokenRangeResolver> makeResolver() override { return createTokenRangeResolver(); }

  // Call this before open(): the old tables are destroyed here, and a lexer opened earlier would
  // still hold their address. Assigning a new LanguageMode also switches the extension keywords
  // back on, hence the second clearing.
  void useMode(LanguageModeKind mode) {
    mode_ = LanguageMode(mode);
    mode_.extensionKeywords = 0;
    tables_ = std::make_unique<IdentifierTables>(mode_);
  }

  int32_t addText(const std::string &text) { return addRootText(text); }

  // The reference stays good until TearDown, even when later calls make the vector grow, because
  // the vector holds pointers and the lexers themselves do not move.
  Lexer &open(const std::string &text) {
    int32_t id = addText(text);
    lexers_.push_back(createFileLexer(engine_, *sm_, tables_.get(), sm_->makeLocation(id, 0)));
    return *lexers_.back();
  }

  // Reads the bytes back through the token's location, so a wrong location or length shows up as
  // wrong text. Taking the length explicitly keeps NUL bytes inside a token. For a name split as
  // a, backslash, line feed, b the text has four bytes and the spelling is "ab".
  Lexed describe(const Token &token) {
    const char *p = sm_->characterAt(token.location);
    std::string text(p, token.length);
    // The extra byte gives the vector storage even for an end token of length 0.
    std::vector<char> cleaned(token.length + 1);
    uint32_t length = copyWithoutSplices(p, token.length, cleaned.data());
    return {token.kind,  text,         std::string(cleaned.data(), length),
            token.flags, token.suffix, token};
  }

  Lexed next(Lexer &lexer) {
    Token token;
    lexer.lex(token);
    return describe(token);
  }

  // Every token up to, not including, the end of the text.
  std::vector<Lexed> lexAll(Lexer &lexer) {
    std::vector<Lexed> tokens;
    // The bound turns a lexer that never ends into a test failure instead of a hang. Only
    // TokenEndOfFile stops the loop, so tests that stay in directive mode loop by themselves and
    // watch for TokenEndOfMacro.
    for (int guard = 0; guard < 1000; ++guard) {
      Lexed token = next(lexer);
      if (token.kind == TokenEndOfFile)
        return tokens;
      tokens.push_back(token);
    }
    ADD_FAILURE() << "the lexer never reached the end";
    return tokens;
  }

  // Opens a new lexer for each call, while the identifier tables stay the same within a test.
  std::vector<Lexed> lexAll(const std::string &text) { return lexAll(open(text)); }

  std::vector<unsigned> kindsOf(const std::string &text) {
    std::vector<unsigned> kinds;
    for (const Lexed &token : lexAll(text))
      kinds.push_back(token.kind);
    return kinds;
  }

  std::vector<std::string> textsOf(const std::string &text) {
    std::vector<std::string> texts;
    for (const Lexed &token : lexAll(text))
      texts.push_back(token.text);
    return texts;
  }

  // Numbers of the messages received since the consumer was last cleared, in order.
  std::vector<uint32_t> numbersShown() const { return consumer_.numbers(); }

  // One token of the expected kind and text; a string keeps its literal text
  // in the token, anything else keeps none.
  void checkLiteral(const LiteralCase &c) {
    // Without this the messages of earlier cases would be counted for this one.
    consumer_.clear();
    // The added line feed matters for a text ending in a backslash, since the two then form a
    // splice. A failed ASSERT below leaves only this helper, so the caller's loop goes on to its
    // next case.
    std::vector<Lexed> tokens = lexAll(std::string(c.text) + "\n");
    ASSERT_EQ(tokens.size(), 1u) << c.text;
    EXPECT_EQ(tokens[0].kind, c.kind) << c.text;
    EXPECT_EQ(tokens[0].text, c.tokenText) << c.text;
    EXPECT_EQ(numbersShown(), c.messages) << c.text;
    // Both sides are pointers: the literal text must be the source bytes in place, not an equal
    // copy elsewhere.
    if (c.kind == TokenStringLiteral)
      EXPECT_EQ(tokens[0].token.literalText(), sm_->characterAt(tokens[0].token.location))
          << c.text;
    else
      EXPECT_EQ(tokens[0].token.data, nullptr) << c.text;
  }

  // Finds a record without creating one, so a null result proves that lexing left no such name
  // behind. The folded table is the one that finds float whatever its case; half and int are
  // looked up in the main table.
  IdentifierInfo *record(const std::string &name, bool folded = false) {
    NameHashTable &table = folded ? tables_->folded : tables_->main;
    return findIdentifier(table, name.data(), name.data() + name.size());
  }

  uint32_t lineOf(const Token &token) { return sm_->lineOf(token.location); }
  uint32_t columnOf(const Token &token) { return sm_->columnOf(token.location); }

  LanguageMode mode_;
  std::unique_ptr<IdentifierTables> tables_;
  // Holds each lexer opened through open() until TearDown, so that references returned by it last
  // for the whole test.
  std::vector<std::unique_ptr<Lexer>> lexers_;
};

using Kinds = std::vector<unsigned>;
using Texts = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Punctuators and maximal munch

TEST_F(LexerTest, EveryPunctuatorAlone) {
  struct Case {
    const char *text;
    unsigned kind;
  };
  const Case cases[] = {
      {"++", TokenPlusPlus},
      {"--", TokenMinusMinus},
      {"~", TokenTilde},
      {"!", TokenExclaim},
      {"+", TokenPlus},
      {"-", TokenMinus},
      {"*", TokenStar},
      {"/", TokenSlash},
      {"%", TokenPercent},
      {"<<", TokenLessLess},
      {">>", TokenGreaterGreater},
      {"&", TokenAmp},
      {"^", TokenCaret},
      {"|", TokenPipe},
      {"&&", TokenAmpAmp},
      {"||", TokenPipePipe},
      {",", TokenComma},
      {"<", TokenLess},
      {">", TokenGreater},
      {"<=", TokenLessEqual},
      {">=", TokenGreaterEqual},
      {"==", TokenEqualEqual},
      {"!=", TokenExclaimEqual},
      {"=", TokenEqual},
      {"+=", TokenPlusEqual},
      {"-=", TokenMinusEqual},
      {"*=", TokenStarEqual},
      {"/=", TokenSlashEqual},
      {"%=", TokenPercentEqual},
      {"<<=", TokenLessLessEqual},
      {">>=", TokenGreaterGreaterEqual},
      {"&=", TokenAmpEqual},
      {"^=", TokenCaretEqual},
      {"|=", TokenPipeEqual},
      {"?", TokenQuestion},
      {":", TokenColon},
      {"[", TokenLSquare},
      {"]", TokenRSquare},
      {"(", TokenLParen},
      {")", TokenRParen},
      {"{", TokenLBrace},
      {"}", TokenRBrace},
      {".", TokenPeriod},
      {";", TokenSemi},
      {"::", TokenColonColon},
      {"...", TokenEllipsis},
      {"#", TokenHash},
      {"##", TokenHashHash},
  };
  // One token must cover the whole spelling, which fails if a longer punctuator is split. A
  // punctuator has neither a record nor literal text, so its data stays null.
  for (const Case &c : cases) {
    std::vector<Lexed> tokens = lexAll(std::string(c.text) + "\n");
    ASSERT_EQ(tokens.size(), 1u) << c.text;
    EXPECT_EQ(tokens[0].kind, c.kind) << c.text;
    EXPECT_EQ(tokens[0].text, c.text);
    EXPECT_EQ(tokens[0].token.data, nullptr) << c.text;
  }
  EXPECT_TRUE(consumer_.messages.empty());
}

TEST_F(LexerTest, MaximalMunch) {
  struct Case {
    const char *text;
    Texts texts;
  };
  // The longest match is taken from the left, and the rest is read anew. For x<<<=y the lexer
  // takes "<<", as no punctuator begins with three of them, and "<=" remains. Two periods stay two
  // tokens because only three make an ellipsis, and "->" is no punctuator at all here, so it
  // splits.
  const Case cases[] = {
      {"a+++b", {"a", "++", "+", "b"}},
      {"a---b", {"a", "--", "-", "b"}},
      {"x>>=y", {"x", ">>=", "y"}},
      {"x<<<=y", {"x", "<<", "<=", "y"}},
      {"x>>>y", {"x", ">>", ">", "y"}},
      {"p->q", {"p", "-", ">", "q"}},
      {"..", {".", "."}},
      {"....", {"...", "."}},
      {"a...b", {"a", "...", "b"}},
      {"&&&", {"&&", "&"}},
      {"|||=", {"||", "|="}},
      {"###", {"##", "#"}},
      {":::", {"::", ":"}},
      {"===", {"==", "="}},
      {"!==", {"!=", "="}},
      {"a/b/=c", {"a", "/", "b", "/=", "c"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(textsOf(std::string(c.text) + "\n"), c.texts) << c.text;
  // The texts alone would not show that the split pieces also get the kinds of ordinary
  // punctuators.
  EXPECT_EQ(kindsOf("p->q\n"), (Kinds{TokenIdentifier, TokenMinus, TokenGreater, TokenIdentifier}));
  EXPECT_EQ(kindsOf("..\n"), (Kinds{TokenPeriod, TokenPeriod}));
}

TEST_F(LexerTest, StrayCharactersAreUnknownTokensWithoutMessage) {
  // The blank and semicolon added to each text show that lexing goes on after the stray character.
  // They also keep the lone backslash from meeting the line end, where it would become a splice.
  for (const char *text : {"$", "@", "`", "\\", "\x01", "\x7f"}) {
    std::vector<Lexed> tokens = lexAll(std::string(text) + " ;\n");
    ASSERT_EQ(tokens.size(), 2u) << int(text[0]);
    EXPECT_EQ(tokens[0].kind, TokenUnknown);
    EXPECT_EQ(tokens[0].text, text);
  }
  // A backslash followed by blanks and something else is no splice.
  EXPECT_EQ(textsOf("a\\ b\n"), (Texts{"a", "\\", "b"}));
  EXPECT_TRUE(consumer_.messages.empty());
}

// ---------------------------------------------------------------------------
// Names, keywords and size suffixes

TEST_F(LexerTest, KeywordsOfTheCgMode) {
  struct Case {
    const char *text;
    unsigned kind;
  };
  // Case folding is a property of the single keyword: Float and FLOAT are still KwFloat, and
  // TECHNIQUE is KwTechnique, but Half is a plain name because half matches only in lower case.
  const Case cases[] = {
      {"float", KwFloat},
      {"Float", KwFloat},
      {"FLOAT", KwFloat},
      {"half", KwHalf},
      {"Half", TokenIdentifier},
      {"struct", KwStruct},
      {"if", KwIf},
      {"technique", KwTechnique},
      {"TECHNIQUE", KwTechnique},
      {"attribute", KwAttribute},
      {"bit_cast", TokenIdentifier},
      {"__nativecolor", TokenIdentifier},
      {"sampler2D", KwSampler2D},
      {"colour", TokenIdentifier},
      {"_x9", TokenIdentifier},
  };
  for (const Case &c : cases) {
    std::vector<Lexed> tokens = lexAll(std::string(c.text) + "\n");
    ASSERT_EQ(tokens.size(), 1u) << c.text;
    EXPECT_EQ(tokens[0].kind, c.kind) << c.text;
    EXPECT_EQ(tokens[0].suffix, 0) << c.text;
    ASSERT_TRUE(tokens[0].token.hasIdentifier()) << c.text;
    // The kind must agree in the token and in its record, since directive mode and later lookups
    // read it from the record.
    EXPECT_EQ(tokens[0].token.identifier()->kind, c.kind) << c.text;
  }
  // A name is one record, however often it appears.
  std::vector<Lexed> twice = lexAll("colour colour\n");
  // Comparing the data pointers proves one shared record rather than two with equal names.
  EXPECT_EQ(twice[0].token.data, twice[1].token.data);
}

TEST_F(LexerTest, PreprocessOnlyModeKeepsOnlyAttributeAndVarying) {
  // Must come before the first text is opened, as the keyword set is fixed when the tables are
  // built.
  useMode(ModePreprocessOnly);
  EXPECT_EQ(kindsOf("if float struct attribute varying\n"),
            (Kinds{TokenIdentifier, TokenIdentifier, TokenIdentifier, KwAttribute, KwVarying}));
}

TEST_F(LexerTest, SizeSuffixes) {
  struct Case {
    const char *text;
    unsigned kind;
    uint8_t suffix;
  };
  // Each digit must lie between 1 and 4, and the whole ending must fit. So float5, float0,
  // float4x5 and float4x do not fall back to float plus a remainder but stay plain names as a
  // whole. The base must also be a keyword that takes a size, which sampler2 and colour4 lack, and
  // must match in case: FLOAT4 works through folding, Half4 does not.
  const Case cases[] = {
      {"float4", KwFloat, 4},           {"FLOAT4", KwFloat, 4},
      {"float1", KwFloat, 1},           {"bool2", KwBool, 2},
      {"int3x2", KwInt, 0x32},          {"half3x4", KwHalf, 0x34},
      {"float1x1", KwFloat, 0x11},      {"Float4x4", KwFloat, 0x44},
      {"vector4", TokenIdentifier, 0},  {"matrix4x4", TokenIdentifier, 0},
      {"float5", TokenIdentifier, 0},   {"float0", TokenIdentifier, 0},
      {"float4x5", TokenIdentifier, 0}, {"float0x2", TokenIdentifier, 0},
      {"float4x", TokenIdentifier, 0},  {"Half4", TokenIdentifier, 0},
      {"sampler2", TokenIdentifier, 0}, {"colour4", TokenIdentifier, 0},
  };
  for (const Case &c : cases) {
    std::vector<Lexed> tokens = lexAll(std::string(c.text) + "\n");
    ASSERT_EQ(tokens.size(), 1u) << c.text;
    EXPECT_EQ(tokens[0].kind, c.kind) << c.text;
    EXPECT_EQ(tokens[0].suffix, c.suffix) << c.text;
    // The spelling is the source text, suffix included.
    EXPECT_EQ(tokens[0].text, c.text);
    // The length covers the suffix as well, so that the next token starts after it.
    EXPECT_EQ(tokens[0].token.length, std::strlen(c.text));
  }
  // A suffixed keyword carries the base keyword's record and creates none of
  // its own; an invalid suffix makes a plain name.
  std::vector<Lexed> tokens = lexAll("float4 float5\n");
  EXPECT_EQ(tokens[0].token.identifier(), record("float", true));
  EXPECT_EQ(record("float4"), nullptr);
  EXPECT_EQ(tokens[1].token.identifier(), record("float5"));
  EXPECT_EQ(tokens[1].token.identifier()->kind, TokenIdentifier);
}

TEST_F(LexerTest, ANameOfItsOwnInTheMainTableWins) {
  // #define makes a suffixed or folded keyword spelling a plain name of its own.
  const char *name = "float4";
  // The record has to exist before the text is lexed. A full name found in the main table is used
  // before the suffix is split off, so float4 becomes a plain name, while float3, which has no
  // record of its own, still leads to float with suffix 3.
  IdentifierInfo *own = getIdentifier(tables_->main, name, name + 6);
  std::vector<Lexed> tokens = lexAll("float4 float3\n");
  EXPECT_EQ(tokens[0].kind, TokenIdentifier);
  EXPECT_EQ(tokens[0].suffix, 0);
  EXPECT_EQ(tokens[0].token.identifier(), own);
  EXPECT_EQ(tokens[1].kind, KwFloat);
  EXPECT_EQ(tokens[1].suffix, 3);
}

// The lexer hashes a name while scanning it; the records it finds or creates
// must be the ones a lookup that hashes the name itself finds.
TEST_F(LexerTest, NamesHashedWhileScanningFindThePlainRecords) {
  // The checks below pick tokens by position, so new names belong at the end. Token 9 is Float3x3,
  // 11 is iNt4, 12 is int3, 13 is half2x4 and 14 is myName split by a splice. Names like x1x2 and
  // v3x3 end like a size suffix but have no keyword in front of it.
  const std::string text = "myName MYNAME my_name_2 _ _9 Q zz1 x1x2 v3x3 Float3x3 HALF2 iNt4 "
                           "int3 half2x4 my\\\nName a_long_name_with_digits_0123456789_and_MORE\n";
  // The tables survive between passes: the first pass creates the records of the plain names, the
  // second has to find the same ones.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "records created" : "records found");
    std::vector<Lexed> tokens = lexAll(text);
    ASSERT_EQ(tokens.size(), 16u);
    for (const Lexed &t : tokens) {
      // Repeats the lookup on a bare token that carries no result of the scan, so the name is
      // hashed from its source bytes. The flags are copied because the split name needs its
      // NeedsCleaning mark to be read without the splice.
      Token plain(TokenIdentifier, t.token.location, t.token.length);
      plain.flags = t.token.flags;
      Lexer::lookupIdentifier(*tables_, plain, sm_->characterAt(t.token.location));
      EXPECT_EQ(t.token.identifier(), plain.identifier()) << t.text;
      EXPECT_EQ(t.suffix, plain.suffix) << t.text;
      if (t.kind == TokenIdentifier) {
        // Looks up the spelling, not the source text, since the record of a split name is kept
        // under the joined name.
        EXPECT_EQ(t.token.identifier(), record(t.spelling)) << t.text;
      }
    }
    // The split myName must share the record of the unsplit one, while MYNAME differs in case and
    // gets its own.
    EXPECT_EQ(tokens[14].token.identifier(), tokens[0].token.identifier());
    EXPECT_NE(tokens[1].token.identifier(), tokens[0].token.identifier());
    // Suffixed keywords reach their base through the hash of a prefix.
    EXPECT_EQ(tokens[9].token.identifier(), record("float", true));
    EXPECT_EQ(tokens[9].suffix, 0x33);
    EXPECT_EQ(tokens[12].token.identifier(), record("int"));
    EXPECT_EQ(tokens[12].suffix, 3);
    EXPECT_EQ(tokens[13].token.identifier(), record("half"));
    EXPECT_EQ(tokens[13].suffix, 0x24);
    EXPECT_EQ(tokens[11].kind, TokenIdentifier);
  }
}

TEST_F(LexerTest, NamesInDirectiveModeStayIdentifiersButKeepTheirRecord) {
  Lexer &lexer = open("if float4 else\n");
  // Directive mode has to be on before the first token, because it decides the kind that names are
  // given.
  lexer.setDirectiveMode(true);
  std::vector<Lexed> tokens;
  // The line ends in TokenEndOfMacro here, which lexAll() does not stop at.
  for (Lexed t = next(lexer); t.kind != TokenEndOfMacro; t = next(lexer))
    tokens.push_back(t);
  ASSERT_EQ(tokens.size(), 3u);
  for (const Lexed &t : tokens)
    EXPECT_EQ(t.kind, TokenIdentifier) << t.text;
  // The token says identifier, but its record still knows the keyword. That is how a directive
  // name such as if or else can be told apart by directiveId() although the lexer returns no
  // keyword.
  EXPECT_EQ(tokens[0].token.identifier()->kind, KwIf);
  EXPECT_EQ(tokens[0].token.directiveId(), DirectiveIf);
  EXPECT_EQ(tokens[1].token.identifier()->kind, KwFloat);
  EXPECT_EQ(tokens[1].suffix, 4);
  EXPECT_EQ(tokens[2].token.directiveId(), DirectiveElse);
}

TEST_F(LexerTest, LookupIdentifierForALaterCaller) {
  Lexer &lexer = open("half2x3\n");
  // A raw lexer skips the lookup, so the name comes back as an identifier without a record or
  // suffix.
  lexer.raw = true;
  Lexed raw = next(lexer);
  EXPECT_EQ(raw.kind, TokenIdentifier);
  EXPECT_EQ(raw.token.data, nullptr);
  // Works on a copy, since the lookup writes the record and the suffix into the token it is given.
  Token token = raw.token;
  lexer.lookupIdentifier(token, sm_->characterAt(token.location));
  EXPECT_EQ(token.identifier(), record("half"));
  EXPECT_EQ(token.suffix, 0x23);
  // Looking up a token that has its record already breaks the contract.
  EXPECT_EQ(fatalCodeOf([&] { lexer.lookupIdentifier(token, sm_->characterAt(token.location)); }),
            FatalInternal);
  // The lookup accepts only identifiers; a punctuator breaks the contract just as a token already
  // looked up does.
  Token punctuator(TokenPlus, token.location, 1);
  EXPECT_EQ(fatalCodeOf([&] {
              Lexer::lookupIdentifier(*tables_, punctuator, sm_->characterAt(token.location));
            }),
            FatalInternal);
}

TEST_F(LexerTest, ExtensionIdentifiersAreReported) {
  engine_->pedantic = true;
  const char *legacy = "legacy";
  // The mark sits on the record, so it must be set before the name is lexed. The report then
  // points at the name itself: column 3 in "a legacy", with the token's full range.
  getIdentifier(tables_->main, legacy, legacy + 6)->isExtension = 1;
  std::vector<Lexed> tokens = lexAll("a legacy\n");
  ASSERT_EQ(tokens.size(), 2u);
  ASSERT_EQ(numbersShown(), (std::vector<uint32_t>{3100}));
  EXPECT_EQ(consumer_.messages[0].column, 3u);
  EXPECT_EQ(consumer_.messages[0].ranges, (std::vector<SourceRange>{tokens[1].token.range()}));
}

// ---------------------------------------------------------------------------
// Numbers

TEST_F(LexerTest, PpNumbers) {
  struct Case {
    const char *text;
    Texts texts;
  };
  // A number takes one decimal point, and a second one ends it: 1.2.3 gives 1.2 and .3. A sign is
  // taken only right after e or E, even in 0x1e-2, so 1p+5 falls into three tokens, and 1e+-3
  // stops after the first sign. Letters, digits and underscores are otherwise swallowed, whether
  // or not they make a valid number.
  const Case cases[] = {
      {"123", {"123"}},           {"1.2.3", {"1.2", ".3"}},
      {"1..2", {"1.", ".2"}},     {".5", {".5"}},
      {".5.6", {".5", ".6"}},     {"1e+5", {"1e+5"}},
      {"1E-3f", {"1E-3f"}},       {"0x1e-2", {"0x1e-2"}},
      {"1p+5", {"1p", "+", "5"}}, {"1e+-3", {"1e+", "-", "3"}},
      {"1.5h", {"1.5h"}},         {"0x_a.b", {"0x_a.b"}},
      {"1_000x", {"1_000x"}},     {"3.x", {"3.x"}},
  };
  for (const Case &c : cases) {
    std::vector<Lexed> tokens = lexAll(std::string(c.text) + "\n");
    Texts texts;
    for (const Lexed &t : tokens)
      texts.push_back(t.text);
    EXPECT_EQ(texts, c.texts) << c.text;
    EXPECT_EQ(tokens[0].kind, TokenNumericConstant) << c.text;
  }
  EXPECT_EQ(kindsOf("1p+5\n"), (Kinds{TokenNumericConstant, TokenPlus, TokenNumericConstant}));
}

// ---------------------------------------------------------------------------
// Character constants and string literals

TEST_F(LexerTest, CharacterConstants) {
  // Several characters between the quotes are accepted without a message. An escaped quote does
  // not close the constant, but after an escaped backslash the next quote does. 2404 stands for an
  // empty constant and 2403 for one that is not closed; both give TokenUnknown with the text read
  // so far.
  const LiteralCase cases[] = {
      {"'a'", TokenCharConstant, "'a'", {}},
      {"'\\''", TokenCharConstant, "'\\''", {}},
      {"'\\\\'", TokenCharConstant, "'\\\\'", {}},
      {"'ab'", TokenCharConstant, "'ab'", {}},
      {"'a\\'b'", TokenCharConstant, "'a\\'b'", {}},
      {"'\"'", TokenCharConstant, "'\"'", {}},
      {"''", TokenUnknown, "''", {2404}},
      {"'a", TokenUnknown, "'a", {2403}},
      {"'ab", TokenUnknown, "'ab", {2403}},
      // The backslash splices the line end away; the text ends the constant.
      {"'\\", TokenUnknown, "'", {2403}},
      {"'", TokenUnknown, "'", {2403}},
  };
  for (const LiteralCase &c : cases)
    checkLiteral(c);
}

TEST_F(LexerTest, StringLiterals) {
  // Comment openers inside a string are ordinary text. In the last case the backslash and the
  // added line feed form a splice at the end of the text, so the unknown token ends before the
  // backslash.
  const LiteralCase cases[] = {
      {"\"abc\"", TokenStringLiteral, "\"abc\"", {}},
      {"\"\"", TokenStringLiteral, "\"\"", {}},
      {"\"a\\\"b\"", TokenStringLiteral, "\"a\\\"b\"", {}},
      {"\"a\\\\\"", TokenStringLiteral, "\"a\\\\\"", {}},
      {"\"// not /* a comment\"", TokenStringLiteral, "\"// not /* a comment\"", {}},
      {"\"'\"", TokenStringLiteral, "\"'\"", {}},
      {"\"abc", TokenUnknown, "\"abc", {2401}},
      {"\"abc\\", TokenUnknown, "\"abc", {2401}},
  };
  for (const LiteralCase &c : cases)
    checkLiteral(c);
}

// ---------------------------------------------------------------------------
// What is reported where, and how lexing goes on

// The flags the tests compare.
constexpr uint8_t kLead = LeadingSpace;
constexpr uint8_t kStart = StartOfLine;

struct TokenAt {
  unsigned kind;
  std::string text;
  // Holds only LeadingSpace and StartOfLine; other flags are masked out before the comparison.
  uint8_t flags;
  uint32_t line;
  uint32_t column;
};

// Where a message is expected; line and column both count from 1.
struct ReportAt {
  uint32_t number;
  uint32_t line;
  uint32_t column;
};

TEST_F(LexerTest, ProblemsAreReportedWhereTheyStandAndLexingGoesOn) {
  struct Case {
    std::string text;
    std::vector<TokenAt> tokens;
    std::vector<ReportAt> messages;
  };
  // Texts with a NUL are built with an explicit length, since the plain constructor would stop at
  // the first one. Columns count characters, not bytes: the two-byte character after a takes
  // column 2, so b stands in column 3 and the three-byte one in column 5, each with a single
  // message. The literal is cut in two before b, or b would be read as part of the hexadecimal
  // escape.
  const Case cases[] = {
      // An unterminated character constant stops at the line end...
      {"x = 'ab;\ny\n",
       {{TokenIdentifier, "x", kStart, 1, 1},
        {TokenEqual, "=", kLead, 1, 3},
        {TokenUnknown, "'ab;", kLead, 1, 5},
        {TokenIdentifier, "y", kStart, 2, 1}},
       {{2403, 1, 5}}},
      // ... or at the end of a text without a final newline.
      {"'abc", {{TokenUnknown, "'abc", kStart, 1, 1}}, {{2403, 1, 1}}},
      {"'\\", {{TokenUnknown, "'\\", kStart, 1, 1}}, {{2403, 1, 1}}},
      {"\"\\", {{TokenUnknown, "\"\\", kStart, 1, 1}}, {{2401, 1, 1}}},
      {"c = '';\n",
       {{TokenIdentifier, "c", kStart, 1, 1},
        {TokenEqual, "=", kLead, 1, 3},
        {TokenUnknown, "''", kLead, 1, 5},
        {TokenSemi, ";", 0, 1, 7}},
       {{2404, 1, 5}}},
      {"a \"open\nb \"closed\"\n",
       {{TokenIdentifier, "a", kStart, 1, 1},
        {TokenUnknown, "\"open", kLead, 1, 3},
        {TokenIdentifier, "b", kStart, 2, 1},
        {TokenStringLiteral, "\"closed\"", kLead, 2, 3}},
       {{2401, 1, 3}}},
      // Null characters inside literals are kept, with a warning at each.
      {std::string("'a\0b' \"c\0d\"\n", 12),
       {{TokenCharConstant, std::string("'a\0b'", 5), kStart, 1, 1},
        {TokenStringLiteral, std::string("\"c\0d\"", 5), kLead, 1, 7}},
       {{2203, 1, 3}, {2202, 1, 9}}},
      // Stray null and non-ASCII characters separate like blanks; a line
      // that ends in one still ends.
      {std::string("a\0b\n", 4),
       {{TokenIdentifier, "a", kStart, 1, 1}, {TokenIdentifier, "b", kLead, 1, 3}},
       {{2201, 1, 2}}},
      {"a\xC3\xA9"
       "b \xE3\x81\x82\n#c\n",
       {{TokenIdentifier, "a", kStart, 1, 1},
        {TokenIdentifier, "b", kLead, 1, 3},
        {TokenHash, "#", kStart, 2, 1},
        {TokenIdentifier, "c", 0, 2, 2}},
       {{2207, 1, 2}, {2207, 1, 5}}},
      {"a /*/", {{TokenIdentifier, "a", kStart, 1, 1}}, {{2400, 1, 3}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    consumer_.clear();
    std::vector<Lexed> tokens = lexAll(c.text);
    // The sizes must agree before the loop indexes both lists side by side.
    ASSERT_EQ(tokens.size(), c.tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
      const TokenAt &expected = c.tokens[i];
      EXPECT_EQ(tokens[i].kind, expected.kind) << expected.text;
      EXPECT_EQ(tokens[i].text, expected.text);
      // NeedsCleaning is left out of the comparison, because the tables list only blanks and line
      // starts.
      EXPECT_EQ(tokens[i].flags & (kLead | kStart), expected.flags) << expected.text;
      EXPECT_EQ(lineOf(tokens[i].token), expected.line) << expected.text;
      EXPECT_EQ(columnOf(tokens[i].token), expected.column) << expected.text;
    }
    ASSERT_EQ(consumer_.messages.size(), c.messages.size());
    for (size_t i = 0; i < c.messages.size(); ++i) {
      EXPECT_EQ(consumer_.messages[i].number, c.messages[i].number);
      EXPECT_EQ(consumer_.messages[i].line, c.messages[i].line) << c.messages[i].number;
      EXPECT_EQ(consumer_.messages[i].column, c.messages[i].column) << c.messages[i].number;
    }
  }
}

// ---------------------------------------------------------------------------
// Line splices

TEST_F(LexerTest, SplicesInsideTokens) {
  struct Case {
    const char *text;
    unsigned kind;
    const char *tokenText;
    const char *spelling;
  };
  // A splice is a backslash followed by a line end in any form, and the pairs CR LF and LF CR
  // count as one line end. Several splices may follow each other. The token's text and length keep
  // the splices and its spelling drops them, so a suffix after a splice still belongs to the
  // keyword, as in float4.
  const Case cases[] = {
      {"a\\\nb", TokenIdentifier, "a\\\nb", "ab"},
      {"fl\\\noat", KwFloat, "fl\\\noat", "float"},
      {"float\\\n4", KwFloat, "float\\\n4", "float4"},
      {"a\\\r\nb", TokenIdentifier, "a\\\r\nb", "ab"},
      {"a\\\n\rb", TokenIdentifier, "a\\\n\rb", "ab"},
      {"a\\\rb", TokenIdentifier, "a\\\rb", "ab"},
      {"a\\\n\\\nb", TokenIdentifier, "a\\\n\\\nb", "ab"},
      {"+\\\n+", TokenPlusPlus, "+\\\n+", "++"},
      {">>\\\n=", TokenGreaterGreaterEqual, ">>\\\n=", ">>="},
      {".\\\n.\\\n.", TokenEllipsis, ".\\\n.\\\n.", "..."},
      {"1\\\n2", TokenNumericConstant, "1\\\n2", "12"},
      {"1e\\\n+5", TokenNumericConstant, "1e\\\n+5", "1e+5"},
      {"\"a\\\nb\"", TokenStringLiteral, "\"a\\\nb\"", "\"ab\""},
      {"'\\\na'", TokenCharConstant, "'\\\na'", "'a'"},
  };
  for (const Case &c : cases) {
    std::vector<Lexed> tokens = lexAll(std::string(c.text) + "\n");
    ASSERT_EQ(tokens.size(), 1u) << c.text;
    EXPECT_EQ(tokens[0].kind, c.kind) << c.text;
    EXPECT_EQ(tokens[0].text, c.tokenText) << c.text;
    EXPECT_EQ(tokens[0].spelling, c.spelling) << c.text;
    // The flag tells a reader of the token that its source bytes cannot be used as the spelling
    // directly.
    EXPECT_TRUE(tokens[0].token.hasFlag(NeedsCleaning)) << c.text;
  }
  EXPECT_TRUE(consumer_.messages.empty());
}

TEST_F(LexerTest, SplicesBetweenTokensMarkNone) {
  std::vector<Lexed> tokens = lexAll("a\\\n b + \\\n\\\nc\n");
  ASSERT_EQ(tokens.size(), 4u);
  // A splice before a token is not part of it.
  EXPECT_EQ(tokens[3].text, "c");
  // Splices join lines for the lexer, not for locations: c stands at the start of the fourth line
  // of the text.
  EXPECT_EQ(columnOf(tokens[3].token), 1u);
  EXPECT_EQ(lineOf(tokens[3].token), 4u);
  // The flag may be set although the token's own bytes hold no splice. Here c directly follows two
  // splices and has it, while b, parted from its splice by a blank, does not. Code that sees the
  // flag must therefore cope with finding nothing to remove.
  EXPECT_TRUE(tokens[3].token.hasFlag(NeedsCleaning));
  EXPECT_FALSE(tokens[1].token.hasFlag(NeedsCleaning));
  EXPECT_EQ(tokens[1].text, "b");
  EXPECT_TRUE(tokens[1].token.hasFlag(LeadingSpace));
  EXPECT_FALSE(tokens[1].token.hasFlag(StartOfLine));
  // A punctuator whose look-ahead met a splice is not marked.
  EXPECT_FALSE(lexAll("+\\\nx\n")[0].token.hasFlag(NeedsCleaning));
}

TEST_F(LexerTest, BlankSeparatedSpliceJoinsAndWarnsOnce) {
  Lexer &lexer = open("ab\\  \ncd \\\t\nef\n");
  Token peeked;
  // Reading the same splice twice, once by peek and once by lex, must not warn twice. The first
  // splice lies inside the name, which still joins to abcd, and the second between two tokens.
  lexer.peek(peeked);
  std::vector<Lexed> tokens = lexAll(lexer);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].spelling, "abcd");
  EXPECT_EQ(tokens[1].text, "ef");
  ASSERT_EQ(numbersShown(), (std::vector<uint32_t>{2200, 2200}));
  // Each warning points at the backslash, not at the blanks or the line end behind it.
  EXPECT_EQ(consumer_.messages[0].line, 1u);
  EXPECT_EQ(consumer_.messages[0].column, 3u);
  EXPECT_EQ(consumer_.messages[1].line, 2u);
  EXPECT_EQ(consumer_.messages[1].column, 4u);
}

// ---------------------------------------------------------------------------
// Comments

TEST_F(LexerTest, Comments) {
  struct Case {
    const char *text;
    Texts texts;
  };
  const Case cases[] = {
      {"a/*x*/b", {"a", "b"}},
      {"a/*/b*/c", {"a", "c"}},
      {"a/**/b", {"a", "b"}},
      {"a/* * / ** */b", {"a", "b"}},
      {"a/* x\n y */b", {"a", "b"}},
      {"a//x\nb", {"a", "b"}},
      {"a//x\\\ny\nb", {"a", "b"}},
      {"a//x\\\r\ny\r\nb", {"a", "b"}},
      {"a//x\\\n\nb", {"a", "b"}},
      {"a//x\rb", {"a", "b"}},
      {"a//x\r\nb", {"a", "b"}},
      {"a/\\\n*x*/b", {"a", "b"}},
      {"a/\\\n/x\nb", {"a", "b"}},
      {"a/*x*\\\n/b*/c", {"a", "c"}},
      {"a// x /* y\nb*/", {"a", "b", "*", "/"}},
      {"a//x", {"a"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(textsOf(std::string(c.text) + "\n"), c.texts) << c.text;
  EXPECT_TRUE(consumer_.messages.empty());

  std::vector<Lexed> tokens = lexAll("a/*x*/b\nc//x\nd\n");
  // A comment counts as a blank for the token after it, and the line end after a line comment
  // still starts a new line.
  EXPECT_TRUE(tokens[1].token.hasFlag(LeadingSpace));
  EXPECT_TRUE(tokens[3].token.hasFlag(StartOfLine));
  EXPECT_EQ(lineOf(tokens[3].token), 3u);
}

TEST_F(LexerTest, UnterminatedKeptBlockCommentIsReportedWhereItStarts) {
  Lexer &lexer = open("x\n  \\\n/* never closed\n\n");
  lexer.keepComments = true;
  std::vector<Lexed> kept = lexAll(lexer);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].kind, TokenComment);
  EXPECT_EQ(kept[1].text, "/* never closed\n\n");
  ASSERT_EQ(numbersShown(), (std::vector<uint32_t>{2400}));
  EXPECT_EQ(consumer_.messages[0].line, 3u);
  EXPECT_EQ(consumer_.messages[0].column, 1u);
}

// ---------------------------------------------------------------------------
// White space, line starts and line ends

TEST_F(LexerTest, LeadingSpaceAndStartOfLineFlags) {
  struct Case {
    const char *text;
    std::vector<uint8_t> flags; // LeadingSpace 1, StartOfLine 4
  };
  // A value of 5 means both flags. Splices and comments do not begin a line, so the b in "a \",
  // line feed, "b" has only the space flag. They do not end a line start either: after a line
  // feed, a comment and a blank, b has both.
  const Case cases[] = {
      {"a b", {4, 1}},      {"  a\tb", {5, 1}},  {"a\nb", {4, 4}},   {"a\n  b", {4, 5}},
      {"a\n\n\nb", {4, 4}}, {"a\v\fb", {4, 1}},  {"a/**/b", {4, 1}}, {"a\\\nb c", {4, 1}},
      {"a \\\nb", {4, 1}},  {"a\r\n b", {4, 5}}, {"a\rb", {4, 4}},   {"a\n/* c */ b", {4, 5}},
  };
  for (const Case &c : cases) {
    std::vector<Lexed> tokens = lexAll(std::string(c.text) + "\n");
    std::vector<uint8_t> flags;
    for (const Lexed &t : tokens)
      flags.push_back(t.flags & (LeadingSpace | StartOfLine));
    EXPECT_EQ(flags, c.flags) << c.text;
  }
}

TEST_F(LexerTest, CrLfAndLoneCrLineEnds) {
  for (const char *text : {"a\r\nb\r\n\r\nc\r\n", "a\rb\r\rc\r", "a\nb\n\nc\n", "a\n\rb\n\rc"}) {
    std::vector<Lexed> tokens = lexAll(text);
    ASSERT_EQ(tokens.size(), 3u) << text;
    EXPECT_EQ(lineOf(tokens[0].token), 1u);
    EXPECT_EQ(lineOf(tokens[1].token), 2u);
    EXPECT_EQ(lineOf(tokens[2].token), 4u - (text[1] == '\n' && text[2] == '\r')) << text;
    for (const Lexed &t : tokens) {
      EXPECT_TRUE(t.token.hasFlag(StartOfLine)) << text;
      EXPECT_EQ(t.token.length, 1u);
    }
  }
  EXPECT_TRUE(consumer_.messages.empty());
}

TEST_F(LexerTest, EndOfText) {
  // D2204 is hidden by default.
  EXPECT_TRUE(lexAll("x").size() == 1 && consumer_.messages.empty());
  // From here on 2204 is shown, so the silence below means something: an empty text and texts
  // ending in a line feed or a lone CR do not cause it, only a last line without a line end.
  engine_->overrides()->restoreDefault(2204);
  EXPECT_TRUE(lexAll("").empty());
  EXPECT_TRUE(lexAll("x\n").size() == 1 && lexAll("x\r").size() == 1);
  EXPECT_TRUE(consumer_.messages.empty());

  Lexer &lexer = open("ab");
  EXPECT_EQ(next(lexer).text, "ab");
  Lexed end = next(lexer);
  EXPECT_EQ(end.kind, TokenEndOfFile);
  EXPECT_EQ(end.token.length, 0u);
  // The end token is empty and sits on the end of the buffer, so the message points just past the
  // text, at column 3 for "ab".
  EXPECT_EQ(sm_->characterAt(end.token.location), lexer.bufferEnd());
  ASSERT_EQ(numbersShown(), (std::vector<uint32_t>{2204}));
  EXPECT_EQ(consumer_.messages[0].column, 3u);
  // The end keeps coming.
  EXPECT_EQ(next(lexer).kind, TokenEndOfFile);
}

// ---------------------------------------------------------------------------
// Kept white space

TEST_F(LexerTest, KeptWhiteSpaceAndCommentsAreTokens) {
  struct Case {
    const char *text;
    bool keepWhiteSpace;
    bool keepComments;
    Texts texts;
    Kinds kinds;
  };
  // A line end takes the indentation after it into the same token, but blanks before a line end
  // form a token of their own: a tab and two line feeds give two tokens. A splice also begins a
  // new one. A kept line comment leaves its line end out, and with only comments kept no white
  // space is returned.
  const Case cases[] = {
      {"a /* b */ c // d\ne\n",
       false,
       true,
       {"a", "/* b */", "c", "// d", "e"},
       {TokenIdentifier, TokenComment, TokenIdentifier, TokenComment, TokenIdentifier}},
      {"a  b\n  c\t\n\nd",
       true,
       false,
       {"a", "  ", "b", "\n  ", "c", "\t", "\n\n", "d"},
       {TokenIdentifier, TokenWhiteSpace, TokenIdentifier, TokenWhiteSpace, TokenIdentifier,
        TokenWhiteSpace, TokenWhiteSpace, TokenIdentifier}},
      // Splices stay inside kept white space, so that the text is written back whole.
      {"a \\\n b\n",
       true,
       false,
       {"a", " ", "\\\n ", "b", "\n"},
       {TokenIdentifier, TokenWhiteSpace, TokenWhiteSpace, TokenIdentifier, TokenWhiteSpace}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Lexer &lexer = open(c.text);
    lexer.keepWhiteSpace = c.keepWhiteSpace;
    lexer.keepComments = c.keepComments;
    Texts texts;
    Kinds kinds;
    for (const Lexed &t : lexAll(lexer)) {
      texts.push_back(t.text);
      kinds.push_back(t.kind);
    }
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(kinds, c.kinds);
  }
  // A kept comment changes no flag of the tokens around it.
  Lexer &lexer = open("a /* b */ c // d\ne\n");
  lexer.keepComments = true;
  std::vector<Lexed> tokens = lexAll(lexer);
  // The two comments take positions 1 and 3, so 2 is c and 4 is e.
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_TRUE(tokens[2].token.hasFlag(LeadingSpace));
  EXPECT_TRUE(tokens[4].token.hasFlag(StartOfLine));
  EXPECT_FALSE(tokens[4].token.hasFlag(LeadingSpace));
}

// Keeping white space and comments must change nothing about the other
// tokens: not their extent, their kind, nor their flags. Kept white space
// sends every token through the careful reading, so these texts also check
// the quick one for plain text, which hands a token over to the careful one
// at a splice, a NUL, a literal or a comment.
TEST_F(LexerTest, KeepingWhiteSpaceAndCommentsChangesNoOtherToken) {
  // One text has an explicit length because it holds NULs, the last of them a stray one before the
  // real end of the text.
  const std::string texts[] = {
      "a b\n  c /* x */ d // y\n\te",
      "#define F(x) # x\n  F( a  b )\r\n\r\nz",
      "x\\\n y \\\n+ /*\n*/ w\v\f!",
      "  lead\n\n\n  \t trail  ",
      "p\rq \r r",
      // Splices inside names, numbers and punctuators, and after blanks.
      "ab\\\ncd 1\\\n.5e\\\n+3 <\\\n<= <<\\\n= .\\\n.. ..\\\n. x\\ y",
      " \t\\\n x\n \\\n\ty\n\\\nz",
      // Line ends and blanks in every order, and the bytes nothing expects.
      "x\n\r \ry\n \v z\r\n\n\r\tw \r\n",
      std::string("a\0b \x80 c\n\0", 9),
      "f(a)//c\n/*d*/g 'c' \"s\" $ @ ` ",
      "a..b ...c .5 1.2.3 1e+5e- x.y 0x1F 3.f ++i -=j >>=k ||& :: ##",
  };
  for (const std::string &text : texts) {
    // The same text is added and lexed twice, once with the default switches and once with both
    // kept. After dropping white space and comments from the second list, both must line up one to
    // one.
    std::vector<Lexed> plain = lexAll(text);
    Lexer &lexer = open(text);
    lexer.keepWhiteSpace = true;
    lexer.keepComments = true;
    std::vector<Lexed> kept;
    for (const Lexed &t : lexAll(lexer))
      if (t.kind != TokenWhiteSpace && t.kind != TokenComment)
        kept.push_back(t);
    ASSERT_EQ(kept.size(), plain.size()) << text;
    for (size_t i = 0; i < plain.size(); ++i) {
      EXPECT_EQ(kept[i].kind, plain[i].kind) << text << " #" << i;
      // Compares spellings rather than texts, since a kept token may carry the splices in front of
      // it and then spans more bytes.
      EXPECT_EQ(kept[i].spelling, plain[i].spelling) << text << " #" << i;
      EXPECT_EQ(kept[i].flags & (LeadingSpace | StartOfLine),
                plain[i].flags & (LeadingSpace | StartOfLine))
          << text << " #" << i;
      // A kept token starts at the splices before it; it ends in the same place.
      Token keptEnd, plainEnd;
      // The line and column helpers take a token, so the end position is wrapped in one.
      keptEnd.location = kept[i].token.range().endLocation();
      plainEnd.location = plain[i].token.range().endLocation();
      EXPECT_EQ(lineOf(keptEnd), lineOf(plainEnd)) << text << " #" << i;
      EXPECT_EQ(columnOf(keptEnd), columnOf(plainEnd)) << text << " #" << i;
      // Only records are compared by pointer. The data of a string literal points into its own
      // source text, and the two runs read separate copies.
      if (plain[i].token.hasIdentifier()) {
        EXPECT_EQ(kept[i].token.data, plain[i].token.data) << text << " #" << i;
      }
      EXPECT_EQ(kept[i].suffix, plain[i].suffix) << text << " #" << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Directive mode and the rest of a line

TEST_F(LexerTest, DirectiveModeEndsAtTheLineEnd) {
  struct Case {
    const char *text;
    Texts directive; // the tokens before the end of the line
    const char *endText;
    Texts after; // what the lexer reads once out of directive mode
  };
  // A splice or a comment continues the directive; the end token is the line
  // end itself, and empty at the end of the text.
  const Case cases[] = {
      {"x y // c\nz\n", {"x", "y"}, "\n", {"z"}},
      {"x\r\ny\n", {"x"}, "\r", {"y"}},
      {"x\ry\n", {"x"}, "\r", {"y"}},
      {"x\v\ry\n", {"x"}, "\r", {"y"}},
      {"x \\\n\ny\n", {"x"}, "\n", {"y"}},
      {"x /* a\nb */\ny\n", {"x"}, "\n", {"y"}},
      {"x", {"x"}, "", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Lexer &lexer = open(c.text);
    lexer.setDirectiveMode(true);
    Texts directive;
    Lexed end = next(lexer);
    // Stopping at either end token keeps a missing TokenEndOfMacro from looping forever; the check
    // after the loop then reports it.
    for (; end.kind != TokenEndOfMacro && end.kind != TokenEndOfFile; end = next(lexer))
      directive.push_back(end.text);
    EXPECT_EQ(directive, c.directive);
    EXPECT_EQ(end.kind, TokenEndOfMacro);
    EXPECT_EQ(end.text, c.endText);
    // Only a line end starts a line.
    EXPECT_EQ(lexer.atStartOfLine, *c.endText != '\0');
    // Must be switched off before reading on, as lexAll() expects TokenEndOfFile at the end.
    lexer.setDirectiveMode(false);
    std::vector<Lexed> after = lexAll(lexer);
    Texts texts;
    for (const Lexed &t : after)
      texts.push_back(t.text);
    EXPECT_EQ(texts, c.after);
    for (const Lexed &t : after)
      EXPECT_TRUE(t.token.hasFlag(StartOfLine)) << t.text;
  }
}

TEST_F(LexerTest, DirectiveModeIsSwitchedOnceEachWay) {
  Lexer &lexer = open("x");
  // A new lexer starts outside directive mode, so switching it off at once is already one switch
  // too many.
  EXPECT_EQ(fatalCodeOf([&] { lexer.setDirectiveMode(false); }), FatalInternal);
  lexer.setDirectiveMode(true);
  EXPECT_EQ(fatalCodeOf([&] { lexer.setDirectiveMode(true); }), FatalInternal);
  // At the end of the text the end of the line leaves nothing to read.
  next(lexer);
  EXPECT_EQ(next(lexer).kind, TokenEndOfMacro);
  EXPECT_EQ(lexer.readPosition(), lexer.bufferEnd());
}

TEST_F(LexerTest, ReadRestOfLine) {
  Lexer &lexer = open("error  some \\\ntext\t\nnext\n");
  lexer.setDirectiveMode(true);
  EXPECT_EQ(next(lexer).text, "error");
  Token rest;
  // Starts right after the token read last, so the blanks before the message text are included,
  // and runs through the line end. The splice stays in the text, and NeedsCleaning tells the
  // caller to remove it.
  lexer.readRestOfLine(rest);
  Lexed line = describe(rest);
  EXPECT_EQ(line.kind, TokenUnknown);
  EXPECT_EQ(line.text, "  some \\\ntext\t\n");
  EXPECT_EQ(line.spelling, "  some text\t\n");
  EXPECT_TRUE(rest.hasFlag(NeedsCleaning));
  Lexed end = next(lexer);
  EXPECT_EQ(end.kind, TokenEndOfMacro);
  EXPECT_EQ(lineOf(end.token), 2u);
  lexer.setDirectiveMode(false);
  EXPECT_EQ(next(lexer).text, "next");
  // Outside directive mode there is no line to finish, so the call is fatal.
  EXPECT_EQ(fatalCodeOf([&] { lexer.readRestOfLine(rest); }), FatalInternal);

  // At the end of the text the final NUL belongs to the line.
  Lexer &last = open("warning  ends here");
  last.setDirectiveMode(true);
  next(last);
  last.readRestOfLine(rest);
  // The extra byte is the NUL, which takes the place of the missing line end; the end token after
  // it is then empty.
  EXPECT_EQ(rest.length, std::strlen("  ends here") + 1);
  EXPECT_EQ(sm_->characterAt(rest.location)[rest.length - 1], '\0');
  Lexed lastEnd = next(last);
  EXPECT_EQ(lastEnd.kind, TokenEndOfMacro);
  EXPECT_EQ(lastEnd.token.length, 0u);
}

// ---------------------------------------------------------------------------
// Peeking, raw lexers and locations

TEST_F(LexerTest, PeekDoesNotConsumeNorReportTwice) {
  Lexer &lexer = open("\"open\n#x\n");
  Token peeked, lexed;
  // The open string makes both calls meet the same problem, yet 2401 may appear only once. Kind,
  // location, length and flags must be equal, since callers decide by the peeked token what to do
  // with the real one.
  lexer.peek(peeked);
  lexer.lex(lexed);
  EXPECT_EQ(peeked.kind, lexed.kind);
  EXPECT_EQ(peeked.location, lexed.location);
  EXPECT_EQ(peeked.length, lexed.length);
  EXPECT_EQ(peeked.flags, lexed.flags);
  EXPECT_EQ(numbersShown(), (std::vector<uint32_t>{2401}));
  // Peeking must not use up the line start either: the hash has to carry StartOfLine in both
  // tokens, or it would no longer be seen as first on its line.
  lexer.peek(peeked);
  lexer.lex(lexed);
  EXPECT_EQ(lexed.kind, TokenHash);
  EXPECT_TRUE(peeked.hasFlag(StartOfLine));
  EXPECT_TRUE(lexed.hasFlag(StartOfLine));
}

TEST_F(LexerTest, RawLexerOverPartOfABuffer) {
  int32_t id = addText("xx \"open\nfloat4 ++ tail\n");
  SourceLocation at = sm_->makeLocation(id, 3);
  const char *begin = sm_->characterAt(at);
  // Fifteen bytes from the quote reach just past "++": five for the open string, one line feed,
  // six for float4, one blank and two signs. The word tail lies beyond the end and must not be
  // read.
  std::unique_ptr<Lexer> lexer = Lexer::createForBuffer(*sm_, begin, begin + 15, at);
  EXPECT_TRUE(lexer->raw);
  EXPECT_EQ(lexer->diagnostics(), nullptr);
  std::vector<Lexed> tokens = lexAll(*lexer);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].kind, TokenUnknown);
  EXPECT_EQ(tokens[0].token.location, at);
  // Names are not looked up, and the scan stops at the given end.
  EXPECT_EQ(tokens[1].kind, TokenIdentifier);
  EXPECT_EQ(tokens[1].token.data, nullptr);
  EXPECT_EQ(tokens[2].text, "++");
  EXPECT_TRUE(consumer_.messages.empty());
  // Without an engine there is nowhere to send a message, so an explicit report is fatal, whether
  // given a pointer or a location.
  EXPECT_EQ(fatalCodeOf([&] { lexer->reportAt(begin, 0); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { lexer->reportAt(at, 0); }), FatalInternal);
}

TEST_F(LexerTest, ARawFileLexerReportsNothing) {
  // Made visible first, or the missing 2204 in raw mode would prove nothing.
  engine_->overrides()->restoreDefault(2204);
  // Packs several problems into one text: an empty constant, an open string, a splice with blanks,
  // a non-ASCII character and an open comment. Only the first two leave tokens.
  Lexer &lexer = open("'' \"a 'b\n\\  \n\xC3\xA9 /* c");
  lexer.raw = true;
  std::vector<Lexed> tokens = lexAll(lexer);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].kind, TokenUnknown);
  EXPECT_EQ(tokens[1].text, "\"a 'b");
  EXPECT_TRUE(consumer_.messages.empty());
  // Cleared again after an excluded block, it reports as before.
  lexer.raw = false;
  // The end was already reached while raw and passed silently; reading it again with raw cleared
  // gives the message then.
  Lexed end = next(lexer);
  EXPECT_EQ(end.kind, TokenEndOfFile);
  EXPECT_EQ(numbersShown(), (std::vector<uint32_t>{2204}));
}

TEST_F(LexerTest, RawLexerStopsAtItsEndEvenInsideASplice) {
  int32_t id = addText("ab\\\ncd\n");
  SourceLocation at = sm_->makeLocation(id, 0);
  const char *begin = sm_->characterAt(at);
  // The given end falls between the backslash and its line feed. The lexer may not look past it to
  // complete the splice, so the backslash becomes a token of its own.
  std::unique_ptr<Lexer> lexer = Lexer::createForBuffer(*sm_, begin, begin + 3, at);
  std::vector<Lexed> tokens = lexAll(*lexer);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].text, "ab");
  EXPECT_EQ(tokens[1].text, "\\");
}

TEST_F(LexerTest, FileLexerFromAGivenPositionAndItsContract) {
  int32_t id = addText("one two\n");
  SourceLocation start = sm_->makeLocation(id, 0);
  const char *text = sm_->characterAt(start);
  // The start location still belongs to the beginning of the text, and the read position is given
  // separately. Locations are counted from the start, so "two" lies at offset 4 although it is the
  // first token read.
  std::unique_ptr<Lexer> lexer = createFileLexer(engine_, *sm_, tables_.get(), start, text + 4);
  Lexed two = next(*lexer);
  EXPECT_EQ(two.text, "two");
  EXPECT_EQ(two.token.location, sm_->makeLocation(id, 4));
  EXPECT_EQ(lexer->bufferStart(), text);
  // The text must end in its NUL, and the read position lie inside it.
  EXPECT_EQ(
      fatalCodeOf([&] { createFileLexer(engine_, *sm_, tables_.get(), start, nullptr, text + 3); }),
      FatalInternal);
  // The text has eight characters, so its NUL is at offset 8 and offset 9 is already outside.
  EXPECT_EQ(fatalCodeOf([&] { createFileLexer(engine_, *sm_, tables_.get(), start, text + 9); }),
            FatalInternal);
}

TEST_F(LexerTest, LocationsFollowTheLineAnchor) {
  Lexer &lexer = open("a\nline 100\nb\nc\n");
  EXPECT_EQ(next(lexer).text, "a");
  Lexed name = next(lexer);
  SourceLocation anchor = sm_->applyLineDirective(name.token.location, nullptr, 99);
  ASSERT_TRUE(anchor.isValid());
  lexer.setLineAnchor(anchor);
  next(lexer); // 100
  Lexed b = next(lexer);
  EXPECT_EQ(b.text, "b");
  EXPECT_EQ(lineOf(b.token), 100u);
  EXPECT_EQ(lineOf(next(lexer).token), 101u);
  // An invalid location takes the anchor away again.
  lexer.setLineAnchor({});
  EXPECT_FALSE(lexer.lineAnchor().isValid());
}

TEST_F(LexerTest, TextStandingInAnExpansionGetsExpansionLocations) {
  int32_t id = addText("use\n");
  int32_t body = addText("p + q\n");
  SourceRange use{sm_->makeLocation(id, 0), 3};
  // Makes locations for the body text that also remember the place of use, here the three
  // characters of "use". A lexer started at such a location gives its tokens locations of the same
  // sort.
  SourceLocation at = sm_->addExpansion(sm_->makeLocation(body, 0), use);
  std::unique_ptr<Lexer> lexer = createFileLexer(engine_, *sm_, tables_.get(), at);
  next(*lexer);
  Lexed plus = next(*lexer);
  EXPECT_EQ(plus.text, "+");
  EXPECT_TRUE(plus.token.location.isExpansion());
  // The plus sign can be traced both ways: to offset 2 of the body, where it is written, and to
  // the use that brought it in.
  EXPECT_EQ(sm_->fileLocationOf(plus.token.location), sm_->makeLocation(body, 2));
  EXPECT_EQ(sm_->expansionSite(plus.token.location), use);
}

// ---------------------------------------------------------------------------
// The diagnostic engine's token-range resolver

TEST_F(LexerTest, TokenRangeResolver) {
  int32_t id = addText("int4 x\\\ny = \"s t\";\n  ++\n");
  struct Case {
    uint32_t offset;
    int32_t length;
  };
  // Offsets are counted in source bytes, splices included. The name at 5 is x, a splice of two
  // bytes and y, so its length is 4. The string at 12 takes five bytes with its quotes, and at
  // offset 24, the end of the text, the range is empty.
  const Case cases[] = {{0, 4}, {5, 4}, {12, 5}, {17, 1}, {21, 2}, {24, 0}};
  for (const Case &c : cases) {
    SourceLocation at = sm_->makeLocation(id, c.offset);
    EXPECT_EQ(resolver_->rangeAt(*sm_, at), (SourceRange{at, c.length})) << c.offset;
  }
  // An invalid location yields an empty range instead of a fatal error.
  EXPECT_EQ(resolver_->rangeAt(*sm_, SourceLocation{}), SourceRange{});
  // Through the engine, for an expansion location too.
  SourceLocation expanded =
      sm_->addExpansion(sm_->makeLocation(id, 12), {sm_->makeLocation(id, 0), 4});
  // The length comes from the string at offset 12 of the file, but the range keeps the expansion
  // location it was asked for.
  EXPECT_EQ(engine_->resolveRange(expanded), (SourceRange{expanded, 5}));
  EXPECT_TRUE(consumer_.messages.empty());
}

} // namespace
