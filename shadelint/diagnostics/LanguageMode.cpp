/*
 * Spells a scalar type code and component count as text in a caller's buffer, such as code 2 with
 * count 4 as "float4".
 */
#include "diagnostics/LanguageMode.h"

#include "support/CharBuffer.h"

#include <cstdio>

namespace shadelint {

void LanguageMode::scalarTypeName(CharBuffer &buffer, int code, unsigned count, bool clear) const {
  static const char *const names[] = {"bool", "double", "float", "half", "fixed",
                                      "long", "int",    "short", "char"};
  if (clear)
    buffer.clear();
  if (code < 0 || code > 12)
    internalError(FatalInternal);
  // Unsigned codes share the signed names four places lower: 9 becomes 5, "unsigned long", and 12
  // becomes 8, "unsigned char".
  if (code >= 9) {
    buffer.appendString("unsigned ");
    code -= 4;
  }
  buffer.appendString(names[code]);
  if (count != 1) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%u", count);
    buffer.appendString(digits);
  }
  buffer.appendChar('\0');
}

} // namespace shadelint
