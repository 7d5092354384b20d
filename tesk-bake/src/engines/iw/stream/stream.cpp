/*
 * Walks a zone from front to back and hands out views of its bytes, while giving each memory block
 * its own position and allocation list. Structs, arrays and inline strings all end in `load`, the
 * one place that advances `pos`; it records what it took in the current block and, for zone bytes,
 * in `placed`. `resolve` uses the block lists to turn an offset pointer into a zone offset,
 * `key_of` uses `placed` to go the other way, and `alias` looks up slots registered earlier.
 * Pointers resolve only against what was already loaded, so callers must follow fields in stream
 * order and pair `push` with `pop`.
 */
#include "engines/iw/stream/stream.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>

#include "core/log.h"

namespace tesk_bake::iw::stream {

namespace {

constexpr std::string_view TARGET = "tesk_bake::iw::stream";

// An overflowing count × size becomes the largest value, which the fit checks then refuse; a
// wrapped product could look small enough to pass.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

// A runtime reservation the game could make: no saturated size, and the block's
// position, aligned and advanced, stays below 2^64.
bool runtime_fits(uint64_t pos, uint64_t align, uint64_t total) {
  constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();
  // The tests run left to right so that no sum wraps: `pos + align` is formed only once `pos <=
  // MAX - align` holds. Counting the whole of `align` slightly overstates the padding, which is at
  // most `align - 1`.
  return total != MAX && pos <= MAX - align && pos + align <= MAX - total;
}

// Length of the UTF-8 sequence starting at p (0 when invalid).
size_t utf8_seq(const uint8_t* p, size_t left) {
  uint8_t c = p[0];
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  // C0 and C1 could only start overlong forms, and F5 upwards would pass U+10FFFF, so these leads
  // are invalid, as are stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Refuses what the lead byte alone can't rule out: E0 80 80 decodes to 0 in three bytes
  // (overlong), ED A0 80 to the surrogate D800, and F4 90 80 80 to 0x110000.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}

}  // namespace

std::string utf8_prefix(View bytes) {
  size_t i = 0;
  // ASCII eight bytes at a time: names and texts are mostly that.
  while (i + 8 <= bytes.size() && (le<uint64_t>(bytes.data() + i) & 0x8080808080808080ull) == 0) i += 8;
  // Takes over at the first group of eight with a high bit set, or at the last few bytes, and goes
  // one sequence at a time. A sequence cut off by the end counts as invalid, so the prefix stops
  // before it.
  while (i < bytes.size()) {
    size_t n = utf8_seq(bytes.data() + i, bytes.size() - i);
    if (n == 0) break;
    i += n;
  }
  return std::string(reinterpret_cast<const char*>(bytes.data()), i);
}

// Keeps a pointer to the `Abi`, so that must outlive the stream as well as the zone. A kind that
// is neither RUNTIME nor TEMP leaves both flags false and is loaded from the zone.
Stream::Stream(View zone, size_t start, const Abi& a) : data(zone), pos(start), abi(&a) {
  blocks.resize(a.kinds.size());
  for (size_t i = 0; i < a.kinds.size(); ++i) {
    blocks[i].runtime = a.kinds[i] == RUNTIME;
    blocks[i].temp = a.kinds[i] == TEMP;
  }
}

// Only a temp block saves a rewind, so `rewinds` is shorter than `stack` whenever other blocks are
// pushed; `pop` tells from the block's own flag whether one belongs to it.
void Stream::push(uint8_t n) {
  TESK_ASSERT(n < blocks.size());
  const Block& b = blocks[n];
  if (b.temp) rewinds.push_back({b.pos, b.allocs.size(), temp_slots.size()});
  stack.push_back(n);
}

void Stream::pop() {
  if (stack.empty()) return;
  Block& b = blocks[stack.back()];
  stack.pop_back();
  if (!b.temp || rewinds.empty()) return;
  Rewind r = rewinds.back();
  rewinds.pop_back();
  b.pos = r.pos;
  if (b.allocs.size() > r.allocs) b.allocs.resize(r.allocs);
  // After the rewind, new allocations reuse the same block offsets and thus the same keys; a slot
  // left behind would answer `alias` for data that is gone. A key listed twice does no harm, as
  // erasing a missing key does nothing. `pos` and `placed` stay as they are, because zone bytes
  // are never taken back.
  for (size_t i = r.temp_slots; i < temp_slots.size(); ++i) slots.erase(temp_slots[i]);
  if (temp_slots.size() > r.temp_slots) temp_slots.resize(r.temp_slots);
}

// Moves the block position only; `pos` stays, so padding takes no zone bytes. Position 0x15
// aligned to 4 has remainder 1 and moves up 3, to 0x18.
void Stream::align(size_t a) {
  if (a < 2) return;
  Block& b = blocks[current()];
  uint64_t r = b.pos % a;
  if (r == 0) return;
  // A position near 2^64 saturates rather than wrapping to a small offset.
  uint64_t up = a - r;
  b.pos = b.pos > std::numeric_limits<uint64_t>::max() - up ? std::numeric_limits<uint64_t>::max() : b.pos + up;
}

void Stream::load_trace(uint8_t b, size_t n) const {
  tesk::log::write(tesk::log::Level::Trace, TARGET,
                   fmt::format("alloc block {} +0x{:x} {} bytes at stream 0x{:x} ({})", b, blocks[b].pos, n, pos,
                               path()));
}

View Stream::load(size_t n) {
  uint8_t bi = current();
  Block& b = blocks[bi];
  if (b.runtime) {
    // Recorded though no bytes back it, so that `resolve` can tell a pointer into reserved space
    // from one into a gap.
    b.allocs.push_back({false, 0, b.pos, n});
    b.pos += n;
    return {};
  }
  // The first test keeps `data.size() - pos` from wrapping, since `start` is taken unchecked;
  // comparing with the difference avoids a `pos + n` that could overflow.
  if (pos > data.size() || n > data.size() - pos)
    throw fail(fmt::format("read of {} bytes runs past the end of the zone ({} bytes)", n, data.size()));
  if (tesk::log::enabled(tesk::log::Level::Trace)) load_trace(bi, n);
  // Both records must be made before the positions advance, as they hold where the allocation
  // starts. `pos` only grows here, which keeps `placed` in the zone order that `key_of` bisects.
  b.allocs.push_back({true, pos, b.pos, n});
  placed.push_back({pos, n, b.pos, bi});
  b.pos += n;
  View v = data.subspan(pos, n);
  pos += n;
  return v;
}

View Stream::read(size_t n, std::string_view type) {
  align(4);
  View v = load(n);
  // A short view can only come from a runtime block, since `load` throws when the zone runs out.
  if (v.size() < n) throw fail(fmt::format("struct {} read from a runtime block", type));
  return v;
}

uint32_t Stream::read_u32() { return le<uint32_t>(read(4, "u32").data()); }

// An inline array goes through push, insert slot, fit check, alignment, load, pop and slot
// registration, in that order. An offset pointer moves no position and gives a view of bytes
// already in the zone.
std::optional<Arr> Stream::array_at(uint64_t ptr, bool shared, size_t al, size_t size, uint64_t count,
                                    std::optional<uint8_t> push_block) {
  uint64_t total = saturating_mul(count, size);
  if (inline_ptr(ptr)) {
    if (push_block) push(*push_block);
    std::optional<uint64_t> key;
    // The slot is reserved ahead of the array's own alignment and load, so when both share a block
    // the slot comes first and the array's offset follows from it.
    if (insert_ptr(ptr)) key = insert_slot();
    const Block& b = blocks[current()];
    uint64_t left = pos <= data.size() ? data.size() - pos : 0;
    // A runtime block takes no zone bytes, but a saturated size or a position carried
    // past 2^64 is no allocation the game could make either.
    bool no_fit = b.runtime ? !runtime_fits(b.pos, al, total) : total > left;
    // Thrown before the pop, so the context names the block the array was meant for.
    if (no_fit) throw fail(fmt::format("{} elements of {} bytes cannot fit the {} bytes left", count, size, left));
    align(al);
    size_t at = pos;
    View v = load(static_cast<size_t>(total));
    if (push_block) pop();
    // Registered after the pop, because popping a temp block drops the slots of temp blocks
    // registered since its push; if the insert block is temp, this one would go too.
    if (key) {
      std::optional<uint64_t> off;
      if (!v.empty()) off = at;
      register_slot(*key, Slot{Slot::Data{off, total}});
    }
    // An array of zero elements has no bytes yet counts as fresh; only a non-empty array in a
    // runtime block does not.
    return Arr{v, !v.empty() || total == 0};
  }
  if (!shared) throw fail(fmt::format("offset pointer 0x{:x} on a field the game never shares", ptr));
  // `resolve` checks the first byte only, so the length is checked next, against the end of the
  // zone. It also runs for a count of zero, so a bad pointer fails even then.
  uint64_t off = resolve(ptr);
  if (off > data.size() || total > data.size() - off)
    throw fail(fmt::format("{} bytes at 0x{:x} run past the zone", total, off));
  return Arr{data.subspan(off, total), false};
}

std::optional<std::string> Stream::string_at(uint64_t ptr) {
  if (ptr == all_ones()) return cstr();
  if (insert_ptr(ptr)) throw fail("insert pointer on a string");
  std::string s = cstr_at(resolve(ptr));
  if (tesk::log::enabled(tesk::log::Level::Trace))
    tesk::log::write(tesk::log::Level::Trace, TARGET,
                     fmt::format("string offset 0x{:x} resolved to {:?}", ptr, s));
  return s;
}

void Stream::runtime(uint64_t ptr, size_t al, size_t size, uint64_t count) {
  if (ptr == 0) return;
  // The pointer's value matters only as non-zero. This relies on `runtime_block` being of RUNTIME
  // kind: in another, `load` would take zone bytes and could throw.
  push(abi->runtime_block);
  uint64_t total = saturating_mul(count, size);
  const Block& b = blocks[current()];
  // The fit rule of `array`: an impossible reservation reserves nothing.
  if (runtime_fits(b.pos, al, total)) {
    align(al);
    load(static_cast<size_t>(total));
  }
  pop();
}

void Stream::skip_string_at(uint64_t ptr) {
  if (ptr == all_ones()) {
    take_cstr();
    return;
  }
  if (insert_ptr(ptr)) throw fail("insert pointer on a string");
  if (tesk::log::enabled(tesk::log::Level::Trace)) {
    string_at(ptr);  // its trace line shows the text
    return;
  }
  // Called for its checks alone; the bytes found are dropped.
  cstr_bytes_at(resolve(ptr));
}

View Stream::take_cstr() {
  // Clamped so that a position past the end finds no NUL instead of giving `memchr` a wrapped
  // length.
  size_t start = std::min(pos, data.size());
  const void* nul = start == data.size() ? nullptr : std::memchr(data.data() + start, 0, data.size() - start);
  if (!nul) throw fail("unterminated string");
  size_t len = static_cast<const uint8_t*>(nul) - (data.data() + start);
  View v = load(len + 1);
  // `len + 1` is at least 1, so an empty view means a runtime block and never an empty string,
  // which gets here as one NUL byte.
  if (v.empty()) throw fail("inline string read from a runtime block");
  return v.first(len);
}

std::string Stream::cstr() { return utf8_prefix(take_cstr()); }

View Stream::cstr_bytes_at(uint64_t offset) const {
  if (offset > data.size()) throw fail(fmt::format("string offset 0x{:x} is outside the zone", offset));
  const void* nul = offset == data.size() ? nullptr : std::memchr(data.data() + offset, 0, data.size() - offset);
  if (!nul) throw fail("unterminated string at offset");
  size_t len = static_cast<const uint8_t*>(nul) - (data.data() + offset);
  return data.subspan(offset, len);
}

std::string Stream::cstr_at(uint64_t offset) const { return utf8_prefix(cstr_bytes_at(offset)); }

View Stream::bytes_at(uint64_t offset, uint64_t length) const {
  if (offset > data.size() || length > data.size() - offset)
    throw fail(fmt::format("{} bytes at 0x{:x} run past the zone", length, offset));
  return data.subspan(offset, length);
}

namespace {
// The last allocation whose block offset is at most `offset`, or null.
const Alloc* last_at_or_before(const std::vector<Alloc>& allocs, uint64_t offset) {
  // Needs the offsets in rising order, which holds because block positions only advance and a
  // rewind cuts the tail off the list. A zero-byte allocation shares its offset with the next one;
  // `upper_bound` picks the later, which holds the data.
  auto it = std::upper_bound(allocs.begin(), allocs.end(), offset,
                             [](uint64_t o, const Alloc& a) { return o < a.block_offset; });
  return it == allocs.begin() ? nullptr : &*(it - 1);
}
}  // namespace

// An offset pointer is stored one above its key, so 0 stays free for null. With a shift of 28,
// 0x20000011 gives key 0x20000010: block 2, offset 0x10. If the allocation there starts at +0x8
// and came from zone offset 0x400, the result is 0x408.
uint64_t Stream::resolve(uint64_t v) const {
  uint64_t k = v - 1;
  uint8_t block = static_cast<uint8_t>(k >> abi->shift);
  uint64_t offset = k & ((uint64_t{1} << abi->shift) - 1);
  if (block >= blocks.size()) throw fail(fmt::format("offset pointer 0x{:x} names block {}", v, block));
  const Alloc* a = last_at_or_before(blocks[block].allocs, offset);
  if (!a)
    throw fail(fmt::format("offset pointer 0x{:x} (block {} +0x{:x}) precedes every allocation", v, block, offset));
  if (offset - a->block_offset >= a->size)
    throw fail(fmt::format("offset pointer 0x{:x} (block {} +0x{:x}) lands between allocations (last one {:#x}+{:#x})",
                           v, block, offset, a->block_offset, a->size));
  uint64_t rel = offset - a->block_offset;
  if (rel != 0 && tesk::log::enabled(tesk::log::Level::Trace))
    tesk::log::write(tesk::log::Level::Trace, TARGET,
                     fmt::format("offset 0x{:x} lands {} bytes into the allocation at +0x{:x} of {} bytes ({})", v,
                                 rel, a->block_offset, a->size, path()));
  // A reserved slot has a `file_offset` of 0, so going on would return an offset near the start of
  // the zone.
  if (!a->file_backed)
    throw fail(fmt::format("offset pointer 0x{:x} (block {} +0x{:x}) points at a reserved slot, not data", v, block,
                           offset));
  return a->file_offset + rel;
}

Slot Stream::alias(uint64_t v) const {
  uint64_t k = v - 1;
  // The usual way out; everything below only gathers details for the error message.
  if (const Slot* found = slots.find(k)) return *found;
  uint64_t mask = (uint64_t{1} << abi->shift) - 1;
  uint64_t bk = k >> abi->shift;
  uint8_t block = static_cast<uint8_t>(bk);
  uint64_t offset = k & mask;
  // A block the stream lacks is reported as 255 +0x0, which skips the allocation lookup below.
  if (block >= blocks.size()) block = 255, offset = 0;
  std::string where = "outside every allocation";
  if (block < blocks.size()) {
    const Alloc* a = last_at_or_before(blocks[block].allocs, offset);
    if (a && offset - a->block_offset < a->size) {
      std::string inner = a->file_backed
                              ? fmt::format("stream 0x{:x}, slot at stream 0x{:x}", a->file_offset,
                                            a->file_offset + (offset - a->block_offset))
                              : std::string("a reserved slot");
      where = fmt::format("inside the allocation at +0x{:x} of {} bytes ({})", a->block_offset, a->size, inner);
    }
  }
  std::vector<std::pair<uint64_t, uint64_t>> near;
  slots.for_each([&](uint64_t key, const Slot&) {
    if (static_cast<uint8_t>(key >> abi->shift) != block || (key >> abi->shift) > 255) return;
    uint64_t o = key & mask;
    near.push_back({o > offset ? o - offset : offset - o, o});
  });
  // Sorts by distance, then offset, so the message doesn't depend on the map's order. For offset
  // 0x20 with slots at 0x10, 0x28 and 0x60 it lists 0x28 (8 away), 0x10 (16), then 0x60 (64).
  std::sort(near.begin(), near.end());
  std::string nearest;
  for (size_t i = 0; i < near.size() && i < 3; ++i) {
    if (i) nearest += ", ";
    nearest += fmt::format("+0x{:x} ({} bytes away)", near[i].second, near[i].first);
  }
  throw fail(fmt::format(
      "alias 0x{:x} (block {} +0x{:x}) names a pointer slot that was never registered, {}; nearest registered slots {}",
      v, block, offset, where, nearest));
}

// Aligns by hand because `align` works on the current block, which need not be the insert block.
// With 4-byte pointers and a position of 10, the slot sits at 12 and the position ends at 16. The
// key answers `alias` only once the caller has passed it to `register_slot`.
uint64_t Stream::insert_slot() {
  uint8_t ib = abi->insert_block;
  Block& b = blocks[ib];
  uint64_t r = b.pos % abi->ptr_size;
  if (r) b.pos += abi->ptr_size - r;
  b.allocs.push_back({false, 0, b.pos, abi->ptr_size});
  uint64_t key = b.pos | (uint64_t{ib} << abi->shift);
  b.pos += abi->ptr_size;
  return key;
}

void Stream::register_slot(uint64_t key, Slot slot) {
  uint8_t b = static_cast<uint8_t>(key >> abi->shift);
  if (b < blocks.size() && blocks[b].temp) temp_slots.push_back(key);
  slots.insert_or_assign(key, std::move(slot));
}

std::optional<uint64_t> Stream::key_of(uint64_t offset) const {
  // Gallop back from the newest allocation to a bracket [lo, hi) that holds the last
  // allocation starting at or before `offset`, then bisect it; an old offset (an
  // asset-list entry) stops the gallop early and bisects all that is left.
  auto key = [&](const Placed& p) { return (uint64_t{p.block} << abi->shift) | (p.block_offset + offset - p.file_offset); };
  // Allocations never overlap, so one holding the offset is the last that starts at or
  // before it.
  if (key_hint < placed.size()) {
    const Placed& p = placed[key_hint];
    if (offset >= p.file_offset && offset - p.file_offset < p.size) return key(p);
  }
  size_t hi = placed.size(), lo = 0;
  bool near = false;
  // Steps double from 1 to 256, so up to nine probes reach back 511 entries. With 1000 entries
  // they hit 999, 997, 993 and so on; a probe that starts after `offset` becomes the new exclusive
  // end, and if all miss, [0, 489) is left to bisect.
  for (size_t step = 1; step < hi && step <= 256; step *= 2) {
    if (placed[hi - step].file_offset <= offset) {
      lo = hi - step;
      near = true;
      break;
    }
    hi -= step;
  }
  auto it = std::upper_bound(placed.begin() + static_cast<ptrdiff_t>(lo), placed.begin() + static_cast<ptrdiff_t>(hi),
                             offset, [](uint64_t o, const Placed& p) { return o < p.file_offset; });
  if (it == placed.begin()) return std::nullopt;
  // Set before the size test below, so the hint may name an allocation that doesn't hold `offset`;
  // the check at the top tests its range again before using it.
  if (!near) key_hint = static_cast<size_t>(it - 1 - placed.begin());
  const Placed& p = *(it - 1);
  // The offset lies in zone bytes that no `load` took, such as a gap after the allocation.
  if (offset - p.file_offset >= p.size) return std::nullopt;
  return key(p);
}

void Stream::enter(std::string name) {
  context_path.push_back({std::move(name), {}, 0, Context::Kind::Plain});
  if (tesk::log::enabled(tesk::log::Level::Trace)) trace_enter();
}

void Stream::enter_entry(uint32_t number, std::string_view label) {
  context_path.push_back({{}, label, number, Context::Kind::Entry});
  if (tesk::log::enabled(tesk::log::Level::Trace)) trace_enter();
}

void Stream::enter(std::string_view label, std::string_view name) {
  context_path.push_back({std::string(name), label, 0, Context::Kind::Named});
  if (tesk::log::enabled(tesk::log::Level::Trace)) trace_enter();
}

void Stream::enter_index(std::string_view label, uint64_t index) {
  context_path.push_back({{}, label, index, Context::Kind::Indexed});
  if (tesk::log::enabled(tesk::log::Level::Trace)) trace_enter();
}

void Stream::trace_enter() const {
  std::vector<uint64_t> ps;
  for (const Block& b : blocks) ps.push_back(b.pos);
  // Reads the newest context entry, so it must run after the push in the `enter` functions.
  tesk::log::write(tesk::log::Level::Trace, TARGET,
                   fmt::format("enter {} at 0x{:x} blocks [{}]", context_path.back().text(), pos, fmt::join(ps, ", ")));
}

std::string Stream::Context::text() const {
  switch (kind) {
    case Kind::Plain:
      break;
    case Kind::Entry:
      return fmt::format("#{} {}", number, label);
    case Kind::Named:
      return fmt::format("{} {}", label, name);
    case Kind::Indexed:
      return fmt::format("{}[{}]", label, number);
  }
  return name;
}

void Stream::leave() {
  if (context_path.empty()) return;
  if (tesk::log::enabled(tesk::log::Level::Trace))
    tesk::log::write(tesk::log::Level::Trace, TARGET, fmt::format("leave {} at 0x{:x}", context_path.back().text(), pos));
  context_path.pop_back();
}

std::string Stream::path() const {
  std::string out;
  for (size_t i = 0; i < context_path.size(); ++i) {
    if (i != 0) out += " > ";
    out += context_path[i].text();
  }
  return out;
}

std::string Stream::context() const { return fmt::format("at 0x{:x} in block {} ({})", pos, current(), path()); }

// Returns the error for the caller to throw. The context is taken at this moment, so call it
// before leaving the record or popping the block it should name.
tesk::Error Stream::fail(std::string_view message) const {
  return tesk::Error(fmt::format("{} {}", message, context()));
}

}  // namespace tesk_bake::iw::stream
