#pragma once

// The count of takings that a lock file holds, as both backends keep it:
// little-endian, past the first byte (which the Windows lock covers), so
// that waiters may read it while the lock is held.
#include <cstdint>

namespace platform {

inline constexpr uint32_t kLockTurnOffset = 8;
inline constexpr uint32_t kLockTurnBytes = 8;

inline uint64_t decodeLockTurn(const unsigned char (&bytes)[kLockTurnBytes]) {
  uint64_t turn = 0;
  for (uint32_t i = kLockTurnBytes; i-- > 0;)
    turn = turn << 8 | bytes[i];
  return turn;
}

inline void encodeLockTurn(uint64_t turn, unsigned char (&bytes)[kLockTurnBytes]) {
  for (unsigned char &byte : bytes) {
    byte = static_cast<unsigned char>(turn);
    turn >>= 8;
  }
}

} // namespace platform
