#pragma once

#include "diagnostics/SourceLocation.h"

#include <cstdint>

namespace shadelint {

class CharBuffer;
class DiagnosticEngine;
class LanguageMode;

constexpr uint32_t kBindingSemanticCount = 34;

// The kinds of value a semantic takes (the class names' indices).
enum SemanticValueClass : uint8_t {
  SemanticValueAny = 0,
  SemanticValueNumeric = 1,
  SemanticValueIntegral = 2,
  SemanticValueFloatingPoint = 3,
  SemanticValueSampler = 4,
};

// A binding semantic (POSITION, TEXCOORD3, COLOR0_CENTROID) or register
// binding (register(c4), register(s1)) turned into a row of the semantic
// table and an index.
struct BindingSemantic {
  // Parses `name` up to `end`; only a malformed register name is reported
  // (D2426 at `location`). Restricted rows are matched only with a dialect
  // or the extension keywords.
  BindingSemantic(const char *name, const char *end, bool isRegisterName, SourceLocation location,
                  DiagnosticEngine &diagnostics, const LanguageMode &languageMode);

  bool invalid = false;   // a malformed register name
  bool recognized = true; // cleared when no row or alias matched
  bool hasIndex = false;
  uint32_t kind = 0;
  uint32_t index = 0;
  bool isRegister = false;
};

// Whether the upper-cased `text` matches `pattern` whole; a '#' stands for
// an optional run of decimal digits, whose start goes to `digits` (null when
// there are none).
bool matchSemanticPattern(const char *pattern, const char *text, const char **digits);

// Table columns of a kind (internal error 1 above 33).
const char *bindingSemanticName(uint32_t kind);        // the pattern, "TEXCOORD#"
const char *bindingSemanticDisplayName(uint32_t kind); // "TEXCOORD"
bool isRestrictedSemantic(uint32_t kind);
// 0 restricts to scalars; 1 for the others; 2 for BUFFER.
uint8_t semanticScalarClass(uint32_t kind);
SemanticValueClass semanticValueClass(uint32_t kind);
const char *valueClassName(uint32_t valueClass);

// The kind's pattern with each '#' replaced by the index (nothing for a
// negative index, "[n]" with `brackets`), NUL-terminated.
void formatBindingSemantic(CharBuffer &out, uint32_t kind, int32_t index, bool brackets,
                           bool reset);

} // namespace shadelint
