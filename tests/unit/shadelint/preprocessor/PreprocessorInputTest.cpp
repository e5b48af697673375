/*
 * Exercises the preprocessor's input stack: what may be pushed, the order in which entries are
 * read, what the end of each one does, and how directives and diagnostics behave on top of it.
 * Tests build a preprocessor through the fixture, push files or ListSource token lists, and drain
 * them with readIds or lexSpellings. Since reading starts at the top, inputs are pushed in the
 * reverse of the order in which their tokens are expected. Misuse is checked through fatal codes,
 * diagnostics through the fixture's consumer_.
 */
#include "PreprocessorFixture.h"

#include "preprocessor/Lexer.h"

#include <utility>

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

// Hands out numeric tokens whose lengths name them, then end of input.
class ListSource : public TokenSource {
public:
  explicit ListSource(std::vector<uint32_t> ids)
      : TokenSource(nullptr, nullptr), ids_(std::move(ids)) {}
  // The id goes into the token as its length. Once the list is used up next_ stays where it is, so
  // further calls keep giving the end of input.
  void lex(Token &token) override {
    if (next_ < ids_.size())
      token = Token(TokenNumericConstant, SourceLocation{}, ids_[next_++]);
    else
      token = Token(TokenEndOfFile, SourceLocation{}, 0);
  }
  void peek(Token &token) override {
    // Peeking is a normal lex with the position put back afterwards, so the next lex gives the
    // same token again.
    size_t saved = next_;
    lex(token);
    next_ = saved;
  }

private:
  std::vector<uint32_t> ids_;
  size_t next_ = 0;
};

using PreprocessorInputTest = PreprocessorFixture;

// What the reader gets: token lengths for the list sources, 0 for the end of
// an argument stream, and stops at the end of everything.
std::vector<uint32_t> readIds(Preprocessor &pp) {
  std::vector<uint32_t> ids;
  Token token;
  for (;;) {
    pp.lex(token);
    // An end token alone must not stop the loop, because an argument stream hands on its end while
    // entries are still below it. Such an end is recorded as 0, so the lists in these tests use
    // ids from 1 up to keep the two apart.
    if (token.kind == TokenEndOfFile && pp.inputDepth() == 0)
      break;
    ids.push_back(token.kind == TokenEndOfFile ? 0 : token.length);
  }
  return ids;
}

TEST_F(PreprocessorInputTest, EveryCollaboratorIsRequired) {
  LanguageMode *mode = &mode_;
  // Each round passes null for exactly one of the six pointers, so a check that is absent for one
  // of them cannot be covered up by another.
  for (int missing = 0; missing < 6; ++missing) {
    EXPECT_EQ(fatalCodeOf([&] {
                Preprocessor::create(missing == 0 ? nullptr : fs_.get(),
                                     missing == 1 ? nullptr : &searchPaths_,
                                     missing == 2 ? nullptr : sm_, missing == 3 ? nullptr : engine_,
                                     missing == 4 ? nullptr : mode,
                                     missing == 5 ? nullptr : &prologue_, false, false);
              }),
              FatalInternal)
        << "collaborator " << missing;
  }
}

TEST_F(PreprocessorInputTest, BuiltinMacrosExistFromTheStart) {
  Preprocessor &pp = makePreprocessor();
  for (IdentifierInfo *info :
       {pp.builtinLine(), pp.builtinFile(), pp.builtinDate(), pp.builtinTime()}) {
    ASSERT_NE(info->macro, nullptr);
    EXPECT_TRUE(info->hasMacro);
    EXPECT_TRUE(info->macro->isBuiltin);
    EXPECT_TRUE(info->macro->used);
    EXPECT_EQ(info->macro->tokenCount, 0u);
  }
  // The name is only known to the preprocessor, not defined as a macro. The comparison is by
  // pointer: looking the name up gives the very same record.
  EXPECT_EQ(pp.vaArgs(), record("__VA_ARGS__"));
  EXPECT_FALSE(pp.vaArgs()->hasMacro);
}

