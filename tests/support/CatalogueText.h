#pragma once

#include "support/TextConversion.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace shadelint::testsupport {

// What the tests ask of catalogue texts.

// Strict UTF-8: no malformed sequence, overlong form, surrogate or value
// past U+10FFFF, as catalogue texts must be.
inline bool isValidUtf8(std::string_view text) {
  const char *p = text.data();
  const char *end = p + text.size();
  while (p < end) {
    DecodedChar c = decodeUtf8At(p, end);
    bool surrogate = c.value >= 0xD800 && c.value <= 0xDFFF;
    if (!c.ok || c.length != utf8Length(c.value) || c.value > 0x10FFFF || surrogate)
      return false;
    p += c.length;
  }
  return true;
}

inline bool hasNonAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80)
      return true;
  return false;
}

// The placeholders ("%1", "%2", ...) of a text, sorted, so that reordered
// ones still compare equal.
inline std::vector<std::string> placeholdersOf(std::string_view text) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::vector<std::string> found;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 == text.size() || !isDigit(text[i + 1]))
      continue;
    size_t end = i + 1;
    while (end < text.size() && isDigit(text[end]))
      ++end;
    found.emplace_back(text.substr(i, end - i));
  }
  std::sort(found.begin(), found.end());
  return found;
}

} // namespace shadelint::testsupport
