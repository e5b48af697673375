/*
 * Does the arithmetic on packed source locations, where the sign of the id tells a file chunk from
 * a macro expansion. Forward moves within one chunk are settled inline in the header; other moves
 * come here to carry or borrow between chunk ids. Ranges turn locations into signed positions,
 * compare those and convert back. The wrong kind of location is an internal error, while a file
 * move out of the id range gives the invalid location.
 */
#include "diagnostics/SourceLocation.h"

#include "support/FatalError.h"

#include <algorithm>
#include <cstdint>

namespace shadelint {

namespace {

constexpr uint32_t kOffsetMask = kChunkSize - 1;
constexpr uint32_t kIndexMask = 0x7FFFFFFFu;

int64_t positionOf(SourceLocation location) {
  return location.isFile() ? int64_t(location.offset) : int64_t(location.displacement());
}

// The location at `position` measured from the start of `base`'s chunk or
// from its expansion entry's spelling.
SourceLocation atPosition(SourceLocation base, int64_t position) {
  // A negative position borrows from the preceding chunk, because a range with a negative length
  // can reach back past the start of this one.
  if (base.isFile())
    return SourceLocation{base.id, 0}.offsetBy(static_cast<int32_t>(position));
  if (position < -kMaxDisplacement || position > kMaxDisplacement)
    internalError(FatalInternal);
  return makeExpansionLocation(base.expansionIndex(), static_cast<int32_t>(position));
}

} // namespace

int32_t SourceLocation::fileId() const {
  if (id < 0)
    internalError(FatalInternal);
  return static_cast<int32_t>(static_cast<uint32_t>(id) & kIndexMask);
}

uint32_t SourceLocation::chunkOffset() const {
  if (id < 0)
    internalError(FatalInternal);
  return offset & kOffsetMask;
}

uint32_t SourceLocation::expansionIndex() const {
  if (id >= 0)
    internalError(FatalInternal);
  return static_cast<uint32_t>(id) & kIndexMask;
}

int32_t SourceLocation::displacement() const {
  if (id >= 0)
    internalError(FatalInternal);
  auto value = static_cast<int32_t>(offset & kOffsetMask);
  // Undoes the 22-bit wrap of makeExpansionLocation: a stored 0x3FFFFF is above 0x1FFFFF and reads
  // as 0x3FFFFF - 0x400000 = -1.
  return value > kMaxDisplacement ? value - static_cast<int32_t>(kChunkSize) : value;
}

SourceLocation SourceLocation::offsetAcrossChunks(int32_t n) const {
  if (id == 0)
    return {};
  if (isExpansion()) {
    int64_t moved = int64_t(displacement()) + n;
    if (moved < -kMaxDisplacement || moved > kMaxDisplacement)
      internalError(FatalInternal);
    return makeExpansionLocation(expansionIndex(), static_cast<int32_t>(moved));
  }

  int64_t sum = int64_t(offset) + n;
  if (sum >= 0x7FFFFFFF)
    return {};
  // Rounds towards minus infinity so that the offset left over is never negative: a sum of -1
  // gives -1 chunks and offset 0x3FFFFF.
  int64_t chunks = sum >= 0 ? sum / kChunkSize : -((-sum + kChunkSize - 1) / kChunkSize);
  int64_t newId = int64_t(id) + chunks;
  if (newId < 1 || newId > INT32_MAX)
    return {};
  return SourceLocation{static_cast<int32_t>(newId),
                        static_cast<uint32_t>(sum - chunks * int64_t(kChunkSize))};
}

SourceLocation makeExpansionLocation(uint32_t index, int32_t displacement) {
  if (index == 0 || index > kIndexMask || displacement < -kMaxDisplacement ||
      displacement > kMaxDisplacement)
    internalError(FatalInternal);
  // The top bit makes the id negative, which is what marks an expansion.
  return SourceLocation{static_cast<int32_t>(index | 0x80000000u),
                        static_cast<uint32_t>(displacement) & kOffsetMask};
}

SourceRange SourceRange::spanning(SourceLocation a, SourceLocation b) {
  if (!a.isValid())
    return {b, 0};
  if (!b.isValid())
    return {a, 0};
  if (a.isFile() != b.isFile())
    return {};
  if (a.id != b.id)
    internalError(FatalInternal);
  int64_t pa = positionOf(a);
  int64_t pb = positionOf(b);
  return pa <= pb ? SourceRange{a, static_cast<int32_t>(pb - pa)}
                  : SourceRange{b, static_cast<int32_t>(pa - pb)};
}

SourceRange SourceRange::merge(SourceRange r1, SourceRange r2) {
  if (!r1.isValid())
    return r2;
  if (!r2.isValid())
    return r1;
  if (r1.start.isFile() != r2.start.isFile() || r1.start.id != r2.start.id)
    return {};
  int64_t s1 = positionOf(r1.start);
  int64_t s2 = positionOf(r2.start);
  // Lengths are signed, so either end may be the lower: start 10 with length -4 and start 8 with
  // length 5 merge to start 6, length 7.
  int64_t low = std::min({s1, s1 + r1.length, s2, s2 + r2.length});
  int64_t high = std::max({s1, s1 + r1.length, s2, s2 + r2.length});
  return {atPosition(r1.start, low), static_cast<int32_t>(high - low)};
}

} // namespace shadelint
