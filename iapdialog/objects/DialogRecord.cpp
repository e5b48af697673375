/*
 * Scans the catalogue from the front, so the earliest of several equal labels wins.
 */
#include "objects/DialogRecord.h"

namespace orv::wmb::core {

int32_t DialogRecord::findProductByLabel(const char *label, uint32_t length) const {
  for (uint32_t i = 0; i < products.count(); ++i) {
    if (products[i].label.equals(label, length))
      return static_cast<int32_t>(i);
  }
  return -1;
}

} // namespace orv::wmb::core
