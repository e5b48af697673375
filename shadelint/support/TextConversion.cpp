/*
 * Converts NUL-terminated UTF-16 to UTF-8 in a block from allocate(), counting the units first and
 * then encoding them in one pass.
 */
#include "support/TextConversion.h"

#include "support/Allocator.h"

namespace shadelint {

char *utf16ToUtf8(const char16_t *text) {
  size_t units = 0;
  while (text[units])
    ++units;
  // Three bytes per unit is the most any unit or pair needs.
  char *out = static_cast<char *>(allocate(units * 3 + 1));
  char *p = out;
  for (size_t i = 0; i < units; ++i) {
    char32_t c = text[i];
    // Only a complete pair is joined; a lone surrogate falls to the three-byte form and keeps its
    // value.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The ++i
      // consumes the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  *p = '\0';
  return out;
}

} // namespace shadelint
