/*
 * Keeps the arguments of one macro use in a single flat token list and hands each out as written,
 * with its macros expanded, or as a string literal. The list is filled token by token or by one
 * bulk copy; finish() then fixes the token count and adds the slots for the string forms, and
 * lookups work only after that. All three forms start from unexpanded(), which finds an argument
 * by counting end markers.
 */
#include "preprocessor/MacroArgs.h"

#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/Preprocessor.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"

#include <cstring>

namespace shadelint {

bool followsWhiteSpace(const Token &token, const SourceManager &sourceManager) {
  if (token.hasFlag(LeadingSpace))
    return true;
  // Without a valid location there is no buffer to look up, so for such a token only the flag
  // counts.
  if (!token.location.isValid())
    return false;
  const SourceBuffer *buffer = sourceManager.bufferOf(sourceManager.fileIdOf(token.location));
  if (buffer->name && std::strcmp(buffer->name, kInternalBufferName) == 0)
    return false;
  return isAtPhysicalLineStart(token, sourceManager);
}

void MacroArgs::clear() {
  tokens_.clear();
  tokenCount_ = 0;
  parameterCount_ = 0;
  varargsElided_ = false;
}

// The count is taken before the slots are added, since it marks where they begin. For the
// arguments `a` and `b+c` the list holds 6 tokens with both end markers; two parameters make it 8,
// and the string form of argument 1 sits at index 7.
void MacroArgs::finish(uint32_t parameterCount, bool varargsElided) {
  tokenCount_ = static_cast<uint32_t>(tokens_.size());
  parameterCount_ = parameterCount;
  varargsElided_ = varargsElided;
  tokens_.resize(tokens_.size() + parameterCount);
}

void MacroArgs::assign(const Token *tokens, uint32_t count, uint32_t parameterCount,
                       bool varargsElided) {
  clear();
  tokens_.append(tokens, tokens + count);
  finish(parameterCount, varargsElided);
}

void MacroArgs::trim(size_t limit) {
  clearAndShrink(tokens_, limit);
  // The helper empties only the list; the counts must go to zero with it, or unexpanded() would
  // accept an argument number that has no tokens.
  clear();
}

const Token *MacroArgs::unexpanded(uint32_t n) const {
  if (n >= parameterCount_)
    internalError(FatalInternal);
  const Token *token = tokens_.data();
  const Token *end = token + tokenCount_;
  // Each end marker passed moves on by one argument, so in `a`, marker, `b` argument 1 starts at
  // index 2. Running out of tokens means the list has fewer arguments than parameters.
  for (uint32_t markers = 0; markers < n; ++token) {
    if (token == end)
      internalError(FatalInternal);
    if (token->kind == TokenEndOfFile)
      ++markers;
  }
  if (token == end)
    internalError(FatalInternal);
  return token;
}

uint32_t MacroArgs::lengthOf(const Token *argument) {
  uint32_t length = 0;
  while (argument[length].kind != TokenEndOfFile)
    ++length;
  return length;
}

namespace {

// Whether reading the argument through the preprocessor would only copy it:
// no name that expands or is reported, nothing to paste, no directive.
bool readsAsItStands(const Token *argument) {
  for (const Token *token = argument; token->kind != TokenEndOfFile; ++token) {
    if (token->kind == TokenHash || token->kind == TokenHashHash)
      return false;
    if (token->hasIdentifier()) {
      const IdentifierInfo *info = token->identifier();
      if (info->hasMacro || info->isExtension)
        return false;
    }
  }
  return true;
}

} // namespace

void MacroArgs::appendPreExpanded(uint32_t n, MacroTokenList &result,
                                  Preprocessor &preprocessor) const {
  const Token *argument = unexpanded(n);
  if (!preprocessor.hasTokensAhead() && readsAsItStands(argument)) {
    // What the argument stream would hand out: the same tokens, the first
    // without its blank, names with their keyword kinds.
    size_t start = result.size();
    result.append(argument, argument + lengthOf(argument));
    for (size_t i = start; i < result.size(); ++i) {
      Token &token = result[i];
      if (token.kind == TokenIdentifier && token.hasIdentifier())
        token.kind = token.identifier()->kind;
    }
    // An empty argument appended nothing, so there is no first token to change.
    if (result.size() > start)
      result[start].clearFlag(LeadingSpace);
    return;
  }
  // The extra token is the end marker. The loop stops at the end-of-file token and does not append
  // it.
  preprocessor.pushArgumentStream(argument, lengthOf(argument) + 1);
  for (;;) {
    Token token;
    preprocessor.lex(token);
    if (token.kind == TokenEndOfFile)
      return;
    result.pushBack(token);
  }
}

const Token &MacroArgs::stringified(uint32_t n, Preprocessor &preprocessor) {
  if (n >= parameterCount_)
    internalError(FatalInternal);
  // The slot's kind tells whether the string was already made. The returned reference points into
  // the list, so it must not be kept across a change to it.
  Token &slot = tokens_[tokenCount_ + n];
  if (slot.kind != TokenStringLiteral)
    slot = stringify(n, preprocessor);
  return slot;
}

Token MacroArgs::stringify(uint32_t n, Preprocessor &preprocessor) const {
  const SourceManager &sourceManager = preprocessor.sourceManager();
  const Token *argument = unexpanded(n);
  CharBuffer text;
  CharBuffer storage;
  text.appendChar('"');
  const Token *token = argument;
  for (; token->kind != TokenEndOfFile; ++token) {
    // However much white space stood between two tokens, one blank is written, and none before the
    // first token.
    if (token != argument && followsWhiteSpace(*token, sourceManager))
      text.appendChar(' ');
    storage.resize(size_t(token->length) + 1);
    const char *spelling = nullptr;
    uint32_t length = token->getSpelling(storage.data(), spelling, sourceManager);
    if (token->kind != TokenStringLiteral && token->kind != TokenCharConstant) {
      text.appendBytes(spelling, length);
      continue;
    }
    for (uint32_t i = 0; i < length; ++i) {
      if (spelling[i] == '\\' || spelling[i] == '"')
        text.appendChar('\\');
      text.appendChar(spelling[i]);
    }
  }

  // A final backslash would escape the closing quote.
  size_t backslashes = 0;
  // Stops short of the opening quote. An even run is made of complete escapes and stays; of three
  // backslashes the last is dropped, leaving two.
  while (backslashes + 1 < text.length() && text[text.length() - 1 - backslashes] == '\\')
    ++backslashes;
  if (backslashes % 2 != 0) {
    preprocessor.reportAt(token->location, msg::fe::StringizedArgumentUnterminated);
    text.resize(text.length() - 1);
  }
  text.appendChar('"');

  Token result(TokenStringLiteral, SourceLocation{}, 0);
  preprocessor.makeTextToken(result, text.data(), text.length());
  return result;
}

} // namespace shadelint
