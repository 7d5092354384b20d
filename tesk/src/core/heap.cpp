#include "core/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace tesk::heap {

namespace {
void* g_head = nullptr;  // the block `prepare` keeps, for the process's life
}  // namespace

void prepare() {
  constexpr int MIB = 1 << 20;
  // glibc's own ceiling for its sliding mmap threshold, reached at once instead of after
  // a first round of mapping, faulting and unmapping every large buffer.
  constexpr int MMAP_THRESHOLD = 32 * MIB;
  constexpr int RESERVE = 64 * MIB;
  // Freed memory at the heap's top is handed back only past 1 GiB. At 128 MiB, a stage
  // that frees a few hundred MiB of small buffers (a scene's face arrays) gave them back
  // or not as the heap's top happened to lie, and the next stage faulted them in again a
  // page at a time: a third more time for a one-thread scene build, on some runs only.
  constexpr int TRIM_THRESHOLD = 1 << 30;
  constexpr int DEFAULT_TOP_PAD = 128 * 1024;
  constexpr uintptr_t HUGE_PAGE = uintptr_t(2) * MIB;
  mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
  mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD);

  // One small block with a large top pad grows the heap by the reserve in one step.
  void* const before = ::sbrk(0);
  mallopt(M_TOP_PAD, RESERVE);
  void* const block = std::malloc(MIB);
  mallopt(M_TOP_PAD, DEFAULT_TOP_PAD);
  void* const after = ::sbrk(0);
  // Only a block from a heap that grew is marked: not one with a mapping of its own,
  // nor one from an allocator other than glibc's.
  const auto at = reinterpret_cast<uintptr_t>(block), end = reinterpret_cast<uintptr_t>(after);
  const bool grew = block && before != reinterpret_cast<void*>(-1) && after > before && at < end;
  const uintptr_t lo = (at + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1), hi = end & ~(HUGE_PAGE - 1);
  std::free(block);
  if (!grew || hi <= lo) return;
  // Without transparent huge pages this fails and changes nothing.
  (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
  // The stretch below the first huge page boundary can only have small pages; it is
  // held by one block that is never touched, so the first buffers (the level file's
  // bytes among them) lie in huge pages instead of faulting in one small page at a time.
  // Only a block from where the freed one was is kept.
  constexpr uintptr_t HEADER = 2 * sizeof(size_t);
  if (lo - at > HEADER) {
    void* const head = std::malloc(lo - at - HEADER);
    if (reinterpret_cast<uintptr_t>(head) == at)
      g_head = head;
    else
      std::free(head);
  }
}

}  // namespace tesk::heap
