#pragma once

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FrontEndMessages.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/Token.h"
#include "sema/DeclSpecifiers.h"
#include "sema/Scope.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace shadelint {

class CompoundStmt;
class DeclNode;
class ExprNode;
class FoldedBody;
class FoldedDeclaration;
struct FoldedDeclarationRun;
class LanguageMode;
class Parser;
class PragmaState;
class ReplayTokenSource;
class SemanticActions;
class StmtNode;
class StructDecl;
class TokenSource;
struct IdentifierTables;

// Sixteen tokens of lookahead, indexed modulo 16, with the scope entry each
// type-name token was classified by.
struct TokenRing {
  static constexpr uint32_t kSize = 16;

  uint32_t head = 0;
  uint32_t count = 0;
  // Tokens consumed since the ring was cleared: the stream's position.
  uint32_t consumed = 0;
  Token tokens[kSize];
  uintptr_t symbols[kSize] = {};

  void clear() { *this = TokenRing(); }
};

// The parser's supply of tokens: from the token source, or from a replay of
// stored tokens while one is active.
class TokenStream {
public:
  TokenStream(TokenSource &source, Parser &owner);

  // Lookahead token n (0 is current), n at most 15.
  Token &peek(unsigned n) {
    // Tokens already in the ring are most of the calls, the current one
    // most of all.
    if (n == 0) {
      if (front_)
        return *front_;
    } else if (n < ring_.count) {
      return ring_.tokens[slotOf(n)];
    }
    return peekAndRefill(n);
  }
  // Drops the current token; with `classifyNext` the token reaching
  // position 1 is classified, with `refillWhenEmpty` an empty ring is
  // refilled.
  void consume(bool refillWhenEmpty, bool classifyNext);
  void consumeAndClassify() {
    // The common case, inline: only the current token is read ahead, and the
    // next one comes from the source.
    if (ring_.count == 1 && !replay_)
      advance();
    else
      consume(true, true);
  }
  // The scope entry of a type-name token at position 0 or 1.
  uintptr_t typeSymbol(unsigned n);
  uint32_t position() const { return ring_.consumed; }

  void beginReplay(ReplayTokenSource *replay);
  void endReplay();
  bool isReplayActive() const { return replay_ != nullptr; }
  bool isReplayExhausted() const;
  // Moves the braced run at the current '{' into `replay`; false when the
  // input ends first.
  bool collectBracedTokens(ReplayTokenSource &replay);
  // Consumes the current '{' when a replayed image folded its body into it,
  // and returns that body; else consumes nothing.
  const FoldedBody *takeFoldedBody();
  // Consumes the current token, which stands for folded definitions.
  void takeFoldedDeclarations(const FoldedDeclarationRun &run);

  // The stream as it stands, set aside while something else is parsed from
  // a replay of its own.
  struct Suspended {
    TokenRing ring;
    TokenRing savedRing;
    ReplayTokenSource *replay = nullptr;
  };
  void suspend(Suspended &state);
  void resume(const Suspended &state);

private:
  Token &peekAndRefill(unsigned n);
  void refill();
  // Replaces the only token in the ring, read from the source, by the next.
  void advance();
  void noteFront() {
    Token &token = ring_.tokens[ring_.head];
    front_ = ring_.count != 0 && token.kind != TokenIncludeDirective ? &token : nullptr;
  }
  // Most tokens are no names, or names no scope ever declared a type: the
  // test is inline, the lookup not.
  void classify(uint32_t slot) {
    const Token &token = ring_.tokens[slot];
    if (token.kind == TokenIdentifier && token.hasIdentifier() && token.identifier()->namedType)
      classifyByScope(slot);
  }
  void classifyByScope(uint32_t slot);
  uint32_t slotOf(unsigned n) const { return (ring_.head + n) % TokenRing::kSize; }

  TokenSource *source_;
  // The source when it is the pragma filter, read without a virtual call.
  PragmaState *pragmas_;
  ReplayTokenSource *replay_ = nullptr;
  Parser *owner_;
  TokenRing ring_;
  TokenRing savedRing_;
  // The current token when it is in the ring and no include marker, else
  // null.
  Token *front_ = nullptr;
};

