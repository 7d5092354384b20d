// The zone stream of the IW games (Call of Duty 4, Modern Warfare 2, Black Ops): walks an
// inflated zone front to back while replaying the game's memory-block bookkeeping, so
// that inline data, earlier-allocation pointers, insert slots and aliases all resolve to
// zone bytes. Nothing is copied: every load is a view of the zone. Every error carries
// the context suffix "at 0x{pos} in block {b} ({path})".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "engines/iw/stream/slot_map.h"

namespace tesk_bake::iw::stream {

using View = std::span<const uint8_t>;

// Block kinds of `Abi::kinds`.
inline constexpr uint8_t TEMP = 0, RUNTIME = 1, FILE_BACKED = 2;

// One game's memory layout: block kinds, pointer width and pointer encoding.
struct Abi {
  std::string_view name;
  std::span<const uint8_t> kinds;  // one per block, block 0 first
  size_t ptr_size;                 // also size and alignment of an insert slot
  uint32_t shift;                  // bit position of the block in an offset pointer
  uint8_t insert_block;
  uint8_t default_block;
  uint8_t runtime_block;  // where `Stream::runtime` reserves
  size_t block_count() const { return kinds.size(); }
};

struct Alloc {
  bool file_backed = false;
  uint64_t file_offset = 0;
  uint64_t block_offset = 0;
  uint64_t size = 0;
};

struct Block {
  std::vector<Alloc> allocs;  // increasing block offset
  uint64_t pos = 0;
  bool runtime = false;
  bool temp = false;
};

// A file-backed allocation, stream-wide, in zone order.
struct Placed {
  uint64_t file_offset;
  uint64_t size;
  uint64_t block_offset;
  uint8_t block;
};

// A followed array: its bytes (empty in a runtime block) and whether it was read from
// the stream now, so that the pointers inside it follow in the stream.
struct Arr {
  View bytes;
  bool fresh;
};

// Consecutive unaligned little-endian records of T over a byte run; trailing bytes that
// make no whole record are ignored. T gives `SIZE` and `static T from(const uint8_t*)`.
template <typename T>
struct Raw {
  View bytes;
  size_t size() const { return bytes.size() / T::SIZE; }
  bool empty() const { return size() == 0; }
  // Record i; i must be below `size()`.
  T operator[](size_t i) const { return T::from(bytes.data() + i * T::SIZE); }
  std::vector<T> to_vec() const {
    std::vector<T> out;
    out.reserve(size());
    for (size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
    return out;
  }
  struct Iter {
    const Raw* raw;
    size_t i;
    T operator*() const { return (*raw)[i]; }
    Iter& operator++() {
      ++i;
      return *this;
    }
    bool operator!=(const Iter& o) const { return i != o.i; }
  };
  Iter begin() const { return {this, 0}; }
  Iter end() const { return {this, size()}; }
};

// Little-endian value of a byte run's prefix.
template <typename T>
inline T le(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Element types of `Raw`.
struct I32 {
  static constexpr size_t SIZE = 4;
  int32_t v;
  static I32 from(const uint8_t* p) { return {le<int32_t>(p)}; }
};
struct U16 {
  static constexpr size_t SIZE = 2;
  uint16_t v;
  static U16 from(const uint8_t* p) { return {le<uint16_t>(p)}; }
};
struct U64 {
  static constexpr size_t SIZE = 8;
  uint64_t v;
  static U64 from(const uint8_t* p) { return {le<uint64_t>(p)}; }
};
struct U32x2 {
  static constexpr size_t SIZE = 8;
  uint32_t a, b;
  static U32x2 from(const uint8_t* p) { return {le<uint32_t>(p), le<uint32_t>(p + 4)}; }
};
struct U64x2 {
  static constexpr size_t SIZE = 16;
  uint64_t a, b;
  static U64x2 from(const uint8_t* p) { return {le<uint64_t>(p), le<uint64_t>(p + 8)}; }
};
struct F32x3 {
  static constexpr size_t SIZE = 12;
  float x, y, z;
  static F32x3 from(const uint8_t* p) { return {le<float>(p), le<float>(p + 4), le<float>(p + 8)}; }
};
// A record kept as its bytes, for records the readers carry unchanged.
template <size_t N>
struct Bytes {
  static constexpr size_t SIZE = N;
  const uint8_t* p;
  static Bytes from(const uint8_t* q) { return {q}; }
};

struct Stream {
  View data;
  size_t pos = 0;
  const Abi* abi = nullptr;
  std::vector<Block> blocks;
  std::vector<uint8_t> stack;
  struct Rewind {
    uint64_t pos;
    size_t allocs;
    size_t temp_slots;
  };
  std::vector<Rewind> rewinds;
  std::vector<Placed> placed;
  std::vector<uint64_t> temp_slots;
  SlotMap slots;
  // One entered name. An asset-list entry keeps its number and type name, a named
  // record its kind and name, an element its kind and index; each is spelt ("#{number}
  // {label}", "{label} {name}", "{label}[{number}]") only when a path is wanted (most
  // walks never fail).
  struct Context {
    enum class Kind : uint8_t { Plain, Entry, Named, Indexed };
    std::string name;
    std::string_view label;  // must outlive it
    uint64_t number = 0;
    Kind kind = Kind::Plain;
    std::string text() const;
  };
  std::vector<Context> context_path;
  std::vector<std::string> strings;

  // A stream over `zone` at `start` (the zone header size); the bytes must outlive it.
  Stream(View zone, size_t start, const Abi& abi);

  uint8_t current() const { return stack.empty() ? abi->default_block : stack.back(); }
  uint64_t all_ones() const { return abi->ptr_size == 8 ? ~uint64_t{0} : 0xFFFFFFFFull; }
  bool inline_ptr(uint64_t v) const { return v == all_ones() || v == all_ones() - 1; }
  bool insert_ptr(uint64_t v) const { return v == all_ones() - 1; }

  // Pushes block `n` (which must exist), saving a rewind for a temp block.
  void push(uint8_t n);
  // Pops the block stack (nothing when empty); a popped temp block is rewound to its
  // state at the push: position, allocations and the slots registered since.
  void pop();
  // Aligns the current block's position up to `a` (0 and 1: nothing).
  void align(size_t a);
  // The next `n` bytes allocated in the current block: a zone view, or empty in a
  // runtime block (whose position still advances). Fails past the zone's end.
  View load(size_t n);
  // A fixed-size header of `n` bytes in the current block, aligned to 4; `type` names
  // the record in "struct {} read from a runtime block".
  View read(size_t n, std::string_view type);
  uint32_t read_u32();
  // The array a pointer field names: none for 0, inline data for -1/-2 (after the fit
  // check and alignment, in `push` when given), or for an offset pointer on a `shared`
  // field the zone bytes it names.
  std::optional<Arr> array(uint64_t ptr, bool shared, size_t align, size_t size, uint64_t count,
                           std::optional<uint8_t> push = std::nullopt) {
    if (ptr == 0) return std::nullopt;  // most pointer fields are null: no call for them
    return array_at(ptr, shared, align, size, count, push);
  }
  // A string pointer: none for 0, the inline string for -1, the string at an offset
  // pointer's data; -2 fails "insert pointer on a string".
  std::optional<std::string> xstring(uint64_t ptr) {
    if (ptr == 0) return std::nullopt;
    return string_at(ptr);
  }
  // A string pointer followed and checked as `xstring` does, failing alike, for a
  // walker that keeps no text: nothing is built.
  void skip_string(uint64_t ptr) {
    if (ptr != 0) skip_string_at(ptr);
  }
  // Reserves count × size bytes in the runtime block for a non-zero pointer; never fails
  // (an impossible reservation reserves nothing).
  void runtime(uint64_t ptr, size_t align, size_t size, uint64_t count);
  // The NUL-terminated string at the stream position, consumed with its NUL in the
  // current block; the text is its longest valid UTF-8 prefix.
  std::string cstr();
  // The string at a zone offset, consuming nothing.
  std::string cstr_at(uint64_t offset) const;
  // Zone bytes at an offset, consuming nothing; fails past the zone.
  View bytes_at(uint64_t offset, uint64_t length) const;
  // The zone offset an offset pointer designates (bisection over its block's
  // allocations); fails for a missing block, a gap, or a reserved slot.
  uint64_t resolve(uint64_t v) const;
  // The slot registered for an offset pointer, or an error naming where it points and
  // the three nearest registered slots of its block.
  Slot alias(uint64_t v) const;
  // Reserves a pointer slot in the insert block; gives its key (block << shift | offset).
  uint64_t insert_slot();
  // Records a slot under a key, replacing an earlier one; temp-block keys go with the pop.
  void register_slot(uint64_t key, Slot slot);
  // The key (block << shift | block offset) of the zone byte at `offset` in the
  // file-backed allocation that holds it; none outside every such allocation. Searched
  // from the newest allocation back: a walk asks for fields of records it read lately.
  std::optional<uint64_t> key_of(uint64_t offset) const;
  // The allocation the last lookup beyond the gallop's reach landed in: the asset list,
  // whose entries register their fields again and again.
  mutable size_t key_hint = 0;
  // The context path every error carries: names are entered and left around records.
  void enter(std::string name);
  // The same for asset-list entry `number` of type `label` (a name that outlives it).
  void enter_entry(uint32_t number, std::string_view label);
  // The same for "{label} {name}" and "{label}[{index}]" (a label that outlives it).
  void enter(std::string_view label, std::string_view name);
  void enter_index(std::string_view label, uint64_t index);
  void leave();
  void trace_enter() const;
  // "at 0x{pos} in block {b} ({path joined by " > "})".
  std::string context() const;
  // The message, one space and the context suffix.
  tesk::Error fail(std::string_view message) const;
  // The context path joined by " > ".
  std::string path() const;
  // Fetches a pointer field of the ABI's width from a record's bytes.
  uint64_t ptr_at(View record, size_t offset) const {
    return abi->ptr_size == 8 ? le<uint64_t>(record.data() + offset) : le<uint32_t>(record.data() + offset);
  }

 private:
  void load_trace(uint8_t b, size_t n) const;
  // `array` and `xstring` for a non-zero pointer.
  std::optional<Arr> array_at(uint64_t ptr, bool shared, size_t align, size_t size, uint64_t count,
                              std::optional<uint8_t> push);
  std::optional<std::string> string_at(uint64_t ptr);
  void skip_string_at(uint64_t ptr);
  // The bytes of the NUL-terminated string at the stream position (consumed with its
  // NUL) or at a zone offset (consuming nothing), without the NUL; the checks of
  // `cstr` and `cstr_at`.
  View take_cstr();
  View cstr_bytes_at(uint64_t offset) const;
};

// The longest valid UTF-8 prefix of the bytes.
std::string utf8_prefix(View bytes);

}  // namespace tesk_bake::iw::stream
