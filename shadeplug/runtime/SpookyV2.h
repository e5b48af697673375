#pragma once

#include <cstddef>
#include <cstdint>

namespace mirel {

// SpookyHash V2: a 128-bit non-cryptographic hash, incremental or in one call.
class SpookyHash {
public:
  static void Hash128(const void *message, size_t length, uint64_t *hash1, uint64_t *hash2);
  static void Short(const void *message, size_t length, uint64_t *hash1, uint64_t *hash2);

  void Init(uint64_t seed1, uint64_t seed2);
  void Update(const void *message, size_t length);
  // Pads into the object's buffer: add nothing afterwards.
  void Final(uint64_t *hash1, uint64_t *hash2);

private:
  static constexpr size_t kNumVars = 12;
  static constexpr size_t kBlockSize = kNumVars * 8;
  static constexpr size_t kBufferSize = 2 * kBlockSize;

  uint8_t m_Data[kBufferSize];
  uint64_t m_State[kNumVars];
  uint64_t m_Length;
  uint8_t m_Remainder;
};

} // namespace mirel
