#pragma once

#include "runtime/dynamic_array.h"

#include <cstdint>
#include <string>

// Conversion between UTF-8 and UTF-16 after the Unicode Consortium's
// reference routines.
namespace mirel {

enum ConversionResult {
  conversionOK = 0,
  sourceExhausted = 1, // an incomplete sequence at the end
  targetExhausted = 2,
  sourceIllegal = 3,
};

enum ConversionFlags { strictConversion = 0, lenientConversion = 1 };

// Both advance the caller's positions to where they stopped.
ConversionResult convertUtf8ToUtf16(const uint8_t *&source, const uint8_t *sourceEnd,
                                    uint16_t *&target, uint16_t *targetEnd, ConversionFlags flags);
ConversionResult convertUtf16ToUtf8(const uint16_t *&source, const uint16_t *sourceEnd,
                                    uint8_t *&target, uint8_t *targetEnd, ConversionFlags flags);

// Whether the `length` bytes at `source` form one legal UTF-8 sequence.
bool isLegalUtf8(const uint8_t *source, int length);
// The number of continuation bytes the lead byte announces (0 to 5).
int trailingBytesForUtf8(uint8_t lead);

bool utf8ToUtf16Buffer(const char *utf8, int length, uint16_t *target, int &count);
void utf8ToUtf16Array(const std::string &text, dynamic_array<uint16_t> &out);
bool utf16ToUtf8Buffer(const uint16_t *source, int count, char *target, int &length);
void utf16ArrayToUtf8(const dynamic_array<uint16_t> &units, std::string &out);
void utf16ToUtf8String(const uint16_t *units, int count, std::string &out);
bool utf16CharToUtf8(uint16_t unit, std::string &out);

} // namespace mirel
