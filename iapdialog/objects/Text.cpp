/*
 * Keeps a byte string in a heap block with a zero after it, or points at a static buffer when
 * empty. A non-zero length is what marks the block as owned, so pointer and length must change
 * together.
 */
#include "objects/Text.h"

#include "heap/heap_allocator.h"

namespace orv::wmb::core {

char *Text::emptyBuffer() {
  static char empty[1] = {0};
  return empty;
}

Text &Text::operator=(Text &&other) noexcept {
  if (this != &other) {
    clear();
    m_data = other.m_data;
    m_length = other.m_length;
    other.m_data = emptyBuffer();
    other.m_length = 0;
  }
  return *this;
}

void Text::clear() {
  if (m_length)
    orv_kld_free(m_data);
  m_data = emptyBuffer();
  m_length = 0;
}

bool Text::assign(const char *bytes, uint32_t length) {
  if (bytes == m_data && length == m_length)
    return true;
  if (length == 0) {
    clear();
    return true;
  }
  auto *copy = static_cast<char *>(orv_kld_malloc(length + 1));
  if (copy) {
    std::memcpy(copy, bytes, length);
    copy[length] = 0;
  }
  // Freed only after copying, since bytes may point into the old block.
  clear();
  if (!copy)
    return false;
  m_data = copy;
  m_length = length;
  return true;
}

bool Text::append(const char *bytes, uint32_t length) {
  if (length == 0)
    return true;
  auto *joined = static_cast<char *>(orv_kld_malloc(m_length + length + 1));
  // Unlike assign, a failed allocation here leaves the text as it was.
  if (!joined)
    return false;
  std::memcpy(joined, m_data, m_length);
  std::memcpy(joined + m_length, bytes, length);
  joined[m_length + length] = 0;
  uint32_t total = m_length + length;
  clear();
  m_data = joined;
  m_length = total;
  return true;
}

} // namespace orv::wmb::core
