#pragma once

#include <cstdint>

namespace shadelint {

class DiagnosticEngine;

// Every source buffer is cut into chunks of this size, each with its own id.
constexpr uint32_t kChunkSize = 0x400000;
// An expansion location's displacement is a signed 22-bit value.
constexpr int32_t kMaxDisplacement = 0x1FFFFF;

// {0, 0} is no location; a positive id names one 4 MiB chunk of a source
// buffer, a negative id indexes the source manager's macro-expansion table.
struct SourceLocation {
  int32_t id = 0;
  uint32_t offset = 0;

  bool isValid() const { return id != 0; }
  bool isFile() const { return id > 0; }
  bool isMacro() const { return id < 0; }
  bool isExpansion() const { return id < 0; }

  // Each accessor is internal error 1 on the wrong kind of location.
  int32_t fileId() const;
  uint32_t chunkOffset() const;
  uint32_t expansionIndex() const;
  int32_t displacement() const;

  // The location `n` bytes further on (or back). A file location carries into
  // and borrows from neighbouring chunk ids; moving out of the id range gives
  // the invalid location. An expansion location moves its displacement, which
  // must stay within 22 bits.
  SourceLocation offsetBy(int32_t n) const {
    // Most moves stay inside one chunk.
    if (id > 0 && n >= 0 && uint32_t(n) < kChunkSize - offset)
      return SourceLocation{id, offset + uint32_t(n)};
    return offsetAcrossChunks(n);
  }

  friend bool operator==(const SourceLocation &, const SourceLocation &) = default;

private:
  SourceLocation offsetAcrossChunks(int32_t n) const;
};

// {firstId + offset / 4 MiB, offset mod 4 MiB}; {0, 0} for id 0. Running out of
// ids reports D0417 through `engine` (when given) and ends the run.
SourceLocation makeFileLocation(int32_t firstId, uint64_t byteOffset, DiagnosticEngine *engine);
// `index` must be positive and `displacement` within 22 bits.
SourceLocation makeExpansionLocation(uint32_t index, int32_t displacement);

// A location with a signed length.
struct SourceRange {
  SourceLocation start;
  int32_t length = 0;

  bool isValid() const { return start.isValid(); }
  SourceLocation endLocation() const { return start.offsetBy(length); }

  // The range from the smaller of two locations of one file chunk or one
  // expansion entry to the other.
  static SourceRange spanning(SourceLocation a, SourceLocation b);
  // The smallest range covering both; the invalid range when they lie in
  // different chunks, expansion entries or kinds of location.
  static SourceRange merge(SourceRange r1, SourceRange r2);

  friend bool operator==(const SourceRange &, const SourceRange &) = default;
};

} // namespace shadelint
