/*
 * Loads a QBDT file, a header of offsets and sizes that point to tables, and walks the element
 * tree held in one of them. load() reads each table into a buffer from the document's allocator.
 * Elements and attributes are only a document pointer and byte offsets into the element table,
 * decoded afresh on each access, so they must not be used once release() has given the tables
 * back. Navigation turns a link that does not fit the table into a null element; checkElementTree
 * reports such links, and also finds loops and shared elements.
 */
#include "document/QbdtDocument.h"

#include "heap/heap_allocator.h"

#include <cstring>
#include <memory>
#include <new>

namespace orv::wmb::core {

namespace {

// Built byte by byte, so neither the host's byte order nor alignment matters: 10 01 00 00 gives
// 0x110. The bytes are widened to unsigned first, as shifting a high top byte by 24 would overflow
// an int.
int32_t littleEndianWord(const unsigned char *bytes) {
  return static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                              uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24);
}

// Plain fseek takes a long, which has only 32 bits on Windows.
bool seekTo(std::FILE *file, int64_t offset, int origin) {
#ifdef _WIN32
  return _fseeki64(file, offset, origin) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), origin) == 0;
#endif
}

int64_t position(std::FILE *file) {
#ifdef _WIN32
  return _ftelli64(file);
#else
  return static_cast<int64_t>(ftello(file));
#endif
}

// The file's size, or -1 when it cannot be had; the position is kept.
int64_t fileSize(std::FILE *file) {
  int64_t here = position(file);
  if (here < 0 || !seekTo(file, 0, SEEK_END))
    return -1;
  int64_t size = position(file);
  seekTo(file, here, SEEK_SET);
  return size;
}

} // namespace

// `kind` carries both the action and the table: values below kQbdtTableCount allocate, and the
// next kQbdtTableCount values free, which is why release() passes kQbdtTableCount + i. The return
// value is 0 in every case; loadTable recognises a failed allocation by its null buffer.
int32_t qbdtAllocate(int32_t kind, void *, void *old, uint32_t size, void **buffer,
                     uint32_t *bufferSize) {
  if (kind >= 0 && kind < kQbdtTableCount) {
    *buffer = orv_kld_realloc(old, size);
    *bufferSize = size;
  } else if (kind >= kQbdtTableCount && kind < 2 * kQbdtTableCount) {
    orv_kld_free(old);
  }
  return 0;
}

QbdtDocument::QbdtDocument() { resetHeader(); }

void QbdtDocument::resetHeader() {
  std::memset(&m_header, 0, sizeof m_header);
  std::memcpy(m_header.magic, "QBDT", 4);
  m_header.version = 0x110;
}

// The header is reset even when the call then fails for want of an allocator; the state is left as
// it was in that case.
QbdtResult QbdtDocument::release() {
  resetHeader();
  if (m_state != 2) {
    if (!m_allocator)
      return kQbdtNoAllocator;
    for (int i = 0; i < kQbdtTableCount; ++i) {
      if (m_tables[i].data) {
        void *unused = nullptr;
        uint32_t unusedSize = 0;
        m_allocator(kQbdtTableCount + i, m_userData, m_tables[i].data, 0, &unused, &unusedSize);
      }
      m_tables[i] = {};
    }
  }
  m_state = 0;
  return kQbdtOk;
}

// After a failure, tables already read stay allocated until the next load() or release(). The
// result of release() can be ignored here, because a missing allocator is reported below, once the
// header has been read.
QbdtResult QbdtDocument::load(std::FILE *file) {
  release();
  m_state = 1;
  unsigned char bytes[sizeof(QbdtHeader)];
  if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes)
    return kQbdtReadError;
  std::memcpy(m_header.magic, bytes, 4);
  m_header.version = littleEndianWord(bytes + 4);
  for (int i = 0; i < kQbdtTableCount; ++i) {
    // Each table has 8 bytes of header, after 8 for the magic and version: table 2 has its offset
    // at byte 24 and its size at byte 28.
    m_header.tables[i].offset = littleEndianWord(bytes + 8 + 8 * i);
    m_header.tables[i].size = littleEndianWord(bytes + 12 + 8 * i);
  }
  if (m_header.version != 0x110 && m_header.version != 0x100)
    return kQbdtUnsupportedVersion;
  if (m_header.tables[6].size % 4 != 0 || m_header.tables[7].size % 4 != 0)
    return kQbdtFormatError;
  if (!m_allocator)
    return kQbdtNoAllocator;
  int64_t size = fileSize(file);
  for (int i = 0; i < 8; ++i) {
    if (m_header.tables[i].size == 0)
      continue;
    if (QbdtResult result = loadTable(file, i, size); result != kQbdtOk)
      return result;
  }
  return kQbdtOk;
}

