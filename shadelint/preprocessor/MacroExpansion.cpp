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

  std::unique_ptr<MacroArgs> args;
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
    uint32_t useLength = 0;
    {
      ArgumentCollectionScope collecting(*this);
      args = readMacroArguments(name, macro, useLength);
    }
    if (!args)
      return ReadStep::Produced;
    // A directive among the arguments may have undefined or redefined the
    // macro; then the use is dropped like one whose arguments were wrong.
    if (!info->hasMacro || info->macro != macro || !macro->isFunctionLike ||
        macro->parameterCount != args->parameterCount || macro->beingExpanded)
      return ReadStep::Produced;
    useRange.length = static_cast<int32_t>(useLength);
  }

  if (macro->tokenCount > 0) {
    pushMacroExpansion(name, useRange, std::move(args));
    return ReadStep::ReadOn;
  }
  return ReadStep::EmptyUse;
}

std::unique_ptr<MacroArgs> Preprocessor::readMacroArguments(Token &name, MacroInfo *macro,
                                                            uint32_t &useLength) {
  // A directive among the arguments may redefine the macro: nothing of it is
  // read once the first token has been.
  const uint32_t parameterCount = macro->parameterCount;
  const bool isVariadic = macro->isVariadic != 0;

  MacroTokenList tokens;
  long remaining = parameterCount;
  int depth = 0;
  Token open;
  Token token;
  // Uses of function-like macros nested in the arguments, by the depth of
  // their '(': expanding them nests as deeply, so a use too deep is found
  // here, in one pass, rather than one level of expansion at a time.
  InlineVector<int, 16> nestedUses;
  bool nameBeforeParen = false;
  bool tooDeep = false;
  for (;;) {
    lexNoExpand(token);
    bool isUseName = token.hasIdentifier() && token.identifier()->hasMacro &&
                     token.identifier()->macro && token.identifier()->macro->isFunctionLike &&
                     token.suffix <= 1;
    if (isUseName && !tooDeep && nesting_ + nestedUses.size() + 1 > kMaxNesting) {
      reportAtToken(token, msg::core::GenericError);
      tooDeep = true;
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
      return nullptr;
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
        tokens.pushBack(endMarkerAt(token));
        --remaining;
        goto closed;
      }
      break;
    case TokenComma:
      if (depth != 1)
        break;
      if (remaining > 1) {
        tokens.pushBack(endMarkerAt(token));
        --remaining;
        continue;
      }
      if (!isVariadic) {
        reportAtToken(token, msg::fe::TooManyMacroArguments).addRange(name.range());
        return nullptr;
      }
      break;
    default:
      break;
    }
    // A line break separates tokens as a blank does, wherever they go.
    if (token.hasFlag(StartOfLine) && !token.hasFlag(LeadingSpace) &&
        followsWhiteSpace(token, *sourceManager_))
      token.setFlag(LeadingSpace);
    tokens.pushBack(token);
  }

closed:
  if (tooDeep)
    return nullptr;
  bool varargsElided = false;
  if (remaining == 0) {
    // every parameter has its argument
  } else if (remaining == -1 && parameterCount == 0 && tokens.size() == 1) {
    // empty parentheses after a macro without parameters
  } else if (remaining == 1 && isVariadic) {
    tokens.pushBack(endMarkerAt(token));
    varargsElided = true;
  } else {
    reportAtToken(token, msg::fe::TooFewMacroArguments);
    return nullptr;
  }
  useLength = useLengthOf(name, open, token);
  return MacroArgs::create(tokens.data(), static_cast<uint32_t>(tokens.size()), parameterCount,
                           varargsElided);
}

void Preprocessor::pushMacroExpansion(const Token &name, SourceRange useRange,
                                      std::unique_ptr<MacroArgs> args) {
  pushInput(InputEntry::forMacroExpansion(std::make_unique<TokenLexer>(
      diagnostics_, *sourceManager_, identifiers_, name, useRange, std::move(args), *this)));
}

void Preprocessor::pushArgumentStream(const Token *tokens, uint32_t count) {
  if (!tokens || count == 0 || tokens[count - 1].kind != TokenEndOfFile)
    internalError(FatalInternal);
  pushInput(InputEntry::forArgumentStream(std::make_unique<TokenLexer>(
      diagnostics_, *sourceManager_, identifiers_, tokens, count, *this)));
}

} // namespace shadelint
