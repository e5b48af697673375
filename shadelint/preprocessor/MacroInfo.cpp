/*
 * Builds macro definitions in arena memory, compares two of them and warns about those left
 * unused. createMacroInfo lays the header, the parameter pointers and the body tokens out in one
 * block, so a definition lives as long as its arena. isIdenticalTo walks two such bodies side by
 * side, passing over kept blanks and handing each pair of tokens to sameToken. The warning pass
 * reads the used mark that expansion sets, so it has to run after the source has been read.
 */
#include "preprocessor/MacroInfo.h"

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "support/FatalError.h"

#include <cstring>

namespace shadelint {

namespace {

// Rounds up to a multiple: 13 with alignment 8 gives 20 / 8 * 8 = 16, and 16 stays 16.
constexpr size_t alignUp(size_t size, size_t alignment) {
  return (size + alignment - 1) / alignment * alignment;
}

constexpr size_t kParametersOffset = alignUp(sizeof(MacroInfo), alignof(IdentifierInfo *));

// The spelling of a body token, into `storage` (length + 1 bytes).
uint32_t spellingOf(const Token &token, const SourceManager &sourceManager,
                    InlineVector<char, 64> &storage, const char *&spelling) {
  // The caller's buffer must outlive the result, as spelling may point into it; two spellings held
  // at once need two buffers.
  storage.resize(token.length + 1);
  return token.getSpelling(storage.data(), spelling, sourceManager);
}

const Token *skipBlanks(const Token *token, const Token *end) {
  while (token != end && (token->kind == TokenComment || token->kind == TokenWhiteSpace))
    ++token;
  return token;
}

bool sameToken(const Token &left, const Token &right, const SourceManager &sourceManager,
               InlineVector<char, 64> &leftStorage, InlineVector<char, 64> &rightStorage) {
  constexpr uint8_t kPlacement = StartOfLine | LeadingSpace;
  // Spacing counts through the flags: in `a + b` the plus sign carries LeadingSpace, in `a+b` it
  // does not, so the two bodies differ.
  if (left.kind != right.kind ||
      isAtPhysicalLineStart(left, sourceManager) != isAtPhysicalLineStart(right, sourceManager) ||
      (left.flags & kPlacement) != (right.flags & kPlacement))
    return false;
  // Names match by identifier pointer, everything else by its bytes, so 1.0 and 1.00 are different
  // tokens.
  if (left.hasIdentifier() || right.hasIdentifier())
    return left.hasIdentifier() && right.hasIdentifier() && left.identifier() == right.identifier();
  const char *leftSpelling = nullptr;
  const char *rightSpelling = nullptr;
  uint32_t leftLength = spellingOf(left, sourceManager, leftStorage, leftSpelling);
  uint32_t rightLength = spellingOf(right, sourceManager, rightStorage, rightSpelling);
  return leftLength == rightLength && std::memcmp(leftSpelling, rightSpelling, leftLength) == 0;
}

} // namespace

MacroInfo *createMacroInfo(Arena &arena, SourceRange definition, uint32_t parameterCount,
                           IdentifierInfo *const *parameters, uint32_t tokenCount,
                           const Token *tokens) {
  if (parameterCount > MacroInfo::kMaxParameters || tokenCount > MacroInfo::kMaxTokens)
    internalError(FatalInternal);
  // The token array starts at the first offset past the parameters that suits a Token. The
  // assertion below makes sure the block's own address is aligned well enough for that offset to
  // count.
  size_t tokensOffset =
      alignUp(kParametersOffset + parameterCount * sizeof(IdentifierInfo *), alignof(Token));
  static_assert(alignof(MacroInfo) <= Arena::kAlignment && alignof(Token) <= Arena::kAlignment);
  char *block = static_cast<char *>(arena.allocate(tokensOffset + tokenCount * sizeof(Token)));
  // Flags such as isFunctionLike stay 0 here and are the caller's to set.
  MacroInfo *macro = new (block) MacroInfo();
  macro->definition = definition;
  macro->parameterCount = parameterCount;
  macro->tokenCount = tokenCount;
  macro->parameters = reinterpret_cast<IdentifierInfo **>(block + kParametersOffset);
  macro->tokens = reinterpret_cast<Token *>(block + tokensOffset);
  // With a count of zero the source pointer may be null, which memcpy does not allow.
  if (parameterCount)
    std::memcpy(macro->parameters, parameters, parameterCount * sizeof(IdentifierInfo *));
  if (tokenCount)
    std::memcpy(static_cast<void *>(macro->tokens), tokens, tokenCount * sizeof(Token));
  return macro;
}

int MacroInfo::parameterIndex(const IdentifierInfo *parameter) const {
  for (uint32_t i = 0; i < parameterCount; ++i)
    if (parameters[i] == parameter)
      return static_cast<int>(i);
  return -1;
}

bool MacroInfo::isIdenticalTo(const MacroInfo &other, const SourceManager &sourceManager) const {
  if (parameterCount != other.parameterCount || isFunctionLike != other.isFunctionLike ||
      isVariadic != other.isVariadic)
    return false;
  for (uint32_t i = 0; i < parameterCount; ++i)
    if (parameters[i] != other.parameters[i])
      return false;
  // White space and comments kept for preprocessed output are not compared:
  // the flags of the tokens after them tell where blanks stood.
  const Token *left = tokens;
  const Token *leftEnd = tokens + tokenCount;
  const Token *right = other.tokens;
  const Token *rightEnd = other.tokens + other.tokenCount;
  InlineVector<char, 64> leftStorage;
  InlineVector<char, 64> rightStorage;
  for (;;) {
    // Blanks are skipped before the end test, so a trailing comment in one body does not make it
    // longer than the other.
    left = skipBlanks(left, leftEnd);
    right = skipBlanks(right, rightEnd);
    if (left == leftEnd || right == rightEnd)
      return left == leftEnd && right == rightEnd;
    if (!sameToken(*left, *right, sourceManager, leftStorage, rightStorage))
      return false;
    ++left;
    ++right;
  }
}

void IdentifierTables::warnUnusedMacros(DiagnosticEngine &engine) const {
  for (NameEntry *entry : main) {
    const IdentifierInfo *info = identifierOfEntry(entry);
    const MacroInfo *macro = info->macro;
    // Looks only at the definition a name holds at the time of the call.
    if (macro && !macro->used)
      engine.reportAt(macro->definition.start, msg::fe::MacroNotUsed).addRange(macro->definition);
  }
}

} // namespace shadelint
