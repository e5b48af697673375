#pragma once

#include "preprocessor/Token.h"
#include "support/InlineVector.h"

#include <cstdint>
#include <memory>

namespace shadelint {

class Preprocessor;
class SourceManager;

// The tokens a macro expansion is built from.
using MacroTokenList = InlineVector<Token, 64>;

// Comments and kept white space: present only in preprocess-only output, and
// never part of what a macro use means.
inline bool isBlankToken(const Token &token) {
  return token.kind == TokenComment || token.kind == TokenWhiteSpace;
}

// Whether white space separated the token from the one before it: a blank or
// comment on its line, or the start of a physical line. Text the preprocessor
// made itself (pasted and stringized tokens) starts no line of the source.
bool followsWhiteSpace(const Token &token, const SourceManager &sourceManager);

// The actual arguments of one use of a function-like macro: the arguments one
// after the other, each closed by an end marker (kind 1, located at the ','
// or ')' that ended it), then one cache slot per parameter for its stringized
// form, all in one block; the TokenLexer of the use owns it.
class MacroArgs {
public:
  // Copies `count` tokens, the end markers included.
  static std::unique_ptr<MacroArgs> create(const Token *tokens, uint32_t count,
                                           uint32_t parameterCount, bool varargsElided);
  // The block is larger than the class, so it goes back whole, unsized.
  static void operator delete(void *block) { ::operator delete(block); }

  // The first token of argument n (its end marker when it is empty);
  // n at or above the parameter count is internal error 1.
  const Token *unexpanded(uint32_t n) const;
  // Tokens before the end marker.
  static uint32_t lengthOf(const Token *argument);
  static bool isEmpty(const Token *argument) { return argument->kind == TokenEndOfFile; }

  // Appends argument n with its macros expanded, read through the
  // preprocessor from an argument stream. Done anew for every use.
  void appendPreExpanded(uint32_t n, MacroTokenList &result, Preprocessor &preprocessor) const;
  // Argument n as a string literal, made once and kept.
  const Token &stringified(uint32_t n, Preprocessor &preprocessor);
  Token stringify(uint32_t n, Preprocessor &preprocessor) const;

  uint32_t tokenCount; // argument tokens, end markers included
  uint16_t parameterCount;
  uint16_t varargsElided; // the variadic argument was left out entirely
  Token *tokens;          // tokenCount + parameterCount, in the same block

private:
  MacroArgs() = default;
};

} // namespace shadelint