// The recursive-descent parser for Cg and CgFX. It builds nothing itself:
// every construct goes to the semantic actions, whose results it passes on.
class Parser : private PendingDeclarations {
public:
  // Input may nest this deep (parentheses, operators, blocks, braces);
  // deeper input is reported where it goes too deep, so no input can
  // exhaust the stack.
  static constexpr unsigned kMaxNesting = 256;
  // The most binary operators one expression chains; each makes the tree
  // one level deeper for whatever walks it.
  static constexpr unsigned kMaxOperatorChain = 1024;
  // Binary operator levels where an assignment and a conditional start.
  static constexpr unsigned kAssignmentLevel = 1;
  static constexpr unsigned kConditionalLevel = 2;

  Parser(TokenSource &source, SemanticActions &actions, DiagnosticEngine &diagnostics,
         const LanguageMode &languageMode, bool pedantic);
  ~Parser();
  Parser(const Parser &) = delete;
  Parser &operator=(const Parser &) = delete;

  void parseTranslationUnit(IdentifierTables &tables);
  // Keeps the built-in library's function bodies as tokens and checks only
  // those something uses, at the end of the translation unit.
  void deferLibraryBodies() { deferLibraryBodies_ = true; }

  // --- Token access
  Token &peek(unsigned n = 0) { return stream_.peek(n); }
  unsigned kind(unsigned n = 0) { return peek(n).kind; }
  void consume() { stream_.consumeAndClassify(); }
  DeclNode *peekTypeSymbol(unsigned n);
  Scope *currentScope() const {
    if (scopeStack_.empty())
      internalError(FatalInternal);
    return scopeStack_.back();
  }
  SemanticActions &actions() const { return actions_; }
  DiagnosticEngine &diagnostics() const { return diagnostics_; }
  TokenStream &stream() { return stream_; }

  void beginReplay(ReplayTokenSource *replay) { stream_.beginReplay(replay); }
  void endReplay() { stream_.endReplay(); }
  bool isReplayExhausted() const { return stream_.isReplayExhausted(); }

  // --- Reporting and recovery
  MessageBuilder reportAtToken(const Token &token, MessageId id);
  // The range the semantic checks report an operator token with.
  SourceRange operatorRange(const Token &token) const;
  MessageBuilder reportAtLocation(SourceLocation location, MessageId id);
  // Skips to a ';' (with `stopAtSemicolon`) or a token of the stop kinds,
  // stepping over bracketed runs; false at the end of the input.
  bool skipUntil(bool stopAtSemicolon, bool consumeSemicolon, unsigned stop1, unsigned stop2,
                 unsigned stop3, bool nested);
  MessageBuilder reportAndSkip(const Token &token, MessageId id, bool stopAtSemicolon,
                               bool consumeSemicolon, unsigned stop1, unsigned stop2,
                               unsigned stop3);
  // How far a missing token's report skips first, as for reportAndSkip.
  struct SkipTo {
    bool stopAtSemicolon;
    bool consumeSemicolon;
    unsigned stop;
  };
  // A token the grammar requires next. When it is missing, `id` is reported
  // at the token found with the wanted kind's name and the found token's
  // (its kind's name, or tokenName's with `foundByName`), after the skip if
  // one is given.
  struct Expectation {
    unsigned wanted;
    MessageId id = msg::fe::ExpectedTokenFound;
    bool foundByName = false;
    std::optional<SkipTo> skip = std::nullopt;
  };
  // Whether the current token is the expected one; consumes nothing.
  bool expectToken(const Expectation &expectation);
  bool expectToken(unsigned wanted) { return expectToken({.wanted = wanted}); }
  // The same, consuming the token (and giving its place) when it is there.
  bool consumeToken(const Expectation &expectation, SourceLocation *location = nullptr);
  bool consumeToken(unsigned wanted, SourceLocation *location = nullptr) {
    return consumeToken({.wanted = wanted}, location);
  }
  // One D4445 per bad token, then the skip.
  void skipUnexpected(bool stopAtSemicolon, bool consumeSemicolon, unsigned stop1, unsigned stop2,
                      unsigned stop3);
  DeclNode *skipToEndOfDeclaration();
  // Steps over the current token, or over the whole bracketed run it opens.
  void skipConstruct();

