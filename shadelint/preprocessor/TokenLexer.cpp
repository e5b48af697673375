/*
 * Replays a macro body or one argument as a token stream. startMacro or startArgument points the
 * replayer at stored tokens; for a macro with parameters, expandArguments first builds a
 * substituted copy in expanded_ and leaves the pasting for later. lex then walks the tokens by
 * index_, joins operands through pasteTokens, moves locations to the place of use and, in
 * preprocess-only mode, adds blanks. peek runs lex and puts its state back. After a macro, finish
 * has to come before the next start, since both starts raise an internal error while a macro is
 * set.
 */
#include "preprocessor/TokenLexer.h"

#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/Lexer.h"
#include "preprocessor/MacroInfo.h"
#include "preprocessor/Preprocessor.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"

namespace shadelint {

namespace {

// Token storage a replayer keeps for the next use; more is freed.
constexpr size_t kKeptTokens = 256;

void setLeadingSpace(Token &token, bool flag) {
  if (flag)
    token.setFlag(LeadingSpace);
  else
    token.clearFlag(LeadingSpace);
}

// The last token of the list before `end` that is not a blank, or -1.
long lastNonBlank(const MacroTokenList &list, size_t end) {
  // The index is decremented before the body runs, so the search covers end - 1 down to 0, and an
  // end of 0 gives -1.
  for (size_t i = end; i-- > 0;)
    if (!isBlankToken(list[i]))
      return static_cast<long>(i);
  return -1;
}

void appendSpelling(CharBuffer &text, const Token &token, const SourceManager &sourceManager) {
  CharBuffer storage;
  storage.resize(size_t(token.length) + 1);
  const char *spelling = nullptr;
  uint32_t length = token.getSpelling(storage.data(), spelling, sourceManager);
  text.appendBytes(spelling, length);
}

} // namespace

TokenLexer::TokenLexer(DiagnosticEngine *diagnostics, SourceManager &sourceManager,
                       IdentifierTables *identifiers, Preprocessor &preprocessor)
    : TokenSource(diagnostics, identifiers), sourceManager_(sourceManager),
      preprocessor_(preprocessor) {}

TokenLexer::~TokenLexer() {
  // A replayer dropped before its end must not leave its macro blocked.
  if (macro_)
    macro_->beingExpanded = 0;
}

// Leaves args_ alone, because the arguments have already been read when startMacro calls this.
void TokenLexer::restart(const Token *tokens, uint32_t count, SourceRange useRange) {
  tokens_ = tokens;
  tokenCount_ = count;
  index_ = 0;
  useEntries_.reset(useRange);
  nameFlags_ = 0;
  peeking_ = false;
  holding_ = false;
  lastKind_ = TokenUnknown;
  blankLocation_ = SourceLocation{};
}

void TokenLexer::startMacro(const Token &name, SourceRange useRange) {
  if (macro_)
    internalError(FatalInternal);
  MacroInfo *macro = name.identifier()->macro;
  if (!macro)
    internalError(FatalInternal);
  restart(macro->tokens, macro->tokenCount, useRange);
  nameFlags_ = name.flags;
  macro_ = macro;
  if (macro_->isFunctionLike && macro_->parameterCount > 0)
    expandArguments();
  macro_->beingExpanded = 1;
}

void TokenLexer::startArgument(const Token *tokens, uint32_t count) {
  if (macro_)
    internalError(FatalInternal);
  restart(tokens, count, SourceRange{});
}

void TokenLexer::finish() {
  if (macro_)
    macro_->beingExpanded = 0;
  macro_ = nullptr;
  // tokens_ may point into expanded_, so it is reset before that storage is cleared.
  tokens_ = nullptr;
  tokenCount_ = 0;
  args_.trim(kKeptTokens);
  clearAndShrink(expanded_, kKeptTokens);
}

uint32_t TokenLexer::nextNonBlank(uint32_t index) const {
  while (index < tokenCount_ && isBlankToken(tokens_[index]))
    ++index;
  return index;
}

// Copies the body into expanded_ and treats a parameter in one of three ways: after "#" it becomes
// one string token, beside "##" its argument goes in as written, and elsewhere the argument goes
// in pre-expanded. nextGetsSpace carries the white space of an operand that vanished over to a
// later token.
void TokenLexer::expandArguments() {
  if (args_.parameterCount() != macro_->parameterCount)
    internalError(FatalInternal);
  const uint32_t lastParameter = macro_->parameterCount - 1;
  MacroTokenList &result = expanded_;
  result.clear();
  bool nextGetsSpace = false;
  bool changed = false;

  for (uint32_t i = 0; i < tokenCount_; ++i) {
    const Token &token = tokens_[i];

    if (token.kind == TokenHash) {
      // Blanks may stand between "#" and its operand, as in "# x". Setting i to the operand below
      // skips them and the name, so the name is not substituted a second time.
      uint32_t operand = nextNonBlank(i + 1);
      int n = -1;
      if (operand < tokenCount_ && tokens_[operand].hasIdentifier())
        n = macro_->parameterIndex(tokens_[operand].identifier());
      if (n < 0)
        internalError(FatalInternal);
      Token string = args_.stringified(uint32_t(n), preprocessor_);
      setLeadingSpace(string, token.hasFlag(LeadingSpace) || nextGetsSpace);
      nextGetsSpace = false;
      result.pushBack(string);
      i = operand;
      changed = true;
      continue;
    }

    int n = token.hasIdentifier() ? macro_->parameterIndex(token.identifier()) : -1;
    if (n < 0) {
      Token copy = token;
      if (nextGetsSpace && !isBlankToken(copy)) {
        copy.setFlag(LeadingSpace);
        nextGetsSpace = false;
      }
      result.pushBack(copy);
      continue;
    }

    changed = true;
    long pasteIndex = lastNonBlank(result, result.size());
    bool pasteBefore = pasteIndex >= 0 && result[size_t(pasteIndex)].kind == TokenHashHash;
    uint32_t following = nextNonBlank(i + 1);
    bool pasteAfter = following < tokenCount_ && tokens_[following].kind == TokenHashHash;
    bool isVariadicArgument = macro_->isVariadic && uint32_t(n) == lastParameter;
    const Token *argument = args_.unexpanded(uint32_t(n));

    if (!pasteBefore && !pasteAfter) {
      // The parameter's spacing replaces that of the argument's first visible token: a body "(x)"
      // used with the argument " a" gives "(a)".
      size_t start = result.size();
      args_.appendPreExpanded(uint32_t(n), result, preprocessor_);
      for (size_t k = start; k < result.size(); ++k) {
        if (!isBlankToken(result[k])) {
          setLeadingSpace(result[k], token.hasFlag(LeadingSpace) || nextGetsSpace);
          break;
        }
      }
      nextGetsSpace = false;
      continue;
    }

    if (!MacroArgs::isEmpty(argument)) {
      // In ", ## rest" with arguments present, the "##" is dropped and the argument simply follows
      // the comma; kept, it would make lex try to paste the comma to the argument's first token.
      if (pasteBefore && isVariadicArgument) {
        long comma = lastNonBlank(result, size_t(pasteIndex));
        if (comma >= 0 && result[size_t(comma)].kind == TokenComma) {
          reportAt(result[size_t(pasteIndex)].location, msg::fe::PasteWithVaArgsExtension);
          result.erase(result.begin() + pasteIndex, result.end());
        }
      }
      size_t start = result.size();
      result.append(argument, argument + MacroArgs::lengthOf(argument));
      if (nextGetsSpace) {
        result[start].setFlag(LeadingSpace);
        nextGetsSpace = false;
      }
      continue;
    }

    // An empty operand of "##" vanishes together with one "##" beside it.
    if (token.hasFlag(LeadingSpace))
      nextGetsSpace = true;
    if (pasteAfter) {
      if (tokens_[following].hasFlag(LeadingSpace))
        nextGetsSpace = true;
      // Skipping the "##" after the empty operand keeps the one before it, if there is one: "a ##
      // x ## b" with x empty leaves "a ## b".
      i = following;
      continue;
    }
    if (result[size_t(pasteIndex)].hasFlag(LeadingSpace))
      nextGetsSpace = true;
    result.erase(result.begin() + pasteIndex, result.end());
    // When the variable arguments were elided, the comma goes too, so "f(a, ## rest)" becomes
    // "f(a)". An argument that is merely empty leaves the comma in place.
    if (isVariadicArgument && args_.varargsElided()) {
      long comma = lastNonBlank(result, result.size());
      if (comma >= 0 && result[size_t(comma)].kind == TokenComma) {
        reportAt(result[size_t(comma)].location, msg::fe::PasteWithVaArgsExtension);
        result.erase(result.begin() + comma, result.end());
        nextGetsSpace = false;
      }
    }
  }

  // With neither "#" nor a parameter in the body, the replay stays on the macro's own tokens and
  // the copy is ignored.
  if (!changed)
    return;
  tokenCount_ = static_cast<uint32_t>(result.size());
  tokens_ = tokenCount_ > 0 ? result.data() : nullptr;
}

void TokenLexer::lex(Token &token) {
  if (holding_) {
    token = held_;
    holding_ = false;
    lastKind_ = token.kind;
    return;
  }
  if (index_ >= tokenCount_) {
    // A peek at the end must not unblock the macro, since the end has not been consumed yet.
    if (macro_ && !peeking_)
      macro_->beingExpanded = 0;
    token = Token(TokenEndOfFile, SourceLocation{}, 0);
    return;
  }

  // Taken before index_ moves, as pasting below can carry it past several tokens.
  bool first = index_ == 0;
  token = tokens_[index_++];
  if (!isBlankToken(token)) {
    uint32_t next = nextNonBlank(index_);
    if (next < tokenCount_ && tokens_[next].kind == TokenHashHash) {
      // pasteTokens expects index_ to stand on the "##", so blanks before it are skipped here.
      index_ = next;
      pasteTokens(token);
    }
  }

  bool keepsText = macro_ && preprocessor_.preprocessOnly();
  // A body is one logical line: white space that continued the definition
  // over a line splice comes out as one blank.
  if (keepsText && token.kind == TokenWhiteSpace && token.hasFlag(NeedsCleaning)) {
    lastKind_ = TokenWhiteSpace;
    token = blankToken();
    return;
  }
  // Argument tokens carry their separation as LeadingSpace alone.
  bool needsBlank = keepsText && !first && !isBlankToken(token) && lastKind_ != TokenWhiteSpace &&
                    token.hasFlag(LeadingSpace);
  if (useEntries_.use().isValid())
    token.location = useEntries_.locationOf(token.location, sourceManager_);
  // The first token takes the spacing of the macro name it replaces, whatever stood before it in
  // the definition. In an argument stream nameFlags_ is 0, so the flag is cleared.
  if (first)
    setLeadingSpace(token, (nameFlags_ & LeadingSpace) != 0);
  // Bodies were lexed in directive mode, where keywords stay names.
  if (token.kind == TokenIdentifier && token.hasIdentifier())
    token.kind = token.identifier()->kind;

  if (needsBlank) {
    // The token waits with its location and kind already settled, so the next call only has to
    // copy it out.
    held_ = token;
    holding_ = true;
    token = blankToken();
  }
  lastKind_ = token.kind;
}

// The same tokens come again through lex, so peeking_ holds back the effects that must happen
// once: the report of a bad paste and the unblocking of the macro at the end.
void TokenLexer::peek(Token &token) {
  uint32_t savedIndex = index_;
  bool savedHolding = holding_;
  Token savedHeld = held_;
  uint16_t savedLastKind = lastKind_;
  peeking_ = true;
  lex(token);
  peeking_ = false;
  index_ = savedIndex;
  holding_ = savedHolding;
  held_ = savedHeld;
  lastKind_ = savedLastKind;
}

Token TokenLexer::blankToken() {
  // The blank's text is made once per replay. peek does not undo this, so the lex after it reuses
  // the same text.
  if (!blankLocation_.isValid()) {
    Token text(TokenWhiteSpace, SourceLocation{}, 0);
    preprocessor_.makeTextToken(text, " ", 1);
    blankLocation_ = text.location;
  }
  Token blank(TokenWhiteSpace, blankLocation_, 1);
  if (useEntries_.use().isValid())
    blank.location = useEntries_.locationOf(blank.location, sourceManager_);
  return blank;
}

// On entry index_ stands on the "##" after `left`; on return it stands where the replay goes on.
// In "a ## b ## c" left grows from "a" to "ab" to "abc". If two operands do not join, left keeps
// what it has and the right operand goes out as a token of its own.
void TokenLexer::pasteTokens(Token &left) {
  CharBuffer joined;
  for (;;) {
    if (index_ >= tokenCount_ || tokens_[index_].kind != TokenHashHash)
      internalError(FatalInternal);
    SourceLocation operatorLocation = tokens_[index_].location;
    uint32_t rightIndex = nextNonBlank(index_ + 1);
    if (rightIndex >= tokenCount_) {
      // A definition never ends in "##"; nothing past the body is read.
      index_ = rightIndex;
      break;
    }
    const Token &right = tokens_[rightIndex];
    // An operand without text (the marker an argument stream ends with) has
    // nothing to join: the other operand stays as it is.
    if (left.length == 0 || right.length == 0) {
      index_ = rightIndex;
      break;
    }

    joined.clear();
    appendSpelling(joined, left, sourceManager_);
    appendSpelling(joined, right, sourceManager_);
    Token text(TokenUnknown, SourceLocation{}, 0);
    preprocessor_.makeTextToken(text, joined.data(), joined.length());
    uint32_t length = static_cast<uint32_t>(joined.length());

    Token result;
    // Two names join to a name, so no lexer is needed. The lookup waits for the end of the chain,
    // which keeps the "ab" on the way to "abc" from being looked up.
    if (left.kind == TokenIdentifier && right.kind == TokenIdentifier) {
      result = Token(TokenIdentifier, text.location, length);
    } else {
      const char *begin = sourceManager_.characterAt(text.location);
      std::unique_ptr<Lexer> raw =
          Lexer::createForBuffer(sourceManager_, begin, begin + length, text.location);
      raw->lex(result);
      // The joined text must be exactly one token: "+" and "+" give "++", read to its end, while
      // "+" and "x" stop after one of two characters.
      bool whole = result.kind != TokenEndOfFile && raw->readPosition() == begin + length;
      if (!whole) {
        if (!peeking_) {
          // The text is passed on without a length, so it needs a terminator.
          joined.appendChar('\0');
          reportAt(operatorLocation, msg::fe::InvalidPastedToken)
              .addRange(SourceRange{operatorLocation, 2})
              .addString(joined.data());
        }
        index_ = rightIndex;
        break;
      }
      result.location = text.location;
    }
    // White space before the left operand still separates the result.
    setLeadingSpace(result, left.hasFlag(LeadingSpace));
    left = result;
    index_ = rightIndex + 1;

    uint32_t next = nextNonBlank(index_);
    if (next >= tokenCount_ || tokens_[next].kind != TokenHashHash)
      break;
    index_ = next;
  }
  // A name made by pasting has no identifier record yet, and lex needs one to turn the name into
  // its keyword kind.
  if (left.kind == TokenIdentifier && !left.data)
    Lexer::lookupIdentifier(*identifiers_, left, sourceManager_.characterAt(left.location));
}

} // namespace shadelint
