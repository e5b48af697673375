#pragma once

// Writes QBDT documents (app.info) for the tests: an element tree whose
// names and string values go into the string table.

#include <cstdint>
#include <string>
#include <vector>

namespace qbdt {

struct Attribute {
  std::string name;
  std::string value;
  int32_t type = 3; // a string; other types keep `value` out of the string table
};

struct Element {
  std::string name;
  std::vector<Attribute> attributes;
  std::vector<Element> children;
};

struct Document {
  std::vector<unsigned char> bytes;
  std::vector<int32_t> nodeOffsets; // in the element table, in document order
};

constexpr uint32_t kHeaderBytes = 80;

Document write(const Element &root, int32_t version = 0x110);

// Little-endian words of a written document, for tests that damage one.
int32_t readWord(const std::vector<unsigned char> &bytes, size_t offset);
void writeWord(std::vector<unsigned char> &bytes, size_t offset, int32_t value);

// The element table's file offset of a node, and the header field of a table.
inline size_t nodeAt(const Document &document, size_t index) {
  return kHeaderBytes + static_cast<size_t>(document.nodeOffsets[index]);
}
inline size_t tableOffsetField(int table) { return 8 + 8 * static_cast<size_t>(table); }
inline size_t tableSizeField(int table) { return 12 + 8 * static_cast<size_t>(table); }

// Writes the document to a file; false when it cannot be written.
bool saveFile(const std::string &path, const std::vector<unsigned char> &bytes);

} // namespace qbdt