  // The display name of a token kind, or the spelling of a name.
  const char *tokenName(const Token &token);

  // --- Productions
  void parseTopLevel();
  void parseExternalDeclaration();
  DeclNode *parseDeclarationOrFunctionDefinition();
  DeclNode *parseLocalDeclaration();
  DeclNode *parseInitDeclaratorList(Declarator &declarator);
  DeclNode *parseFunctionBody(Declarator &declarator);
  DeclNode *parseBodyOf(DeclNode *function);
  void parseStructSpecifier(DeclSpec &spec);
  void parseStructBody(StructDecl *decl);
  ExprNode *parseInitializer();
  ExprNode *parseInitializerList();

  void parseDeclarationSpecifiers(DeclSpec &spec);
  void parseQualifiers(DeclSpec &spec, bool afterType);
  void parseTypeSpecifier(DeclSpec &spec);
  void parseQualifiedTypeName(DeclSpec &spec);
  void parseDeclarator(Declarator &declarator);
  void parseParameterDeclarator(Declarator &declarator);
  void parseQualifiedDeclaratorName(Declarator &declarator);
  void parseArrayDimensions(Declarator &declarator);
  void parseParameterList(Declarator &declarator);
  void parseSemanticsAndAnnotations(Declarator &declarator);

  ExprNode *parseExpression();
  ExprNode *parseAssignmentExpression() { return parseBinaryExpression(kAssignmentLevel); }
  ExprNode *parseConditionalExpression() { return parseBinaryExpression(kConditionalLevel); }
  ExprNode *parseBinaryExpression(unsigned minimumLevel, ExprNode *left = nullptr);
  // The operators from the current one, of `level`, on.
  ExprNode *parseOperatorChain(unsigned minimumLevel, unsigned level, ExprNode *left);
  ExprNode *parseCastExpression() {
    // Most operands are neither casts nor under a prefix operator: they go
    // straight to the postfix level.
    unsigned k = kind();
    if (k != TokenLParen && (k < TokenPlusPlus || k > TokenMinus))
      return parsePostfixExpression();
    return parseParenthesisedOrPrefixed(k);
  }
  ExprNode *parseParenthesisedOrPrefixed(unsigned k);
  ExprNode *parseUnaryExpression();
  ExprNode *parsePostfixExpression();
  ExprNode *parsePrimaryExpression();
  ExprNode *parseParenExpression();
  ExprNode *parseMemberAccess(ExprNode *base);
  ExprNode *parseSubscript(ExprNode *base);
  ExprNode *parseCall(ExprNode *callee);
  bool parseArgumentList(ExpressionList &list);
  ExprNode *parseConstructor();
  void parseConstructorType(Declarator &declarator);
  ExprNode *parseNamedCast();

  StmtNode *parseStatement();
  StmtNode *parseCompoundStatement();

  // CgFX.
  void parseTechnique();
  bool parsePassList();
  bool parseStateAssignments();
  bool parseStateValue();
  ExprNode *parseSamplerState();
  bool parseAnnotations();
  bool parseAnnotationEntry();
  void enterIgnoreMode();
  void leaveIgnoreMode();

