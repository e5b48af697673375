/*
 * Stores elements in one labelled block and grows it on request. Growth passes through reserve,
 * which reallocates an owned buffer but copies a borrowed one into a fresh block that the array
 * then owns. The top bit of m_Capacity records which case holds, so code that needs the real
 * number goes through capacity().
 */
#pragma once

#include "runtime/LogAssert.h"
#include "runtime/MemoryManager.h"
#include "runtime/Word.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace mirel {

// The engine's growable array of plain elements. It owns its buffer or
// borrows one (the capacity's top bit); a borrowed buffer is never
// reallocated or released by the array.
template <typename T> class dynamic_array {
  // Elements are moved by realloc and memcpy, so no constructor or destructor ever runs for them.
  static_assert(std::is_trivially_copyable_v<T>, "dynamic_array holds plain elements");

public:
  explicit dynamic_array(MemLabelId label = kMemDefault) : m_Label(label) {}
  dynamic_array(const dynamic_array &) = delete;
  dynamic_array &operator=(const dynamic_array &) = delete;
  ~dynamic_array() { destroy(); }

  bool owns_data() const { return (m_Capacity & kBorrowedBit) == 0; }
  size_t capacity() const { return size_t(m_Capacity & ~kBorrowedBit); }
  size_t size() const { return size_t(m_Size); }
  bool empty() const { return m_Size == 0; }
  T *data() { return m_Data; }
  const T *data() const { return m_Data; }
  T &operator[](size_t i) { return m_Data[i]; }
  const T &operator[](size_t i) const { return m_Data[i]; }
  MemLabelId label() const { return m_Label; }

  // Borrows [begin, end): size and capacity are its length.
  void assign_external(T *begin, T *end) {
    // Any owned buffer is released first, while the old capacity still marks it as owned. The lent
    // memory must be writable, because a later reserve overwrites it.
    destroy();
    m_Data = begin;
    m_Size = uint64_t(end - begin);
    m_Capacity = m_Size | kBorrowedBit;
  }

  // New elements hold no defined value until the caller writes them. With capacity 8 and doubling
  // on, a count of 9 reserves 16, but a count of 20 reserves exactly 20. Shrinking keeps the
  // buffer.
  void resize_uninitialized(size_t count, bool doubleOnGrow = false) {
    if (count > capacity()) {
      size_t doubled = capacity() * 2;
      reserve(doubleOnGrow && count < doubled ? doubled : count);
    }
    m_Size = count;
  }

  void reserve(size_t count) {
    if (capacity() >= count)
      return;
    if (owns_data()) {
      // A count with this bit set would read back as a borrowed buffer.
      if (uint64_t(count) & kBorrowedBit) {
        reportDebugMessage(
            formatString("Dynamic array capacity overflow: 0x%llx", (unsigned long long)count), 0,
            kUnit, __LINE__, kAssert, 0, 0, nullptr);
        return;
      }
      m_Capacity = count;
      m_Data = reallocate(m_Data, count);
      return;
    }
    T *fresh = static_cast<T *>(
        malloc_internal(count * sizeof(T), alignof(T), m_Label, 0, kUnit, __LINE__));
    if (fresh && m_Size)
      std::memcpy(fresh, m_Data, size_t(m_Size) * sizeof(T));
    // Whoever still reads the lent buffer through us sees it is gone.
    std::memset(static_cast<void *>(m_Data), 0xCD, capacity() * sizeof(T));
    // Storing the count without the top bit makes the array the owner from here on.
    m_Capacity = count;
    m_Data = fresh;
  }

  void destroy() {
    // A borrowed buffer is left to its lender.
    if (owns_data() && m_Data) {
      release(m_Data);
      m_Data = nullptr;
    }
  }

private:
  static constexpr uint64_t kBorrowedBit = uint64_t(1) << 63;
  static constexpr const char *kUnit = "Runtime/Utilities/dynamic_array";

  T *reallocate(T *data, size_t count) {
    MIREL_ASSERT_TEXT(owns_data(), "owns_data()", kUnit);
    return static_cast<T *>(
        realloc_internal(data, count * sizeof(T), alignof(T), m_Label, 0, kUnit, __LINE__));
  }

  void release(T *data) {
    MIREL_ASSERT_TEXT(owns_data(), "owns_data()", kUnit);
    free_alloc_internal(data, m_Label);
  }

  T *m_Data = nullptr;
  MemLabelId m_Label;
  uint64_t m_Size = 0;
  uint64_t m_Capacity = 0;
};

} // namespace mirel
