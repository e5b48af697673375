#include "preprocessor/TokenSeparation.h"

#include <cstring>

namespace shadelint {

namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char *const kSpellings[] = {
#define TOKEN(name, english, japanese) english,
#include "preprocessor/TokenKinds.def"
};

constexpr size_t kKindCount = sizeof kSpellings / sizeof kSpellings[0];

constexpr size_t spellingLength(const char *text) {
  size_t length = 0;
  while (text[length])
    ++length;
  return length;
}

// The spellings' lengths, measured once rather than for every token written.
struct SpellingLengths {
  uint8_t lengths[kKindCount];
  constexpr SpellingLengths() : lengths() {
    const char *const spellings[] = {
#define TOKEN(name, english, japanese) english,
#include "preprocessor/TokenKinds.def"
    };
    for (size_t kind = 0; kind < kKindCount; ++kind)
      lengths[kind] = static_cast<uint8_t>(spellingLength(spellings[kind]));
  }
};

constexpr SpellingLengths kSpellingLengths;

bool isPunctuator(unsigned kind) { return kind >= TokenPlusPlus && kind <= TokenHashHash; }

bool isNameLike(unsigned kind) {
  return kind == TokenIdentifier || kind == TokenTypeName || kind >= kFirstKeywordKind;
}

// The punctuator kinds by their first character, so that a separation check
// compares a few spellings rather than all of them.
struct PunctuatorsByFirst {
  static constexpr size_t kMaxPerCharacter = 8;
  uint16_t kinds[128][kMaxPerCharacter];
  uint8_t counts[128];
  constexpr PunctuatorsByFirst() : kinds(), counts() {
    const char *const spellings[] = {
#define TOKEN(name, english, japanese) english,
#include "preprocessor/TokenKinds.def"
    };
    for (unsigned kind = TokenPlusPlus; kind <= TokenHashHash; ++kind) {
      auto first = static_cast<unsigned char>(spellings[kind][0]);
      kinds[first][counts[first]++] = static_cast<uint16_t>(kind);
    }
  }
};

constexpr PunctuatorsByFirst kPunctuatorsByFirst;

// The length of the longest punctuator that `text` starts with, as the lexer
// munches them.
size_t longestPunctuator(const char *text, size_t length) {
  auto first = static_cast<unsigned char>(text[0]);
  if (length == 0 || first >= 128)
    return 0;
  size_t longest = 0;
  for (size_t i = 0; i < kPunctuatorsByFirst.counts[first]; ++i) {
    unsigned kind = kPunctuatorsByFirst.kinds[first][i];
    const char *spelling = kSpellings[kind];
    size_t size = kSpellingLengths.lengths[kind];
    if (size <= longest || size > length)
      continue;
    size_t same = 1;
    while (same < size && spelling[same] == text[same])
      ++same;
    if (same == size)
      longest = size;
  }
  return longest;
}

} // namespace

bool TokenSeparation::needsBlankBefore(const Token &token, const char *text) const {
  if (lastLength_ == 0 || token.length == 0)
    return false;
  const char first = text[0];
  if (lastKind_ == TokenNumericConstant) {
    // A pp-number takes name characters, one period, and a sign after e.
    if (isNameChar(first))
      return true;
    if (first == '.')
      return std::memchr(lastText_, '.', lastLength_) == nullptr;
    char lastChar = lastText_[lastLength_ - 1];
    return (first == '+' || first == '-') && (lastChar == 'e' || lastChar == 'E');
  }
  if (isNameLike(lastKind_))
    return isNameChar(first);
  if (!isPunctuator(lastKind_))
    return false;

  if (lastKind_ == TokenPeriod && (isDigit(first) || (first == '.' && twoPeriods_)))
    return true;
  if (lastKind_ == TokenSlash && (first == '/' || first == '*'))
    return true;
  // Maximal munch over the two, spelled without line splices: the first must
  // end where it ended.
  const char *left = kSpellings[lastKind_];
  const char *right = isPunctuator(token.kind) ? kSpellings[token.kind] : text;
  size_t leftSize = kSpellingLengths.lengths[lastKind_];
  size_t rightSize = isPunctuator(token.kind) ? kSpellingLengths.lengths[token.kind] : token.length;
  char joined[6];
  std::memcpy(joined, left, leftSize);
  rightSize = rightSize < 3 ? rightSize : 3;
  std::memcpy(joined + leftSize, right, rightSize);
  return longestPunctuator(joined, leftSize + rightSize) > leftSize;
}

} // namespace shadelint
