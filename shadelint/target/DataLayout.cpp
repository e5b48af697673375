#include "target/DataLayout.h"

#include "support/FatalError.h"

namespace shadelint {

DataLayout::~DataLayout() = default;

uint32_t ScalarDataLayout::scalarSize(int32_t element, uint32_t count) const {
  switch (element) {
  case 0:  // bool
  case 8:  // int8
  case 12: // uint8
    return count;
  case 3:  // fp16
  case 7:  // int16
  case 11: // uint16
    return 2 * count;
  case 2:  // fp32
  case 6:  // int32
  case 10: // uint32
    return 4 * count;
  case 4: // fx10: four components pack into two words, fewer into one
    return count == 4 ? 8 : 4;
  default:
    internalError(FatalInternal);
  }
}

uint32_t ScalarDataLayout::scalarAlign(int32_t element, uint32_t count) const {
  switch (element) {
  case 2: // fp32
  case 3: // fp16
    return count >= 2 ? 8 : 4;
  case 0:
  case 4:
  case 6:
  case 7:
  case 8:
  case 10:
  case 11:
  case 12:
    return 4;
  default:
    internalError(FatalInternal);
  }
}

} // namespace shadelint
