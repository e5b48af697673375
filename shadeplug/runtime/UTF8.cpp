/*
 * Converts between UTF-8 and UTF-16. Two core loops move source and target pointers passed by
 * reference, and on a stop leave the source at the sequence that was not converted. The buffer
 * functions run them leniently and turn pointers into counts, while the array and string functions
 * size the output for the worst case, convert and shrink it. Lengths are explicit throughout, and
 * no terminator is written.
 */
#include "runtime/UTF8.h"

#include "runtime/LogAssert.h"

namespace mirel {

namespace {

const char *const kUnit = "Runtime/Misc/UTF8";

const uint32_t kReplacementChar = 0xFFFD;
const uint32_t kMaxBmp = 0xFFFF;
const uint32_t kMaxUtf16 = 0x10FFFF;
const uint32_t kSurrogateHighStart = 0xD800;
const uint32_t kSurrogateHighEnd = 0xDBFF;
const uint32_t kSurrogateLowStart = 0xDC00;
const uint32_t kSurrogateLowEnd = 0xDFFF;
const int kHalfShift = 10;
const uint32_t kHalfBase = 0x10000;
const uint32_t kHalfMask = 0x3FF;

// What the lead byte's encoding adds beyond the payload bits, by trail count.
const uint32_t kOffsetsFromUtf8[6] = {0x00000000, 0x00003080, 0x000E2080,
                                      0x03C82080, 0xFA082080, 0x82082080};
// Indexed by the number of bytes in the sequence; ORed into the first byte. One byte adds nothing,
// so ASCII stays as it is.
const uint8_t kFirstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

} // namespace

// Judges by the lead byte alone. 80 to BF cannot start a sequence but give 0 here, and F8 upwards
// give 4 or 5; isLegalUtf8() turns both down afterwards.
int trailingBytesForUtf8(uint8_t lead) {
  if (lead < 0xC0)
    return 0;
  if (lead < 0xE0)
    return 1;
  if (lead < 0xF0)
    return 2;
  if (lead < 0xF8)
    return 3;
  if (lead < 0xFC)
    return 4;
  return 5;
}

// Works from the last byte back to the first by falling through the cases. The caller must make
// sure that `length` bytes are there to read.
bool isLegalUtf8(const uint8_t *source, int length) {
  if (length < 1 || length > 4)
    return false;
  const uint8_t *position = source + length;
  uint8_t byte;
  switch (length) {
  case 4:
    byte = *--position;
    if (byte < 0x80 || byte > 0xBF)
      return false;
    [[fallthrough]];
  case 3:
    byte = *--position;
    if (byte < 0x80 || byte > 0xBF)
      return false;
    [[fallthrough]];
  case 2:
    byte = *--position;
    if (byte > 0xBF)
      return false;
    // Some lead bytes narrow the range of the second byte. After E0 a value below A0, and after F0
    // one below 90, would be an overlong form. ED A0 80 would be the surrogate D800, and F4 90 80
    // 80 would be 0x110000, past the last code point.
    switch (*source) {
    case 0xE0:
      if (byte < 0xA0)
        return false;
      break;
    case 0xED:
      if (byte > 0x9F)
        return false;
      break;
    case 0xF0:
      if (byte < 0x90)
        return false;
      break;
    case 0xF4:
      if (byte > 0x8F)
        return false;
      break;
    default:
      if (byte < 0x80)
        return false;
    }
    [[fallthrough]];
  case 1:
    // 80 to BF are trailing bytes, and C0 and C1 could only start overlong forms: C1 BF would be
    // 0x7F.
    if (*source >= 0x80 && *source < 0xC2)
      return false;
  }
  return *source <= 0xF4;
}

// Malformed bytes stop the conversion whatever the flags; these matter only for values already
// decoded.
ConversionResult convertUtf8ToUtf16(const uint8_t *&source, const uint8_t *sourceEnd,
                                    uint16_t *&target, uint16_t *targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  while (source < sourceEnd) {
    int extra = trailingBytesForUtf8(*source);
    // The sequence runs past the end: E2 82 has two bytes left but needs two more after the lead.
    // The source stays on the lead byte.
    if (extra >= sourceEnd - source) {
      result = sourceExhausted;
      break;
    }
    if (!isLegalUtf8(source, extra + 1)) {
      result = sourceIllegal;
      break;
    }
    // Adds up the raw bytes, marker bits included, and takes the markers off in one subtraction.
    // C3 A9 gives 0x30C0 + 0xA9 = 0x3169, less 0x3080 is 0xE9.
    uint32_t ch = 0;
    for (int i = 0; i <= extra; ++i) {
      ch += *source++;
      if (i < extra)
        ch <<= 6;
    }
    ch -= kOffsetsFromUtf8[extra];

    if (ch <= kMaxBmp) {
      // Every caller gives one unit per source byte, so a full target here is
      // a programming error rather than a result.
      MIREL_ASSERT_TEXT(target < targetEnd, "target < targetEnd", kUnit);
      if (target >= targetEnd) {
        source -= extra + 1;
        result = targetExhausted;
        break;
      }
      if (ch >= kSurrogateHighStart && ch <= kSurrogateLowEnd) {
        if (flags == strictConversion) {
          source -= extra + 1;
          result = sourceIllegal;
          break;
        }
        *target++ = uint16_t(kReplacementChar);
      } else {
        *target++ = uint16_t(ch);
      }
    } else if (ch > kMaxUtf16) {
      if (flags == strictConversion) {
        source -= extra + 1;
        result = sourceIllegal;
        break;
      }
      MIREL_ASSERT_TEXT(target < targetEnd, "target < targetEnd", kUnit);
      if (target >= targetEnd) {
        source -= extra + 1;
        result = targetExhausted;
        break;
      }
      *target++ = uint16_t(kReplacementChar);
    } else {
      // Room for both units is checked before either is written, so a pair is never split.
      if (target + 1 >= targetEnd) {
        source -= extra + 1;
        result = targetExhausted;
        break;
      }
      // 0x1F600 leaves 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give
      // DE00.
      ch -= kHalfBase;
      *target++ = uint16_t((ch >> kHalfShift) + kSurrogateHighStart);
      *target++ = uint16_t((ch & kHalfMask) + kSurrogateLowStart);
    }
  }
  return result;
}

ConversionResult convertUtf16ToUtf8(const uint16_t *&source, const uint16_t *sourceEnd,
                                    uint8_t *&target, uint8_t *targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  while (source < sourceEnd) {
    // Remembered because a pair takes two units, and a full target must put both back.
    const uint16_t *start = source;
    uint32_t ch = *source++;
    if (ch >= kSurrogateHighStart && ch <= kSurrogateHighEnd) {
      // An unpaired high surrogate at the very end is written as it is.
      if (source < sourceEnd) {
        uint32_t low = *source;
        if (low >= kSurrogateLowStart && low <= kSurrogateLowEnd) {
          // The reverse of the split above: D83D DE00 gives 0xF400 + 0x200 + 0x10000 = 0x1F600.
          ch = ((ch - kSurrogateHighStart) << kHalfShift) + (low - kSurrogateLowStart) + kHalfBase;
          ++source;
        } else if (flags == strictConversion) {
          --source;
          result = sourceIllegal;
          break;
        }
      }
    } else if (flags == strictConversion && ch >= kSurrogateLowStart && ch <= kSurrogateLowEnd) {
      --source;
      result = sourceIllegal;
      break;
    }

    int bytes;
    if (ch < 0x80)
      bytes = 1;
    else if (ch < 0x800)
      bytes = 2;
    else if (ch < 0x10000)
      bytes = 3;
    else if (ch < 0x110000)
      bytes = 4;
    else {
      bytes = 3;
      ch = kReplacementChar;
    }
    // Tested before any byte is written, so the target holds whole sequences only.
    if (targetEnd - target < bytes) {
      source = start;
      result = targetExhausted;
      break;
    }
    // Fills from the last byte to the first, six bits at a time. 0x20AC writes AC, then 82, and
    // the 2 that is left becomes E2 with its mark.
    for (int i = bytes - 1; i > 0; --i) {
      target[i] = uint8_t((ch | 0x80) & 0xBF);
      ch >>= 6;
    }
    target[0] = uint8_t(ch | kFirstByteMark[bytes]);
    target += bytes;
  }
  return result;
}

// `target` must have room for `length` units, which is enough because no sequence yields more
// units than it has bytes. Illegal input gives false and a count of 0, though units may already
// have been written. A sequence cut off at the end is dropped and still gives true.
bool utf8ToUtf16Buffer(const char *utf8, int length, uint16_t *target, int &count) {
  const uint8_t *source = reinterpret_cast<const uint8_t *>(utf8);
  uint16_t *out = target;
  ConversionResult result =
      convertUtf8ToUtf16(source, source + length, out, target + length, lenientConversion);
  if (result == sourceIllegal) {
    count = 0;
    return false;
  }
  count = int(out - target);
  return true;
}

// A failure is not reported: illegal input leaves `out` empty.
void utf8ToUtf16Array(const std::string &text, dynamic_array<uint16_t> &out) {
  out.resize_uninitialized(text.size());
  int count = 0;
  utf8ToUtf16Buffer(text.data(), int(text.size()), out.data(), count);
  out.resize_uninitialized(size_t(count));
}

// `target` must have room for 4 * count bytes. Unpaired surrogates do not fail here; each is
// written as three bytes, D800 as ED A0 80.
bool utf16ToUtf8Buffer(const uint16_t *units, int count, char *target, int &length) {
  const uint16_t *source = units;
  uint8_t *out = reinterpret_cast<uint8_t *>(target);
  ConversionResult result =
      convertUtf16ToUtf8(source, units + count, out, out + 4 * count, lenientConversion);
  if (result == sourceIllegal) {
    length = 0;
    return false;
  }
  length = int(out - reinterpret_cast<uint8_t *>(target));
  return true;
}

void utf16ToUtf8String(const uint16_t *units, int count, std::string &out) {
  out.resize(size_t(count) * 4);
  int length = 0;
  utf16ToUtf8Buffer(units, count, out.data(), length);
  out.resize(size_t(length));
}

void utf16ArrayToUtf8(const dynamic_array<uint16_t> &units, std::string &out) {
  utf16ToUtf8String(units.data(), int(units.size()), out);
}

// The buffer is the four bytes that utf16ToUtf8Buffer() requires for one unit. Half of a surrogate
// pair is encoded by itself, so convert pairs with the array or string functions.
bool utf16CharToUtf8(uint16_t unit, std::string &out) {
  char buffer[4];
  int length = 0;
  if (!utf16ToUtf8Buffer(&unit, 1, buffer, length))
    return false;
  out.assign(buffer, size_t(length));
  return true;
}

} // namespace mirel
