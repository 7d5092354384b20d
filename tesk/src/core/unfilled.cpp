#include "core/unfilled.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace tesk {

namespace {
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_SANITIZE_VECTOR)
// A byte vector whose elements are left as the allocator hands them over. Only for
// buffers the parallel jobs then overwrite whole: zero-filling first would be one more
// pass over the memory, on one thread, faulting in every page there.
class Unfilled : public std::vector<uint8_t> {
 public:
  explicit Unfilled(size_t n) {
    reserve(n);
    this->_M_impl._M_finish = this->_M_impl._M_start + n;
  }
  // Within the capacity only.
  void set_size(size_t n) { this->_M_impl._M_finish = this->_M_impl._M_start + n; }
};
#else
class Unfilled : public std::vector<uint8_t> {
 public:
  explicit Unfilled(size_t n) : std::vector<uint8_t>(n) {}
  void set_size(size_t n) { resize(n); }
};
#endif

}  // namespace

std::vector<uint8_t> unfilled_bytes(size_t n) {
  Unfilled u(n);
  advise_huge(u.data(), n);
  return u;  // moves the base: a hand-over of the pointers
}

std::vector<uint8_t> sparse_bytes(size_t n) { return Unfilled(n); }

void resize_unfilled(std::vector<uint8_t>& v, size_t n) {
  if (n <= v.size()) {
    v.resize(n);
    return;
  }
  if (n > v.capacity()) {
    std::vector<uint8_t> bigger = unfilled_bytes(n);
    if (!v.empty()) std::memcpy(bigger.data(), v.data(), v.size());
    v.swap(bigger);
    return;
  }
  Unfilled u(0);
  u.swap(v);
  u.set_size(n);
  v.swap(u);
}

void prefault(void* p, size_t n) {
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;
#endif
  constexpr uintptr_t PAGE = 4096;
  if (!p || n < PAGE) return;
  auto at = reinterpret_cast<uintptr_t>(p);
  uintptr_t lo = (at + PAGE - 1) & ~(PAGE - 1);
  uintptr_t hi = (at + n) & ~(PAGE - 1);
  if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE);
}

void advise_huge(void* p, size_t n) {
  // Large buffers come straight from mmap: huge pages cut the faults taken on first
  // touch by a factor of 512. Advice only; ignored where unsupported.
  constexpr size_t HUGE_PAGE = size_t{2} << 20;
  if (!p || n < 8 * HUGE_PAGE) return;
  auto at = reinterpret_cast<uintptr_t>(p);
  uintptr_t lo = (at + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  uintptr_t hi = (at + n) & ~(HUGE_PAGE - 1);
  if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

}  // namespace tesk
