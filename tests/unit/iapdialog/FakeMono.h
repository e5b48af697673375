/*
 * Lets the library's Mono calls run on plain memory: resolve turns a function name into a fake,
 * and the fakes work on records that Array, OpenParams and Result lay out by byte offset. All
 * fakes share one Runtime, which owns the strings made, counts some calls and can be set to fail;
 * its state lasts until a test changes it. Records hold bare pointers into an Array, so the array
 * must outlive them.
 */
#pragma once

// Mono's side of iapdialog's exports, played in tests: managed strings,
// arrays and the six embedding functions, with the layouts Mono gives the
// records (references of the pointer's width).

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fakemono {

constexpr bool kWide = sizeof(void *) == 8;
// PurchaseOpenParams, PurchaseResult, ProductResultEntry and array headers.
constexpr size_t kOpenIndices = kWide ? 8 : 4;
// Three 4-byte integers end at 12; an 8-byte reference must then start at 16, a 4-byte one can
// start at 12.
constexpr size_t kResultProducts = kWide ? 16 : 12;
constexpr size_t kParamsSize = kWide ? 16 : 8;
constexpr size_t kResultSize = kWide ? 24 : 16;
constexpr size_t kEntrySize = kWide ? 64 : 48;
constexpr size_t kEntryLabel = 0, kEntryName = kWide ? 8 : 4, kEntryPrice = kWide ? 16 : 8;
// With 8-byte references the four of them fill 0 to 31 and the type sits at 32; with 4-byte ones
// they fill 0 to 15 and it sits at 16. The 8-byte values land on multiples of 8 either way: 40 and
// 48, or 24 and 32.
constexpr size_t kEntrySlot = kWide ? 24 : 12, kEntryType = kWide ? 32 : 16;
constexpr size_t kEntryPurchased = kEntryType + 4, kEntryValueA = kEntryType + 8;
constexpr size_t kEntryValueB = kEntryType + 16, kEntryRemaining = kEntryType + 24;
constexpr size_t kEntryConsumed = kEntryType + 28;
constexpr size_t kArrayLength = kWide ? 24 : 12, kArrayData = kWide ? 32 : 16;

struct FakeClass {
  int32_t elementSize;
};

struct Runtime {
  // Held by pointer so that growth of the vector never moves a string whose address was already
  // handed out as a reference.
  std::vector<std::unique_ptr<std::string>> strings;
  int domainCalls = 0;
  int barrierCalls = 0;
  bool failStrings = false;
  bool noClass = false;
};

inline Runtime &runtime() {
  static Runtime instance;
  return instance;
}

inline void *domainGet() {
  ++runtime().domainCalls;
  // The runtime's address serves as a domain that is not null.
  return &runtime();
}
inline char *arrayAddrWithSize(void *array, int32_t size, uintptr_t index) {
  // For 64-byte entries and 8-byte pointers, index 2 lies at 32 + 64 * 2 = 160.
  return static_cast<char *>(array) + kArrayData + size_t(size) * index;
}
inline void *stringNewWrapper(const char *text) {
  if (runtime().failStrings)
    return nullptr;
  runtime().strings.push_back(std::make_unique<std::string>(text));
  return runtime().strings.back().get();
}
inline void wbarrierGenericStore(void *slot, void *value) {
  // The count lets a test tell a reference stored through the barrier from one written directly.
  ++runtime().barrierCalls;
  std::memcpy(slot, &value, sizeof value);
}
inline void *objectGetClass(void *object) {
  void *cls;
  // The first word of an Array is its FakeClass pointer. It is read even when noClass is set, so
  // the object must be readable in both cases.
  std::memcpy(&cls, object, sizeof cls);
  return runtime().noClass ? nullptr : cls;
}
inline int32_t arrayElementSize(void *cls) { return static_cast<FakeClass *>(cls)->elementSize; }

inline void *resolve(const char *name) {
  struct Entry {
    const char *name;
    void *function;
  };
  const Entry table[] = {
      {"mono_domain_get", reinterpret_cast<void *>(&domainGet)},
      {"mono_array_addr_with_size", reinterpret_cast<void *>(&arrayAddrWithSize)},
      {"mono_string_new_wrapper", reinterpret_cast<void *>(&stringNewWrapper)},
      {"mono_gc_wbarrier_generic_store", reinterpret_cast<void *>(&wbarrierGenericStore)},
      {"mono_object_get_class", reinterpret_cast<void *>(&objectGetClass)},
      {"mono_array_element_size", reinterpret_cast<void *>(&arrayElementSize)},
  };
  for (const Entry &entry : table) {
    if (std::strcmp(entry.name, name) == 0)
      return entry.function;
  }
  return nullptr;
}

// The text of a managed string reference, "<null>" for none.
inline std::string text(const void *reference) {
  return reference ? *static_cast<const std::string *>(reference) : "<null>";
}

template <typename T> T read(const void *at, size_t offset) {
  // Copying the bytes avoids any demand on the alignment or declared type of the memory at that
  // offset.
  T value;
  std::memcpy(&value, static_cast<const char *>(at) + offset, sizeof value);
  return value;
}
template <typename T> void write(void *at, size_t offset, T value) {
  std::memcpy(static_cast<char *>(at) + offset, &value, sizeof value);
}

// A managed array: object header (class first), bounds, length, elements.
class Array {
public:
  // Dividing by 8 rounds down and the extra word makes up for it: three 4-byte elements after a
  // 32-byte header need 44 bytes and get 6 words, 48 bytes. An empty array still has its full
  // header.
  Array(size_t length, int32_t elementSize)
      : m_class{elementSize}, m_words((kArrayData + length * size_t(elementSize)) / 8 + 1, 0) {
    write<void *>(data(), 0, &m_class);
    write<uintptr_t>(data(), kArrayLength, length);
  }
  static Array ofIndices(const std::vector<int32_t> &indices) {
    Array array(indices.size(), 4);
    for (size_t i = 0; i < indices.size(); ++i)
      write<int32_t>(array.element(i), 0, indices[i]);
    return array;
  }
  void *data() { return m_words.data(); }
  char *element(size_t index) {
    return reinterpret_cast<char *>(m_words.data()) + kArrayData +
           index * size_t(m_class.elementSize);
  }

private:
  FakeClass m_class;
  std::vector<uint64_t> m_words;
};

// PurchaseOpenParams and PurchaseResult records.
struct OpenParams {
  // Without an Array the reference is null, which differs from a reference to an array of length
  // 0.
  explicit OpenParams(int32_t command, Array *indices = nullptr) {
    write<int32_t>(bytes, 0, command);
    write<void *>(bytes, kOpenIndices, indices ? indices->data() : nullptr);
  }
  alignas(8) unsigned char bytes[kParamsSize] = {};
};

// The integers start at zero, so a nonzero one was written by the code under test; the products
// reference is supplied by the test beforehand.
struct Result {
  explicit Result(Array *products = nullptr) {
    write<void *>(bytes, kResultProducts, products ? products->data() : nullptr);
  }
  int32_t command() const { return read<int32_t>(bytes, 0); }
  int32_t validity() const { return read<int32_t>(bytes, 4); }
  int32_t productCount() const { return read<int32_t>(bytes, 8); }
  alignas(8) unsigned char bytes[kResultSize] = {};
};

} // namespace fakemono
