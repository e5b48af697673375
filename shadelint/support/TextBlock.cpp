/*
 * Copies a text view into an allocated block that the returned handle owns.
 */
#include "support/TextBlock.h"

#include <cstring>

namespace shadelint {

TextBlock copyText(std::string_view text) {
  TextBlock copy(static_cast<char *>(allocate(text.size() + 1)));
  // An empty view may hold a null pointer, which memcpy must not receive even for zero bytes.
  if (!text.empty())
    std::memcpy(copy.get(), text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

} // namespace shadelint
