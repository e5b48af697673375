#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace shadelint {

// Interlocked counts: the owner destroys the object when the decrement
// returns 0.
inline int32_t atomicIncrement(int32_t &count) {
  return std::atomic_ref<int32_t>(count).fetch_add(1) + 1;
}
inline int32_t atomicDecrement(int32_t &count) {
  return std::atomic_ref<int32_t>(count).fetch_sub(1) - 1;
}

// Base of every shared polymorphic object; the last release deletes it
// through the virtual destructor.
class RefCounted {
public:
  RefCounted() = default;
  RefCounted(const RefCounted &) = delete;
  RefCounted &operator=(const RefCounted &) = delete;

  void addRef() { atomicIncrement(refCount_); }
  void releaseRef() {
    if (atomicDecrement(refCount_) == 0)
      delete this;
  }
  int32_t refCount() const { return refCount_; }

protected:
  virtual ~RefCounted() = default;

private:
  int32_t refCount_ = 0;
};

// A counted handle; cleared on destruction in every case.
template <typename T> class Ref {
public:
  Ref() = default;
  Ref(T *object) : object_(object) {
    if (object_)
      object_->addRef();
  }
  Ref(const Ref &other) : Ref(other.object_) {}
  Ref(Ref &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <typename U> Ref(const Ref<U> &other) : Ref(other.get()) {}
  ~Ref() { reset(); }

  Ref &operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  void reset() {
    if (T *object = std::exchange(object_, nullptr))
      object->releaseRef();
  }

  T *get() const { return object_; }
  T *operator->() const { return object_; }
  T &operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

private:
  T *object_ = nullptr;
};

// An empty function for tables that need a hook, callback or destructor.
inline void doNothing() {}

} // namespace shadelint
