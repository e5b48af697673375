/*
 * Turns the text of a binding semantic or register name into a row number and an index, and hands
 * out that row's columns. The constructor upper-cases the text, then either parses a register name
 * or tries the table rows, and after them the aliases, through matchSemanticPattern. The row
 * number is the kind the other functions take. A caller has to look at invalid and recognized
 * before using kind, because its starting value 0 is also a real row.
 */
#include "preprocessor/BindingSemantic.h"

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/LanguageMode.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"
#include "support/TextConversion.h"

#include <cstdio>
#include <string>

namespace shadelint {

namespace {

// In pattern, '#' marks where an optional index may stand; display is the same name without it.
struct SemanticRow {
  const char *pattern;
  const char *display;
  bool restricted;
  uint8_t scalarClass; // 0 scalar values only
  SemanticValueClass valueClass;
};

// The position of a row is its kind, so inserting or moving a row shifts the numbers held in
// kAliases, kRegisterConstant and kRegisterSampler. A pattern without '#' takes no index: INDEX
// matches, INDEX0 does not.
constexpr SemanticRow kSemantics[kBindingSemanticCount] = {
    {"ATTR#", "ATTR", false, 1, SemanticValueNumeric},
    {"BCOL#", "BCOL", false, 1, SemanticValueNumeric},
    {"BINORMAL#", "BINORMAL", false, 1, SemanticValueNumeric},
    {"BLENDINDICES#", "BLENDINDICES", false, 1, SemanticValueNumeric},
    {"BLENDWEIGHT#", "BLENDWEIGHT", false, 1, SemanticValueNumeric},
    {"BUFFER#", "BUFFER", false, 2, SemanticValueAny},
    {"C#", "C", false, 1, SemanticValueNumeric},
    {"CLP#", "CLP", false, 0, SemanticValueNumeric},
    {"COLOR#", "COLOR", false, 1, SemanticValueNumeric},
    {"COLOR#_CENTROID", "COLOR_CENTROID", false, 1, SemanticValueNumeric},
    {"DEPTH#", "DEPTH", false, 0, SemanticValueNumeric},
    {"DIFFUSE#", "DIFFUSE", false, 1, SemanticValueNumeric},
    {"FOG#", "FOG", false, 0, SemanticValueNumeric},
    {"FOG#_CENTROID", "FOG_CENTROID", false, 0, SemanticValueNumeric},
    {"FOGCOORD#", "FOGCOORD", false, 1, SemanticValueNumeric},
    {"FRAGCOLOR#", "FRAGCOLOR", true, 1, SemanticValueNumeric},
    {"INDEX", "INDEX", true, 0, SemanticValueIntegral},
    {"INSTANCE", "INSTANCE", true, 0, SemanticValueIntegral},
    {"NORMAL#", "NORMAL", false, 1, SemanticValueNumeric},
    {"POINTCOORD#", "POINTCOORD", false, 1, SemanticValueNumeric},
    {"PSIZE#", "PSIZE", false, 0, SemanticValueNumeric},
    {"POSITION#", "POSITION", false, 1, SemanticValueNumeric},
    {"SPECULAR#", "SPECULAR", false, 1, SemanticValueNumeric},
    {"SPRITECOORD#", "SPRITECOORD", true, 1, SemanticValueNumeric},
    {"TANGENT#", "TANGENT", false, 1, SemanticValueNumeric},
    {"TESSFACTOR#", "TESSFACTOR", false, 0, SemanticValueNumeric},
    {"TEXCOORD#", "TEXCOORD", false, 1, SemanticValueNumeric},
    {"TEXCOORD#_HALF", "TEXCOORD_HALF", true, 1, SemanticValueNumeric},
    {"TEXCOORD#_CENTROID", "TEXCOORD_CENTROID", false, 1, SemanticValueNumeric},
    {"TEXCOORD#_CENTROID_HALF", "TEXCOORD_CENTROID_HALF", true, 1, SemanticValueNumeric},
    {"TEXUNIT#", "TEXUNIT", false, 0, SemanticValueSampler},
    {"FACE#", "FACE", false, 0, SemanticValueNumeric},
    {"WPOS#", "WPOS", false, 1, SemanticValueNumeric},
    {"WPOS#_CENTROID", "WPOS_CENTROID", false, 1, SemanticValueNumeric},
};

// Tried only when no row matched.
struct SemanticAlias {
  const char *pattern;
  uint32_t kind;
};
// The numbers are rows of kSemantics: COL3 becomes kind 8, COLOR, with index 3. None of them is a
// restricted row, which matters because the alias loop does not test for restriction.
constexpr SemanticAlias kAliases[] = {
    {"COL#", 8},   {"DEPR#", 10}, {"HPOS#", 21},  {"FOGC#", 12},
    {"PSIZ#", 20}, {"TEX#", 26},  {"VFACE#", 31},
};

// In the order of SemanticValueClass, whose values index this array.
constexpr const char *kValueClassNames[] = {"any", "numeric", "integral", "floating point",
                                            "sampler"};

constexpr uint32_t kRegisterConstant = 6; // C
constexpr uint32_t kRegisterSampler = 30; // TEXUNIT

const SemanticRow &rowOf(uint32_t kind) {
  if (kind >= kBindingSemanticCount)
    internalError(FatalInternal);
  return kSemantics[kind];
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal value of the digits from `p` on, wrapping as 32 bits.
uint32_t digitsValue(const char *p) {
  uint32_t value = 0;
  for (; isDigit(*p); ++p)
    value = value * 10 + uint32_t(*p - '0');
  return value;
}

} // namespace

// '#' takes the whole run of digits or nothing, without backtracking. TEXCOORD# against
// TEXCOORD3_HALF consumes the 3 and fails at the end because _HALF is left over, so digits can be
// set even when the result is false. It points into text and is valid no longer than text is.
bool matchSemanticPattern(const char *pattern, const char *text, const char **digits) {
  *digits = nullptr;
  while (*pattern) {
    if (*pattern == '#') {
      if (isDigit(*text)) {
        *digits = text;
        while (isDigit(*text))
          ++text;
      }
      ++pattern;
      continue;
    }
    if (*pattern != *text)
      return false;
    ++pattern;
    ++text;
  }
  return *text == '\0';
}

BindingSemantic::BindingSemantic(const char *name, const char *end, bool isRegisterName,
                                 SourceLocation location, DiagnosticEngine &diagnostics,
                                 const LanguageMode &languageMode) {
  if (!name || !end || end < name)
    internalError(FatalInternal);
  std::string upper(name, end);
  // The patterns are in upper case, so this makes the match ignore case.
  for (char &c : upper)
    c = toUpperAscii(c);

  if (isRegisterName) {
    isRegister = true;
    // An empty name gives a NUL here and leaves allDigits false, so digits is not read and the
    // name ends up malformed.
    char first = upper.empty() ? '\0' : upper[0];
    const char *digits = upper.c_str() + 1;
    bool allDigits = !upper.empty() && *digits != '\0';
    for (const char *p = digits; allDigits && *p; ++p)
      allDigits = isDigit(*p);
    // c4 gives kind 6 and index 4, s1 gives kind 30 and index 1; c, c4x and t0 are malformed.
    if ((first == 'C' || first == 'S') && allDigits) {
      kind = first == 'C' ? kRegisterConstant : kRegisterSampler;
      index = digitsValue(digits);
      hasIndex = true;
    } else {
      invalid = true;
      // The message quotes the name as it was written, not in upper case.
      diagnostics.reportAt(location, msg::fe::UnrecognizedBindingSemantic)
          .addString(std::string(name, end).c_str())
          .addRange(SourceRange{location, int32_t(end - name)});
    }
    return;
  }

  bool restrictedAllowed = languageMode.dialect != 0 || languageMode.extensionKeywords != 0;
  const char *digits = nullptr;
  bool matched = false;
  for (uint32_t row = 0; row < kBindingSemanticCount && !matched; ++row) {
    // Skipped without a message: if nothing else matches, the name ends up as not recognized.
    if (kSemantics[row].restricted && !restrictedAllowed)
      continue;
    if (matchSemanticPattern(kSemantics[row].pattern, upper.c_str(), &digits)) {
      kind = row;
      matched = true;
    }
  }
  for (const SemanticAlias &alias : kAliases) {
    if (matched)
      break;
    if (matchSemanticPattern(alias.pattern, upper.c_str(), &digits)) {
      kind = alias.kind;
      matched = true;
    }
  }
  if (!matched) {
    // Nothing is reported here; the caller learns of it from this flag, and kind stays 0.
    recognized = false;
    return;
  }
  // Without digits, hasIndex stays false and index stays 0, so TEXCOORD and TEXCOORD0 differ only
  // in hasIndex.
  if (digits) {
    hasIndex = true;
    index = digitsValue(digits);
  }
}

const char *bindingSemanticName(uint32_t kind) { return rowOf(kind).pattern; }
const char *bindingSemanticDisplayName(uint32_t kind) { return rowOf(kind).display; }
bool isRestrictedSemantic(uint32_t kind) { return rowOf(kind).restricted; }
uint8_t semanticScalarClass(uint32_t kind) { return rowOf(kind).scalarClass; }
SemanticValueClass semanticValueClass(uint32_t kind) { return rowOf(kind).valueClass; }

const char *valueClassName(uint32_t valueClass) {
  if (valueClass >= sizeof kValueClassNames / sizeof kValueClassNames[0])
    internalError(FatalInternal);
  return kValueClassNames[valueClass];
}

// For the pattern TEXCOORD#_HALF, index 3 gives TEXCOORD3_HALF, or TEXCOORD[3]_HALF with brackets,
// and -1 gives TEXCOORD_HALF. Without reset, the text goes after what out already holds.
void formatBindingSemantic(CharBuffer &out, uint32_t kind, int32_t index, bool brackets,
                           bool reset) {
  if (reset)
    out.clear();
  // The longest 32-bit value, -2147483648, needs 12 characters with its NUL.
  char number[16];
  std::snprintf(number, sizeof number, "%d", int(index));
  for (const char *p = rowOf(kind).pattern; *p; ++p) {
    if (*p != '#') {
      out.appendChar(*p);
      continue;
    }
    if (index < 0)
      continue;
    if (brackets)
      out.appendChar('[');
    out.appendString(number);
    if (brackets)
      out.appendChar(']');
  }
  out.appendChar('\0');
}

} // namespace shadelint
