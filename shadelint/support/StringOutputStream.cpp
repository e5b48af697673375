/*
 * Keeps the collected text NUL-terminated after construction, after each write and after clear().
 */
#include "support/StringOutputStream.h"

namespace shadelint {

StringOutputStream::StringOutputStream() { text_.appendChar('\0'); }

void StringOutputStream::clear() {
  text_.clear();
  text_.appendChar('\0');
}

void StringOutputStream::write(const char *bytes, size_t length) {
  // Drops the old NUL, which is always present, so that the new bytes join the text.
  text_.resize(text_.length() - 1);
  text_.appendBytes(bytes, length);
  text_.appendChar('\0');
}

} // namespace shadelint
