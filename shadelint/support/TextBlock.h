#pragma once

#include "support/Allocator.h"

#include <memory>
#include <string_view>

namespace shadelint {

struct ReleaseBlock {
  void operator()(void *block) const { release(block); }
};

// A NUL-terminated text in a block of its own from allocate(). An owner that
// frees blocks with release() (a source buffer) takes it over with release().
using TextBlock = std::unique_ptr<char[], ReleaseBlock>;

// The one string copy: the text and a NUL in a new block.
TextBlock copyText(std::string_view text);

} // namespace shadelint
