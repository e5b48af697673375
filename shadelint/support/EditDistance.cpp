/*
 * Fills a table whose cell (i, j) is the fewest edits turning the first i bytes of one text into
 * the first j of the other.
 */
#include "support/EditDistance.h"

#include "support/Allocator.h"
#include "support/FatalError.h"

#include <cstdint>

namespace shadelint {

uint32_t editDistance(const char *a, size_t m, const char *b, size_t n) {
  // Keeps m + 1, n + 1 and the table's byte count from wrapping before the allocation.
  if (m >= SIZE_MAX / 4 || n >= SIZE_MAX / 4 || (m + 1) > SIZE_MAX / sizeof(uint32_t) / (n + 1))
    internalError(FatalOutOfMemory);
  const size_t columns = n + 1;
  uint32_t *cell = static_cast<uint32_t *>(allocate((m + 1) * columns * sizeof(uint32_t)));
  auto at = [&](size_t i, size_t j) -> uint32_t & { return cell[i * columns + j]; };

  for (size_t i = 0; i <= m; ++i)
    at(i, 0) = uint32_t(i);
  for (size_t j = 0; j <= n; ++j)
    at(0, j) = uint32_t(j);
  for (size_t i = 1; i <= m; ++i) {
    for (size_t j = 1; j <= n; ++j) {
      uint32_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      uint32_t best = at(i - 1, j) + 1;
      if (at(i, j - 1) + 1 < best)
        best = at(i, j - 1) + 1;
      if (at(i - 1, j - 1) + cost < best)
        best = at(i - 1, j - 1) + cost;
      // Two swapped neighbours count as one edit, so "ab" and "ba" are 1 apart, not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1] &&
          at(i - 2, j - 2) + cost < best)
        best = at(i - 2, j - 2) + cost;
      at(i, j) = best;
    }
  }
  uint32_t distance = at(m, n);
  release(cell);
  return distance;
}

} // namespace shadelint
