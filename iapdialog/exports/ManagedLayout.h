#pragma once

// Where the managed records' fields lie. Managed code lays them out with
// references of the pointer's width: 4 bytes in 32-bit editors (a 48-byte
// product entry), 8 bytes in 64-bit ones (a 64-byte entry).

#include <cstddef>

namespace orv::wmb::core::managed {

constexpr size_t kReference = sizeof(void *);
constexpr bool kWide = kReference == 8;

// PurchaseOpenParams
constexpr size_t kOpenCommand = 0;
constexpr size_t kOpenProductIndices = kWide ? 8 : 4;

// PurchaseResult
constexpr size_t kResultCommand = 0;
constexpr size_t kResultValidity = 4;
constexpr size_t kResultProductCount = 8;
constexpr size_t kResultProducts = kWide ? 16 : 12;

// ProductResultEntry
constexpr size_t kEntryLabel = 0;
constexpr size_t kEntryName = kReference;
constexpr size_t kEntryPrice = 2 * kReference;
constexpr size_t kEntryType = 4 * kReference;
constexpr size_t kEntryPurchased = kEntryType + 4;
constexpr size_t kEntryTicketValueA = kEntryType + 8;
constexpr size_t kEntryTicketValueB = kEntryType + 16;
constexpr size_t kEntryRemaining = kEntryType + 24;
constexpr size_t kEntryConsumed = kEntryType + 28;
constexpr size_t kEntrySize = kEntryType + 32;
static_assert(kEntrySize == (kWide ? 64 : 48));

// An array's header: its length (pointer-wide) follows the object header
// and the bounds.
constexpr size_t kArrayLength = 3 * kReference;
constexpr size_t kArrayData = 4 * kReference;

} // namespace orv::wmb::core::managed
