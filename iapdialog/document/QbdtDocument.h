#pragma once

#include "heap/HeapObject.h"

#include <cstdint>
#include <cstdio>

namespace orv::wmb::core {

enum QbdtResult : uint32_t {
  kQbdtOk = 0,
  kQbdtReadError = 0x80af0501,
  kQbdtSeekError = 0x80af0503,
  kQbdtNoMemory = 0x80af0504,
  kQbdtFormatError = 0x80af0505,
  kQbdtUnsupportedVersion = 0x80af0506,
  kQbdtNoDocument = 0x80af0507,
  kQbdtAttributeNotFound = 0x80af050a,
  kQbdtWrongType = 0x80af050b,
  kQbdtNoAllocator = 0x80af050d,
};

constexpr int kQbdtTableCount = 9;
constexpr int kQbdtElementTable = 0;
constexpr int kQbdtStringTable = 3;
constexpr int kQbdtWideStringTable = 4;
constexpr int32_t kQbdtNodeBytes = 28;
constexpr int32_t kQbdtAttributeBytes = 16;
constexpr int32_t kQbdtStringType = 3;

struct QbdtHeader {
  char magic[4];
  int32_t version;
  struct {
    int32_t offset;
    int32_t size;
  } tables[kQbdtTableCount];
};
static_assert(sizeof(QbdtHeader) == 80);

// Kinds 0 to 8 ask for a buffer for table 0 to 8; kinds 9 to 17 give one back.
using QbdtAllocator = int32_t (*)(int32_t kind, void *userData, void *old, uint32_t size,
                                  void **buffer, uint32_t *bufferSize);
int32_t qbdtAllocate(int32_t kind, void *userData, void *old, uint32_t size, void **buffer,
                     uint32_t *bufferSize);

class QbdtDocument;

struct QbdtAttribute {
  const QbdtDocument *document = nullptr;
  int32_t node = -1;
  int32_t attribute = -1; // byte offset in the element table

  // The value of a string attribute: a pointer into the string table.
  QbdtResult getString(const char **text, int32_t *length) const;
};

struct QbdtElement {
  const QbdtDocument *document = nullptr;
  int32_t node = -1;

  bool isNull() const { return document == nullptr; }
  QbdtElement firstChild() const;
  QbdtElement nextSibling() const;
  QbdtElement findChild(const char *name) const;
  QbdtResult findAttribute(const char *name, QbdtAttribute *attribute) const;
  bool hasName(const char *name) const;

  // Calls `visit` with each child in order until it returns false. A chain
  // that loops back on itself ends where the loop is noticed.
  template <typename Visit> void forEachChild(Visit visit) const;
};

// A QBDT document read whole into memory. Nothing in the file is trusted:
// every offset is checked before it is followed.
class QbdtDocument : public memory::HeapObject {
public:
  QbdtDocument();
  ~QbdtDocument() { release(); }
  QbdtDocument(const QbdtDocument &) = delete;
  QbdtDocument &operator=(const QbdtDocument &) = delete;

  QbdtResult load(std::FILE *file);
  QbdtResult release();
  QbdtElement root() const;

  const QbdtHeader &header() const { return m_header; }
  const unsigned char *table(int index) const { return m_tables[index].data; }
  uint32_t tableSize(int index) const { return m_tables[index].size; }
  int32_t state() const { return m_state; }

  // Reading the element table and the string table, with their bounds.
  int32_t word(int32_t offset) const;
  bool isValidNode(int64_t node) const;
  bool isValidString(int32_t offset) const;
  bool stringEquals(int32_t offset, const char *text) const;

private:
  void resetHeader();
  QbdtResult loadTable(std::FILE *file, int index, int64_t fileSize);

  struct Table {
    unsigned char *data;
    uint32_t size;
  };

  int32_t m_state = 0;
  QbdtHeader m_header;
  Table m_tables[kQbdtTableCount] = {};
  QbdtAllocator m_allocator = qbdtAllocate;
  void *m_userData = nullptr;
};

// What keeps an element tree from being walked from its root: the root, or
// a link (a first child, a next sibling) that leads to no element of the
// element table, to the root, between two elements or back to an element
// reached before. Every element a writer makes starts at a multiple of 4.
enum class QbdtTreeFault {
  None,
  RootDoesNotFit,
  LinkOutsideTable,
  LinkToRoot,
  MisalignedLink,
  LinkToReached,
};

struct QbdtTreeCheck {
  QbdtTreeFault fault = QbdtTreeFault::None;
  int32_t element = -1;    // the element whose link it is
  bool firstChild = false; // else its next sibling
  int32_t link = -1;
};

// The first fault of the element tree of a loaded document, its elements
// taken in document order; None for a tree that can be walked whole.
QbdtTreeCheck checkElementTree(const QbdtDocument &document);

template <typename Visit> void QbdtElement::forEachChild(Visit visit) const {
  // Brent's cycle detection: the walk ends when it meets a node it saw at the
  // last power of two.
  QbdtElement marker = firstChild();
  if (marker.isNull() || !visit(marker))
    return;
  uint64_t power = 1, steps = 0;
  for (QbdtElement child = marker.nextSibling(); !child.isNull(); child = child.nextSibling()) {
    if (child.node == marker.node)
      return;
    if (!visit(child))
      return;
    if (++steps == power) {
      marker = child;
      power *= 2;
      steps = 0;
    }
  }
}

} // namespace orv::wmb::core
