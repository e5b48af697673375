#pragma once

#include "support/ThreadSlots.h"

#include <cstdint>

namespace shadelint {

enum TokenKind : uint16_t {
#define TOKEN(name, english, japanese) name,
#define KEYWORD(name, spelling, flags) name,
#include "preprocessor/TokenKinds.def"
  TokenKindCount,
};

constexpr unsigned kFirstKeywordKind = KwVoid;
constexpr unsigned kLastTokenKind = TokenKindCount - 1;

// Bits of a kind's keyword flags.
enum KeywordFlag : uint16_t {
  KeywordCg = 0x001,
  KeywordCgFx = 0x002,
  KeywordDialect1 = 0x004,
  KeywordExtension = 0x010,
  KeywordObjectType = 0x020,
  KeywordVectorSuffix = 0x040, // a size suffix N may follow
  KeywordMatrixSuffix = 0x080, // a size suffix NxM may follow
  KeywordFolded = 0x100,       // lives in the case-insensitive table
};

// The kind's display name in the calling thread's user-interface language.
const char *tokenKindName(unsigned kind);
// The same in the given language (English or Japanese).
const char *tokenKindNameIn(unsigned kind, Language language);
// 0 for every kind that is not a keyword.
uint16_t keywordFlags(unsigned kind);

} // namespace shadelint
