/*
 * Decodes one Petrel sub-chunk by first unpacking its streams and then running its commands.
 * Petrel::process reads the streams in their fixed input order into Temp and a PetrelLzTable, then
 * hands the table to run_halves, which writes the output in one or two halves. Literals, near
 * offsets, long lengths and the most recent offset run on from the first half to the second, while
 * commands and far offsets are separate for each.
 */
#include <deque>
#include <vector>

#include "algorithm/lz.h"
#include "algorithm/lz_table.h"

namespace kestrune::algorithm {

using decoder::InPtr;
using decoder::OutPtr;
using decoder::TempPtr;
using stream::fault;
using stream::Result;
using stream::stamp;

namespace {

// Output bytes in the first half; only a dst_size above this has a second half, so 100000 bytes
// split into 65536 and 34464.
constexpr size_t HALF = 0x10000;

}  // namespace

// The sub-chunk's streams: literals and commands in temp, the near offsets queued, far
// offsets per half, and the long lengths read from the input as the commands need them.
struct PetrelLzTable : LzTable {
  size_t lit_stream = 0;
  size_t lit_stream_end = 0;
  size_t cmd_stream = 0;
  // Both command bounds count from cmd_stream, not from the start of Temp; the first is where the
  // second half's commands begin.
  size_t cmd_stream_2_offs = 0;
  size_t cmd_stream_2_offs_end = 0;
  std::vector<uint16_t> near;  // read front to back
  size_t near_next = 0;
  std::vector<uint32_t> far[2];
  InPtr length_stream;

