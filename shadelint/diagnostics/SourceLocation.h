#pragma once

#include <cstdint>

namespace shadelint {

// {0, 0} is no location; a positive id names one 4 MiB chunk of a source
// buffer, a negative id indexes the source manager's macro-expansion table.
struct SourceLocation {
  int32_t id = 0;
  uint32_t offset = 0;

  bool isValid() const { return id != 0; }
  bool isFile() const { return id > 0; }
  bool isMacro() const { return id < 0; }
  friend bool operator==(const SourceLocation &, const SourceLocation &) = default;
};

// A location with a signed length.
struct SourceRange {
  SourceLocation location;
  int32_t length = 0;
  friend bool operator==(const SourceRange &, const SourceRange &) = default;
};

} // namespace shadelint
