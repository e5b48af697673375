#pragma once

#include "support/FatalError.h"

#include <cstdint>

namespace shadelint {

class CharBuffer;

enum LanguageModeKind : int {
  ModeCg = 0,
  ModeCgFx = 1,
  ModePreprocessOnly = 2,
};

// The language a run accepts. The driver makes one per run; the preprocessor,
// the parser and the semantic analysis read it.
class LanguageMode {
public:
  explicit LanguageMode(LanguageModeKind mode) : mode(mode) {}
  virtual ~LanguageMode() = default;

  // Appends the name of a scalar type (0 bool, 1 double, 2 float, 3 half,
  // 4 fixed, 5 long, 6 int, 7 short, 8 char, 9-12 unsigned long to unsigned
  // char) followed by the component count unless it is 1, and a NUL;
  // `clear` empties the buffer first.
  virtual void scalarTypeName(CharBuffer &buffer, int code, unsigned count, bool clear) const;

  // The width in bits of an integer literal without a suffix.
  virtual int unsuffixedIntegerBits() const { return 32; }
  // The floating kind of a literal without a suffix: 1, float.
  virtual int unsuffixedFloatKind() const { return 1; }

  bool isPreprocessOnly() const {
    if (dialect == 0)
      return mode == ModePreprocessOnly;
    if (dialect == 1)
      return mode == ModeCgFx;
    internalError(FatalInternal);
  }

  int dialect = 0;
  LanguageModeKind mode;
  // Gates the extension keywords and the restricted binding semantics; the
  // driver clears it for every run.
  uint8_t extensionKeywords = 1;
  // `#include` produces an include-directive token ahead of the file.
  uint8_t includeDirectiveTokens = 0;
};

} // namespace shadelint
