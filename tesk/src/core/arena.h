// Vectors whose buffers may come from shared chunks, for decoders that fill millions of
// small lists at once: inside an `ArenaFill` on a thread, `ArenaVector` buffers are
// carved from chunks of that thread instead of one heap allocation each. A chunk is
// freed when the last buffer carved from it is released, from whatever thread, so the
// vectors stay plain values that can be moved, copied, grown and dropped anywhere.
// Outside a fill they allocate on the heap as any vector does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <vector>

namespace tesk {

namespace arena {

// `bytes` for one buffer, at 8-byte alignment: from the current fill's chunk when this
// thread is inside one, else from the heap.
void* allocate(size_t bytes);
// Gives back a buffer of `allocate(bytes)`.
void release(void* p, size_t bytes) noexcept;

}  // namespace arena

// While it lives, `ArenaVector` allocations on its thread carve from chunks of its own.
// Fills nest; each ends with its scope.
class ArenaFill {
 public:
  ArenaFill();
  ~ArenaFill();
  ArenaFill(const ArenaFill&) = delete;
  ArenaFill& operator=(const ArenaFill&) = delete;

  struct Chunk;
  void* carve(size_t bytes);

 private:
  void close() noexcept;
  Chunk* chunk_ = nullptr;
  uint8_t* at_ = nullptr;
  uint8_t* end_ = nullptr;
  int64_t carved_ = 0;
  ArenaFill* outer_;
};

template <typename T>
struct ArenaAlloc {
  static_assert(alignof(T) <= 8, "arena buffers are 8-byte aligned");
  using value_type = T;
  ArenaAlloc() = default;
  template <typename U>
  ArenaAlloc(const ArenaAlloc<U>&) {}
  T* allocate(size_t n) {
    if (n > (SIZE_MAX - 64) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(arena::allocate(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { arena::release(p, n * sizeof(T)); }
  friend bool operator==(const ArenaAlloc&, const ArenaAlloc&) { return true; }
};

// A std::vector over `ArenaAlloc`, which also takes from and converts to the plain
// vector of the same elements, so that code written against std::vector keeps working.
template <typename T>
class ArenaVector : public std::vector<T, ArenaAlloc<T>> {
  using Base = std::vector<T, ArenaAlloc<T>>;

 public:
  using Base::Base;
  ArenaVector() = default;
  ArenaVector(std::initializer_list<T> il) : Base(il) {}
  ArenaVector(const std::vector<T>& v) : Base(v.begin(), v.end()) {}
  ArenaVector& operator=(const std::vector<T>& v) {
    this->assign(v.begin(), v.end());
    return *this;
  }
  ArenaVector& operator=(std::initializer_list<T> il) {
    this->assign(il.begin(), il.end());
    return *this;
  }
  operator std::vector<T>() const { return std::vector<T>(this->begin(), this->end()); }
  friend bool operator==(const ArenaVector& a, const ArenaVector& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
  friend bool operator==(const ArenaVector& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
};

}  // namespace tesk
