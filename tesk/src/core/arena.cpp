#include "core/arena.h"

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#define TESK_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESK_ARENA_ASAN 1
#endif
#endif
#ifdef TESK_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#define ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ARENA_POISON(p, n) ((void)(p), (void)(n))
#define ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace tesk {

// Every buffer is preceded by one word naming its chunk (null for a heap buffer). A
// chunk counts its live buffers; the fill that carves from it holds a large bias
// until it is done, so buffers dropped while it is still carving never free it.
struct ArenaFill::Chunk {
  std::atomic<int64_t> live;
  size_t size;
};

namespace {

constexpr size_t HEADER = 8;
constexpr size_t CHUNK_BYTES = size_t{64} << 10;
// Larger buffers take the heap: a chunk is not held by one big list.
constexpr size_t LARGEST_CARVED = size_t{8} << 10;
constexpr int64_t FILLING = int64_t{1} << 62;
static_assert(sizeof(ArenaFill::Chunk) % 8 == 0);

thread_local ArenaFill* current = nullptr;

size_t rounded(size_t bytes) { return (bytes + HEADER + 7) & ~size_t{7}; }

void free_chunk(ArenaFill::Chunk* c) noexcept {
  const size_t size = c->size;
  ARENA_UNPOISON(c, size);
  c->~Chunk();
  ::operator delete(static_cast<void*>(c));
}

void* on_heap(size_t bytes) {
  auto* h = static_cast<uint8_t*>(::operator new(bytes + HEADER));
  *reinterpret_cast<ArenaFill::Chunk**>(h) = nullptr;
  return h + HEADER;
}

}  // namespace

ArenaFill::ArenaFill() : outer_(current) { current = this; }

ArenaFill::~ArenaFill() {
  close();
  current = outer_;
}

void ArenaFill::close() noexcept {
  if (!chunk_) return;
  // The carved buffers take over from the bias; dropping to zero means all of them
  // are already gone.
  if (chunk_->live.fetch_add(carved_ - FILLING, std::memory_order_acq_rel) + carved_ - FILLING == 0)
    free_chunk(chunk_);
  chunk_ = nullptr;
  at_ = end_ = nullptr;
  carved_ = 0;
}

void* ArenaFill::carve(size_t bytes) {
  const size_t need = rounded(bytes);
  if (need > LARGEST_CARVED) return on_heap(bytes);
  if (static_cast<size_t>(end_ - at_) < need) {
    close();
    void* raw = ::operator new(CHUNK_BYTES);
    chunk_ = new (raw) Chunk{{FILLING}, CHUNK_BYTES};
    at_ = static_cast<uint8_t*>(raw) + sizeof(Chunk);
    end_ = static_cast<uint8_t*>(raw) + CHUNK_BYTES;
    ARENA_POISON(at_, end_ - at_);
  }
  uint8_t* h = at_;
  at_ += need;
  ++carved_;
  ARENA_UNPOISON(h, HEADER + bytes);
  *reinterpret_cast<Chunk**>(h) = chunk_;
  return h + HEADER;
}

namespace arena {

void* allocate(size_t bytes) {
  if (ArenaFill* f = current) return f->carve(bytes);
  return on_heap(bytes);
}

void release(void* p, size_t bytes) noexcept {
  if (!p) return;
  uint8_t* h = static_cast<uint8_t*>(p) - HEADER;
  ArenaFill::Chunk* c = *reinterpret_cast<ArenaFill::Chunk**>(h);
  if (!c) {
    ::operator delete(static_cast<void*>(h));
    return;
  }
  ARENA_POISON(h, HEADER + bytes);
  if (c->live.fetch_sub(1, std::memory_order_acq_rel) == 1) free_chunk(c);
}

}  // namespace arena
}  // namespace tesk
