/*
 * Destroys an object with its last reference and, under one process-wide lock, nulls the weak
 * handles chained to it, which must therefore still exist then.
 */
#include "objects/KldObject.h"

namespace orv::wmb::core {

RecursiveLock &weakHandleLock() {
  memory::globalHeap(); // outlives the lock
  static RecursiveLock lock;
  return lock;
}

KldObject::~KldObject() {
  LockGuard guard(weakHandleLock());
  for (WeakHandle *handle = m_weakHandles; handle; handle = handle->next)
    handle->target = nullptr;
  m_weakHandles = nullptr;
}

void KldObject::attachWeakHandle(WeakHandle &handle) {
  LockGuard guard(weakHandleLock());
  handle.target = this;
  handle.next = m_weakHandles;
  m_weakHandles = &handle;
}

void dropReference(KldObject *object) {
  // fetch_sub returns the count before the drop, so 1 marks the last reference.
  if (object->m_referenceCount.fetch_sub(1) == 1)
    delete object;
}

} // namespace orv::wmb::core
