#pragma once

namespace shadelint {

// Codes carried by a fatal exit back to the entry point.
enum FatalCode : int {
  FatalInternal = 1,    // a broken invariant
  FatalOutOfMemory = 2, // an allocation failed
};

// Raised only by internalError and caught only by the entry point. It does not
// derive from std::exception so that no generic handler swallows it.
class FatalError {
public:
  explicit FatalError(int code) : code_(code) {}
  int code() const { return code_; }

private:
  int code_;
};

// Never returns: unwinds to the entry point, which prints the fatal line.
[[noreturn]] void internalError(int code);

// The pointer itself, where a null one would be a broken invariant.
template <typename T> T *requireNonNull(T *pointer) {
  if (!pointer)
    internalError(FatalInternal);
  return pointer;
}

} // namespace shadelint
