#pragma once

#include "heap/HeapObject.h"
#include "heap/RecursiveLock.h"

#include <atomic>
#include <cstdint>

namespace orv::wmb::core {

class KldObject;

// Stays valid after its target dies; the target is then null.
struct WeakHandle {
  KldObject *target = nullptr;
  WeakHandle *next = nullptr;
};

// Base of the library's reference-counted objects, which live in the heap.
class KldObject : public memory::HeapObject {
public:
  KldObject() = default;
  KldObject(const KldObject &) = delete;
  KldObject &operator=(const KldObject &) = delete;
  // Clears every weak handle of the object under the weak-handle lock.
  virtual ~KldObject();

  void addReference() { m_referenceCount.fetch_add(1); }
  int32_t referenceCount() const { return m_referenceCount.load(); }
  void attachWeakHandle(WeakHandle &handle);

private:
  friend void dropReference(KldObject *object);

  std::atomic<int32_t> m_referenceCount{0};
  WeakHandle *m_weakHandles = nullptr;
};

// The call that brings the count to 0 destroys the object.
void dropReference(KldObject *object);

// Holds a reference for a scope, as every export call does on its object.
class ObjectReference {
public:
  explicit ObjectReference(KldObject *object) : m_object(object) {}
  ~ObjectReference() {
    if (m_object)
      dropReference(m_object);
  }
  ObjectReference(const ObjectReference &) = delete;
  ObjectReference &operator=(const ObjectReference &) = delete;
  KldObject *get() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }

private:
  KldObject *m_object;
};

RecursiveLock &weakHandleLock();

} // namespace orv::wmb::core
