#pragma once

#include "diagnostics/SourceLocation.h"
#include "preprocessor/Token.h"
#include "support/Arena.h"

#include <cstdint>
#include <type_traits>

namespace shadelint {

class SourceManager;
struct IdentifierInfo;

// A macro definition: this header, then the parameter array, then the body
// tokens, in one block of the preprocessor's arena.
struct MacroInfo {
  static constexpr uint32_t kMaxParameters = 255;
  static constexpr uint32_t kMaxTokens = 65535;

  SourceRange definition; // the name in its #define
  uint32_t parameterCount = 0;
  uint32_t tokenCount = 0;
  uint8_t isFunctionLike = 0;
  uint8_t isVariadic = 0; // the last parameter is __VA_ARGS__
  uint8_t isBuiltin = 0;
  // Expanded, tested by #ifdef, #ifndef or a live `defined`, or defined
  // outside the main file; a macro that is never used is worth a warning.
  uint8_t used = 0;
  uint8_t beingExpanded = 0;
  IdentifierInfo **parameters = nullptr;
  Token *tokens = nullptr; // lexed in directive mode: names are kind 5

  // The index of `parameter` among the parameters, or -1.
  int parameterIndex(const IdentifierInfo *parameter) const;
  // Same shape, same parameters and the same body, white space included.
  bool isIdenticalTo(const MacroInfo &other, const SourceManager &sourceManager) const;
};

static_assert(std::is_trivially_destructible_v<Token>,
              "macro blocks are freed without destructors");

// Copies both arrays into a new block of `arena`; counts beyond the limits
// are internal error 1.
MacroInfo *createMacroInfo(Arena &arena, SourceRange definition, uint32_t parameterCount,
                           IdentifierInfo *const *parameters, uint32_t tokenCount,
                           const Token *tokens);

} // namespace shadelint
