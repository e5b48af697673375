#pragma once

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/SourceLocation.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/Lexer.h"
#include "preprocessor/MacroInfo.h"
#include "preprocessor/Token.h"
#include "preprocessor/TokenSource.h"
#include "support/Arena.h"
#include "support/InlineVector.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <unordered_map>
#include <vector>

namespace shadelint {

class CharBuffer;
class FileSystem;
class LanguageMode;
class LineBuffer;
class PrologueProvider;
class SourceManager;
class StringList;
struct IdentifierInfo;
struct IdentifierTables;
// Macro expansion: the arguments of one use and the replayer of a body.
class MacroArgs;
class TokenLexer;
struct TokenImage;
class FoldedBodies;

// One open #if, #ifdef or #ifndef of a file.
struct ConditionalEntry {
  SourceLocation ifLocation; // the directive name that opened it
  uint8_t wasSkipping = 0;   // opened inside a group being skipped
  uint8_t foundNonSkip = 0;  // a group was taken, or none may be taken any more
  uint8_t foundElse = 0;
  // A group taken from its start: where its text starts and the message
  // count then, so that its #endif can tell whether skipping it would be
  // silent.
  const char *takenFrom = nullptr;
  uint64_t requestsBefore = 0;
};

// The open conditionals of one file, innermost last.
class ConditionalStack {
public:
  void push(const ConditionalEntry &entry) { entries_.pushBack(entry); }
  // Returns the entry's wasSkipping byte; popping an empty stack is internal
  // error 1.
  bool pop();
  // Internal error 1 when empty.
  ConditionalEntry &top();
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

private:
  InlineVector<ConditionalEntry, 8> entries_;
};

// One stacked input: a file lexer (with its conditionals), a macro body being
// replayed, or the tokens of one macro argument being pre-expanded.
struct InputEntry {
  std::unique_ptr<TokenSource> source;
  std::unique_ptr<ConditionalStack> conditionals; // files only
  // The end of this input is handed to the reader (argument streams).
  uint8_t returnsEndOfFile = 0;
  uint8_t isFile = 0; // the source is a Lexer
  // The source, when it is one of the preprocessor's own replayers: the
  // entry is kept for another use once its input ends.
  TokenLexer *replay = nullptr;

  // A null source is internal error 1.
  static std::unique_ptr<InputEntry> forFile(std::unique_ptr<Lexer> lexer);
  static std::unique_ptr<InputEntry> forMacroExpansion(std::unique_ptr<TokenSource> source);
  static std::unique_ptr<InputEntry> forArgumentStream(std::unique_ptr<TokenSource> source);
};

// The token source the front end reads: a stack of inputs read from the top,
// with directives carried out and macros expanded on the way.
class Preprocessor final : public TokenSource {
public:
  static constexpr uint32_t kInitialStackCapacity = 32;

  // Every collaborator is required (internal error 1 when null); the
  // prologue text it holds may be null.
  static std::unique_ptr<Preprocessor>
  create(FileSystem *fileSystem, const StringList *searchPaths, SourceManager *sourceManager,
         DiagnosticEngine *diagnostics, const LanguageMode *languageMode,
         const PrologueProvider *prologue, bool preprocessOnly, bool emptyForMissingIncludes);
  // Drops the inputs still stacked, innermost first, before the macros they
  // may replay.
  ~Preprocessor() override;

  // Inline: most tokens come straight from a file and are neither macro
  // names, directives nor ends of input, and pass without the read loop.
  void lex(Token &token) override {
    if (!hasPeeked_ && fileOnTop_ && pushedBack_.empty()) {
      fileOnTop_->lex(token);
      if (!passesAsItIs(token))
        readOn(token, true);
      return;
    }
    lexSlowly(token);
  }
  void peek(Token &token) override;
  // A token peeked or pushed back waits to be read before any input's.
  bool hasTokensAhead() const { return hasPeeked_ || !pushedBack_.empty(); }
  // Makes `token` the next one read, ahead of any token peeked or pushed back
  // before it. Lookahead past several tokens gives back what it did not use.
  void pushBack(const Token &token);

  // ---- Inputs -------------------------------------------------------------