QbdtResult QbdtDocument::loadTable(std::FILE *file, int index, int64_t fileSize) {
  int64_t offset = m_header.tables[index].offset;
  int64_t size = m_header.tables[index].size;
  // A table that cannot lie inside the file reads short, as a read past the
  // end would; it is refused before anything is allocated for it.
  if (size < 0 || (index == kQbdtWideStringTable && size < 2))
    return kQbdtReadError;
  // The sum is made in 64 bits, so two large 32-bit values cannot wrap. A negative offset passes
  // here and ends as a seek error below; when the file's size is unknown, a short fread is what
  // catches the table.
  if (offset >= 0 && fileSize >= 0 && offset + size > fileSize)
    return kQbdtReadError;
  void *buffer = nullptr;
  uint32_t bufferSize = 0;
  m_allocator(index, m_userData, nullptr, static_cast<uint32_t>(size), &buffer, &bufferSize);
  if (!buffer)
    return kQbdtNoMemory;
  m_tables[index] = {static_cast<unsigned char *>(buffer), bufferSize};
  if (offset < 0 || !seekTo(file, offset, SEEK_SET))
    return kQbdtSeekError;
  if (std::fread(buffer, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size))
    return kQbdtReadError;
  const unsigned char *data = m_tables[index].data;
  // A zero as the last byte means that any string starting inside the table also ends inside it.
  if (index == kQbdtStringTable && data[size - 1] != 0)
    return kQbdtFormatError;
  if (index == kQbdtWideStringTable) {
    // The start of the last whole 16-bit unit: sizes 10 and 11 both give 8.
    int64_t last = size / 2 * 2 - 2;
    if (data[last] != 0 || data[last + 1] != 0)
      return kQbdtFormatError;
  }
  return kQbdtOk;
}

// Checks no bounds: the offset must lie within a node that isValidNode has accepted.
int32_t QbdtDocument::word(int32_t offset) const {
  return littleEndianWord(m_tables[kQbdtElementTable].data + offset);
}

// Room for the fixed part is checked first, because the attribute count is read from it. The count
// is taken as unsigned and multiplied in 64 bits, so a stored -1 becomes 4294967295 attributes and
// is refused rather than wrapping to a small size.
bool QbdtDocument::isValidNode(int64_t node) const {
  int64_t size = m_tables[kQbdtElementTable].size;
  if (node < 0 || node + kQbdtNodeBytes > size)
    return false;
  auto count = static_cast<uint32_t>(word(static_cast<int32_t>(node) + 4));
  return node + int64_t{kQbdtAttributeBytes} * count + kQbdtNodeBytes <= size;
}

bool QbdtDocument::isValidString(int32_t offset) const {
  return offset >= 0 && static_cast<uint32_t>(offset) < m_tables[kQbdtStringTable].size;
}

bool QbdtDocument::stringEquals(int32_t offset, const char *text) const {
  if (!isValidString(offset))
    return false;
  size_t length = std::strlen(text);
  size_t available = m_tables[kQbdtStringTable].size - static_cast<uint32_t>(offset);
  const unsigned char *at = m_tables[kQbdtStringTable].data + offset;
  // `length < available` leaves room for the terminator, so at[length] is inside the table.
  // Testing it keeps "ab" from matching a stored "abc".
  return length < available && std::memcmp(at, text, length) == 0 && at[length] == 0;
}

QbdtElement QbdtDocument::root() const {
  if (m_tables[kQbdtElementTable].size < kQbdtNodeBytes || !isValidNode(0))
    return {};
  return {this, 0};
}

QbdtElement QbdtElement::firstChild() const {
  if (isNull())
    return {};
  int32_t child = document->word(node + 20);
  // A negative link, which stands for no child, fails isValidNode and so gives the null element
  // too.
  return document->isValidNode(child) ? QbdtElement{document, child} : QbdtElement{};
}

QbdtElement QbdtElement::nextSibling() const {
  if (isNull())
    return {};
  int32_t sibling = document->word(node + 16);
  return document->isValidNode(sibling) ? QbdtElement{document, sibling} : QbdtElement{};
}