TEST_F(PreprocessorInputTest, StackGrowsAndIsReadFromTheTop) {
  Preprocessor &pp = makePreprocessor();
  std::vector<uint32_t> expected;
  // More than the initial capacity of 32, so the stack has to grow.
  for (uint32_t id = 1; id <= 40; ++id) {
    pp.pushInput(InputEntry::forMacroExpansion(
        std::make_unique<ListSource>(std::vector<uint32_t>{id, id + 100})));
    // The entry pushed last is read first, so each pair goes in front: after ids 1 and 2 the list
    // is 2, 102, 1, 101.
    expected.insert(expected.begin(), {id, id + 100});
  }
  EXPECT_EQ(pp.inputDepth(), 40u);
  // The end of a macro body is not handed on; the end of an argument is.
  pp.pushInput(
      InputEntry::forArgumentStream(std::make_unique<ListSource>(std::vector<uint32_t>{7})));
  // This stream now lies on top, so its 7 comes first, then the 0 that readIds records for its
  // end, and only then 40 and 140.
  expected.insert(expected.begin(), {7, 0});
  EXPECT_EQ(readIds(pp), expected);
  Token token;
  pp.lex(token);
  EXPECT_EQ(token.kind, TokenEndOfFile) << "the empty stack keeps giving the end";
}