  // Pushes a lexer over the file; only the first input may be the main file.
  // Returns the new depth.
  uint32_t enterSourceFile(int32_t fileId, bool isMain);
  // Pushes a lexer over the predefined-macro text, when the target has one.
  void enterPrologue();
  // Pushes a replay of the image prepared from the text of `fileId` (the
  // caller checks that it was). Its names, written lines, expansion entries and macros are
  // entered when its first token is read, as reading the text would. With
  // `folded`, each function body the image records is handed out as its '{'
  // alone, carrying the body (see FoldedBody).
  void enterTokenImage(int32_t fileId, const TokenImage &image, FoldedBodies *folded = nullptr);

  void pushInput(std::unique_ptr<InputEntry> entry);
  InputEntry *topInput() const { return stack_.empty() ? nullptr : stack_.back().get(); }
  uint32_t inputDepth() const { return static_cast<uint32_t>(stack_.size()); }
  // Internal error 1 when the stack is empty.
  TokenSource &currentSource() const;
  // The top entry must be a file (internal error 1 otherwise).
  ConditionalStack &currentConditionals() const;
  Lexer &currentLexer() const;
  // The top entry is a file whose entry is the main file.
  bool inMainFile() const;

  // Switch the top lexer, when the top input is a file, in and out of
  // directive mode.
  void enterDirectiveMode();
  void leaveDirectiveMode();

  // ---- Reading helpers for the directive and macro code -------------------

  // One lex with macro expansion off.
  void lexNoExpand(Token &token);
  // Reads without expansion up to the end of the directive (kind 2); a token
  // that already is the end is left alone.
  void discardLine(Token &token);
  // Reads past comments and white space; returns the kind reached.
  unsigned lexSkippingBlanks(Token &token);
  unsigned lexSkippingBlanksNoExpand(Token &token);

  // Appends `text` as one line of the "<internal>" line buffer and gives the
  // token that location and `length`; a string literal also gets the copy as
  // its text.
  void makeTextToken(Token &token, const char *text, size_t length);

  // ---- Directives and conditional compilation -----------------------------

  // Called with the top lexer in directive mode and the '#' that starts the
  // line; returns whether a token was produced into `hash`. `stop` asks the
  // reader to end the translation unit.
  bool handleDirective(Token &hash, bool &stop);
  // D3403 and the rest of the line dropped unless the line ends here;
  // returns whether it ended.
  bool checkEndOfDirective(const char *directiveName);
  // `purpose` is DirectiveIfdef, DirectiveIfndef, DirectiveDefine or
  // DirectiveUndef. After an error the token is the end of the directive.
  void readMacroName(Token &token, int purpose);
  void skipExcludedBlock(SourceLocation ifLocation, bool foundNonSkip, bool foundElse);
  // Opens a group whose first part is taken.
  void enterTakenGroup(SourceLocation ifLocation);
  void handleIf(Token &name);
  void handleIfdef(Token &name, bool isNdef);
  void handleElif(Token &name);
  void handleElse(Token &name);
  void handleEndif(Token &name);
  void handleUndef(Token &name);
  void handleMessage(Token &name, bool isWarning);

  // ---- Macro definitions and built-in macros ------------------------------

  void handleDefine(Token &name);
  bool readMacroParameters(InlineVector<IdentifierInfo *, 16> &parameters, bool &isVariadic);
  // A folded keyword or a suffixed name gets a plain record of its own.
  void detachFromKeyword(Token &name);
  // Replaces a built-in macro's name token by its value.
  void expandBuiltin(Token &token);
  IdentifierInfo *defineBuiltin(const char *name);

  // ---- #include and #line --------------------------------------------------

  bool handleInclude(Token &name, bool &stop);
  bool readAngledName(CharBuffer &text);
  void handleLine(Token &name);
  bool readLineNumber(Token &token, uint32_t &number, MessageId id);

  // ---- #if ------------------------------------------------------------------

  // Reads the rest of the directive line, its end included.
  bool evaluateCondition();

  // ---- Macro expansion ------------------------------------------------------

