/*
 * Looks a pass id up by linear scan; an empty list disables none.
 */
#include "passes/PassControl.h"

#include <algorithm>

namespace shadelint {

bool ControlSettings::isDisabled(uint32_t id) const {
  return std::find(disabledIds_.begin(), disabledIds_.end(), id) != disabledIds_.end();
}

} // namespace shadelint
