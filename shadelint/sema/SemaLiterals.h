#pragma once

#include <cstdint>

namespace shadelint {

// Bits of a numeric literal node's flags, as the analyser records them.
enum LiteralFlag : uint32_t {
  LiteralHasSuffix = 1u << 0,
};

inline bool literalHasSuffix(uint32_t flags) { return (flags & LiteralHasSuffix) != 0; }

} // namespace shadelint
