/*
 * Computes a 128-bit non-cryptographic hash from a message and two 64-bit seeds, in one call or
 * piece by piece. Messages under 192 bytes go through Short with four state words; longer ones run
 * through mix in 96-byte blocks over twelve words and finish with end. Streaming takes Init, then
 * Update calls, then Final, and gives the same result as Hash128 for the same bytes and seeds. The
 * constants, rotations and step order define the hash, so changing them changes the results.
 */
#include "runtime/SpookyV2.h"

#include <cstring>

namespace mirel {

namespace {

const uint64_t kConst = 0xdeadbeefdeadbeefULL;
constexpr size_t kNumVars = 12;
constexpr size_t kBlockSize = kNumVars * 8;
constexpr size_t kBufferSize = 2 * kBlockSize;

// k must lie between 1 and 63, since a shift by 64 is undefined.
inline uint64_t rot64(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Input words may sit at any address: read them byte-wise, little-endian.
inline uint64_t read64(const uint8_t *p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = value << 8 | p[i];
  return value;
}

inline uint32_t read32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct State {
  uint64_t h[kNumVars];
};

void mix(const uint8_t *data, uint64_t *s) {
  uint64_t d[kNumVars];
  for (size_t i = 0; i < kNumVars; ++i)
    d[i] = read64(data + 8 * i);
  // s[i] += d[i]; s[i+2] ^= s[i+10]; s[i+11] ^= s[i]; s[i] = rot(s[i], r); s[i+11] += s[i+1]
  static const int rotations[kNumVars] = {11, 32, 43, 31, 17, 28, 39, 57, 55, 54, 22, 46};
  // Indices wrap around the twelve words: round 11 also touches s[1], s[9], s[10] and s[0]. Each
  // round reads a word the one before changed, so the rounds cannot be reordered.
  for (size_t i = 0; i < kNumVars; ++i) {
    s[i] += d[i];
    s[(i + 2) % kNumVars] ^= s[(i + 10) % kNumVars];
    s[(i + 11) % kNumVars] ^= s[i];
    s[i] = rot64(s[i], rotations[i]);
    s[(i + 11) % kNumVars] += s[(i + 1) % kNumVars];
  }
}

void endPartial(uint64_t *h) {
  // h[i+11] += h[i+1]; h[i+2] ^= h[i+11]; h[i+1] = rot(h[i+1], r)
  static const int rotations[kNumVars] = {44, 15, 34, 21, 38, 33, 10, 13, 38, 53, 42, 54};
  for (size_t i = 0; i < kNumVars; ++i) {
    h[(i + 11) % kNumVars] += h[(i + 1) % kNumVars];
    h[(i + 2) % kNumVars] ^= h[(i + 11) % kNumVars];
    h[(i + 1) % kNumVars] = rot64(h[(i + 1) % kNumVars], rotations[i]);
  }
}

// The last block is added without mix; the three passes then spread it through the state before
// two words are taken as the hash.
void end(const uint8_t *data, uint64_t *h) {
  for (size_t i = 0; i < kNumVars; ++i)
    h[i] += read64(data + 8 * i);
  endPartial(h);
  endPartial(h);
  endPartial(h);
}

// One pattern (rotate a word, add its neighbour, xor the sum into a third) goes round the four
// words three times. Each step can be undone, so no state is lost.
void shortMix(uint64_t &h0, uint64_t &h1, uint64_t &h2, uint64_t &h3) {
  h2 = rot64(h2, 50);
  h2 += h3;
  h0 ^= h2;
  h3 = rot64(h3, 52);
  h3 += h0;
  h1 ^= h3;
  h0 = rot64(h0, 30);
  h0 += h1;
  h2 ^= h0;
  h1 = rot64(h1, 41);
  h1 += h2;
  h3 ^= h1;
  h2 = rot64(h2, 54);
  h2 += h3;
  h0 ^= h2;
  h3 = rot64(h3, 48);
  h3 += h0;
  h1 ^= h3;
  h0 = rot64(h0, 38);
  h0 += h1;
  h2 ^= h0;
  h1 = rot64(h1, 37);
  h1 += h2;
  h3 ^= h1;
  h2 = rot64(h2, 62);
  h2 += h3;
  h0 ^= h2;
  h3 = rot64(h3, 34);
  h3 += h0;
  h1 ^= h3;
  h0 = rot64(h0, 5);
  h0 += h1;
  h2 ^= h0;
  h1 = rot64(h1, 36);
  h1 += h2;
  h3 ^= h1;
}

// The last steps change h0 and h1, the two words Short returns.
void shortEnd(uint64_t &h0, uint64_t &h1, uint64_t &h2, uint64_t &h3) {
  h3 ^= h2;
  h2 = rot64(h2, 15);
  h3 += h2;
  h0 ^= h3;
  h3 = rot64(h3, 52);
  h0 += h3;
  h1 ^= h0;
  h0 = rot64(h0, 26);
  h1 += h0;
  h2 ^= h1;
  h1 = rot64(h1, 51);
  h2 += h1;
  h3 ^= h2;
  h2 = rot64(h2, 28);
  h3 += h2;
  h0 ^= h3;
  h3 = rot64(h3, 9);
  h0 += h3;
  h1 ^= h0;
  h0 = rot64(h0, 47);
  h1 += h0;
  h2 ^= h1;
  h1 = rot64(h1, 54);
  h2 += h1;
  h3 ^= h2;
  h2 = rot64(h2, 32);
  h3 += h2;
  h0 ^= h3;
  h3 = rot64(h3, 25);
  h0 += h3;
  h1 ^= h0;
  h0 = rot64(h0, 63);
  h1 += h0;
}

// Repeats seed1, seed2, kConst four times over the twelve words.
void seedState(uint64_t *h, uint64_t seed1, uint64_t seed2) {
  for (size_t i = 0; i < kNumVars; i += 3) {
    h[i] = seed1;
    h[i + 1] = seed2;
    h[i + 2] = kConst;
  }
}

} // namespace

void SpookyHash::Short(const void *message, size_t length, uint64_t *hash1, uint64_t *hash2) {
  const uint8_t *p = static_cast<const uint8_t *>(message);
  size_t remainder = length % 32;
  uint64_t a = *hash1, b = *hash2, c = kConst, d = kConst;

  // Whole 32-byte blocks, then one 16-byte half if there is one, leave at most 15 bytes for the
  // switch. For 50 bytes: one block, remainder 18, a half, 2 bytes left.
  if (length > 15) {
    const uint8_t *endOfBlocks = p + (length / 32) * 32;
    for (; p < endOfBlocks; p += 32) {
      c += read64(p);
      d += read64(p + 8);
      shortMix(a, b, c, d);
      a += read64(p + 16);
      b += read64(p + 24);
    }
    if (remainder >= 16) {
      c += read64(p);
      d += read64(p + 8);
      shortMix(a, b, c, d);
      p += 16;
      remainder -= 16;
    }
  }

  // The shift keeps the low byte of the length and adds it to the top byte of d; the tail bytes
  // are added below it.
  d += uint64_t(length) << 56;
  // Cases fall through until a whole word can be read at once. With 13 bytes, p[12] goes in at bit
  // 32 of d, p[8] to p[11] below it, and p[0] to p[7] into c.
  switch (remainder) {
  case 15:
    d += uint64_t(p[14]) << 48;
    [[fallthrough]];
  case 14:
    d += uint64_t(p[13]) << 40;
    [[fallthrough]];
  case 13:
    d += uint64_t(p[12]) << 32;
    [[fallthrough]];
  case 12:
    d += read32(p + 8);
    c += read64(p);
    break;
  case 11:
    d += uint64_t(p[10]) << 16;
    [[fallthrough]];
  case 10:
    d += uint64_t(p[9]) << 8;
    [[fallthrough]];
  case 9:
    d += uint64_t(p[8]);
    [[fallthrough]];
  case 8:
    c += read64(p);
    break;
  case 7:
    c += uint64_t(p[6]) << 48;
    [[fallthrough]];
  case 6:
    c += uint64_t(p[5]) << 40;
    [[fallthrough]];
  case 5:
    c += uint64_t(p[4]) << 32;
    [[fallthrough]];
  case 4:
    c += read32(p);
    break;
  case 3:
    c += uint64_t(p[2]) << 16;
    [[fallthrough]];
  case 2:
    c += uint64_t(p[1]) << 8;
    [[fallthrough]];
  case 1:
    c += uint64_t(p[0]);
    break;
  case 0:
    c += kConst;
    d += kConst;
  }
  shortEnd(a, b, c, d);
  *hash1 = a;
  *hash2 = b;
}

void SpookyHash::Hash128(const void *message, size_t length, uint64_t *hash1, uint64_t *hash2) {
  if (length < kBufferSize) {
    Short(message, length, hash1, hash2);
    return;
  }
  uint64_t h[kNumVars];
  seedState(h, *hash1, *hash2);
  const uint8_t *p = static_cast<const uint8_t *>(message);
  const uint8_t *endOfBlocks = p + (length / kBlockSize) * kBlockSize;
  for (; p < endOfBlocks; p += kBlockSize)
    mix(p, h);
  // With 200 bytes, two blocks are mixed and 8 bytes remain. The remainder is at most 95, so byte
  // 95 of the padded block is free to hold it; this tells padding from real zeros.
  size_t remainder = length - size_t(endOfBlocks - static_cast<const uint8_t *>(message));
  uint8_t last[kBlockSize] = {};
  std::memcpy(last, endOfBlocks, remainder);
  last[kBlockSize - 1] = uint8_t(remainder);
  end(last, h);
  *hash1 = h[0];
  *hash2 = h[1];
}

// Must run before the first Update. The other state words stay unset until Update has a full
// buffer and seeds all twelve.
void SpookyHash::Init(uint64_t seed1, uint64_t seed2) {
  m_Length = 0;
  m_Remainder = 0;
  m_State[0] = seed1;
  m_State[1] = seed2;
}

void SpookyHash::Update(const void *message, size_t length) {
  const uint8_t *p = static_cast<const uint8_t *>(message);
  size_t newLength = length + m_Remainder;
  // Below 192 bytes the input is just buffered, and the count fits in a byte.
  if (newLength < kBufferSize) {
    std::memcpy(m_Data + m_Remainder, p, length);
    m_Length += length;
    m_Remainder = uint8_t(newLength);
    return;
  }

  uint64_t h[kNumVars];
  // Tested before m_Length grows: below 192 nothing has been mixed yet and m_State still holds
  // just the seeds.
  if (m_Length < kBufferSize)
    seedState(h, m_State[0], m_State[1]);
  else
    std::memcpy(h, m_State, sizeof h);
  m_Length += length;

  if (m_Remainder) {
    // With 150 bytes held and 100 new ones, 42 fill the buffer, both halves are mixed and 58 are
    // left over.
    size_t prefix = kBufferSize - m_Remainder;
    std::memcpy(m_Data + m_Remainder, p, prefix);
    mix(m_Data, h);
    mix(m_Data + kBlockSize, h);
    p += prefix;
    length -= prefix;
  }

  const uint8_t *endOfBlocks = p + (length / kBlockSize) * kBlockSize;
  size_t remainder = length - size_t(endOfBlocks - p);
  for (; p < endOfBlocks; p += kBlockSize)
    mix(p, h);
  m_Remainder = uint8_t(remainder);
  std::memcpy(m_Data, endOfBlocks, remainder);
  std::memcpy(m_State, h, sizeof h);
}

// Writes to m_Data only past the stored bytes and leaves the counts and m_State alone, so Update
// may continue afterwards.
void SpookyHash::Final(uint64_t *hash1, uint64_t *hash2) {
  if (m_Length < kBufferSize) {
    *hash1 = m_State[0];
    *hash2 = m_State[1];
    Short(m_Data, size_t(m_Length), hash1, hash2);
    return;
  }
  uint64_t h[kNumVars];
  std::memcpy(h, m_State, sizeof h);
  uint8_t *data = m_Data;
  size_t remainder = m_Remainder;
  // Small updates can leave up to 191 bytes here: one full block and a tail.
  if (remainder >= kBlockSize) {
    mix(data, h);
    data += kBlockSize;
    remainder -= kBlockSize;
  }
  std::memset(data + remainder, 0, kBlockSize - remainder);
  data[kBlockSize - 1] = uint8_t(remainder);
  end(data, h);
  *hash1 = h[0];
  *hash2 = h[1];
}

} // namespace mirel
