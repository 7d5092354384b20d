// Byte buffers handed over without a zero fill, for callers that write every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace tesk {

// `n` bytes of unspecified value; the caller writes every one of them before use.
// Large buffers get huge-page advice, which cuts the faults of the first writes.
std::vector<uint8_t> unfilled_bytes(size_t n);

// Resizes `v` to `n` bytes; bytes past its old size are of unspecified value (no fill
// while the capacity suffices), for buffers reused by callers that write them whole.
void resize_unfilled(std::vector<uint8_t>& v, size_t n);

// Huge-page advice for the whole 2 MiB pages inside [p, p + n) when n is large: memory
// not yet touched then faults in 512 times fewer steps. Call it between reserving a
// vector and filling it.
void advise_huge(void* p, size_t n);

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
