#include "diagnostics/CoreMessages.h"
#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/MacroArgs.h"
#include "preprocessor/MacroInfo.h"
#include "preprocessor/Preprocessor.h"
#include "preprocessor/TokenLexer.h"
#include "support/FatalError.h"

namespace shadelint {

namespace {

// Whether '(' comes next, past any kept white space and comments. What was
// read is given back unless the '(' opens an argument list; the blanks before
// it then belong to the macro use.
bool followedByOpenParen(Preprocessor &preprocessor) {
  InlineVector<Token, 8> blanks;
  Token next;
  for (;;) {
    preprocessor.lex(next);
    if (!isBlankToken(next))
      break;
    blanks.pushBack(next);
  }
  preprocessor.pushBack(next);
  if (next.kind == TokenLParen)
    return true;
  for (size_t i = blanks.size(); i-- > 0;)
    preprocessor.pushBack(blanks[i]);
  return false;
}

// The bytes from `from` to `to` when both lie in one file chunk or one
// expansion entry.
bool distanceBetween(SourceLocation from, SourceLocation to, uint32_t &distance) {
  if (from.id != to.id)
    return false;
  int64_t d = to.isExpansion() ? int64_t(to.displacement()) - from.displacement()
                               : int64_t(to.offset) - int64_t(from.offset);
  if (d < 0 || d > INT32_MAX)
    return false;
  distance = static_cast<uint32_t>(d);
  return true;
}

// The extent of a use from its name to its ')'. Where the two lie apart (the
// arguments ran out of a macro body or an included file), the name alone.
uint32_t useLengthOf(const Token &name, const Token &open, const Token &close) {
  uint32_t distance = 0;
  if (distanceBetween(name.location, close.location, distance))
    return distance + close.length;
  if (distanceBetween(open.location, close.location, distance))
    return name.length + distance + close.length;
  return name.length;
}

Token endMarkerAt(const Token &token) { return Token(TokenEndOfFile, token.location, 0); }

} // namespace

Preprocessor::ReadStep Preprocessor::expandMacro(Token &name, MacroInfo *macro, bool &expanded) {
  macro->used = 1;
  expanded = true;
  if (macro->isBuiltin) {
    expandBuiltin(name);
    return ReadStep::Produced;
  }

  SourceRange useRange{name.location, static_cast<int32_t>(name.length)};

  std::unique_ptr<InputEntry> replay;
  if (macro->isFunctionLike) {
    expanded = false;
    if (!followedByOpenParen(*this))
      return ReadStep::Produced;
    IdentifierInfo *info = name.identifier();
    // A directive met while looking for '(' may have undefined or redefined
    // the macro: then the name is no use of it.
    if (!info->hasMacro || info->macro != macro || !macro->isFunctionLike)
      return ReadStep::Produced;
    expanded = true;
    replay = takeReplay();
    MacroArgs &args = replay->replay->arguments();
    uint32_t useLength = 0;
    bool read = false;
    {
      ArgumentCollectionScope collecting(*this);
      read = readMacroArguments(name, macro, args, useLength);
    }
    // A directive among the arguments may have undefined or redefined the
    // macro; then the use is dropped like one whose arguments were wrong.
    if (!read || !info->hasMacro || info->macro != macro || !macro->isFunctionLike ||
        macro->parameterCount != args.parameterCount() || macro->beingExpanded) {
      keepReplay(std::move(replay));
      return ReadStep::Produced;
    }
    useRange.length = static_cast<int32_t>(useLength);
  }

  if (macro->tokenCount == 0) {
    if (replay)
      keepReplay(std::move(replay));
    return ReadStep::EmptyUse;
  }
  if (!replay)
    replay = takeReplay();
  replay->replay->startMacro(name, useRange);
  pushInput(std::move(replay));
  return ReadStep::ReadOn;
}

bool Preprocessor::readMacroArguments(Token &name, MacroInfo *macro, MacroArgs &args,
                                      uint32_t &useLength) {
  // A directive among the arguments may redefine the macro: nothing of it is
  // read once the first token has been.
  const uint32_t parameterCount = macro->parameterCount;
  const bool isVariadic = macro->isVariadic != 0;

  args.clear();
  long remaining = parameterCount;
  int depth = 0;
  Token open;
  Token token;
  // Uses of function-like macros nested in the arguments, by the depth of
  // their '(': expanding them nests as deeply, so a use too deep is found
  // here, in one pass, rather than one level of expansion at a time.
  InlineVector<int, 16> nestedUses;
  bool nameBeforeParen = false;
  for (;;) {
    lexNoExpand(token);
    bool isUseName = token.hasIdentifier() && token.identifier()->hasMacro &&
                     token.identifier()->macro && token.identifier()->macro->isFunctionLike &&
                     token.suffix <= 1;
    if (isUseName && nesting_ + nestedUses.size() + 1 > kMaxNesting) {
      stopAtNestingLimit(token);
      return false;
    }
    bool opensUse = token.kind == TokenLParen && nameBeforeParen;
    if (!isBlankToken(token))
      nameBeforeParen = isUseName;
    if (depth == 0 && token.kind != TokenLParen)
      internalError(FatalInternal);
    switch (token.kind) {
    case TokenUnknown:
    case TokenComment:
    case TokenWhiteSpace:
      continue;
    case TokenEndOfFile:
    case TokenEndOfMacro:
      reportAt(token.location.isValid() ? token.location : name.location,
               msg::fe::UnterminatedMacroArguments)
          .addRange(name.range());
      // The end belongs to whoever reads on.
      pushBack(token);
      return false;
    case TokenLParen:
      if (depth++ == 0) {
        open = token;
        continue;
      }
      if (opensUse)
        nestedUses.pushBack(depth);
      break;
    case TokenRParen:
      if (!nestedUses.empty() && nestedUses.back() == depth)
        nestedUses.popBack();
      if (--depth == 0) {
        args.append(endMarkerAt(token));
        --remaining;
        goto closed;
      }
      break;
    case TokenComma:
      if (depth != 1)
        break;
      if (remaining > 1) {
        args.append(endMarkerAt(token));
        --remaining;
        continue;
      }
      if (!isVariadic) {
        reportAtToken(token, msg::fe::TooManyMacroArguments).addRange(name.range());
        return false;
      }
      break;
    default:
      break;
    }
    // A line break separates tokens as a blank does, wherever they go.
    if (token.hasFlag(StartOfLine) && !token.hasFlag(LeadingSpace) &&
        followsWhiteSpace(token, *sourceManager_))
      token.setFlag(LeadingSpace);
    args.append(token);
  }

closed:
  bool varargsElided = false;
  if (remaining == 0) {
    // every parameter has its argument
  } else if (remaining == -1 && parameterCount == 0 && args.appendedCount() == 1) {
    // empty parentheses after a macro without parameters
  } else if (remaining == 1 && isVariadic) {
    args.append(endMarkerAt(token));
    varargsElided = true;
  } else {
    reportAtToken(token, msg::fe::TooFewMacroArguments);
    return false;
  }
  useLength = useLengthOf(name, open, token);
  args.finish(parameterCount, varargsElided);
  return true;
}

void Preprocessor::pushArgumentStream(const Token *tokens, uint32_t count) {
  if (!tokens || count == 0 || tokens[count - 1].kind != TokenEndOfFile)
    internalError(FatalInternal);
  std::unique_ptr<InputEntry> entry = takeReplay();
  entry->replay->startArgument(tokens, count);
  entry->returnsEndOfFile = 1;
  pushInput(std::move(entry));
}

std::unique_ptr<InputEntry> Preprocessor::takeReplay() {
  if (!spareReplays_.empty()) {
    std::unique_ptr<InputEntry> entry = std::move(spareReplays_.back());
    spareReplays_.pop_back();
    return entry;
  }
  auto lexer = std::make_unique<TokenLexer>(diagnostics_, *sourceManager_, identifiers_, *this);
  TokenLexer *replay = lexer.get();
  std::unique_ptr<InputEntry> entry = InputEntry::forMacroExpansion(std::move(lexer));
  entry->replay = replay;
  return entry;
}

void Preprocessor::keepReplay(std::unique_ptr<InputEntry> entry) {
  if (!entry || !entry->replay)
    internalError(FatalInternal);
  entry->replay->finish();
  entry->returnsEndOfFile = 0;
  spareReplays_.push_back(std::move(entry));
}

} // namespace shadelint
