#include <algorithm>
#include <array>
#include <tuple>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <type_traits>
#include <vector>

#include "algorithm/lz.h"
#include "algorithm/lz_table.h"

namespace kestrune::algorithm {

using decoder::Core;
using decoder::InPtr;
using decoder::OutPtr;
using decoder::TempPtr;
using stream::Built;
using stream::DecodeError;
using stream::Place;
using stream::Result;
using stream::stamp;
using stream::Unit;

// The sub-chunk's commands, offsets, lengths and literal arrays.
struct AlbatrossLzTable : LzTable {
  bool command_arrays = false;  // eight arrays chosen by output position, else one stream
  std::array<size_t, 8> commands{};  // temp starts
  size_t command_count = 0;
  std::span<int32_t> offsets;  // LzLists
  std::span<int32_t> lengths;
  std::array<size_t, 16> literal{};  // temp starts
  size_t literal_total = 0;

  Result<> process_lz_runs(Core& core, uint32_t mode, OutPtr dst, size_t dst_size, size_t window_distance);
};

namespace {

// What every literal mode sees of the sub-chunk.
struct Run {
  Core& core;
  const AlbatrossLzTable& t;
  OutPtr dst;       // sub-chunk start
  OutPtr end;       // sub-chunk end
  OutPtr zone_end;  // matches and checked runs end here
};

Built<uint8_t> temp_byte(const Core& core, size_t at) { return core.get_byte(TempPtr{at}); }

// One delta literal: the array byte plus the output byte one last offset back.
Built<> delta_literal(Core& core, OutPtr p, uint8_t lit, int32_t last) {
  auto b = core.get_byte(delta_base(p, last));
  if (!b.ok()) return std::move(b).error();
  return core.set(p, static_cast<uint8_t>(lit + b.value()));
}

Result<> zone_check(const Run& r, OutPtr p, size_t n) {
  if (p <= r.zone_end) KTRY(r.t.assert_le(n, r.zone_end - p));
  return Unit{};
}

struct AlbatrossModeSub {
  size_t pos;
  explicit AlbatrossModeSub(const AlbatrossLzTable& t, OutPtr) : pos(t.literal[0]) {}
  Result<> run(Run& r, OutPtr& p, size_t n, bool, int32_t last) {
    const OutPtr base = delta_base(p, last);
    if (!decoder::delta_copy_fast(r.core.output, r.core.temp, pos, p.index, base.index, n)) [[unlikely]]
      KTRY(r.t.at(stamp(r.core.copy_64_add(p, TempPtr{pos}, base, n))));
    pos += n;
    p += n;
    return Unit{};
  }
  Result<> copy_final_literals(Run& r, size_t n, OutPtr& p, int32_t last) { return run(r, p, n, false, last); }
};

struct AlbatrossModeRaw {
  size_t pos;
  explicit AlbatrossModeRaw(const AlbatrossLzTable& t, OutPtr) : pos(t.literal[0]) {}
  Result<> run(Run& r, OutPtr& p, size_t n, bool, int32_t) {
    if (!decoder::literal_copy_fast(r.core.output, r.core.temp, pos, p.index, n)) [[unlikely]]
      KTRY(r.t.at(stamp(r.core.repeat_copy_64(p, TempPtr{pos}, n))));
    pos += n;
    p += n;
    return Unit{};
  }
  Result<> copy_final_literals(Run& r, size_t n, OutPtr& p, int32_t last) { return run(r, p, n, false, last); }
};

struct AlbatrossModeLamSub {
  size_t pos0, pos1;
  explicit AlbatrossModeLamSub(const AlbatrossLzTable& t, OutPtr) : pos0(t.literal[0]), pos1(t.literal[1]) {}
  Result<> write(Run& r, OutPtr& p, size_t n, int32_t last) {
    const uint8_t first = KTRY(r.t.at(stamp(temp_byte(r.core, pos1))));
    KTRY(r.t.at(stamp(delta_literal(r.core, p, first, last))));
    KTRY(r.t.at(stamp(r.core.copy_64_add(p + 1, TempPtr{pos0}, delta_base(p + 1, last), n - 1))));
    pos1 += 1;
    pos0 += n - 1;
    p += n;
    return Unit{};
  }
  Result<> run(Run& r, OutPtr& p, size_t n, bool listed, int32_t last) {
    if (listed) KTRY(r.t.assert_ne(n, size_t{0}));
    else if (n == 0) return Unit{};
    KTRY(zone_check(r, p, n));
    return write(r, p, n, last);
  }
  Result<> copy_final_literals(Run& r, size_t n, OutPtr& p, int32_t last) { return write(r, p, n, last); }
};

template <size_t N>
struct AlbatrossModeSubAnd {
  std::array<size_t, N> pos;  // by array
  OutPtr start;
  AlbatrossModeSubAnd(const AlbatrossLzTable& t, OutPtr dst) : start(dst) {
    for (size_t a = 0; a < N; ++a) pos[a] = t.literal[a];
  }
  Result<> copy_literal(Run& r, OutPtr& p, int32_t last) {
    size_t& at = pos[(p - start) % N];
    const int64_t b = static_cast<int64_t>(p.index) + last;
    auto out = r.core.output;
    if (at < r.core.temp.size() && p.index < out.size() && b >= 0 && static_cast<uint64_t>(b) < out.size()) [[likely]] {
      out[p.index] = static_cast<uint8_t>(r.core.temp[at] + out[static_cast<size_t>(b)]);
      ++at;
      p += 1;
      return Unit{};
    }
    const uint8_t lit = KTRY(r.t.at(stamp(temp_byte(r.core, at))));
    KTRY(r.t.at(stamp(delta_literal(r.core, p, lit, last))));
    ++at;
    p += 1;
    return Unit{};
  }
  Result<> run(Run& r, OutPtr& p, size_t n, bool listed, int32_t last) {
    if (listed) KTRY(zone_check(r, p, n));
    for (size_t i = 0; i < n; ++i) KTRY(copy_literal(r, p, last));
    return Unit{};
  }
  Result<> copy_final_literals(Run& r, size_t n, OutPtr& p, int32_t last) {
    for (size_t i = 0; i < n; ++i) KTRY(copy_literal(r, p, last));
    return Unit{};
  }
};

// `n` order-1 literals at out[p..]: the high nibble of the byte before picks which of
// the sixteen arrays gives the next byte. The caller has checked every position.
inline void o1_literals(uint8_t* out, size_t p, size_t n, std::array<uint8_t, 16>& look,
                        std::array<size_t, 16>& pos, const uint8_t* tmp) {
  uint8_t prev = out[p - 1];
  for (size_t i = 0; i < n; ++i) {
    const unsigned ctx = prev >> 4;
    prev = look[ctx];
    out[p + i] = prev;
    look[ctx] = tmp[pos[ctx]++];
  }
}

struct AlbatrossModeO1 {
  std::array<size_t, 16> pos{};
  std::array<uint8_t, 16> look{};
  uint8_t prev = 0;
  static Result<AlbatrossModeO1> make(const Core& core, const AlbatrossLzTable& t) {
    AlbatrossModeO1 m;
    for (size_t a = 0; a < 16; ++a) {
      m.look[a] = KTRY(t.at(stamp(temp_byte(core, t.literal[a]))));
      m.pos[a] = t.literal[a] + 1;
    }
    return m;
  }
  Result<> copy_literal(Run& r, OutPtr& p) {
    const unsigned c = prev >> 4;
    const uint8_t v = look[c];
    if (pos[c] < r.core.temp.size() && p.index < r.core.output.size()) [[likely]] {
      r.core.output[p.index] = v;
      prev = v;
      look[c] = r.core.temp[pos[c]++];
      p += 1;
      return Unit{};
    }
    KTRY(r.t.at(stamp(r.core.set(p, v))));
    prev = v;
    look[c] = KTRY(r.t.at(stamp(temp_byte(r.core, pos[c]))));
    ++pos[c];
    p += 1;
    return Unit{};
  }
  Result<> copy_final_literals(Run& r, size_t n, OutPtr& p, int32_t) {
    prev = KTRY(r.t.at(stamp(r.core.get_byte(p - 1))));
    for (size_t i = 0; i < n; ++i) KTRY(copy_literal(r, p));
    return Unit{};
  }
};

// Where the LZ loop stands between commands.
struct AlbatrossLoopState {
  std::array<int32_t, 8> recent = {-8, -8, -8, -8, -8, -8, -8, 0};
  int32_t last = -8;
  size_t next_offset = 0, front = 0, back = 0;
  std::array<size_t, 8> cmd_at{};
  size_t c = 0;
};

template <typename Mode>
constexpr bool HAS_FAST_LOOP = std::is_same_v<Mode, AlbatrossModeSub> || std::is_same_v<Mode, AlbatrossModeRaw> ||
                               std::is_same_v<Mode, AlbatrossModeO1>;

// True when no command of a sub-chunk with one command stream can read output bytes at
// or past its write position, so bytes a wide copy leaves there are never seen: every
// offset is at least 8 back and no index 7 finds the offsets used up (offset 0). The
// delta literals' base is the last offset, so it lies behind as well. Eight command
// arrays take their commands by output position, which is not known in advance.
bool reads_behind(const Core& core, const AlbatrossLzTable& t) {
  if (t.command_arrays || !decoder::in_range(core.temp.size(), t.commands[0], t.command_count)) return false;
  return all_at_least_8_back(t.offsets) &&
         count_top_set(core.temp.data() + t.commands[0], t.command_count, 3) <= t.offsets.size();
}

// The commands whose every read and write is known in advance to lie inside the buffers
// and the sub-chunk, with offsets at least 8 back: decoded without checks, in whole
// steps whose excess bytes are put back, so the output after each command is exactly
// the checked loop's. The loop's state lives in locals, which the output stores cannot
// alias. Stops before the first command that needs anything else, for the checked loop
// to take it from the same state.
template <typename Mode>
void fast_commands(Run& r, Mode& mode, OutPtr& p_ref, OutPtr window, AlbatrossLoopState& s) {
  const AlbatrossLzTable& t = r.t;
  const uint8_t* const tmp = r.core.temp.data();
  const size_t tsize = r.core.temp.size();
  uint8_t* const out = r.core.output.data();
  // Every command here ends this far before the sub-chunk's end: the room its steps take
  // past it.
  const size_t end = std::min(r.end.index, r.core.output.size());
  if (end < 32) return;
  const size_t limit = end - 16;
  const int32_t* const offsets = t.offsets.data();
  const size_t n_offsets = t.offsets.size();
  const int32_t* const lengths = t.lengths.data();
  const int64_t window_index = static_cast<int64_t>(window.index);
  const bool arrays = t.command_arrays;
  const size_t dst = r.dst.index, count = t.command_count;
  size_t p = p_ref.index, c = s.c, next_offset = s.next_offset, front = s.front, back = s.back;
  std::array<int32_t, 8> recent = s.recent;
  std::array<size_t, 8> cmd_at = s.cmd_at;
  int32_t last = s.last;
  constexpr bool SUB = std::is_same_v<Mode, AlbatrossModeSub>, RAW = std::is_same_v<Mode, AlbatrossModeRaw>;
  size_t lit = 0;
  std::array<uint8_t, 16> look{};
  std::array<size_t, 16> pos{};
  // Order-1 literals: each byte moves one array's position by one, so the furthest
  // position stays within the furthest at the start plus the bytes taken since.
  size_t o1_budget = 0;
  if constexpr (SUB || RAW) {
    lit = mode.pos;
  } else {
    look = mode.look;
    pos = mode.pos;
    size_t top = 0;
    for (size_t a = 0; a < 16; ++a) top = std::max(top, pos[a]);
    o1_budget = top < tsize ? tsize - top : 0;
  }
  for (; c < count; ++c) {
    size_t& at = arrays ? cmd_at[(p - dst) % 8] : cmd_at[0];
    if (at >= tsize) [[unlikely]] break;
    const uint8_t cmd = tmp[at];
    const size_t l = (cmd >> 3) & 3;
    const unsigned m = cmd & 7;
    const size_t listed = (l == 3) + (m == 7);
    if (back - front < listed) [[unlikely]] break;
    size_t n = l;
    if (l == 3) {
      const int32_t v = lengths[front];
      if constexpr (SUB || RAW) {
        n = static_cast<uint32_t>(v) & 0xFFFFFF;
      } else {
        if (v <= 0) break;
        n = static_cast<size_t>(v);
      }
    }
    const size_t len = m < 7 ? m + 2 : static_cast<uint32_t>(lengths[back - 1] + 6);
    if (len > limit || n > limit - len || p > limit - len - n) [[unlikely]] break;
    const unsigned k = cmd >> 5;
    const int32_t offset = k == 7 ? (next_offset < n_offsets ? offsets[next_offset] : 0) : recent[k];
    if (offset > -8) [[unlikely]] break;
    const int64_t from = static_cast<int64_t>(p + n) + offset;
    if (from < window_index) [[unlikely]] break;

    // The literal run.
    if constexpr (SUB) {
      if (last > -8 || static_cast<int64_t>(p) + last < 0) break;
      if (n <= 8) {
        // One 8-byte step, as the checked copy takes for 1 to 8 bytes.
        if (lit > tsize || tsize - lit < 8) break;
        delta_step_8(out + p, tmp + lit, out + (p + static_cast<size_t>(last)), n);
      } else if (!decoder::delta_copy_fast(r.core.output, r.core.temp, lit, p, p + static_cast<size_t>(last), n)) {
        break;
      }
      lit += n;
    } else if constexpr (RAW) {
      if (lit > tsize || n > tsize - lit) break;
      if (n <= 16 && tsize - lit >= 16) {
        literal_copy_16(out + p, tmp + lit, n);
      } else if (!decoder::literal_copy_fast(r.core.output, r.core.temp, lit, p, n)) {
        break;
      }
      lit += n;
    } else {
      if (n > 0) {
        if (p == 0 || n > o1_budget) break;
        o1_budget -= n;
        o1_literals(out, p, n, look, pos, tmp);
      }
    }
    p += n;
    ++at;
    front += l == 3;
    back -= m == 7;
    for (unsigned i = 7; i > 0; --i) recent[i] = i <= k ? recent[i - 1] : recent[i];
    recent[0] = offset;
    next_offset += k == 7 && next_offset < n_offsets;

    match_copy_steps(out + p, out + static_cast<size_t>(from), len);
    p += len;
    last = offset;
  }
  p_ref = OutPtr{p};
  s.c = c;
  s.next_offset = next_offset;
  s.front = front;
  s.back = back;
  s.recent = recent;
  s.cmd_at = cmd_at;
  s.last = last;
  if constexpr (SUB || RAW) {
    mode.pos = lit;
  } else {
    mode.look = look;
    mode.pos = pos;
  }
}

// The offset list of the wide loop, in two vectors with a copy in memory for the pick
// by index. A new offset (index 7, nearly every command of some inputs) moves the whole
// list on; other indices move it by lane masks, with no branch on the index that mixed
// indices would mispredict.
struct MoveToFront {
  alignas(16) std::array<int32_t, 8> slot;
#if defined(__SSE2__)
  __m128i lo, hi;
#endif
  explicit MoveToFront(const std::array<int32_t, 8>& r) : slot(r) {
#if defined(__SSE2__)
    lo = _mm_load_si128(reinterpret_cast<const __m128i*>(slot.data()));
    hi = _mm_load_si128(reinterpret_cast<const __m128i*>(slot.data() + 4));
#endif
  }
  // Index k (below 7) of the list.
  int32_t at(unsigned k) const { return slot[k]; }
  // Indices 0 to k - 1 move one on, `offset` (index k) goes first; k is 7 for a new one.
  void move(unsigned k, int32_t offset) {
#if defined(__SSE2__)
    const __m128i lo_moved = _mm_or_si128(_mm_slli_si128(lo, 4), _mm_cvtsi32_si128(offset));
    const __m128i hi_moved = _mm_or_si128(_mm_slli_si128(hi, 4), _mm_srli_si128(lo, 12));
    if (k == 7) {
      lo = lo_moved;
      hi = hi_moved;
    } else {
      const __m128i upto = _mm_set1_epi32(static_cast<int32_t>(k) + 1);
      const __m128i take_lo = _mm_cmpgt_epi32(upto, _mm_setr_epi32(0, 1, 2, 3));
      const __m128i take_hi = _mm_cmpgt_epi32(upto, _mm_setr_epi32(4, 5, 6, 7));
      lo = _mm_or_si128(_mm_and_si128(take_lo, lo_moved), _mm_andnot_si128(take_lo, lo));
      hi = _mm_or_si128(_mm_and_si128(take_hi, hi_moved), _mm_andnot_si128(take_hi, hi));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(slot.data()), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(slot.data() + 4), hi);
#else
    for (unsigned i = 7; i > 0; --i) slot[i] = i <= k ? slot[i - 1] : slot[i];
    slot[0] = offset;
#endif
  }
};

// The commands of a sub-chunk whose reads all lie behind (`reads_behind`, one command
// stream) that end `wide::ROOM` bytes or more before its end: wide copies, selects in
// place of branches on the command fields, and few live values, so that the loop's
// state stays in registers. Every offset is at least 8 back, so no copy reads at or past
// its write position, and no index 7 finds the list used up. The literals a command
// takes never outrun its output, so one check at the start keeps every literal read
// inside the buffer. Stops before the first command that needs a check to fail or comes
// nearer the end, for the checked loop to take it from the same state.
template <typename Mode>
void wide_commands(Run& r, Mode& mode, OutPtr& p_ref, OutPtr window, AlbatrossLoopState& s) {
  constexpr bool SUB = std::is_same_v<Mode, AlbatrossModeSub>, RAW = std::is_same_v<Mode, AlbatrossModeRaw>;
  const AlbatrossLzTable& t = r.t;
  const uint8_t* const tmp = r.core.temp.data();
  const size_t tsize = r.core.temp.size();
  uint8_t* const out = r.core.output.data();
  const size_t end = std::min(r.end.index, r.core.output.size());
  size_t p = p_ref.index;
  if (end < 2 * wide::ROOM || p > end - wide::ROOM) return;
  const size_t limit = end - wide::ROOM, room = limit - p;  // the output the loop may take
  std::array<uint8_t, 16> look{};
  std::array<size_t, 16> pos{};
  const uint8_t* lit = nullptr;
  if constexpr (SUB || RAW) {
    if (mode.pos > tsize || tsize - mode.pos < room + wide::ROOM) return;
    lit = tmp + mode.pos;
  } else {
    // Each order-1 literal moves one array's position by one.
    look = mode.look;
    pos = mode.pos;
    size_t top = 0;
    for (size_t a = 0; a < 16; ++a) top = std::max(top, pos[a]);
    if (p == 0 || top > tsize || tsize - top < room) return;
  }
  int32_t last = s.last;
  // The delta base stays behind: each offset passed the window check at a position at
  // or before the next run's.
  if (SUB && (last > -8 || static_cast<int64_t>(p) + last < 0)) return;
  // The offsets and lengths are read at clamped indices, so that an unused pick needs no
  // branch.
  static constexpr int32_t NONE = 0;
  const size_t n_offsets = t.offsets.size();
  const int32_t* const offsets = n_offsets ? t.offsets.data() : &NONE;
  const int32_t* const offsets_last = offsets + (n_offsets ? n_offsets - 1 : 0);
  const int32_t* const lengths = t.lengths.empty() ? &NONE : t.lengths.data();
  const int64_t window_index = static_cast<int64_t>(window.index);
  const uint8_t* const cmd0 = tmp + t.commands[0];
  const uint8_t* cmd = cmd0 + s.c;
  const uint8_t* const cmd_end = cmd0 + t.command_count;
  const int32_t* next = offsets + s.next_offset;
  size_t front = s.front, back = s.back;
  MoveToFront recent(s.recent);
  for (; cmd < cmd_end; ++cmd) {
    const uint32_t b = *cmd;
    const uint32_t l = (b >> 3) & 3, m = b & 7, k = b >> 5;
    size_t n = l, f = front;
    if (l == 3) [[unlikely]] {
      if (f == back) break;
      const int32_t v = lengths[f++];
      if constexpr (SUB || RAW) {
        n = static_cast<uint32_t>(v) & 0xFFFFFF;
      } else {
        if (v <= 0) break;
        n = static_cast<size_t>(v);
      }
    }
    const uint32_t long_match = m == 7;
    if (f + long_match > back) [[unlikely]] break;
    const uint32_t listed = static_cast<uint32_t>(lengths[back - (back != 0)]);
    const size_t len = m + 2 + ((listed + 4 - m) & (0u - long_match));  // m + 2, or listed + 6
    if (p + n + len > limit) [[unlikely]] break;
    const int32_t fresh = *std::min(next, offsets_last);
    const int32_t offset = k == 7 ? fresh : recent.at(k);
    const size_t at = p + n;
    if (static_cast<int64_t>(at) + offset < window_index) [[unlikely]] break;

    // The literal run.
    if constexpr (SUB) {
      if (n) wide::delta(out + p, lit, 0u - static_cast<uint32_t>(last), n);
      lit += n;
    } else if constexpr (RAW) {
      wide::literals(out + p, lit, n);
      lit += n;
    } else if (n > 0) {
      o1_literals(out, p, n, look, pos, tmp);
    }
    wide::match(out + at, 0u - static_cast<uint32_t>(offset), len);
    recent.move(k, offset);
    next += k == 7;
    front = f;
    back -= long_match;
    p = at + len;
    last = offset;
  }
  p_ref = OutPtr{p};
  s.c = static_cast<size_t>(cmd - cmd0);
  s.cmd_at[0] = t.commands[0] + s.c;
  s.next_offset = static_cast<size_t>(next - offsets);
  s.front = front;
  s.back = back;
  s.recent = recent.slot;
  s.last = last;
  if constexpr (SUB || RAW) {
    mode.pos = static_cast<size_t>(lit - tmp);
  } else {
    mode.look = look;
    mode.pos = pos;
  }
}

template <typename Mode>
Result<> lz_loop(Run& r, Mode& mode, OutPtr p, OutPtr window) {
  const AlbatrossLzTable& t = r.t;
  Core& core = r.core;
  AlbatrossLoopState s;
  s.back = t.lengths.size();
  s.cmd_at = t.commands;
  if constexpr (HAS_FAST_LOOP<Mode>) {
    if (!core.checked_only) {
      if (reads_behind(core, t)) wide_commands(r, mode, p, window, s);
      else fast_commands(r, mode, p, window, s);
    }
  }
  auto& recent = s.recent;
  int32_t& last = s.last;
  size_t& next_offset = s.next_offset;
  size_t& front = s.front;
  size_t& back = s.back;
  auto& cmd_at = s.cmd_at;
  for (size_t c = s.c; c < t.command_count; ++c) {
    uint8_t cmd;
    size_t& at = t.command_arrays ? cmd_at[(p - r.dst) % 8] : cmd_at[0];
    if (at < core.temp.size()) [[likely]] cmd = core.temp[at];
    else cmd = KTRY(t.at(stamp(temp_byte(core, at))));
    ++at;
    recent[7] = next_offset < t.offsets.size() ? t.offsets[next_offset] : 0;

    const size_t l = (cmd >> 3) & 3;
    if (l < 3) {
      if constexpr (std::is_same_v<Mode, AlbatrossModeO1>) {
        if (l > 0) {
          mode.prev = KTRY(t.at(stamp(core.get_byte(p - 1))));
          for (size_t i = 0; i < l; ++i) KTRY(mode.copy_literal(r, p));
        }
      } else {
        KTRY(mode.run(r, p, l, false, last));
      }
    } else {
      if (front == back) return DecodeError(std::nullopt, std::nullopt, Place::here());
      const int32_t v = t.lengths[front++];
      if constexpr (std::is_same_v<Mode, AlbatrossModeO1>) {
        KTRY(t.assert_lt(int32_t{0}, v));
        mode.prev = KTRY(t.at(stamp(core.get_byte(p - 1))));
        for (int32_t i = 0; i < v; ++i) KTRY(mode.copy_literal(r, p));
      } else {
        KTRY(mode.run(r, p, static_cast<uint32_t>(v) & 0xFFFFFF, true, last));
      }
    }

    const unsigned k = cmd >> 5;
    const int32_t offset = recent[k];
    for (unsigned i = k; i > 0; --i) recent[i] = recent[i - 1];
    recent[0] = offset;
    if (k == 7 && next_offset < t.offsets.size()) ++next_offset;
    const int64_t sv = LzTable::source_of(p, offset);
    if (!LzTable::in_window(window, sv)) [[unlikely]] return t.window_error(window, sv);
    const OutPtr src{static_cast<size_t>(sv)};
    const unsigned m = cmd & 7;
    size_t len;
    if (m < 7) {
      len = m + 2;
    } else {
      if (front == back) return t.raise("\"len stream empty\"");
      len = static_cast<uint32_t>(t.lengths[--back] + 6);
      const size_t room = r.end.index - p.index - 8;
      if (len > room) [[unlikely]] KTRY(t.assert_le(len, room));
    }
    if (!decoder::match_copy_fast(core.output, p.index, src.index, len)) [[unlikely]]
      KTRY(t.at(stamp(core.repeat_copy_64(p, src, len))));
    p += len;
    last = offset;
  }
  KTRY(t.assert_eq(t.offsets.size() - next_offset, size_t{0}));
  if (front != back) return t.raise("len stream not finished");
  if (p < r.end) return mode.copy_final_literals(r, r.end - p, p, last);
  KTRY(t.assert_eq(p, r.end));
  return Unit{};
}

}  // namespace

Result<> AlbatrossLzTable::process_lz_runs(Core& core, uint32_t mode, OutPtr dst, size_t dst_size,
                                           size_t window_distance) {
  if (mode > 5) return raise("Invalid mode: " + stream::num(mode));
  const OutPtr window = dst - window_distance;
  const OutPtr p = window_distance == 0 ? dst + 8 : dst;
  Run r{core, *this, dst, dst + dst_size, dst_size < 16 ? dst : dst + dst_size - 16};
  switch (mode) {
    case 0: {
      AlbatrossModeSub m(*this, dst);
      return lz_loop(r, m, p, window);
    }
    case 1: {
      AlbatrossModeRaw m(*this, dst);
      return lz_loop(r, m, p, window);
    }
    case 2: {
      AlbatrossModeLamSub m(*this, dst);
      return lz_loop(r, m, p, window);
    }
    case 3: {
      AlbatrossModeSubAnd<4> m(*this, dst);
      return lz_loop(r, m, p, window);
    }
    case 4: {
      AlbatrossModeO1 m = KTRY(AlbatrossModeO1::make(core, *this));
      return lz_loop(r, m, p, window);
    }
    default: {
      AlbatrossModeSubAnd<16> m(*this, dst);
      return lz_loop(r, m, p, window);
    }
  }
}

Result<> Albatross::process(Core& core, uint32_t mode, InPtr src, size_t src_len, OutPtr dst_start, OutPtr dst,
                            size_t dst_size) const {
  AlbatrossLzTable t;
  KTRY(t.assert_le(mode, uint32_t{5}));
  KTRY(t.assert_le(size_t{13}, src_len));
  const InPtr src_end = src + src_len;
  if (dst == dst_start) {
    KTRY(t.at(stamp(core.copy_bytes(dst, src, 8))));
    src += 8;
  }
  uint32_t scale = 0;
  const uint8_t s = KTRY(t.at(stamp(core.get_byte(src))));
  if (s & 0x80) {
    scale = s - 127u;
    src += 1;
  }
  size_t n_offsets = 0;
  src += KTRY(t.at(core.decode_bytes(TempPtr{0}, src, src_end, n_offsets, dst_size / 3)));
  const TempPtr extra{n_offsets};
  TempPtr length_syms = extra;
  if (scale > 1) {
    size_t n_extra = 0;
    src += KTRY(t.at(core.decode_bytes(extra, src, src_end, n_extra, dst_size / 3)));
    KTRY(t.assert_eq(n_extra, n_offsets));
    length_syms = extra + n_extra;
  }
  size_t n_lengths = 0;
  src += KTRY(t.at(core.decode_bytes(length_syms, src, src_end, n_lengths, dst_size / 5)));
  std::tie(t.offsets, t.lengths) = LzLists::take(n_offsets, n_lengths);

  TempPtr at = length_syms + n_lengths;
  if (mode <= 1) {
    size_t n = 0;
    src += KTRY(t.at(core.decode_bytes(at, src, src_end, n, dst_size)));
    t.literal.fill(at.index);
    t.literal_total = n;
    at += n;
  } else {
    static constexpr size_t ARRAYS[] = {2, 4, 16, 16};
    std::array<std::pair<TempPtr, size_t>, 16> arrays{};
    const size_t count = ARRAYS[mode - 2];
    size_t total = 0;
    src += KTRY(t.at(core.decode_multi_array(src, src_end, at, TempPtr{decoder::NO_LIMIT},
                                             std::span(arrays.data(), count), 0, total)));
    for (size_t a = 0; a < 16; ++a) t.literal[a] = a < count ? arrays[a].first.index : at.index + total;
    t.literal_total = total;
    at += total;
  }

  KTRY(t.assert_lt(src, src_end));
  const uint8_t marker = KTRY(t.at(stamp(core.get_byte(src))));
  if (marker & 0x80) {
    KTRY(t.assert_eq(marker, uint8_t{131}));
    std::array<std::pair<TempPtr, size_t>, 8> arrays{};
    size_t total = 0;
    src += 1;
    src += KTRY(t.at(core.decode_multi_array(src, src_end, at, TempPtr{decoder::NO_LIMIT}, std::span<std::pair<TempPtr, size_t>>(arrays), 0, total)));
    t.command_arrays = true;
    for (size_t a = 0; a < 8; ++a) t.commands[a] = arrays[a].first.index;
    t.command_count = total;
  } else {
    size_t n = 0;
    src += KTRY(t.at(core.decode_bytes(at, src, src_end, n, dst_size)));
    t.commands[0] = at.index;
    t.command_count = n;
  }

  if (scale > 1) {
    KTRY(t.at(core.unpack_offsets<decoder::PointerDest::Temp, true>(src, src_end, TempPtr{0}, extra, scale,
                                                                     length_syms, t.offsets, t.lengths)));
  } else {
    KTRY(t.at(core.unpack_offsets<decoder::PointerDest::Temp, false>(src, src_end, TempPtr{0}, TempPtr{}, scale,
                                                                      length_syms, t.offsets, t.lengths)));
  }
  return t.process_lz_runs(core, mode, dst, dst_size, dst - dst_start);
}

}  // namespace kestrune::algorithm