  // What reading one token from the top input came to.
  enum class ReadStep {
    Produced, // the token is handed out
    ReadOn,   // nothing to hand out yet (a directive, an expansion pushed)
    EmptyUse, // the token is the name of a use that expanded to nothing
  };
  // Produced when the name stays or became a built-in's value, ReadOn when
  // the expansion is on the input stack, EmptyUse when it has no tokens.
  // The name is no use of the macro when `expanded` comes back false.
  ReadStep expandMacro(Token &name, MacroInfo *macro, bool &expanded);
  // Reads the arguments of a use into `args`; false when the use is dropped.
  bool readMacroArguments(Token &name, MacroInfo *macro, MacroArgs &args, uint32_t &useLength);
  // `count` tokens, the last an end marker; their end is handed to the reader.
  void pushArgumentStream(const Token *tokens, uint32_t count);
  // An entry with a replayer ready to start, a kept one when there is one.
  std::unique_ptr<InputEntry> takeReplay();
  // Finishes the entry's replayer and keeps the entry for another use.
  void keepReplay(std::unique_ptr<InputEntry> entry);

  // ---- State ------------------------------------------------------------------

  FileSystem &fileSystem() const { return *fileSystem_; }
  const StringList &searchPaths() const { return *searchPaths_; }
  SourceManager &sourceManager() const { return *sourceManager_; }
  DiagnosticEngine &engine() const { return *diagnostics_; }
  LineBuffer &lineBuffer() const { return *lineBuffer_; }
  const LanguageMode &languageMode() const { return *languageMode_; }
  IdentifierTables &identifierTables() const { return *identifiers_; }
  Arena &arena() { return arena_; }
  bool preprocessOnly() const { return preprocessOnly_; }
  bool emptyForMissingIncludes() const { return emptyForMissingIncludes_; }

  IdentifierInfo *vaArgs() const { return vaArgs_; }
  IdentifierInfo *builtinLine() const { return builtinLine_; }
  IdentifierInfo *builtinFile() const { return builtinFile_; }
  IdentifierInfo *builtinDate() const { return builtinDate_; }
  IdentifierInfo *builtinTime() const { return builtinTime_; }

  // Identifiers are not macro-expanded while one lives.
  class NoExpansionScope {
  public:
    explicit NoExpansionScope(Preprocessor &preprocessor)
        : flag_(preprocessor.expansionEnabled_), saved_(flag_) {
      flag_ = false;
    }
    ~NoExpansionScope() { flag_ = saved_; }
    NoExpansionScope(const NoExpansionScope &) = delete;
    NoExpansionScope &operator=(const NoExpansionScope &) = delete;

  private:
    bool &flag_;
    bool saved_;
  };

  // The arguments of a function-like macro are being read while one lives.
  class ArgumentCollectionScope {
  public:
    explicit ArgumentCollectionScope(Preprocessor &preprocessor)
        : flag_(preprocessor.collectingArguments_), saved_(flag_) {
      flag_ = true;
    }
    ~ArgumentCollectionScope() { flag_ = saved_; }
    ArgumentCollectionScope(const ArgumentCollectionScope &) = delete;
    ArgumentCollectionScope &operator=(const ArgumentCollectionScope &) = delete;

  private:
    bool &flag_;
    bool saved_;
  };

  // Nesting that the input controls (macro uses inside arguments, chains of
  // expansions, #if parentheses) stops at this depth, well before the stack
  // of the smallest build runs out.
  static constexpr uint32_t kMaxNesting = 128;
  // Macro uses nested past kMaxNesting end the translation unit at `token`,
  // reported there: every later read gives end of file, and nothing more is
  // reported about the source, which the parser and the checks would only
  // see cut short.
  void stopAtNestingLimit(const Token &token);
  // Ends it there in the same way, for a cause already reported.
  void stopAt(const Token &token);

  // One more level of such nesting while it lives.
  class NestingScope {
  public:
    explicit NestingScope(Preprocessor &preprocessor) : depth_(preprocessor.nesting_) { ++depth_; }
    ~NestingScope() { --depth_; }
    NestingScope(const NestingScope &) = delete;
    NestingScope &operator=(const NestingScope &) = delete;
    bool tooDeep() const { return depth_ > kMaxNesting; }

  private:
    uint32_t &depth_;
  };

