#pragma once

#include <cstdint>
#include <cstring>

namespace orv::wmb::core {

// An owned byte string in the global heap. An empty text points at one
// static empty buffer and owns nothing.
class Text {
public:
  Text() = default;
  Text(const Text &other) { assign(other.m_data, other.m_length); }
  Text(Text &&other) noexcept : m_data(other.m_data), m_length(other.m_length) {
    other.m_data = emptyBuffer();
    other.m_length = 0;
  }
  Text &operator=(const Text &other) {
    if (this != &other)
      assign(other.m_data, other.m_length);
    return *this;
  }
  Text &operator=(Text &&other) noexcept;
  ~Text() { clear(); }

  // False, leaving the text empty, when the heap has no room.
  bool assign(const char *bytes, uint32_t length);
  bool assign(const char *nulTerminated) {
    return assign(nulTerminated, static_cast<uint32_t>(std::strlen(nulTerminated)));
  }
  bool append(const char *bytes, uint32_t length);
  void clear();

  const char *data() const { return m_data; }
  uint32_t length() const { return m_length; }
  bool empty() const { return m_length == 0; }
  bool equals(const char *bytes, uint32_t length) const {
    return length == m_length && std::memcmp(bytes, m_data, length) == 0;
  }
  bool operator==(const Text &other) const { return equals(other.m_data, other.m_length); }

private:
  static char *emptyBuffer();

  char *m_data = emptyBuffer();
  uint32_t m_length = 0;
};

} // namespace orv::wmb::core