  // Appends count offsets to one half's list and returns the input bytes consumed; offset is the
  // largest distance allowed.
  Result<size_t> decode_far_offsets(const decoder::Core& core, InPtr src, InPtr src_end, bool first_half,
                                    size_t count, uint32_t offset);
};

Result<size_t> PetrelLzTable::decode_far_offsets(const decoder::Core& core, InPtr src, InPtr src_end, bool first_half,
                                                 size_t count, uint32_t offset) {
  auto& list = far[first_half ? 0 : 1];
  const InPtr start = src;
  for (size_t i = 0; i < count; ++i) {
    // The order test comes first, so the difference is only taken when src has not passed src_end.
    if (src_end.index < src.index || src_end - src < 3) fault("far offset past the sub-chunk");
    uint32_t v = static_cast<uint32_t>(KTRY(at(stamp(core.get_le_bytes(src, 3)))));
    src += 3;
    // A fourth byte exists only when the window can need it. It adds steps of 0x400000, the size
    // of the range from 0xC00000 to 0xFFFFFF, so values continue without gap or overlap: 0xC00000
    // with a fourth byte of 1 gives 0x1000000.
    if (offset >= 0xBFFFFF && v >= 0xC00000) {
      if (src_end.index <= src.index) fault("far offset past the sub-chunk");
      const uint8_t b = KTRY(at(stamp(core.get_byte(src))));
      v += uint32_t{b} << 22;
      src += 1;
    }
    if (v > offset) fault("far offset beyond its half's window");
    list.push_back(v);
  }
  return src - start;
}

namespace {

// The copies per command: the inline unguarded forms where the ranges allow, the core's
// guarded copies (and their errors) elsewhere.
template <bool DELTA>
inline bool literals_fast(decoder::Core& core, OutPtr cur, size_t lp, int32_t recent, size_t n) {
  if constexpr (DELTA) return decoder::delta_copy_fast(core.output, core.temp, lp, cur.index, delta_base(cur, recent).index, n);
  else return decoder::literal_copy_fast(core.output, core.temp, lp, cur.index, n);
}
template <bool DELTA>
stream::Built<> literals_guarded(decoder::Core& core, OutPtr cur, size_t lp, int32_t recent, size_t n) {
  if constexpr (DELTA) return core.copy_64_add(cur, TempPtr{lp}, delta_base(cur, recent), n);
  else return core.repeat_copy_64(cur, TempPtr{lp}, n);
}
// Both macros use the core and t of the function they expand in, and this one its DELTA too; the
// guarded copy runs only when the fast one returns false.
#define PETREL_LITERALS(cur, lp, recent, n)                                                         \
  do {                                                                                              \
    if (!literals_fast<DELTA>(core, cur, lp, recent, n)) [[unlikely]]                               \
      KTRY(t.at(stamp(literals_guarded<DELTA>(core, cur, lp, recent, n))));                         \
  } while (0)
#define PETREL_MATCH(cur, src, n)                                                                   \
  do {                                                                                              \
    if (!decoder::match_copy_fast(core.output, (cur).index, (src).index, n)) [[unlikely]]           \
      KTRY(t.at(stamp(core.repeat_copy_64(cur, src, n))));                                         \
  } while (0)

template <bool DELTA>
Result<> run_halves(decoder::Core& core, PetrelLzTable& t, OutPtr dst_start, OutPtr dst, size_t dst_size, OutPtr cur,
                    InPtr src_end) {
  // Offsets are kept negative. At the window start process has already stored 8 raw bytes, so -8
  // points the first delta literals at dst_start.
  int32_t recent = -8;
  size_t lp = t.lit_stream;
  const OutPtr dst_end = dst + dst_size;
  const size_t halves = dst_size > HALF ? 2 : 1;
  for (size_t h = 0; h < halves; ++h) {
    const OutPtr base = dst + h * HALF;
    const OutPtr half_end = base + std::min(HALF, dst_end - base);
    // The closing literals of the first half do not advance cur, so it is set to the second half's
    // start here.
    if (h == 1) cur = base;
    const size_t from = t.cmd_stream + (h == 0 ? 0 : t.cmd_stream_2_offs);
    const size_t to = t.cmd_stream + (h == 0 ? t.cmd_stream_2_offs : t.cmd_stream_2_offs_end);
    const auto& far = t.far[h];
    size_t far_next = 0;
    // Far values count back from the half's start, not from cur: with base 70000, v 500 and cur
    // 70100 the source is 69500 and recent becomes -600.
    auto far_source = [&]() -> OutPtr {
      if (far_next == far.size()) fault("far offsets used up");
      const uint32_t v = far[far_next++];
      return OutPtr{base.index - v};  // v is at most base - dst_start
    };
    for (size_t c = from; c < to; ++c) {
      const uint8_t b = core.temp[c];
      // Short command: bits 0-2 give the literals, bits 3-6 the match length, and a set bit 7
      // keeps the recent offset. 0x9A is 2 literals, then 3 bytes from the recent offset.
      if (b >= 24) {
        const size_t r = b & 7;
        // Must precede the near-offset read, since delta literals add the bytes at the previous
        // match's offset.
        PETREL_LITERALS(cur, lp, recent, r);
        if ((b & 0x80) == 0) {
          if (t.near_next == t.near.size()) fault("near offsets used up");
          recent = -static_cast<int32_t>(t.near[t.near_next++]);
        }
        const size_t m = (b >> 3) & 15;
        const OutPtr at = cur + r;
        const int64_t sv = LzTable::source_of(at, recent);
        // Near offsets are checked here because they are unpacked without a bound; far ones were
        // bounded by decode_far_offsets.
        if (!LzTable::in_window(dst_start, sv)) [[unlikely]] return t.window_error(dst_start, sv);
        const OutPtr src{static_cast<size_t>(sv)};
        PETREL_MATCH(at, src, m);
        lp += r;
        cur = at + m;
      } else if (b >= 3) {
        // Commands 3 to 23 give far matches of 8 to 28 bytes; command 2 continues from 29.
        const size_t n = b + 5u;
        const OutPtr src = far_source();
        if (half_end.index < cur.index || half_end - cur < n) fault("far match past its half");
        PETREL_MATCH(cur, src, n);
        recent = static_cast<int32_t>(static_cast<int64_t>(src.index) - static_cast<int64_t>(cur.index));
        cur += n;
      } else {
        KTRY(t.assert_lt(t.length_stream, src_end));
        const uint8_t x = KTRY(t.at(stamp(core.get_byte(t.length_stream))));
        size_t len = x;
        // Values below 252 are the whole length. From 252 up, two more bytes count in fours: 253
        // followed by 2 gives 253 + 8 = 261.
        if (x < 252) {
          t.length_stream += 1;
        } else {
          if (src_end - t.length_stream < 3) fault("long length past the sub-chunk");
          len = x + 4 * static_cast<size_t>(KTRY(t.at(stamp(core.get_le_bytes(t.length_stream + 1, 2)))));
          t.length_stream += 3;
        }
        if (b == 0) {
          const size_t n = len + 64;
          if (half_end.index < cur.index || half_end - cur < n) fault("long literal run past its half");
          if (t.lit_stream_end < lp || t.lit_stream_end - lp < n) fault("long literal run past the literals");
          PETREL_LITERALS(cur, lp, recent, n);
          lp += n;
          cur += n;
        } else if (b == 1) {
          // Long near match of at least 91 bytes; like the far matches it leaves its offset in
          // recent for later commands.
          const size_t n = len + 91;
          if (t.near_next == t.near.size()) return t.raise("\"offset_stream_empty\"");
          const int32_t o = t.near[t.near_next++];
          const int64_t sv = LzTable::source_of(cur, -o);
          if (!LzTable::in_window(dst_start, sv)) [[unlikely]] return t.window_error(dst_start, sv);
          const OutPtr src{static_cast<size_t>(sv)};
          PETREL_MATCH(cur, src, n);
          recent = -o;
          cur += n;
        } else {
          const size_t n = len + 29;
          const OutPtr src = far_source();
          PETREL_MATCH(cur, src, n);
          recent = static_cast<int32_t>(static_cast<int64_t>(src.index) - static_cast<int64_t>(cur.index));
          cur += n;
        }
      }
    }
    // The rest of the half is literals; only Temp bounds them.
    const size_t rest = half_end.index - cur.index;
    PETREL_LITERALS(cur, lp, recent, rest);
    lp += rest;
  }
  // The lengths are the last stream, so a valid sub-chunk ends with its input used up exactly.
  KTRY(t.assert_eq(t.length_stream, src_end));
  return stream::Unit{};
}

#undef PETREL_LITERALS
#undef PETREL_MATCH

}  // namespace

// Every read advances src, so the order of the steps is the format: raw bytes, literals, commands,
// half split, near offsets, far offsets, lengths.
Result<> Petrel::process(decoder::Core& core, uint32_t mode, InPtr src, size_t src_len, OutPtr dst_start, OutPtr dst,
                         size_t dst_size) const {
  PetrelLzTable t;
  if (mode >= 2) fault("Petrel mode above 1");
  if (src_len < 10) fault("Petrel sub-chunk under 10 bytes");
  const InPtr src_end = src + src_len;
  OutPtr cur = dst;
  if (dst == dst_start) {
    KTRY(t.at(stamp(core.copy_bytes(dst, src, 8))));
    src += 8;
    cur += 8;
  }
  // Gives 0 once src has passed the end, instead of a difference taken the wrong way round.
  auto left = [&] { return src.index <= src_end.index ? src_end - src : 0; };
  size_t n = 0;
  src += KTRY(t.at(core.decode_bytes(TempPtr{0}, src, src_end, n, dst_size)));
  t.lit_stream = 0;
  t.lit_stream_end = n;
  // Commands follow the literals directly in Temp, so the literal count is also their start.
  t.cmd_stream = n;
  src += KTRY(t.at(core.decode_bytes(TempPtr{t.cmd_stream}, src, src_end, n, dst_size)));
  t.cmd_stream_2_offs_end = n;
  // With a single half all commands belong to it; the split read below replaces this value.
  t.cmd_stream_2_offs = n;
  if (dst_size > HALF) {
    if (left() < 2) fault("no half split");
    t.cmd_stream_2_offs = static_cast<size_t>(KTRY(t.at(stamp(core.get_le_bytes(src, 2)))));
    src += 2;
    if (t.cmd_stream_2_offs > t.cmd_stream_2_offs_end) fault("half split past the commands");
  }
  if (left() < 2) fault("no near-offset count");
  const size_t near_count = static_cast<size_t>(KTRY(t.at(stamp(core.get_le_bytes(src, 2)))));
  src += 2;
  const size_t near_at = t.cmd_stream + t.cmd_stream_2_offs_end;
  // 0xFFFF is a marker, not a count: the offsets then come as two coded runs, high bytes first,
  // which must match in number. High 0x12 and low 0x34 make 0x1234.
  if (near_count == 0xFFFF) {
    size_t hi = 0, lo = 0;
    src += KTRY(t.at(core.decode_bytes(TempPtr{near_at}, src, src_end, hi, dst_size / 2)));
    src += KTRY(t.at(core.decode_bytes(TempPtr{near_at + hi}, src, src_end, lo, dst_size / 2)));
    KTRY(t.assert_eq(lo, hi));
    t.near.resize(hi);
    for (size_t j = 0; j < hi; ++j)
      t.near[j] = static_cast<uint16_t>(core.temp[near_at + j] << 8 | core.temp[near_at + hi + j]);
  } else {
    auto raw = KTRY(t.at(stamp(core.get_slice(src, 2 * near_count))));
    t.near.resize(near_count);
    for (size_t j = 0; j < near_count; ++j) t.near[j] = static_cast<uint16_t>(raw[2 * j] | raw[2 * j + 1] << 8);
    src += 2 * near_count;
  }
  if (left() < 3) fault("no far-offset header");
  const uint32_t header = static_cast<uint32_t>(KTRY(t.at(stamp(core.get_le_bytes(src, 3)))));
  src += 3;
  if (header != 0) {
    // Two 12-bit counts, where 4095 means that a 16-bit count follows. 0x005FFF gives 5 for the
    // first half and reads the second from the input.
    size_t counts[2] = {header >> 12, header & 4095};
    for (auto& c : counts) {
      if (c != 4095) continue;
      if (left() < 2) fault("no far-offset count");
      c = static_cast<size_t>(KTRY(t.at(stamp(core.get_le_bytes(src, 2)))));
      src += 2;
    }
    const uint32_t window = static_cast<uint32_t>(dst - dst_start);
    // Both lists are read even for a single half, as the lengths begin after them. The second
    // half's limit is larger by HALF because its base lies that much further from dst_start.
    for (int h = 0; h < 2; ++h) {
      t.far[h].reserve(counts[h]);
      src += KTRY(t.at(t.decode_far_offsets(core, src, src_end, h == 0, counts[h], window + (h == 0 ? 0 : HALF))));
    }
  }
  t.length_stream = src;
  // Mode 0 adds each literal to the byte at the recent offset; mode 1 copies literals as they are.
  if (mode == 0) return run_halves<true>(core, t, dst_start, dst, dst_size, cur, src_end);
  return run_halves<false>(core, t, dst_start, dst, dst_size, cur, src_end);
}

}  // namespace kestrune::algorithm
