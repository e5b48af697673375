#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mirel {

// Standard Base64 with '=' padding; a separator after every `lineLength`
// characters and once at the end (none for empty input).
void encodeBase64(const uint8_t *bytes, size_t length, std::string &out, int lineLength,
                  const std::string &separator);
// Skips every byte outside the alphabet; returns the bytes written.
size_t decodeBase64(const char *text, size_t length, uint8_t *out, size_t capacity);
size_t decodeBase64(const std::string &text, uint8_t *out, size_t capacity);

} // namespace mirel
