/*
 * Feeds tokens to the parser through a sixteen-slot lookahead ring and drives the parse of a whole
 * translation unit. Tokens come from the source or from a replay of stored ones, and identifiers
 * become type names against the current scope as they near the front, so reading tokens depends on
 * which scopes are open. The recovery functions share the error count and position of the last
 * recovery, which decide when another message is due and keep skipping from standing still.
 * Library definitions can be held back by name; looking one up suspends the stream, parses the
 * definition at global scope and resumes.
 */
#include "parse/Parser.h"

#include "diagnostics/CoreMessages.h"
#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/LanguageMode.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/PragmaState.h"
#include "preprocessor/ReplayTokenSource.h"
#include "preprocessor/TokenImage.h"
#include "preprocessor/TokenSource.h"
#include "sema/SemanticActions.h"
#include "support/FatalError.h"

#include <cstring>

namespace shadelint {

namespace fe = msg::fe;

// --- TokenStream -----------------------------------------------------------

TokenStream::TokenStream(TokenSource &source, Parser &owner)
    : source_(&source), pragmas_(dynamic_cast<PragmaState *>(&source)), owner_(&owner) {}

bool TokenStream::isReplayExhausted() const { return replay_ && replay_->isExhausted(); }

// Appends one token behind those in the ring. A full ring is fatal, as the slot to fill would be
// the current token's.
void TokenStream::refill() {
  if (ring_.count == TokenRing::kSize)
    internalError(FatalInternal);
  uint32_t slot = slotOf(ring_.count);
  ring_.symbols[slot] = 0;
  Token &token = ring_.tokens[slot];
  if (!replay_) {
    if (pragmas_)
      pragmas_->lex(token);
    else
      source_->lex(token);
  } else if (replay_->isExhausted()) {
    // A replay that has run out ends the stream; it never reads on into
    // the tokens after the stored ones.
    token = Token(TokenEndOfFile, replay_->endLocation(), 0);
  } else {
    replay_->lex(token);
  }
  ++ring_.count;
  // Only positions 0 and 1 are classified on loading. After peek(3) on an empty ring, positions 2
  // and 3 stay plain identifiers until consume moves them up, because a declaration parsed in
  // between can change what they name.
  if (ring_.count <= 2)
    classify(slot);
  if (ring_.count == 1)
    noteFront();
}

void TokenStream::advance() {
  uint32_t slot = (ring_.head + 1) % TokenRing::kSize;
  ring_.head = slot;
  ++ring_.consumed;
  ring_.symbols[slot] = 0;
  Token &token = ring_.tokens[slot];
  if (pragmas_)
    pragmas_->lex(token);
  else
    source_->lex(token);
  ring_.count = 1;
  classify(slot);
  front_ = token.kind != TokenIncludeDirective ? &token : nullptr;
}

// An identifier naming a visible typedef or struct becomes a type name, once,
// as it reaches position 0 or 1.
void TokenStream::classifyByScope(uint32_t slot) {
  Token &token = ring_.tokens[slot];
  LookupOptions options;
  options.mode = LookupTypesOnly;
  // The lookup can parse a held-back definition, which suspends this stream. resume copies the
  // ring back in place, so `token` and `slot` still mean the same token afterwards.
  ScopeLookup lookup(owner_->currentScope(), token.identifier(), options);
  if (lookup.result()) {
    token.kind = TokenTypeName;
    ring_.symbols[slot] = lookup.resultWord();
  }
}

Token &TokenStream::peekAndRefill(unsigned n) {
  if (n >= TokenRing::kSize)
    internalError(FatalInternal);
  for (;;) {
    while (ring_.count <= n)
      refill();
    Token &token = ring_.tokens[slotOf(n)];
    // An include marker is dealt with only when it is current; further ahead it is returned as it
    // is. After it is consumed the loop tries again, since another may follow.
    if (n != 0 || token.kind != TokenIncludeDirective)
      return token;
    owner_->actions().actOnIncludeDirectiveToken(token.location);
    consume(false, true);
    if (ring_.count == 0 && !isReplayExhausted())
      refill();
  }
}

void TokenStream::consume(bool refillWhenEmpty, bool classifyNext) {
  if (ring_.count != 0) {
    ring_.head = (ring_.head + 1) % TokenRing::kSize;
    --ring_.count;
    // The token now in front normally had its turn at position 1, so only the one arriving there
    // is new. collectBracedTokens turns this off to store tokens without looking names up.
    if (classifyNext && ring_.count >= 2)
      classify(slotOf(1));
  }
  ++ring_.consumed;
  if (refillWhenEmpty && ring_.count == 0 && !isReplayExhausted())
    refill();
  noteFront();
}

// Fatal for a position beyond 1, one not loaded yet or a token that is no type name, so peek at
// the position and check its kind first.
uintptr_t TokenStream::typeSymbol(unsigned n) {
  if (n > 1 || ring_.count <= n)
    internalError(FatalInternal);
  uint32_t slot = slotOf(n);
  if (ring_.tokens[slot].kind != TokenTypeName)
    internalError(FatalInternal);
  return ring_.symbols[slot];
}

// Sets aside the lookahead already read, so the replay starts with an empty ring and position 0.
// Replays do not nest here: a second one needs suspend first, which also clears replay_. The
// replay is not owned and must live until endReplay.
void TokenStream::beginReplay(ReplayTokenSource *replay) {
  if (!replay || replay_)
    internalError(FatalInternal);
  savedRing_ = ring_;
  ring_.head = ring_.count = ring_.consumed = 0;
  replay_ = replay;
  noteFront();
}

void TokenStream::endReplay() {
  if (!replay_)
    internalError(FatalInternal);
  replay_ = nullptr;
  ring_ = savedRing_;
  savedRing_.head = savedRing_.count = savedRing_.consumed = 0;
  noteFront();
}

// Stores the run up to the '}' matching the current '{', both braces included. For `{ a { b } }`
// the depth goes 1, 2, 1, 0 and collection stops. An active replay is refused because the second
// loop reads the source directly.
bool TokenStream::collectBracedTokens(ReplayTokenSource &replay) {
  if (replay_ || ring_.count == 0 || ring_.tokens[slotOf(0)].kind != TokenLBrace)
    internalError(FatalInternal);
  unsigned depth = 0;
  auto take = [&](const Token &token) {
    if (token.kind == TokenEndOfFile)
      return false;
    if (token.kind == TokenLBrace)
      ++depth;
    else if (token.kind == TokenRBrace)
      --depth;
    replay.append(token);
    return true;
  };
  while (ring_.count != 0) {
    Token token = ring_.tokens[slotOf(0)];
    consume(false, false);
    if (!take(token))
      return false;
    if (depth == 0)
      return true;
  }
  // Past the lookahead the tokens come straight from the source, neither
  // classified nor looked at for include markers.
  for (;;) {
    Token token;
    source_->lex(token);
    ++ring_.consumed;
    if (!take(token))
      return false;
    if (depth == 0) {
      replay.shrinkToFit();
      return true;
    }
  }
}

const FoldedBody *TokenStream::takeFoldedBody() {
  if (ring_.count == 0)
    return nullptr;
  const FoldedBody *body = foldedBodyOf(ring_.tokens[slotOf(0)]);
  if (!body)
    return nullptr;
  consume(false, false);
  // The position counts the body's tokens as taken one by one.
  ring_.consumed += body->tokenCount() - 1;
  return body;
}

void TokenStream::takeFoldedDeclarations(const FoldedDeclarationRun &run) {
  if (ring_.count == 0 || foldedDeclarationsOf(ring_.tokens[slotOf(0)]) != &run)
    internalError(FatalInternal);
  consume(false, true);
  // consume counted one token, so a run of 40 adds 39 and the position moves by 40.
  ring_.consumed += run.tokenCount - 1;
}

// Unlike beginReplay this also puts away an active replay and its saved ring, so a replay can be
// started while another is under way. Each call needs a resume with the same state.
void TokenStream::suspend(Suspended &state) {
  state.ring = ring_;
  state.savedRing = savedRing_;
  state.replay = replay_;
  ring_.clear();
  savedRing_.clear();
  replay_ = nullptr;
  noteFront();
}

void TokenStream::resume(const Suspended &state) {
  ring_ = state.ring;
  savedRing_ = state.savedRing;
  replay_ = state.replay;
  noteFront();
}

// --- Parser ----------------------------------------------------------------

Parser::Parser(TokenSource &source, SemanticActions &actions, DiagnosticEngine &diagnostics,
               const LanguageMode &languageMode, bool pedantic)
    : stream_(source, *this), actions_(actions), diagnostics_(diagnostics),
      languageMode_(languageMode), pedantic_(pedantic) {
  // The pragma filter runs a #pragma one token late, in step with the parser.
  source.setOption(1);
}

// Defined here because DeferredBody owns a ReplayTokenSource through unique_ptr and the header
// only declares that class; destroying it needs the full definition.
Parser::~Parser() = default;

std::unique_ptr<Parser> createParser(TokenSource &source, SemanticActions &actions,
                                     DiagnosticEngine &diagnostics,
                                     const LanguageMode &languageMode, bool pedantic) {
  return std::make_unique<Parser>(source, actions, diagnostics, languageMode, pedantic);
}

DeclNode *Parser::peekTypeSymbol(unsigned n) {
  peek(n);
  return declarationOfWord(stream_.typeSymbol(n));
}

ParseScopeGuard::ParseScopeGuard(Parser &parser, uint32_t kind)
    : parser_(parser),
      scope_(parser.scopes_.createScope(
          kind, parser.scopeStack_.empty() ? nullptr : parser.scopeStack_.back())) {
  parser.scopeStack_.pushBack(scope_);
}

// Pops whatever scope is innermost, so guards must end in the reverse order of their opening.
ParseScopeGuard::~ParseScopeGuard() { parser_.scopeStack_.popBack(); }

bool Parser::reportNestingTooDeep() {
  // enterNesting has already counted the level: 257 reports, while 258 and beyond fail silently,
  // so one descent gives one message.
  if (nesting_ == kMaxNesting + 1)
    reportAtToken(peek(), msg::core::GenericError);
  return false;
}

// --- Reporting and recovery ------------------------------------------------

MessageBuilder Parser::reportAtToken(const Token &token, MessageId id) {
  MessageBuilder builder = diagnostics_.reportAt(token.location, id);
  builder.addRange(token.range());
  return builder;
}

// A token lexed from a file covers its own bytes; one out of a macro is
// measured where it is spelled.
SourceRange Parser::operatorRange(const Token &token) const {
  return token.location.isFile() ? token.range() : diagnostics_.resolveRange(token.location);
}

MessageBuilder Parser::reportAtLocation(SourceLocation location, MessageId id) {
  MessageBuilder builder = diagnostics_.reportAt(location, id);
  builder.addRangeOf(location);
  return builder;
}

const char *Parser::tokenName(const Token &token) {
  if ((token.kind == TokenIdentifier || token.kind == TokenTypeName) && token.hasIdentifier())
    return token.identifier()->name();
  return tokenKindName(token.kind);
}

namespace {

unsigned closerOf(unsigned kind) {
  switch (kind) {
  case TokenLParen:
    return TokenRParen;
  case TokenLSquare:
    return TokenRSquare;
  case TokenLBrace:
    return TokenRBrace;
  default:
    return 0;
  }
}

} // namespace

// Takes at least one token unless the input has ended, so a caller can loop on it. For `(a[0])`
// the stack goes `)`, `)]`, `)`, empty. A closer that does not match the innermost opener is
// skipped like any other token.
void Parser::skipConstruct() {
  InlineVector<unsigned, 16> closers;
  do {
    unsigned k = kind();
    if (k == TokenEndOfFile)
      return;
    if (!closers.empty() && k == closers.back())
      closers.popBack();
    else if (unsigned closer = closerOf(k))
      closers.pushBack(closer);
    consume();
  } while (!closers.empty());
}

bool Parser::skipUntil(bool stopAtSemicolon, bool consumeSemicolon, unsigned stop1, unsigned stop2,
                       unsigned stop3, bool nested) {
  if (!nested) {
    // Remembered before the skip, so skipUnexpected can tell whether anything was reported since
    // this recovery began.
    lastRecoveryErrorCount_ = diagnostics_.errorCount();
    // Two recoveries at one position must still make progress.
    if (lastRecoveryPosition_ == stream_.position())
      consume();
    lastRecoveryPosition_ = stream_.position();
  }
  auto isStop = [&](unsigned k) { return k == stop1 || k == stop2 || k == stop3; };
  bool advance = false;
  for (;;) {
    unsigned current = kind();
    // Checked before the loop consumes anything: a ';' that is current here stays, even with
    // consumeSemicolon. From `a ; b` the skip takes a, then the ';' further down, and leaves b
    // current.
    if (stopAtSemicolon && current == TokenSemi)
      return true;
    if (isStop(current))
      return true;
    if (advance)
      consume();
    advance = true;
    current = kind();
    if (current == TokenEndOfFile)
      return false;
    if (unsigned closer = closerOf(current)) {
      // Skip the bracketed run with a stack of closers rather than by
      // recursion: the input decides how deep it nests.
      consume();
      InlineVector<unsigned, 16> closers;
      closers.pushBack(closer);
      for (;;) {
        unsigned k = kind();
        if (k == TokenEndOfFile)
          return false;
        if (k == closers.back()) {
          if (closers.size() == 1)
            break;
          closers.popBack();
        } else if (unsigned inner = closerOf(k)) {
          closers.pushBack(inner);
        }
        consume();
      }
      if (nested)
        consume();
      else
        advance = false; // the closer meets the stop kinds before it is skipped
      continue;
    }
    if (current == TokenSemi && stopAtSemicolon) {
      if (consumeSemicolon)
        consume();
      return true;
    }
  }
}

MessageBuilder Parser::reportAndSkip(const Token &token, MessageId id, bool stopAtSemicolon,
                                     bool consumeSemicolon, unsigned stop1, unsigned stop2,
                                     unsigned stop3) {
  // Copied because callers may pass a reference into the ring, whose slots the skip reuses. The
  // report comes after the skip, so its error is not in the count skipUntil stored, and a
  // skipUnexpected that follows stays quiet.
  Token copy = token;
  skipUntil(stopAtSemicolon, consumeSemicolon, stop1, stop2, stop3, false);
  return reportAtToken(copy, id);
}

bool Parser::expectToken(const Expectation &expectation) {
  if (kind() == expectation.wanted)
    return true;
  Token found = peek();
  if (const std::optional<SkipTo> &skip = expectation.skip)
    skipUntil(skip->stopAtSemicolon, skip->consumeSemicolon, skip->stop, TokenEndOfFile,
              TokenEndOfFile, false);
  reportAtToken(found, expectation.id)
      .addString(tokenKindName(expectation.wanted))
      .addString(expectation.foundByName ? tokenName(found) : tokenKindName(found.kind));
  return false;
}

bool Parser::consumeToken(const Expectation &expectation, SourceLocation *location) {
  if (!expectToken(expectation))
    return false;
  if (location)
    *location = peek().location;
  consume();
  return true;
}

void Parser::skipUnexpected(bool stopAtSemicolon, bool consumeSemicolon, unsigned stop1,
                            unsigned stop2, unsigned stop3) {
  // An unchanged count means nothing has been reported for the present trouble. The skip then
  // stores the raised count, so the next call can report again if nothing else does.
  if (diagnostics_.errorCount() == lastRecoveryErrorCount_) {
    const Token &token = peek();
    reportAtToken(token, fe::FoundUnexpectedD4445).addString(tokenKindName(token.kind));
  }
  skipUntil(stopAtSemicolon, consumeSemicolon, stop1, stop2, stop3, false);
}

DeclNode *Parser::skipToEndOfDeclaration() {
  skipUnexpected(true, true, TokenRBrace, TokenEndOfFile, TokenEndOfFile);
  if (kind() == TokenRBrace)
    consume();
  return nullptr;
}

// --- Translation unit ------------------------------------------------------

void Parser::parseTranslationUnit(IdentifierTables &tables) {
  {
    ParseScopeGuard global(*this, ScopeDeclarations);
    actions_.actOnTranslationUnitBegin(global.scope(), tables);
    parseTopLevel();
  }
  if (!scopeStack_.empty())
    internalError(FatalInternal);
  scopeStack_.clear();
}

void Parser::parseTopLevel() {
  actions_.actOnTopLevelBegin(currentScope());
  while (kind() != TokenEndOfFile) {
    if (const FoldedDeclarationRun *run = foldedDeclarationsOf(peek())) {
      // Held back before the token is taken: taking it reads on, and may
      // run a #pragma that follows the library.
      holdBackDeclarations(*run);
      stream_.takeFoldedDeclarations(*run);
      continue;
    }
    if (kind() == KwTechnique)
      parseTechnique();
    else
      parseExternalDeclaration();
  }
  // The deferred bodies are parsed after the input has ended, when its uses are known, and still
  // inside the global scope; the closing action comes last.
  actions_.actOnInputEnd(currentScope());
  parseDeferredBodies();
  actions_.actOnTopLevelEnd();
}

void Parser::holdBackDeclarations(const FoldedDeclarationRun &run) {
  if (!deferLibraryBodies_ || stream_.isReplayActive() || scopeStack_.size() != 1)
    internalError(FatalInternal);
  globalScope_ = currentScope();
  std::vector<const IdentifierInfo *> names;
  for (uint32_t i = 0; i < run.count; ++i) {
    const FoldedDeclaration &declaration = run.first[i];
    // Reserves the body's place among the deferred ones now. Definitions are entered as their
    // names are looked up, yet each keeps the slot it was given in library order.
    auto index = static_cast<uint32_t>(heldBack_.size());
    heldBack_.push_back({&declaration, static_cast<uint32_t>(deferredBodies_.size())});
    deferredBodies_.push_back({nullptr, nullptr, nullptr});
    names.clear();
    declaration.body().appendNames(names);
    actions_.actOnDeclarationHeldBack(index, names.data(), names.size());
    const IdentifierInfo *name = declaration.name();
    // Definitions sharing a name share one entry: two of f, with indexes 0 and 1, give a single
    // pending name with declarations {0, 1}, and the scope is told about the name once.
    auto [found, added] =
        pendingNameIndex_.try_emplace(name, static_cast<uint32_t>(pendingNames_.size()));
    if (added) {
      pendingNames_.push_back({name, {}});
      globalScope_->holdBack(name, found->second, *this);
    }
    PendingName &pending = pendingNames_[found->second];
    pending.declarations.push_back(index);
    // A name already looked up takes its later definitions at once.
    if (pending.entered)
      enterHeldBack(index);
  }
}

void Parser::enterPending(uint32_t index) {
  // Set first, so holdBackDeclarations enters a later definition of this name at once instead of
  // leaving it to wait for a lookup that has already happened.
  pendingNames_[index].entered = true;
  for (size_t i = 0; i < pendingNames_[index].declarations.size(); ++i)
    enterHeldBack(pendingNames_[index].declarations[i]);
}

void Parser::enterAllPending() {
  for (size_t i = 0; i < pendingNames_.size(); ++i)
    globalScope_->enterPending(pendingNames_[i].name);
}

void Parser::enterPendingNamed(const char *name) {
  size_t length = std::strlen(name);
  // Compares spellings, because the index is keyed by identifier pointer and the caller has text.
  // The search does not stop at a match, so every entry with that spelling is entered.
  for (size_t i = 0; i < pendingNames_.size(); ++i) {
    const IdentifierInfo *pending = pendingNames_[i].name;
    if (pending->nameLength() == length && std::memcmp(pending->name(), name, length) == 0)
      globalScope_->enterPending(pending);
  }
}

// Sets aside what the parser is in the middle of while a held-back definition
// is parsed at global scope, and restores it however the parse ends (an
// internal error unwinds through the scopes the parser had open).
class HeldBackEntryScope {
public:
  // The member initialisers take their copies before the body resets the same fields. With the
  // stack reduced to the global scope, the definition cannot see locals of the interrupted code.
  HeldBackEntryScope(Parser &parser, TokenStream &stream, uint32_t slot)
      : parser_(parser), stream_(stream), scopes_(parser.scopeStack_), slot_(parser.enteringSlot_),
        nesting_(parser.nesting_), nestingReported_(parser.nestingReported_),
        ignoring_(parser.ignoringSemantics_), recoveryPosition_(parser.lastRecoveryPosition_),
        recoveryErrorCount_(parser.lastRecoveryErrorCount_) {
    stream_.suspend(suspended_);
    parser.scopeStack_.clear();
    parser.scopeStack_.pushBack(parser.globalScope_);
    parser.enteringSlot_ = slot;
    parser.nesting_ = 0;
    parser.nestingReported_ = false;
    parser.ignoringSemantics_ = false;
    parser.lastRecoveryPosition_ = 0;
    parser.lastRecoveryErrorCount_ = 0;
  }
  ~HeldBackEntryScope() {
    parser_.scopeStack_ = scopes_;
    parser_.enteringSlot_ = slot_;
    parser_.nesting_ = nesting_;
    parser_.nestingReported_ = nestingReported_;
    parser_.ignoringSemantics_ = ignoring_;
    parser_.lastRecoveryPosition_ = recoveryPosition_;
    parser_.lastRecoveryErrorCount_ = recoveryErrorCount_;
    stream_.resume(suspended_);
  }
  HeldBackEntryScope(const HeldBackEntryScope &) = delete;
  HeldBackEntryScope &operator=(const HeldBackEntryScope &) = delete;

private:
  Parser &parser_;
  TokenStream &stream_;
  TokenStream::Suspended suspended_;
  InlineVector<Scope *, 32> scopes_;
  uint32_t slot_;
  unsigned nesting_;
  bool nestingReported_;
  bool ignoring_;
  uint32_t recoveryPosition_;
  uint32_t recoveryErrorCount_;
};

void Parser::enterHeldBack(uint32_t index) {
  const HeldBack &held = heldBack_[index];
  // Declared before `entry` and so destroyed after it: if parsing throws, the stream is resumed
  // and lets go of these tokens before they vanish.
  ReplayTokenSource tokens;
  held.declaration->fill(tokens);
  // Entries can nest. While this definition is parsed, a name in it may be looked up and enter
  // another, with its own saved state and replay.
  HeldBackEntryScope entry(*this, stream_, held.slot);
  actions_.actOnHeldBackDeclarationBegin(index);
  stream_.beginReplay(&tokens);
  parseExternalDeclaration();
  // The library text is fixed: its definitions parse whole.
  if (enteringSlot_ != kNoSlot || !tokens.isExhausted())
    internalError(FatalInternal);
  stream_.endReplay();
  actions_.actOnHeldBackDeclarationEnd(index);
}

void Parser::parseExternalDeclaration() {
  if (kind() == TokenSemi) {
    consume();
    return;
  }
  parseDeclarationOrFunctionDefinition();
}

} // namespace shadelint
