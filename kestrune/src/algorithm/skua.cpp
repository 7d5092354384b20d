#include <algorithm>
#include <array>
#include <tuple>
#include <vector>

#include "algorithm/lz.h"
#include "algorithm/lz_table.h"

namespace kestrune::algorithm {

using decoder::InPtr;
using decoder::OutPtr;
using decoder::ScratchPtr;
using stream::DecodeError;
using stream::Place;
using stream::Result;
using stream::stamp;

namespace {

// The sub-chunk's side streams, all in scratch, and its unpacked offsets and lengths.
struct SkuaLzTable : LzTable {
  size_t literals = 0;  // L bytes at scratch 0
  size_t commands = 0;  // C bytes at scratch L
  std::span<int32_t> offsets;  // LzLists
  std::span<int32_t> lengths;
};

DecodeError used_up(Place place = Place::here()) { return DecodeError(std::nullopt, std::nullopt, place); }

// Where the command loop stands between commands.
struct SkuaLoopState {
  OutPtr cur;
  size_t c = 0, lp = 0, next_offset = 0, next_length = 0;
  std::array<int32_t, 7> r = {0, 0, 0, -8, -8, -8, 0};
  int32_t last = -8;
};

// True when no command can read output bytes at or past its write position, so bytes a
// wide copy leaves there are never seen: every offset is at least 8 back, and no offset
// choice 3 finds the offsets used up (offset 0). The delta literals' base is the last
// offset, so it lies behind as well.
bool reads_behind(const SkuaLzTable& t, const uint8_t* cmd) {
  return all_at_least_8_back(t.offsets) && count_top_set(cmd, t.commands, 2) <= t.offsets.size();
}

// The commands that end `wide::ROOM` bytes or more before the sub-chunk's end, for a
// sub-chunk whose reads all lie behind: wide copies, a select for the long-match length,
// and few live values, so that the loop's state and the offset slots stay in registers.
// Every offset is at least 8 back and no choice 3 finds the offsets used up. The literals
// a command takes never outrun its output, so one check at the start keeps every literal
// read inside the buffer. Stops before the first command that needs a check to fail or
// comes nearer the end, for the checked loop to take it from the same state.
template <bool DELTA>
void wide_commands(decoder::Core& core, const SkuaLzTable& t, OutPtr window, OutPtr dst_end, SkuaLoopState& s) {
  uint8_t* const out = core.output.data();
  const size_t out_end = std::min(dst_end.index, core.output.size());
  size_t cur = s.cur.index;
  if (out_end < wide::ROOM || cur > out_end - wide::ROOM) return;
  const size_t limit = out_end - wide::ROOM;
  if (s.lp > core.scratch.size() || core.scratch.size() - s.lp < limit - cur + wide::ROOM) return;
  int32_t r3 = s.r[3], r4 = s.r[4], r5 = s.r[5], last = s.last;
  if (static_cast<int64_t>(cur) + last < 0) return;  // the delta base, which then stays behind
  // The offsets and lengths are read at clamped indices, so that an unused pick needs no
  // branch.
  static constexpr int32_t NONE = 0;
  const size_t n_offsets = t.offsets.size(), n_lengths = t.lengths.size();
  const int32_t* const offsets = n_offsets ? t.offsets.data() : &NONE;
  const int32_t* const offsets_last = offsets + (n_offsets ? n_offsets - 1 : 0);
  const int32_t* const lengths = n_lengths ? t.lengths.data() : &NONE;
  const size_t last_length = n_lengths ? n_lengths - 1 : 0;
  const int64_t win = static_cast<int64_t>(window.index);
  const uint8_t* const lits0 = core.scratch.data();
  const uint8_t* lit = lits0 + s.lp;
  const uint8_t* const cmd0 = lits0 + t.literals;
  const uint8_t* cmd = cmd0 + s.c;
  const uint8_t* const cmd_end = cmd0 + t.commands;
  const int32_t* next = offsets + s.next_offset;
  size_t nl = s.next_length;
  for (; cmd < cmd_end; ++cmd) {
    const uint32_t b = *cmd;
    size_t run = b & 3, l = nl;
    if (run == 3) [[unlikely]] {
      if (l == n_lengths) break;
      run = static_cast<uint32_t>(lengths[l++]);
    }
    const uint32_t field = (b >> 2) & 15, long_match = field == 15;
    if (l + long_match > n_lengths) [[unlikely]] break;
    const uint32_t listed = static_cast<uint32_t>(lengths[std::min(l, last_length)]);
    const size_t m = field + 2 + ((listed + 12 - field) & (0u - long_match));  // field + 2, or listed + 14
    l += long_match;
    if (cur + run + m > limit) [[unlikely]] break;
    // A new offset (choice 3) is nearly every command of some inputs: a branch on it is
    // cheap there, and the other choices pick from the slots by index.
    const unsigned k = b >> 6;
    int32_t off = *std::min(next, offsets_last);
    if (k != 3) {
      const std::array<int32_t, 3> slot = {r3, r4, r5};
      off = slot[k];
    }
    const size_t at = cur + run;
    if (static_cast<int64_t>(at) + off < win) [[unlikely]] break;
    if constexpr (DELTA) {
      if (run) wide::delta(out + cur, lit, 0u - static_cast<uint32_t>(last), run);
    } else {
      wide::literals(out + cur, lit, run);
    }
    wide::match(out + at, 0u - static_cast<uint32_t>(off), m);
    if (k == 3) {
      r5 = r4;
      r4 = r3;
      ++next;
    } else {
      r5 = k >= 2 ? r4 : r5;
      r4 = k >= 1 ? r3 : r4;
    }
    r3 = off;
    last = off;
    nl = l;
    lit += run;
    cur = at + m;
  }
  s.cur = OutPtr{cur};
  s.c = static_cast<size_t>(cmd - cmd0);
  s.lp = static_cast<size_t>(lit - lits0);
  s.next_offset = static_cast<size_t>(next - offsets);
  s.next_length = nl;
  s.r[3] = r3;
  s.r[4] = r4;
  s.r[5] = r5;
  s.last = last;
}

template <bool DELTA>
Result<> run_commands(decoder::Core& core, const SkuaLzTable& t, OutPtr window, OutPtr cur, OutPtr dst_end) {
  SkuaLoopState s;
  s.cur = cur;
  if (!core.checked_only && reads_behind(t, core.scratch.data() + t.literals))
    wide_commands<DELTA>(core, t, window, dst_end, s);
  cur = s.cur;
  // Locals for what the loop reads of the core and the table: its byte stores could
  // otherwise alias them and force a reload every command.
  const std::span<uint8_t> output = core.output, scratch = core.scratch;
  const uint8_t* cmd = scratch.data() + t.literals;
  const int32_t* const offsets = t.offsets.data();
  const int32_t* const lengths = t.lengths.data();
  const size_t commands = t.commands;
  std::array<int32_t, 7> r = s.r;
  int32_t last = s.last;
  size_t lp = s.lp, next_offset = s.next_offset, next_length = s.next_length;
  const size_t n_offsets = t.offsets.size(), n_lengths = t.lengths.size();
  for (size_t c = s.c; c < commands; ++c) {
    const uint8_t b = cmd[c];
    size_t run = b & 3;
    if (run == 3) {
      if (next_length == n_lengths) return used_up();
      run = static_cast<uint32_t>(lengths[next_length++]);
    }
    r[6] = next_offset < n_offsets ? offsets[next_offset] : 0;
    if constexpr (DELTA) {
      const OutPtr base = delta_base(cur, last);
      if (!decoder::delta_copy_fast(output, scratch, lp, cur.index, base.index, run)) [[unlikely]]
        KTRY(t.at(stamp(core.copy_64_add(cur, ScratchPtr{lp}, base, run))));
    } else {
      if (!decoder::literal_copy_fast(output, scratch, lp, cur.index, run)) [[unlikely]]
        KTRY(t.at(stamp(core.copy_bytes(cur, ScratchPtr{lp}, run))));
    }
    cur += run;
    const unsigned k = b >> 6;
    const int32_t off = r[k + 3];
    r[k + 3] = r[k + 2];
    r[k + 2] = r[k + 1];
    r[k + 1] = r[k];
    r[3] = off;
    if (k == 3 && next_offset < n_offsets) ++next_offset;
    last = off;
    size_t m = (b >> 2) & 15;
    if (m == 15) {
      if (next_length == n_lengths) return used_up();
      m = static_cast<uint32_t>(lengths[next_length++]) + 14;
    } else {
      m += 2;
    }
    const int64_t sv = LzTable::source_of(cur, off);
    if (!LzTable::in_window(window, sv)) [[unlikely]] return t.window_error(window, sv);
    const OutPtr from{static_cast<size_t>(sv)};
    if (!decoder::match_copy_fast(output, cur.index, from.index, m)) [[unlikely]]
      KTRY(t.at(stamp(core.repeat_copy_64(cur, from, m))));
    lp += run;
    cur += m;
  }
  KTRY(t.assert_eq(n_offsets - next_offset, size_t{0}));
  KTRY(t.assert_eq(n_lengths - next_length, size_t{0}));
  const size_t out_left = dst_end.index - cur.index;  // wraps when a match ran past the end
  KTRY(t.assert_eq(out_left, t.literals - lp));
  if constexpr (DELTA) {
    KTRY(t.at(stamp(core.copy_64_add(cur, ScratchPtr{lp}, delta_base(cur, last), out_left))));
  } else {
    KTRY(t.at(stamp(core.copy_bytes(cur, ScratchPtr{lp}, out_left))));
  }
  return stream::Unit{};
}

// Where a stream decoded into scratch at `at` with room for `limit` bytes may keep the
// work of a nested chunk.
size_t work_after(size_t at, size_t limit) { return std::min(decoder::WORK_BUFFER, at + limit); }

}  // namespace

Result<> Skua::process(decoder::Core& core, uint32_t mode, InPtr src, size_t src_len, OutPtr dst_start, OutPtr dst,
                       size_t dst_size) const {
  SkuaLzTable t;
  KTRY(t.assert_le(mode, uint32_t{1}));
  KTRY(t.assert_le(size_t{13}, src_len));
  const InPtr src_end = src + src_len;
  OutPtr cur = dst;
  if (dst == dst_start) {
    KTRY(t.at(stamp(core.copy_bytes(dst, src, 8))));
    src += 8;
    cur += 8;
  }
  const uint8_t flag = KTRY(t.at(stamp(core.get_byte(src))));
  if (flag & 0x80) {
    if (flag & 0x40) return t.raise("reserved flag set " + stream::hex(flag));
    return t.raise("\"excess bytes not supported\"");
  }
  size_t n = 0;
  src += KTRY(t.at(core.decode_bytes(ScratchPtr{0}, src, src_end, n, dst_size, work_after(0, dst_size))));
  t.literals = n;
  src += KTRY(t.at(core.decode_bytes(ScratchPtr{t.literals}, src, src_end, n, dst_size,
                                     work_after(t.literals, dst_size))));
  t.commands = n;
  KTRY(t.assert_le(size_t{3}, src_end - src));

  const ScratchPtr offset_syms{t.literals + t.commands};
  uint32_t scale = 0;
  const uint8_t e = KTRY(t.at(stamp(core.get_byte(src))));
  if (e >= 128) {
    KTRY(t.at(stamp(core.get_byte(src))));
    src += 1;
    scale = e - 127u;
  }
  size_t n_offsets = 0;
  src += KTRY(t.at(core.decode_bytes(offset_syms, src, src_end, n_offsets, t.commands,
                                     work_after(offset_syms.index, t.commands))));
  ScratchPtr extra = offset_syms + n_offsets;
  ScratchPtr length_syms = extra;
  if (scale > 1) {
    size_t n_extra = 0;
    src += KTRY(t.at(core.decode_bytes(extra, src, src_end, n_extra, n_offsets, work_after(extra.index, n_offsets))));
    KTRY(t.assert_eq(n_extra, n_offsets));
    length_syms = extra + n_extra;
  }
  size_t n_lengths = 0;
  src += KTRY(t.at(core.decode_bytes(length_syms, src, src_end, n_lengths, dst_size / 4,
                                     work_after(length_syms.index, dst_size / 4))));
  std::tie(t.offsets, t.lengths) = LzLists::take(n_offsets, n_lengths);
  if (scale > 1) {
    KTRY(t.at(core.unpack_offsets<decoder::PointerDest::Scratch, true>(src, src_end, offset_syms, extra, scale,
                                                                        length_syms, t.offsets, t.lengths)));
  } else {
    KTRY(t.at(core.unpack_offsets<decoder::PointerDest::Scratch, false>(src, src_end, offset_syms, ScratchPtr{}, scale,
                                                                         length_syms, t.offsets, t.lengths)));
  }
  const OutPtr dst_end = dst + dst_size;
  if (mode == 0) return run_commands<true>(core, t, dst_start, cur, dst_end);
  return run_commands<false>(core, t, dst_start, cur, dst_end);
}

}  // namespace kestrune::algorithm
