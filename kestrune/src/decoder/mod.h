// The decoder core of one Skua-family quantum: its four buffers, the guarded reads,
// writes and copies through which all decoding touches them, and the entropy chunks
// (stored, tANS, Huffman, RLE, recursive, multi-array) decoded into Output, Scratch or
// Temp.
//
// Two kinds of failure: a `DecodeError` for bad input with a fixed message, and a
// `stream::Fault` (thrown) for a violated internal check; neither ever touches memory
// outside a buffer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "decoder/pointer.h"
#include "stream/error.h"

namespace kestrune::decoder {

using stream::Built;
using stream::ErrorBuilder;
using stream::Result;
using stream::Unit;

inline constexpr size_t WORK_BUFFER = 0x40000;
inline constexpr size_t NO_LIMIT = std::numeric_limits<size_t>::max();
// Entropy chunks nest through RLE, recursive and multi-array chunks; no stream the
// format's writers make comes near this depth, and it keeps the native stack bounded.
inline constexpr unsigned MAX_NESTING = 16;

struct HuffRange {
  uint16_t symbol = 0;
  uint16_t count = 0;
};

// A bit position without a window.
struct BitCursor {
  InPtr pos;
  InPtr end;
  uint32_t bit_offset = 0;
};

class BitReader;

// By the next 11 bits of a stream, least significant first: symbol << 8 | code length,
// one load a symbol.
struct HuffLut {
  std::array<uint16_t, 2048> entries;
};

inline constexpr std::array<size_t, 12> LEN_START = {0, 0, 2, 6, 14, 30, 62, 126, 254, 510, 766, 1022};

// `true` when [index, index + n) lies inside a buffer of `len` bytes; never wraps.
inline bool in_range(size_t len, size_t index, size_t n) { return index <= len && n <= len - index; }

// Four bytes at `index` of `b` when they lie inside it, for hot loops that report a
// miss through the checked reads.
inline bool load_le32(std::span<const uint8_t> b, size_t index, uint32_t& v) {
  if (!in_range(b.size(), index, 4)) [[unlikely]] return false;
  const uint8_t* p = b.data() + index;
  v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  return true;
}
inline bool load_be32(std::span<const uint8_t> b, size_t index, uint32_t& v) {
  if (!in_range(b.size(), index, 4)) [[unlikely]] return false;
  const uint8_t* p = b.data() + index;
  v = uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24;
  return true;
}

// n (at most 16) bytes from `from` to `to` as one 16-byte store that writes the bytes
// after them back unchanged: no branch on n, and a later load of those bytes waits on
// one store rather than several. [from, from + 16) must not meet [to, to + 16) and both
// lie inside their buffers.
inline void copy_16_keep_rest(uint8_t* to, const uint8_t* from, size_t n) {
  using V = uint8_t __attribute__((vector_size(16)));
  constexpr V index = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  V a, b;
  std::memcpy(&a, from, 16);
  std::memcpy(&b, to, 16);
  const V take = index < static_cast<uint8_t>(n);
  const V r = (a & take) | (b & ~take);
  std::memcpy(to, &r, 16);
}

// The unguarded forms of the core's LZ copies, for loops that run them per command;
// each does nothing and returns false where the guarded copy must run instead.
//
// `repeat_copy_64` from a source at least 8 back: steps of at most the distance read
// only bytes already final, so whole steps and a last step that ends at n write the same
// n bytes, and nothing past them.
inline bool match_copy_fast(std::span<uint8_t> output, size_t d, size_t s, size_t n) {
  if (!(s < d && d - s >= 8 && n <= output.size() && d <= output.size() - n)) return false;
  uint8_t* o = output.data();
  const uint8_t* from = o + s;
  uint8_t* to = o + d;
  if (n < 16 && d - s >= 16 && output.size() - d >= 16) {
    copy_16_keep_rest(to, from, n);
    return true;
  }
  const size_t step = d - s >= 16 ? 16 : 8;
  if (n >= step) {
    size_t k = 0;
    if (step == 16) {
      for (; k + 16 < n; k += 16) std::memcpy(to + k, from + k, 16);
      std::memcpy(to + n - 16, from + n - 16, 16);
    } else {
      for (; k + 8 < n; k += 8) std::memcpy(to + k, from + k, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    }
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else {
    for (size_t k = 0; k < n; ++k) to[k] = from[k];
  }
  return true;
}

// `copy_64_add` with the base behind by at least a step and every step inside its
// buffer: the same bytes as the guarded steps, the last step's tail included.
inline bool delta_copy_fast(std::span<uint8_t> output, std::span<const uint8_t> lits, size_t lit, size_t d,
                            size_t base, size_t n) {
  if (n == 0) return true;
  const size_t step = n >= 9 && d - base >= 16 ? 16 : 8;
  const size_t span = ((n - 1) / step + 1) * step;
  if (!(base < d && d - base >= step && lit <= lits.size() && span <= lits.size() - lit && d <= output.size() &&
        span <= output.size() - d))
    return false;
  const uint8_t* l = lits.data() + lit;
  const uint8_t* b = output.data() + base;
  uint8_t* o = output.data() + d;
  auto steps = [&]<size_t STEP>() {
    for (size_t k = 0; k < span; k += STEP) {
      uint8_t t[STEP];
      for (size_t i = 0; i < STEP; ++i) t[i] = static_cast<uint8_t>(l[k + i] + b[k + i]);
      std::memcpy(o + k, t, STEP);
    }
  };
  if (step == 16) steps.template operator()<16>();
  else steps.template operator()<8>();
  return true;
}

// `copy_bytes` of literals from a work buffer: exactly n bytes.
inline bool literal_copy_fast(std::span<uint8_t> output, std::span<const uint8_t> lits, size_t lit, size_t d,
                              size_t n) {
  if (!(lit <= lits.size() && n <= lits.size() - lit && d <= output.size() && n <= output.size() - d)) return false;
  const uint8_t* from = lits.data() + lit;
  uint8_t* to = output.data() + d;
  if (n >= 16) {
    size_t k = 0;
    for (; k + 16 < n; k += 16) std::memcpy(to + k, from + k, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else {
    for (size_t k = 0; k < n; ++k) to[k] = from[k];
  }
  return true;
}

// One past the last byte a decode may have written in each work buffer, for an owner
// that keeps the buffers from stream to stream and returns just that much to zero.
struct WorkMarks {
  size_t scratch = 0;
  size_t temp = 0;
};

// Bytes past an entropy chunk's end that its unchecked loops may store (whole words
// whose tail the next step writes over).
inline constexpr size_t STORE_SLACK = 64;

class Core : public stream::ErrorContext<Core> {
 public:
  Core(std::span<const uint8_t> input, std::span<uint8_t> output, std::span<uint8_t> scratch,
       std::span<uint8_t> temp, size_t src, size_t dst, size_t dst_end)
      : input(input), output(output), scratch(scratch), temp(temp), src(src), dst(dst), dst_end(dst_end) {}

  std::span<const uint8_t> input;
  std::span<uint8_t> output;
  std::span<uint8_t> scratch;
  std::span<uint8_t> temp;
  size_t src;
  size_t dst;
  size_t dst_end;
  // Raised before every write into Scratch or Temp when set.
  WorkMarks* marks = nullptr;

  // Records a write of n bytes at `index` of D (Output is not tracked).
  template <PointerDest D>
  void touch(size_t index, size_t n) {
    if constexpr (D == PointerDest::Scratch || D == PointerDest::Temp) {
      if (marks) {
        size_t end;
        if (__builtin_add_overflow(index, n, &end)) end = NO_LIMIT;
        end = std::min(end, view<D>().size());
        size_t& m = D == PointerDest::Scratch ? marks->scratch : marks->temp;
        m = std::max(m, end);
      }
    }
  }

  // "Source index: {}, destination index: {}".
  std::optional<std::string> context_text() const;

  template <PointerDest D>
  std::span<const uint8_t> view() const {
    if constexpr (D == PointerDest::Input) return input;
    else if constexpr (D == PointerDest::Output) return output;
    else if constexpr (D == PointerDest::Scratch) return scratch;
    else if constexpr (D == PointerDest::Temp) return temp;
    else stream::fault("read through a Null position");
  }
  template <PointerDest D>
  std::span<uint8_t> view_mut() {
    static_assert(D != PointerDest::Input && D != PointerDest::Null, "not a writable buffer");
    if constexpr (D == PointerDest::Output) return output;
    else if constexpr (D == PointerDest::Scratch) return scratch;
    else return temp;
  }

  // ---- reads ----
  template <PointerDest D>
  Built<uint8_t> get_byte(Pointer<D> p) const {
    auto b = view<D>();
    if (p.index < b.size()) [[likely]] return b[p.index];
    return ErrorBuilder{debug_text(p.index), std::nullopt, nullptr};
  }
  template <PointerDest D>
  Built<std::span<const uint8_t>> get_slice(Pointer<D> p, size_t n) const {
    auto b = view<D>();
    if (in_range(b.size(), p.index, n)) [[likely]] return b.subspan(p.index, n);
    return ErrorBuilder{oob(p, n), std::nullopt, nullptr};
  }
  Built<uint64_t> get_le_bytes(InPtr p, size_t n) const {
    if (n > 8) stream::fault("more than 8 bytes as one value");
    auto s = get_slice(p, n);
    if (!s.ok()) return std::move(s).error();
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = v << 8 | s.value()[i];
    return v;
  }
  Built<uint64_t> get_be_bytes(InPtr p, size_t n) const {
    if (n > 8) stream::fault("more than 8 bytes as one value");
    auto s = get_slice(p, n);
    if (!s.ok()) return std::move(s).error();
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | s.value()[i];
    return v;
  }
  // N bytes from p; bytes past the buffer's end read as 0.
  template <size_t N, PointerDest D>
  std::array<uint8_t, N> get_arr(Pointer<D> p) const {
    auto b = view<D>();
    if (p.index > b.size()) stream::fault("get_arr start past the end");
    std::array<uint8_t, N> a{};
    std::memcpy(a.data(), b.data() + p.index, std::min(N, b.size() - p.index));
    return a;
  }
  template <PointerDest D>
  Built<std::span<uint8_t>> get_slice_mut(Pointer<D> p, size_t n) {
    auto b = view_mut<D>();
    if (in_range(b.size(), p.index, n)) [[likely]] {
      touch<D>(p.index, n);
      return b.subspan(p.index, n);
    }
    if constexpr (D != PointerDest::Output) stream::fault("writable range outside a work buffer");
    return ErrorBuilder{pair_text(p.index, n), std::nullopt, nullptr};
  }

  // ---- writes ----
  template <PointerDest D>
  Built<> set(Pointer<D> p, uint8_t v) {
    auto b = view_mut<D>();
    if (p.index < b.size()) [[likely]] {
      touch<D>(p.index, 1);
      b[p.index] = v;
      return Unit{};
    }
    return ErrorBuilder{"Setting byte at " + to_text(p), std::nullopt, nullptr};
  }
  template <PointerDest D, size_t N>
  Built<> set_bytes(Pointer<D> p, const std::array<uint8_t, N>& a) {
    auto b = view_mut<D>();
    if (in_range(b.size(), p.index, N)) [[likely]] {
      touch<D>(p.index, N);
      std::memcpy(b.data() + p.index, a.data(), N);
      return Unit{};
    }
    return ErrorBuilder{"Writing " + stream::num(N) + " bytes to " + to_text(p), std::nullopt, nullptr};
  }
  // Stores what fits before the buffer's end.
  template <PointerDest D, size_t N>
  void set_arr(Pointer<D> p, const std::array<uint8_t, N>& a) {
    auto b = view_mut<D>();
    if (p.index > b.size()) stream::fault("set_arr start past the end");
    touch<D>(p.index, N);
    std::memcpy(b.data() + p.index, a.data(), std::min(N, b.size() - p.index));
  }

  // ---- copies ----
  template <PointerDest DD, PointerDest SD>
  Built<> copy_bytes(Pointer<DD> d, Pointer<SD> s, size_t n) {
    if constexpr (DD == PointerDest::Scratch && SD == PointerDest::Scratch) {
      if (d == s) return Unit{};
      if (!in_range(scratch.size(), s.index, n) || !in_range(scratch.size(), d.index, n))
        stream::fault("scratch move outside the buffer");
      touch<PointerDest::Scratch>(d.index, n);
      std::memmove(scratch.data() + d.index, scratch.data() + s.index, n);
      return Unit{};
    } else {
      auto db = view_mut<DD>();
      if (!in_range(db.size(), d.index, n)) [[unlikely]] {
        if constexpr (DD != PointerDest::Output) stream::fault("copy past the end of a work buffer");
        return ErrorBuilder{pair_text(d.index, n), std::nullopt, nullptr};
      }
      auto sb = view<SD>();
      if (!in_range(sb.size(), s.index, n)) [[unlikely]]
        return ErrorBuilder{pair_text(s.index, n), std::nullopt, nullptr};
      touch<DD>(d.index, n);
      if (n) std::memcpy(db.data() + d.index, sb.data() + s.index, n);
      return Unit{};
    }
  }
  // The LZ match copy within Output: ranges that meet repeat in 8-byte steps, each step
  // reading all its source bytes before writing; for distances 1 to 7 this is the
  // format's own result, not a byte-wise repeat.
  Built<> repeat_copy_64(OutPtr d, OutPtr s, size_t n);
  Built<> repeat_copy_64(OutPtr d, TempPtr s, size_t n) { return copy_bytes(d, s, n); }
  // output[d + i] = lit[i] + output[base + i] in whole steps of 8 or 16 bytes; the last
  // step may write up to step - 1 bytes past d + n, cut at the output's end.
  template <PointerDest LD>
  Built<> copy_64_add(OutPtr d, Pointer<LD> lit, OutPtr base, size_t n);

  // ---- entropy chunks ----
  // Decodes the chunk at src into dst; returns the input bytes it occupies and sets
  // decoded_size. `scratch_start` is read by the Scratch instance only.
  template <PointerDest D>
  Result<size_t> decode_bytes(Pointer<D> dst, InPtr src, InPtr src_end, size_t& decoded_size, size_t output_size,
                              size_t scratch_start = 0);
  Result<size_t> get_block_size(InPtr src, InPtr src_end, size_t capacity);

  template <PointerDest D>
  Result<size_t> decode_bytes_type12(InPtr src, size_t src_size, Pointer<D> dst, size_t dst_size, int type);
  template <PointerDest D>
  Result<size_t> decode_tans(InPtr src, size_t src_size, Pointer<D> dst, size_t dst_size);
  template <PointerDest D>
  Result<size_t> decode_rle(InPtr src, size_t src_size, Pointer<D> dst, size_t dst_size, size_t scratch_start);
  template <PointerDest D>
  Result<size_t> decode_recursive(InPtr src, size_t src_size, Pointer<D> dst, size_t dst_size,
                                  size_t scratch_start);
  // Writes consecutive arrays from dst; arrays[i] gets (start, length). Returns the bytes
  // from the header to the end of the interval-length region.
  template <PointerDest D>
  Result<size_t> decode_multi_array(InPtr src, InPtr src_end, Pointer<D> dst, Pointer<D> dst_end,
                                    std::span<std::pair<Pointer<D>, size_t>> arrays, size_t scratch_start,
                                    size_t& total);

  // The offsets and lengths of an LZ chunk: symbol bytes in the work buffer D, raw bits
  // in [start, end) as a forward stream from start and a backward one from end that must
  // meet. Offsets come out negated, lengths with their bias of 3. `extra` (the low bits of
  // scaled offsets) is read when EXTRA; scale above 1 needs it.
  template <PointerDest D, bool EXTRA>
  Result<> unpack_offsets(InPtr start, InPtr end, Pointer<D> offset_syms, Pointer<D> extra, uint32_t scale,
                          Pointer<D> length_syms, std::span<int32_t> offsets, std::span<int32_t> lengths);

  // Huffman code lengths.
  Result<uint32_t> huff_read_code_lengths_old(BitReader& r, std::array<uint8_t, 1280>& syms,
                                              std::array<size_t, 12>& len_next);
  Result<uint32_t> huff_read_code_lengths_new(BitReader& r, std::array<uint8_t, 1280>& syms,
                                              std::array<size_t, 12>& len_next);
  Result<> decode_golomb_rice_lengths(std::span<uint8_t> values, BitCursor& cursor);
  Result<std::vector<HuffRange>> convert_to_ranges(uint32_t n, uint32_t r, const uint8_t* values,
                                                   size_t values_length, BitReader& reader);
  Result<HuffLut> make_lut(const std::array<size_t, 12>& len_next, const std::array<uint8_t, 1280>& syms);

  // "oob Input[100]..104".
  template <PointerDest D>
  static std::string oob(Pointer<D> p, size_t n) {
    size_t end;
    if (__builtin_add_overflow(p.index, n, &end)) end = NO_LIMIT;
    return "oob " + to_text(p) + ".." + stream::num(end);
  }

  unsigned nesting = 0;  // entropy chunks being decoded, one inside the other
  // Skips the unchecked fast loops, which must give the same bytes and failures as the
  // checked ones; for tests that compare the two.
  bool checked_only = false;
  // Runs the entropy chunks' unchecked loops in their form for the baseline processor
  // even where the wider one could run; for tests that compare the two.
  bool baseline_loops = false;
};

// One slot of a 64-bit store of symbols, for callers that pack bytes.
template <size_t N>
std::array<uint8_t, N> to_bytes_le(uint64_t v) {
  std::array<uint8_t, N> a{};
  for (size_t i = 0; i < N; ++i) a[i] = static_cast<uint8_t>(v >> (8 * i));
  return a;
}

}  // namespace kestrune::decoder
