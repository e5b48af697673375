#pragma once

#include <cstddef>

namespace shadelint {

// Converts a NUL-terminated UTF-16 string to a new NUL-terminated UTF-8
// string from allocate(). Surrogate pairs become one four-byte sequence; a
// lone surrogate is kept as its three-byte form so nothing is lost.
char *utf16ToUtf8(const char16_t *text);

} // namespace shadelint