  bool expansionEnabled() const { return expansionEnabled_; }
  bool collectingArguments() const { return collectingArguments_; }

private:
  void setUp();
  Preprocessor(FileSystem *fileSystem, const StringList *searchPaths, SourceManager *sourceManager,
               DiagnosticEngine *diagnostics, const LanguageMode *languageMode,
               const PrologueProvider *prologue, bool preprocessOnly, bool emptyForMissingIncludes);

  // The record of a name as the preprocessor's own names are found: the
  // folded table when it holds the name, else the main table.
  IdentifierInfo *lookupName(const char *name);
  void pushFileLexer(int32_t fileId);
  void popInput();
  void noteTopInput();

  // The read loop, from the token in hand with `haveToken`.
  void readOn(Token &token, bool haveToken);
  void lexSlowly(Token &token);
  // A token that needs nothing done: no macro to expand, no directive, no
  // end of an input, nothing to report.
  static bool passesAsItIs(const Token &token) {
    if (token.hasIdentifier()) {
      const IdentifierInfo *info = static_cast<const IdentifierInfo *>(token.data);
      return !info->hasMacro && !info->isExtension;
    }
    unsigned kind = token.kind;
    return kind != TokenEndOfFile && kind != TokenEndOfMacro &&
           !(kind == TokenHash && token.hasFlag(StartOfLine));
  }
  ReadStep lexOne(Token &token);
  // What the token read means: expands, carries out or hands it out.
  ReadStep dispatch(Token &token);
  ReadStep handleIdentifier(Token &token);
  ReadStep handleEndOfInput(Token &token);
  // Whether the file on top, at its end, is still inside its last line.
  bool endsInsideALine(const Token &endOfFile) const;
  MacroInfo *readMacroBody(Token &token, Token &nameToken, bool isFunctionLike, bool isVariadic,
                           const InlineVector<IdentifierInfo *, 16> &parameters);
  void installMacro(Token &nameToken, MacroInfo *macro);
  void reportUnusedMacro(const MacroInfo &macro);

  FileSystem *fileSystem_;
  const StringList *searchPaths_;
  SourceManager *sourceManager_;
  std::unique_ptr<LineBuffer> lineBuffer_;
  const LanguageMode *languageMode_;
  const PrologueProvider *prologue_;
  // Macro definitions live here: a use being read never sees its macro
  // freed by a directive among its arguments.
  Arena arena_;
  std::unique_ptr<IdentifierTables> identifierTables_;
  std::vector<std::unique_ptr<InputEntry>> stack_;
  // The top input's lexer when the top input is a file, else null.
  Lexer *fileOnTop_ = nullptr;
  // Replay entries whose input has ended, ready for the next use.
  std::vector<std::unique_ptr<InputEntry>> spareReplays_;
  bool preprocessOnly_;
  bool emptyForMissingIncludes_;
  Token peeked_;
  // Kind 0 is a real token ('$', '@'), so it cannot mark "nothing peeked".
  bool hasPeeked_ = false;
  // Tokens given back by lookahead, the next one last.
  InlineVector<Token, 8> pushedBack_;
  bool expansionEnabled_ = true;
  uint32_t nesting_ = 0;
  // Set by stopAt; the place of the end of file handed out.
  bool stopped_ = false;
  SourceLocation stopLocation_;
  bool collectingArguments_ = false;
  IdentifierInfo *vaArgs_ = nullptr;
  IdentifierInfo *builtinLine_ = nullptr;
  IdentifierInfo *builtinFile_ = nullptr;
  IdentifierInfo *builtinDate_ = nullptr;
  IdentifierInfo *builtinTime_ = nullptr;
  // Groups without an #else or #elif of their own that were skipped, or
  // taken, without a message: from the text after the line that opened one
  // to the start of its #endif line (or the '#' there).
  std::unordered_map<const char *, const char *> skippedGroupEnds_;
  // The '#' of the directive being carried out, for #endif.
  const char *directiveHash_ = nullptr;
};

namespace testhooks {
// Makes __DATE__ and __TIME__ read `moment` instead of the clock; null
// restores the clock. Tests only.
void fixBuiltinClock(const std::tm *moment);
} // namespace testhooks

} // namespace shadelint