  bool ignoringSemantics() const { return ignoringSemantics_; }

private:
  friend class NestingGuard;
  struct DeferredMethodBody;
  void parseStructMemberDeclaration(DeclSpec &spec, InlineVector<DeferredMethodBody *, 4> &bodies);
  StmtNode *parseBreakOrContinue(bool isBreak);
  StmtNode *parseDiscardStatement();
  StmtNode *parseReturnStatement();
  StmtNode *parseWhileStatement();
  StmtNode *parseDoStatement();
  StmtNode *parseForStatement();
  StmtNode *parseIfStatement();
  StmtNode *parseDeclarationOrExpressionStatement();
  StmtNode *parseEmptyOrExpressionStatement();
  StmtNode *parseNestedStatement();
  void reportClash(const Token &token, MessageId id, unsigned earlierKind, SourceRange earlier);
  // Records a specifier that may stand once; false for any other token.
  bool takeOnceSpecifier(DeclSpec &spec, const Token &token);
  void takeArgumentQualifier(DeclSpec &spec, const Token &token, bool afterType);
  bool setTypeOnce(DeclSpec &spec, const Token &token);
  void typeDisplayName(const DeclSpec &spec, CharBuffer &out);
  // Enters one nesting level; false (reported) when too deep.
  bool enterNesting() { return ++nesting_ <= kMaxNesting || reportNestingTooDeep(); }
  bool reportNestingTooDeep();
  bool isLibraryFunctionBody();
  void parseDeferredBodies();
  // Built-in library definitions handed out folded are held back, each
  // parsed the first time its name is looked up.
  void holdBackDeclarations(const FoldedDeclarationRun &run);
  void enterHeldBack(uint32_t index);
  void enterPending(uint32_t index) override;
  void enterAllPending() override;
  void enterPendingNamed(const char *name) override;

  TokenStream stream_;
  SemanticActions &actions_;
  DiagnosticEngine &diagnostics_;
  const LanguageMode &languageMode_;
  bool pedantic_;
  InlineVector<Scope *, 32> scopeStack_;
  ScopeList scopes_;
  uint32_t lastRecoveryPosition_ = 0;
  uint32_t lastRecoveryErrorCount_ = 0;
  bool ignoringSemantics_ = false;
  unsigned nesting_ = 0;
  bool nestingReported_ = false;
  bool deferLibraryBodies_ = false;
  struct DeferredBody {
    DeclNode *function;
    std::unique_ptr<ReplayTokenSource> tokens;
    // Its tokens are made from this when it is checked.
    const FoldedBody *folded;
  };
  std::vector<DeferredBody> deferredBodies_;
  struct HeldBack {
    const FoldedDeclaration *declaration;
    uint32_t slot; // its body's place among the deferred ones
  };
  std::vector<HeldBack> heldBack_;
  // Each held-back name and its definitions, in the order first held back.
  struct PendingName {
    const IdentifierInfo *name;
    std::vector<uint32_t> declarations;
    bool entered = false;
  };
  std::vector<PendingName> pendingNames_;
  std::unordered_map<const IdentifierInfo *, uint32_t> pendingNameIndex_;
  Scope *globalScope_ = nullptr;
  static constexpr uint32_t kNoSlot = UINT32_MAX;
  // The deferred-body place of the definition being entered, if any.
  uint32_t enteringSlot_ = kNoSlot;

  friend class ParseScopeGuard;
  friend class HeldBackEntryScope;
};

// Opens a scope for as long as it lives.
class ParseScopeGuard {
public:
  ParseScopeGuard(Parser &parser, uint32_t kind);
  ~ParseScopeGuard();
  ParseScopeGuard(const ParseScopeGuard &) = delete;
  ParseScopeGuard &operator=(const ParseScopeGuard &) = delete;
  Scope *scope() const { return scope_; }

private:
  Parser &parser_;
  Scope *scope_;
};

// One level of nesting while it lives; `ok` is false when the level is one
// too many (the parser then reported it).
class NestingGuard {
public:
  explicit NestingGuard(Parser &parser) : parser_(parser), ok_(parser.enterNesting()) {}
  ~NestingGuard() { --parser_.nesting_; }
  NestingGuard(const NestingGuard &) = delete;
  NestingGuard &operator=(const NestingGuard &) = delete;
  bool ok() const { return ok_; }

private:
  Parser &parser_;
  bool ok_;
};

// Whether a token kind can start a declaration (type names included).
bool isDeclarationStart(unsigned kind);

std::unique_ptr<Parser> createParser(TokenSource &source, SemanticActions &actions,
                                     DiagnosticEngine &diagnostics,
                                     const LanguageMode &languageMode, bool pedantic);

} // namespace shadelint
