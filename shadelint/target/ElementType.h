#pragma once

#include <cstdint>

namespace shadelint {

// The scalar element of a vector type: the IR's element codes, which the
// target's data layout sizes.
enum ElementType : int32_t {
  ElementBool = 0,
  ElementFp64 = 1,
  ElementFp32 = 2,
  ElementFp16 = 3,
  ElementFx10 = 4, // 10-bit fixed point
  ElementInt64 = 5,
  ElementInt32 = 6,
  ElementInt16 = 7,
  ElementInt8 = 8,
  ElementUint64 = 9,
  ElementUint32 = 10,
  ElementUint16 = 11,
  ElementUint8 = 12,
  ElementInvalid = 13,
};

} // namespace shadelint
