#pragma once

#include "preprocessor/Token.h"
#include "support/InlineVector.h"

#include <cstddef>
#include <cstdint>

namespace shadelint {

class Preprocessor;
class SourceManager;

// The tokens a macro expansion is built from. A replayer keeps its lists
// from use to use, so they grow rarely.
using MacroTokenList = InlineVector<Token, 16>;

// Empties a kept list; storage one long use grew past `limit` tokens goes too.
inline void clearAndShrink(MacroTokenList &list, size_t limit) {
  if (list.capacity() > limit)
    list = MacroTokenList();
  list.clear();
}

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
// form. The replayer of the use holds them and reuses the storage.
class MacroArgs {
public:
  // Starts another use's list.
  void clear();
  // Appends a token of the list being read; an end marker closes an argument.
  void append(const Token &token) { tokens_.pushBack(token); }
  size_t appendedCount() const { return tokens_.size(); }
  // Ends the list read: the tokens appended are the arguments, end markers
  // included.
  void finish(uint32_t parameterCount, bool varargsElided);
  // Copies `count` tokens, the end markers included, as the whole list.
  void assign(const Token *tokens, uint32_t count, uint32_t parameterCount, bool varargsElided);
  // Clears the list and frees storage grown past `limit` tokens, so that one
  // long use does not keep it.
  void trim(size_t limit);

  uint32_t parameterCount() const { return parameterCount_; }
  // The variadic argument was left out entirely.
  bool varargsElided() const { return varargsElided_; }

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

private:
  // The arguments, then the stringized slots.
  MacroTokenList tokens_;
  uint32_t tokenCount_ = 0; // argument tokens, end markers included
  uint32_t parameterCount_ = 0;
  bool varargsElided_ = false;
};

} // namespace shadelint
