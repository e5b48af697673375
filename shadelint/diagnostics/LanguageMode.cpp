#include "diagnostics/LanguageMode.h"

#include "support/CharBuffer.h"

#include <cstdio>

namespace shadelint {

namespace {

const char *const kScalarTypeNames[] = {"bool", "double", "float", "half", "fixed",
                                        "long", "int",    "short", "char"};
constexpr int kFirstUnsignedCode = 9;
constexpr int kUnsignedCodeCount = 4;
// The unsigned codes name the types from "long" on.
constexpr int kFirstSignedInteger = 5;

} // namespace

void LanguageMode::scalarTypeName(CharBuffer &out, int code, int count, bool clear) const {
  if (code < 0 || code >= kFirstUnsignedCode + kUnsignedCodeCount)
    internalError(FatalInternal);
  if (clear)
    out.clear();
  if (code >= kFirstUnsignedCode) {
    out.appendString("unsigned ");
    code = code - kFirstUnsignedCode + kFirstSignedInteger;
  }
  out.appendString(kScalarTypeNames[code]);
  if (count != 1) {
    char digits[16];
    int length = std::snprintf(digits, sizeof digits, "%d", count);
    out.appendBytes(digits, static_cast<size_t>(length));
  }
  out.appendChar('\0');
}

} // namespace shadelint
