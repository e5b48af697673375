#pragma once

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/SourceLocation.h"

#include <cstdint>

namespace shadelint {

// What a member name is applied to, as bits: a name may be read as a vector
// swizzle on scalars and vectors, as a matrix swizzle on matrices.
enum SwizzleObjectKind : unsigned {
  SwizzleOnScalar = 1,
  SwizzleOnVector = 2,
  SwizzleOnMatrix = 4,
};

// The components a swizzle selects: "xzy", "rgba", "_m01_m10" or "_11_22".
// Problems are reported at the offending character and leave `invalid` set.
class Swizzle {
public:
  // `name` runs to `end`, which must be its terminating NUL. A matrix swizzle
  // reads `rowsOrCount` rows and `columns` columns; a vector swizzle reads
  // `rowsOrCount` components.
  Swizzle(const char *name, const char *end, unsigned objectKinds, SourceLocation location,
          DiagnosticEngine &engine, unsigned rowsOrCount, unsigned columns);

  // The constructor runs the one the name and the object call for.
  void parseVectorSwizzle(unsigned componentCount);
  void parseMatrixSwizzle(unsigned rows, unsigned columns);

  bool invalid = false;
  uint8_t count = 0;
  // Component indices for a vector; row * columns + column for a matrix.
  uint8_t components[4] = {0, 0, 0, 0};
  bool oneBased = false; // a matrix swizzle written "_11" rather than "_m00"

private:
  MessageBuilder reportAt(const char *from, const char *to, MessageId id);
  void fail(const char *from, const char *to, MessageId id);

  const char *name_;
  const char *end_;
  bool scalar_;
  SourceLocation location_;
  DiagnosticEngine &engine_;
};

} // namespace shadelint
