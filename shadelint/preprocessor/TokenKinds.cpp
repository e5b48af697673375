/*
 * Turns a token kind into its display name and its keyword flags by direct indexing. The three
 * arrays and the enumeration expand the same token list, so a kind's value is its row in each of
 * them. tokenKindName takes the calling thread's language and hands over to tokenKindNameIn, which
 * checks the kind before it reads an array.
 */
#include "preprocessor/TokenKinds.h"

#include "support/FatalError.h"
#include "support/ThreadSlots.h"

namespace shadelint {

namespace {

// One entry per kind and an empty one after the last.
const char *const englishNames[TokenKindCount + 1] = {
#define TOKEN(name, english, japanese) english,
#define KEYWORD(name, spelling, flags) spelling,
#include "preprocessor/TokenKinds.def"
    "",
};

const char *const japaneseNames[TokenKindCount + 1] = {
#define TOKEN(name, english, japanese) japanese,
#define KEYWORD(name, spelling, flags) spelling,
#include "preprocessor/TokenKinds.def"
    "",
};

// No closing entry is needed here: keywordFlags admits no index beyond kLastTokenKind.
const uint16_t flagsByKind[TokenKindCount] = {
#define TOKEN(name, english, japanese) 0,
#define KEYWORD(name, spelling, flags) flags,
#include "preprocessor/TokenKinds.def"
};

} // namespace

const char *tokenKindName(unsigned kind) { return tokenKindNameIn(kind, currentLanguage()); }

const char *tokenKindNameIn(unsigned kind, Language language) {
  if (kind > kLastTokenKind)
    internalError(FatalInternal);
  switch (language) {
  case LanguageEnglish:
    return englishNames[kind];
  case LanguageJapanese:
    return japaneseNames[kind];
  default:
    internalError(FatalInternal);
  }
}

uint16_t keywordFlags(unsigned kind) {
  if (kind > kLastTokenKind)
    internalError(FatalInternal);
  return flagsByKind[kind];
}

} // namespace shadelint
