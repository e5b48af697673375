#pragma once

#include "heap/heap_allocator.h"

#include <cstdint>
#include <new>
#include <utility>

namespace orv::wmb::core {

// The library's growable array in the global heap. Its capacity moves in
// steps of 10 elements: up as far as a resize needs, and down by one step
// each time a shrinking array falls more than 20 below its capacity.
template <typename T> class DynamicArray {
public:
  DynamicArray() = default;
  DynamicArray(const DynamicArray &) = delete;
  DynamicArray &operator=(const DynamicArray &) = delete;
  ~DynamicArray() {
    while (m_count)
      m_data[--m_count].~T();
    orv_kld_free(m_data);
  }

  // Resizes to `count` elements, new ones copies of `fill`. False, with the
  // array unchanged, when the heap has no room for a larger buffer.
  bool resize(uint32_t count, const T &fill = T()) {
    if (count > m_capacity) {
      uint32_t steps = (count - m_capacity + 9) / 10;
      if (!setCapacity(m_capacity + 10 * steps))
        return false;
    }
    while (m_count < count)
      new (&m_data[m_count++]) T(fill);
    while (m_count > count) {
      m_data[--m_count].~T();
      if (m_count + 20 < m_capacity)
        setCapacity(m_capacity - 10);
    }
    return true;
  }

  T &operator[](uint32_t index) { return m_data[index]; }
  const T &operator[](uint32_t index) const { return m_data[index]; }
  uint32_t count() const { return m_count; }
  uint32_t capacity() const { return m_capacity; }
  T *begin() { return m_data; }
  T *end() { return m_data + m_count; }
  const T *begin() const { return m_data; }
  const T *end() const { return m_data + m_count; }

private:
  bool setCapacity(uint32_t capacity) {
    T *data = nullptr;
    if (capacity) {
      uint64_t bytes = uint64_t{capacity} * sizeof(T);
      if (bytes >= 0xFFFFFFC0u)
        return false;
      data = static_cast<T *>(orv_kld_malloc(static_cast<uint32_t>(bytes)));
      if (!data)
        return false;
    }
    for (uint32_t i = 0; i < m_count; ++i) {
      new (&data[i]) T(std::move(m_data[i]));
      m_data[i].~T();
    }
    orv_kld_free(m_data);
    m_data = data;
    m_capacity = capacity;
    return true;
  }

  T *m_data = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
};

} // namespace orv::wmb::core
