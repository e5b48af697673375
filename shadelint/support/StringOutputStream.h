#pragma once

#include "support/CharBuffer.h"
#include "support/OutputStream.h"

#include <cstddef>

namespace shadelint {

// Collects everything written into a text it owns, for printers that build
// a text to be written elsewhere.
class StringOutputStream : public OutputStream {
public:
  StringOutputStream();
  ~StringOutputStream() override = default;

  // NUL-terminated; valid until the next write.
  const char *text() const { return text_.data(); }
  size_t length() const { return text_.length() - 1; }
  void clear();

protected:
  void write(const char *bytes, size_t length) override;

private:
  CharBuffer text_; // the text and a NUL
};

} // namespace shadelint
