/*
 * Serializes an element tree into an 80-byte header, an element table and a string table. One
 * Writer pass fills both tables side by side; write() joins them afterwards, since the strings
 * start where the finished element table ends. Offsets inside nodes are therefore relative to
 * their table, while the header holds file offsets.
 */
#include "QbdtWriter.h"

#include <cstdio>
#include <cstring>

namespace qbdt {

namespace {

struct Writer {
  std::vector<unsigned char> elements;
  std::vector<unsigned char> strings;
  std::vector<int32_t> offsets;

  int32_t addString(const std::string &text) {
    auto offset = static_cast<int32_t>(strings.size());
    strings.insert(strings.end(), text.begin(), text.end());
    strings.push_back(0);
    return offset;
  }

  void put(size_t at, int32_t value) { writeWord(elements, at, value); }

  // Lays out `element` and its subtree; returns its node offset.
  int32_t node(const Element &element) {
    auto at = static_cast<int32_t>(elements.size());
    offsets.push_back(at);
    // The whole record is reserved before recursing, so children land after it; two attributes
    // take 28 + 32 = 60 bytes. The zero fill stays as the value words of non-string attributes.
    elements.resize(elements.size() + 28 + 16 * element.attributes.size(), 0);
    put(at, addString(element.name));
    put(at + 4, static_cast<int32_t>(element.attributes.size()));
    // Next sibling (+16) and first child (+20) use -1 for none, because 0 is the root's offset.
    put(at + 16, -1);
    put(at + 20, -1);
    for (size_t i = 0; i < element.attributes.size(); ++i) {
      const Attribute &attribute = element.attributes[i];
      size_t slot = at + 28 + 16 * i;
      put(slot, addString(attribute.name));
      put(slot + 4, attribute.type);
      if (attribute.type == 3) {
        put(slot + 8, addString(attribute.value));
        put(slot + 12, static_cast<int32_t>(attribute.value.size()));
      }
    }
    int32_t previous = -1;
    for (const Element &child : element.children) {
      // Recursion can reallocate elements, so links are patched by offset, not through pointers.
      int32_t offset = node(child);
      if (previous < 0)
        put(at + 20, offset);
      else
        put(previous + 16, offset);
      previous = offset;
    }
    return at;
  }
};

} // namespace

int32_t readWord(const std::vector<unsigned char> &bytes, size_t offset) {
  uint32_t value = 0;
  // Highest byte first: 10 01 00 00 gives 0x110. The caller must keep offset + 4 within bytes.
  for (int i = 3; i >= 0; --i)
    value = value << 8 | bytes[offset + i];
  return static_cast<int32_t>(value);
}

void writeWord(std::vector<unsigned char> &bytes, size_t offset, int32_t value) {
  auto word = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i)
    bytes[offset + i] = static_cast<unsigned char>(word >> (8 * i));
}

Document write(const Element &root, int32_t version) {
  Writer writer;
  writer.node(root);
  Document document;
  std::vector<unsigned char> &bytes = document.bytes;
  bytes.resize(kHeaderBytes, 0);
  std::memcpy(bytes.data(), "QBDT", 4);
  writeWord(bytes, 4, version);
  auto elementsAt = static_cast<int32_t>(bytes.size());
  bytes.insert(bytes.end(), writer.elements.begin(), writer.elements.end());
  auto stringsAt = static_cast<int32_t>(bytes.size());
  bytes.insert(bytes.end(), writer.strings.begin(), writer.strings.end());
  // Table 0 uses header words 8 and 12, table 3 words 32 and 36.
  writeWord(bytes, tableOffsetField(0), elementsAt);
  writeWord(bytes, tableSizeField(0), static_cast<int32_t>(writer.elements.size()));
  writeWord(bytes, tableOffsetField(3), stringsAt);
  writeWord(bytes, tableSizeField(3), static_cast<int32_t>(writer.strings.size()));
  document.nodeOffsets = writer.offsets;
  return document;
}

bool saveFile(const std::string &path, const std::vector<unsigned char> &bytes) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (!file)
    return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose runs first, so a short write still closes the file, and its result reports failed
  // flushes.
  return std::fclose(file) == 0 && written;
}

} // namespace qbdt
