// Byte buffers handed over without a zero fill, for callers that write every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <type_traits>
#include <vector>

namespace tesk {

// `n` bytes of unspecified value; the caller writes every one of them before use.
// Large buffers get huge-page advice, which cuts the faults of the first writes.
std::vector<uint8_t> unfilled_bytes(size_t n);

// The same without huge-page advice, for buffers written only in parts: pages never
// written are never faulted in (a huge page would be zeroed whole for one byte of it).
std::vector<uint8_t> sparse_bytes(size_t n);

// Resizes `v` to `n` bytes; bytes past its old size are of unspecified value (no fill
// while the capacity suffices), for buffers reused by callers that write them whole.
void resize_unfilled(std::vector<uint8_t>& v, size_t n);

// Faults in the whole pages inside [p, p + n) in one call where the kernel can, for
// fresh memory about to be written whole: cheaper than one fault per page on first
// write. Advice only; ignored where unsupported.
void prefault(void* p, size_t n);

// Huge-page advice for the whole 2 MiB pages inside [p, p + n) when n is large: memory
// not yet touched then faults in 512 times fewer steps. Call it between reserving a
// vector and filling it.
void advise_huge(void* p, size_t n);

// Storage for `n` elements that the caller constructs in place, each exactly once and
// from any threads (`new (at(i)) T(...)`), before handing the whole over with
// `finish()`: no serial default construction first, and the pages are first touched by
// the threads that fill them. Construction must not throw.
template <typename T>
class InPlace {
 public:
  explicit InPlace(size_t n) : n_(n) {
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_SANITIZE_VECTOR)
    v_.reserve(n);
    advise_huge(v_.data(), n * sizeof(T));
#else
    raw_ = std::allocator<T>().allocate(n);
#endif
  }
  InPlace(const InPlace&) = delete;
  InPlace& operator=(const InPlace&) = delete;
#if !(defined(__GLIBCXX__) && !defined(_GLIBCXX_SANITIZE_VECTOR))
  ~InPlace() {
    if (raw_) std::allocator<T>().deallocate(raw_, n_);
  }
#endif

  T* at(size_t i) {
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_SANITIZE_VECTOR)
    return v_.data() + i;
#else
    return raw_ + i;
#endif
  }

  // Every element constructed: the vector of them.
  std::vector<T> finish() && {
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_SANITIZE_VECTOR)
    Sized s(std::move(v_), n_);
    std::vector<T> out(std::move(s));
    return out;
#else
    std::vector<T> out;
    out.reserve(n_);
    for (size_t i = 0; i < n_; ++i) {
      out.push_back(std::move(raw_[i]));
      raw_[i].~T();
    }
    return out;
#endif
  }

 private:
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_SANITIZE_VECTOR)
  // Takes the elements constructed within the capacity as the vector's own.
  struct Sized : std::vector<T> {
    Sized(std::vector<T>&& v, size_t n) : std::vector<T>(std::move(v)) {
      this->_M_impl._M_finish = this->_M_impl._M_start + n;
    }
  };
  std::vector<T> v_;
#else
  T* raw_ = nullptr;
#endif
  size_t n_;
};

namespace detail {
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_SANITIZE_VECTOR)
template <typename T>
class UnfilledOf : public std::vector<T> {
 public:
  explicit UnfilledOf(size_t n) {
    this->reserve(n);
    this->_M_impl._M_finish = this->_M_impl._M_start + n;
  }
};
#else
template <typename T>
class UnfilledOf : public std::vector<T> {
 public:
  explicit UnfilledOf(size_t n) : std::vector<T>(n) {}
};
#endif
}  // namespace detail

// `n` values of a plain type (copied bytewise, nothing to destroy), none of them
// constructed: for tables that parallel jobs then write whole, so that their pages are
// first touched there rather than by a fill on one thread.
template <typename T>
std::vector<T> unfilled_vector(size_t n) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  detail::UnfilledOf<T> u(n);
  advise_huge(u.data(), n * sizeof(T));
  return u;  // moves the base: a hand-over of the pointers
}

}  // namespace tesk
