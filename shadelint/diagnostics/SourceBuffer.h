#pragma once

#include "diagnostics/TextEncoding.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace shadelint {

class DiagnosticEngine;

// Names of the texts that are not files; they are never copied or freed.
extern const char kInternalBufferName[];    // "<internal>"
extern const char kCommandLineBufferName[]; // "<command-line>"
extern const char kPrologueBufferName[];    // "<prologue>"

// One source text after conversion to UTF-8. Immutable once created, except
// that the line buffer fills its zeroed chunks after registering them.
struct SourceBuffer {
  SourceBuffer() = default;
  SourceBuffer(const SourceBuffer &) = delete;
  SourceBuffer &operator=(const SourceBuffer &) = delete;
  // Frees the storage and the names it owns.
  ~SourceBuffer();

  const char *begin = nullptr; // first text byte, past any kept byte-order mark
  const char *end = nullptr;   // the terminating NUL
  const char *name = nullptr;  // may be null
  const char *displayName = nullptr;
  TextEncoding encoding = EncodingNone;
  int64_t createdTime = 0; // seconds since 1970
  int64_t modifiedTime = 0;
  uint8_t bomLength = 0;   // mark bytes stored before begin
  uint8_t ownsStorage = 0; // the block at begin - bomLength is released with the buffer
  // The text read as UTF-16 without a byte-order mark: it was rejected (the
  // buffer is empty, `encoding` its byte order), and the check stops there.
  bool unmarkedUtf16 = false;

  size_t size() const { return static_cast<size_t>(end - begin); }
};

// True for the three static names (by content).
bool isStaticBufferName(const char *name);

// Builds a buffer from `length` raw bytes followed by a NUL. With `ownsBytes`
// the bytes must come from allocate() and pass to the buffer at once. A time
// of -1 means now. D1300 and D1401 go to `engine` when it is not null. A text
// without a mark that reads as UTF-16 is rejected like an unsupported mark.
std::unique_ptr<SourceBuffer> createSourceBuffer(const char *bytes, size_t length, const char *name,
                                                 bool ownsBytes, const char *displayName,
                                                 int64_t createdTime, int64_t modifiedTime,
                                                 DiagnosticEngine *engine);

// A zero-filled "<internal>" text of `length` bytes, for a writer that fills
// it after registering it: zeros need no encoding check.
std::unique_ptr<SourceBuffer> createZeroedSourceBuffer(size_t length);

// Seconds since 1970 of a file time given as a calendar date and time (month
// 1-12), read as local time with daylight saving not in force; -1 when it
// cannot be represented.
int64_t calendarTimeToSeconds(int year, int month, int day, int hour, int minute, int second);

} // namespace shadelint
