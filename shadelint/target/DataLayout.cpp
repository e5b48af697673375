/*
 * Answers size and alignment queries for scalars and vectors by switching on the element code,
 * with an internal error for codes that have no case.
 */
#include "target/DataLayout.h"

#include "support/FatalError.h"

namespace shadelint {

DataLayout::~DataLayout() = default;

uint32_t ScalarDataLayout::scalarSize(ElementType element, uint32_t count) const {
  switch (element) {
  case ElementBool:
  case ElementInt8:
  case ElementUint8:
    return count;
  case ElementFp16:
  case ElementInt16:
  case ElementUint16:
    // Three components are not rounded up to four: they take 6 bytes.
    return 2 * count;
  case ElementFp32:
  case ElementInt32:
  case ElementUint32:
    return 4 * count;
  case ElementFx10: // four components pack into two words, fewer into one
    return count == 4 ? 8 : 4;
  default:
    internalError(FatalInternal);
  }
}

uint32_t ScalarDataLayout::scalarAlign(ElementType element, uint32_t count) const {
  switch (element) {
  case ElementFp32:
  case ElementFp16:
    // Alignment does not follow size: two Fp16 components take 4 bytes but align to 8, whereas
    // four Int32 components take 16 bytes and align to 4.
    return count >= 2 ? 8 : 4;
  case ElementBool:
  case ElementFx10:
  case ElementInt32:
  case ElementInt16:
  case ElementInt8:
  case ElementUint32:
  case ElementUint16:
  case ElementUint8:
    return 4;
  default:
    internalError(FatalInternal);
  }
}

} // namespace shadelint