TEST_F(PreprocessorInputTest, FileOnlyOperationsNeedAFileOnTop) {
  Preprocessor &pp = makePreprocessor();
  // The stack is still empty here, so there is no source to return. A null file is refused when
  // the entry is made, before any push.
  EXPECT_EQ(fatalCodeOf([&] { pp.currentSource(); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { pp.pushInput(nullptr); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { InputEntry::forFile(nullptr); }), FatalInternal);
  EXPECT_FALSE(pp.inMainFile());

  pp.enterSourceFile(addText("x\n", true), true);
  EXPECT_TRUE(pp.inMainFile());
  pp.enterSourceFile(addText("y\n", false), false);
  EXPECT_FALSE(pp.inMainFile()) << "an included file is not the main file";
  // The main file still lies at the bottom, but the file accessors look at the top entry alone and
  // do not search below a macro expansion.
  pp.pushInput(
      InputEntry::forMacroExpansion(std::make_unique<ListSource>(std::vector<uint32_t>{1})));
  EXPECT_FALSE(pp.inMainFile());
  EXPECT_EQ(fatalCodeOf([&] { pp.currentLexer(); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { pp.currentConditionals(); }), FatalInternal);
  // With no file on top, directive mode is left alone.
  pp.enterDirectiveMode();
  pp.leaveDirectiveMode();
}

TEST_F(PreprocessorInputTest, OnlyTheFirstInputIsTheMainFile) {
  Preprocessor &pp = preprocess("x\n");
  int32_t other = addText("y\n", false);
  // The fixture has already entered a main file, so a second input flagged as main is refused even
  // though its text is new.
  EXPECT_EQ(fatalCodeOf([&] { pp.enterSourceFile(other, true); }), FatalInternal);
}

TEST_F(PreprocessorInputTest, DirectiveModeIsSwitchedOnceEachWay) {
  Preprocessor &pp = preprocess("x\n", true);
  Lexer &lexer = pp.currentLexer();
  EXPECT_TRUE(lexer.keepWhiteSpace);
  EXPECT_TRUE(lexer.keepComments);
  EXPECT_EQ(fatalCodeOf([&] { pp.leaveDirectiveMode(); }), FatalInternal);
  // The mode does not nest: leaving it before entering and entering it twice are both fatal. What
  // keepsWhiteSpace() returns is the setting in effect, which a directive switches off for as long
  // as it lasts.
  pp.enterDirectiveMode();
  EXPECT_TRUE(lexer.inDirectiveMode());
  EXPECT_FALSE(lexer.keepsWhiteSpace()) << "directives never see kept blanks";
  EXPECT_EQ(fatalCodeOf([&] { pp.enterDirectiveMode(); }), FatalInternal);
  pp.leaveDirectiveMode();
  EXPECT_TRUE(lexer.keepsWhiteSpace()) << "restored after the directive";
}

TEST_F(PreprocessorInputTest, PrologueThenCommandLineThenMainFile) {
  prologue_ = PrologueProvider("#define FROM_PROLOGUE 1\n");
  Preprocessor &pp = makePreprocessor();
  // The main file goes in first and the prologue last, so reading runs prologue, command line,
  // main file. Both macros are thus defined before the #ifdef lines are met, which the output p, c
  // shows.
  pp.enterSourceFile(addText("#ifdef FROM_PROLOGUE\np\n#endif\n"
                             "#ifdef FROM_COMMAND_LINE\nc\n#endif\n",
                             true),
                     true);
  pp.enterSourceFile(addText("#define FROM_COMMAND_LINE\n", false, "<command-line>", true), false);
  pp.enterPrologue();
  EXPECT_EQ(pp.inputDepth(), 3u);
  EXPECT_EQ(lexSpellings(), (std::vector<std::string>{"p", "c"}));
  EXPECT_TRUE(consumer_.messages.empty());
  // Macros from outside the main file never count as unused.
  EXPECT_TRUE(record("FROM_PROLOGUE")->macro->used);
  EXPECT_TRUE(record("FROM_COMMAND_LINE")->macro->used);
}

TEST_F(PreprocessorInputTest, NoPrologueTextEntersNothing) {
  Preprocessor &pp = makePreprocessor();
  // With the fixture's default prologue no entry is pushed at all, not even an empty one, so the
  // depth stays 0.
  pp.enterPrologue();
  EXPECT_EQ(pp.inputDepth(), 0u);
}

TEST_F(PreprocessorInputTest, HashEndingTheTextIsAnOrdinaryToken) {
  // No newline follows the '#'. It is therefore handed on as a token, unlike a '#' with a line end
  // after it, which the next test covers.
  preprocess("a\n#");
  EXPECT_EQ(lexSpellings(), (std::vector<std::string>{"a", "#"}));
  EXPECT_TRUE(consumer_.messages.empty());
}

TEST_F(PreprocessorInputTest, HashAloneOnItsLineIsANullDirective) {
  for (bool preprocessOnly : {false, true}) {
    pp_.reset();
    // A comment after the '#' does not count as directive content. The third '#' has to stop at
    // its own newline, or it would swallow the #define on the next line.
    preprocess("a\n#\nb\n  #  /* c */\n#\n#define X\nc\n", preprocessOnly);
    EXPECT_EQ(lexSpellings(), (std::vector<std::string>{"a", "b", "c"})) << preprocessOnly;
    EXPECT_TRUE(record("X")->hasMacro) << "the directive after a null one still runs";
  }
  EXPECT_TRUE(consumer_.messages.empty());
}

TEST_F(PreprocessorInputTest, OpenConditionalsEndWithTheirFile) {
  Preprocessor &pp = preprocess("#ifndef A\nm1\nm2\n#endif\n");
  // Only one token is read, so the conditional on A is still open when the two other files are
  // pushed on top of it.
  EXPECT_EQ(lexSpellings(1), std::vector<std::string>{"m1"});
  // A file that opens two levels and one that closes a level it never opened.
  pp.enterSourceFile(addText("#endif\n", false, "closes.h"), false);
  pp.enterSourceFile(addText("#ifndef B\n#ifndef C\ni\n", false, "opens.h"), false);
  EXPECT_EQ(lexSpellings(), (std::vector<std::string>{"i", "m2"}));
  // Conditional levels belong to one file. opens.h is read first and gives 3421 for each of its
  // two open levels. The #endif in closes.h then gives 3422 instead of closing the main file's
  // level, so m2 still comes through.
  ASSERT_EQ(consumer_.numbers(), (std::vector<uint32_t>{3421, 3421, 3422}));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(consumer_.messages[i].line, 3u) << "at the end of opens.h";
  }
  EXPECT_EQ(consumer_.messages[2].line, 1u);
}

TEST_F(PreprocessorInputTest, UnusedMacrosOfTheMainFileWhenAsked) {
  // UNUSED is never mentioned again, USED counts as used through the #ifdef alone, and UNDEFINED
  // is removed without having been used.
  const char *text = "#define UNUSED 1\n#define USED 2\n#ifdef USED\n#endif\n"
                     "#define UNDEFINED 3\n#undef UNDEFINED\n";
  preprocess(text);
  lexSpellings();
  EXPECT_TRUE(consumer_.messages.empty()) << "suppressed by default";

  pp_.reset();
  enableUnusedMacroWarnings();
  Preprocessor &pp = preprocess(text);
  pp.enterSourceFile(addText("#define IN_HEADER 1\n", false, "header.h"), false);
  lexSpellings();
  // Two messages, not three: IN_HEADER is unused as well, but only macros defined in the main file
  // are reported.
  ASSERT_EQ(consumer_.numbers(), (std::vector<uint32_t>{3202, 3202}));
  // The #undef reports first, then the end of input.
  EXPECT_EQ(consumer_.messages[0].line, 5u);
  // The message points at the macro's name, which follows the eight characters of "#define ".
  EXPECT_EQ(consumer_.messages[0].column, 9u);
  EXPECT_EQ(consumer_.messages[1].line, 1u);
  EXPECT_EQ(consumer_.messages[1].column, 9u);
}

TEST_F(PreprocessorInputTest, DirectiveWhileArgumentsAreCollected) {
  Preprocessor &pp = preprocess("a\n  #define X\n");
  // This object has to live across the lexSpellings call. While it does, a directive is reported
  // as 3101, at the '#' after its two leading blanks.
  Preprocessor::ArgumentCollectionScope collecting(pp);
  EXPECT_EQ(lexSpellings(), std::vector<std::string>{"a"});
  ASSERT_EQ(consumer_.numbers(), std::vector<uint32_t>{3101});
  EXPECT_EQ(consumer_.messages[0].column, 3u);
  EXPECT_TRUE(record("X")->hasMacro) << "the directive is still carried out";
}

TEST_F(PreprocessorInputTest, TextTokensLiveInTheLineBuffer) {
  Preprocessor &pp = makePreprocessor();
  Token literal(TokenStringLiteral, SourceLocation{}, 0);
  pp.makeTextToken(literal, "\"made\"", 6);
  EXPECT_EQ(literal.length, 6u);
  ASSERT_NE(literal.literalText(), nullptr);
  EXPECT_EQ(std::string(literal.literalText(), 6), "\"made\"");
  // Reads one character beyond the token to show that the made text is followed by a newline in
  // its buffer.
  EXPECT_EQ(std::string(sm_->characterAt(literal.location), 7), "\"made\"\n");
  EXPECT_STREQ(sm_->fileNameOf(literal.location), "<internal>");

  Token number(TokenNumericConstant, SourceLocation{}, 0);
  pp.makeTextToken(number, "42", 2);
  EXPECT_EQ(number.data, nullptr) << "only literals carry their text";
  EXPECT_EQ(std::string(sm_->characterAt(number.location), 2), "42");
}

TEST_F(PreprocessorInputTest, ReadingHelpersSkipBlanksAndPeekingKeepsTheToken) {
  Preprocessor &pp = preprocess("a /* c */  b\n", true);
  Token token;
  // The blanks and the comment are kept in this mode, so the second call has to step over them to
  // reach b.
  EXPECT_EQ(pp.lexSkippingBlanks(token), unsigned(TokenIdentifier));
  EXPECT_EQ(pp.lexSkippingBlanksNoExpand(token), unsigned(TokenIdentifier));
  EXPECT_EQ(spell(token), "b");
  Token peeked;
  pp.peek(peeked);
  // This overwrites token, so it must come after b has been spelled. The lex below then lands on
  // the peeked location, which shows that neither peek consumed anything.
  pp.peek(token);
  EXPECT_EQ(peeked.kind, token.kind) << "peeking twice gives the same token";
  pp.lex(token);
  EXPECT_EQ(peeked.location, token.location);
}

} // namespace
