#pragma once

#include "diagnostics/SourceLocation.h"

#include <cstddef>

namespace shadelint {

class SourceManager;

// Gives lines that the checker makes itself (built-in macro values,
// stringized and pasted tokens) real locations: they are copied into
// "<internal>" buffers registered with the source manager.
class LineBuffer {
public:
  // Copies `length` bytes and a line feed; returns the line's location and
  // the address of its copy.
  void appendLine(const char *text, size_t length, SourceLocation &location, const char *&copy);

  explicit LineBuffer(SourceManager &sources) : sources_(sources) {}

private:
  SourceManager &sources_;
  char *write_ = nullptr;
  char *chunkEnd_ = nullptr;
  SourceLocation next_;
};

} // namespace shadelint