bool QbdtElement::hasName(const char *name) const {
  return !isNull() && document->stringEquals(document->word(node), name);
}

QbdtElement QbdtElement::findChild(const char *name) const {
  QbdtElement found;
  forEachChild([&](const QbdtElement &child) {
    if (!child.hasName(name))
      return true;
    found = child;
    return false;
  });
  return found;
}

QbdtResult QbdtElement::findAttribute(const char *name, QbdtAttribute *attribute) const {
  if (isNull())
    return kQbdtNoDocument;
  auto count = static_cast<uint32_t>(document->word(node + 4));
  for (uint32_t i = 0; i < count; ++i) {
    // Attributes follow the node's fixed part without a gap, and isValidNode has already checked
    // that all `count` of them fit.
    int32_t at = node + kQbdtNodeBytes + kQbdtAttributeBytes * static_cast<int32_t>(i);
    if (document->stringEquals(document->word(at), name)) {
      *attribute = {document, node, at};
      return kQbdtOk;
    }
  }
  return kQbdtAttributeNotFound;
}

// An offset outside the string table sets the text to null; the other failures leave both outputs
// untouched.
QbdtResult QbdtAttribute::getString(const char **text, int32_t *length) const {
  if (!document)
    return kQbdtNoDocument;
  if (document->word(attribute + 4) != kQbdtStringType)
    return kQbdtWrongType;
  int32_t offset = document->word(attribute + 8);
  int32_t size = document->word(attribute + 12);
  if (!document->isValidString(offset)) {
    *text = nullptr;
    return kQbdtNoDocument;
  }
  // The stored length leaves out the terminator, which must come right after it: offset 10 with
  // length 3 needs a zero at byte 13, itself inside the table.
  int64_t end = int64_t{offset} + size;
  if (size < 0 || end >= document->tableSize(kQbdtStringTable) ||
      document->table(kQbdtStringTable)[end] != 0)
    return kQbdtFormatError;
  *text = reinterpret_cast<const char *>(document->table(kQbdtStringTable)) + offset;
  *length = size;
  return kQbdtOk;
}

QbdtTreeCheck checkElementTree(const QbdtDocument &document) {
  if (document.root().isNull())
    return {QbdtTreeFault::RootDoesNotFit};
  // One mark per 4 bytes of the table, and a stack of links still to be
  // followed (2 per element: its first child, then its next sibling), so
  // that elements are met in document order and each once.
  struct Pending {
    int32_t element;
    bool firstChild;
  };
  const uint32_t size = document.tableSize(kQbdtElementTable);
  std::unique_ptr<bool[]> reached(new (std::nothrow) bool[size / 4 + 1]());
  std::unique_ptr<Pending[]> pending(new (std::nothrow) Pending[2 * (size / kQbdtNodeBytes) + 2]);
  if (!reached || !pending)
    return {};
  uint32_t depth = 0;
  pending[depth++] = {0, true}; // the root has no siblings to walk
  reached[0] = true;
  while (depth > 0) {
    const Pending next = pending[--depth];
    const int32_t link = document.word(next.element + (next.firstChild ? 20 : 16));
    if (link < 0)
      continue;
    QbdtTreeFault fault = QbdtTreeFault::None;
    // The order matters. Marks are kept per 4 bytes, so links 8 and 10 would share mark 2 unless
    // misaligned ones were refused first, and isValidNode has to bound the link before it is used
    // as an index into the marks.
    if (link == 0)
      fault = QbdtTreeFault::LinkToRoot;
    else if (link % 4 != 0)
      fault = QbdtTreeFault::MisalignedLink;
    else if (!document.isValidNode(link))
      fault = QbdtTreeFault::LinkOutsideTable;
    else if (reached[static_cast<uint32_t>(link) / 4])
      fault = QbdtTreeFault::LinkToReached;
    if (fault != QbdtTreeFault::None)
      return {fault, next.element, next.firstChild, link};
    // Marked as soon as it is linked to, so a second link to the same element is a fault and a
    // loop cannot keep the walk going.
    reached[static_cast<uint32_t>(link) / 4] = true;
    // The sibling link goes on the stack first, so the child link comes off first and the whole
    // subtree is walked before the next sibling.
    pending[depth++] = {link, false};
    pending[depth++] = {link, true};
  }
  return {};
}

} // namespace orv::wmb::core
