/*
 * Turns compressed entropy chunks into bytes and supplies the copies that build output from
 * earlier output. Core::decode_bytes reads a chunk's header, checks both sizes, then copies the
 * payload or hands it to the decoder for its type; the run-length and recursive decoders call back
 * into it, so chunks nest. Decoded sizes go out by reference and consumed input is the return
 * value, which the caller adds to its source position. Intermediate bytes live in the shared
 * scratch buffer, where nested work is placed behind what is still needed. A failed check returns
 * at once through KTRY and may leave the destination partly written.
 */
#include "decoder/mod.h"

#include "decoder/bit_reader.h"

namespace kestrune::decoder {

using stream::End;
using stream::fill;
using stream::num;
using stream::stamp;

const char* to_text(PointerDest d) {
  switch (d) {
    case PointerDest::Null: return "Null";
    case PointerDest::Input: return "Input";
    case PointerDest::Output: return "Output";
    case PointerDest::Scratch: return "Scratch";
    case PointerDest::Temp: return "Temp";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

std::optional<std::string> Core::context_text() const {
  return "Source index: " + num(src) + ", destination index: " + num(dst);
}

// Tries the fast copy first and comes here only when that declines. Disjoint ranges then take one
// memcpy, and overlapping ones go forward in steps of eight bytes.
Built<> Core::repeat_copy_64(OutPtr d, OutPtr s, size_t n) {
  if (match_copy_fast(output, d.index, s.index, n)) [[likely]] return Unit{};
  const size_t dist = d.index > s.index ? d.index - s.index : s.index - d.index;
  size_t end;
  const bool wrapped = __builtin_add_overflow(std::max(d.index, s.index), n, &end);
  // A wrapped sum would look small, so it is replaced by the limit value before it is used or
  // reported.
  if (wrapped) end = NO_LIMIT;
  const size_t len = output.size();
  // A length below the distance means the ranges cannot overlap, which memcpy requires.
  if (n < dist) {
    if (wrapped || end > len) return raise(fill("Expected {} <= {}", {num(end), num(len)}));
    std::memcpy(output.data() + d.index, output.data() + s.index, n);
    return Unit{};
  }
  if (wrapped || end > len)
    return ErrorBuilder{fill("{}, {}, {}, {}", {num(n), to_text(s), to_text(d), num(len)}), std::nullopt, nullptr};
  uint8_t* o = output.data();
  for (size_t k = 0; k < n; k += 8) {
    const size_t m = std::min<size_t>(8, n - k);
    // Each step is read whole before it is written. With d three bytes after s, the first step
    // therefore copies eight old bytes and does not repeat a three-byte pattern; a later step does
    // see what earlier ones wrote.
    uint8_t step[8];
    std::memcpy(step, o + s.index + k, m);
    std::memcpy(o + d.index + k, step, m);
  }
  return Unit{};
}

// Writes literal plus base byte for each position, modulo 256, so 250 and 10 give 4. The base may
// be output that this same call has just produced.
template <PointerDest LD>
Built<> Core::copy_64_add(OutPtr d, Pointer<LD> lit, OutPtr base, size_t n) {
  // Also keeps n - 1 below from wrapping around.
  if (n == 0) return Unit{};
  const size_t dist = d.index > base.index ? d.index - base.index : base.index - d.index;
  if (delta_copy_fast(output, view<LD>(), lit.index, d.index, base.index, n)) [[likely]] return Unit{};
  auto run = [&]<size_t STEP>() {
    // Rounds up to whole steps, so up to STEP - 1 bytes past n are written too: n = 17 with steps
    // of 16 runs twice and stores 32 bytes.
    for (size_t k = 0; k <= (n - 1) / STEP; ++k) {
      auto l = get_arr<STEP>(lit + k * STEP);
      auto b = get_arr<STEP>(base + k * STEP);
      for (size_t i = 0; i < STEP; ++i) l[i] = static_cast<uint8_t>(l[i] + b[i]);
      set_arr(d + k * STEP, l);
    }
  };
  // A 16-byte step reads all its base bytes before storing, so a nearer base, say 8 back, would
  // miss bytes the first half should have produced. Such distances use steps of 8.
  if (n >= 9 && dist >= 16) run.template operator()<16>();
  else run.template operator()<8>();
  return Unit{};
}

// The template's body is in this source file, so another literal buffer needs its own
// instantiation here.
template Built<> Core::copy_64_add(OutPtr, ScratchPtr, OutPtr, size_t);
template Built<> Core::copy_64_add(OutPtr, TempPtr, OutPtr, size_t);

namespace {

// Counts one level of entropy-chunk nesting for as long as it lives.
struct NestingGuard {
  unsigned& depth;
  explicit NestingGuard(unsigned& d) : depth(d) { ++depth; }
  ~NestingGuard() { --depth; }
  // A copy would lower the counter a second time without having raised it.
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

}  // namespace

// Decodes one chunk at src, sets decoded_size and returns header plus payload length. For a
// Scratch destination the caller must choose scratch_start so that adding the decoded size reaches
// at least the end of the destination; otherwise nested work would overwrite the result.
template <PointerDest D>
Result<size_t> Core::decode_bytes(Pointer<D> dst, InPtr src, InPtr src_end, size_t& decoded_size, size_t output_size,
                                  size_t scratch_start) {
  if constexpr (D != PointerDest::Scratch) scratch_start = 0;
  // Types 3 and 5 come back to this method, so this bounds how deep input can drive the call
  // stack. The guard is made after the test and undoes its count on each early return.
  if (nesting >= MAX_NESTING) return raise("entropy chunks nested more than " + num(MAX_NESTING) + " deep");
  NestingGuard guard(nesting);
  const size_t avail = src_end - src;
  KTRY(assert_le(size_t{2}, avail));
  const uint8_t b0 = KTRY(get_byte(src));
  const unsigned type = (b0 >> 4) & 7;
  const bool short_form = (b0 >> 7) != 0;
  if (type == 0) {
    size_t size, header;
    if (short_form) {
      const uint8_t b1 = KTRY(get_byte(src + 1));
      // A 12-bit size: bytes 0x81 0x02 give 1 * 256 + 2 = 258.
      size = size_t{b0 & 0x0Fu} << 8 | b1;
      header = 2;
    } else {
      KTRY(assert_le(size_t{3}, avail));
      auto h = KTRY(at(stamp(get_slice(src, 3))));
      const size_t v = size_t{h[0]} << 16 | size_t{h[1]} << 8 | h[2];
      // Only 18 bits may hold the size. Bits 2 and 3 of the first byte must therefore be clear,
      // the higher ones being zero already in this branch.
      KTRY(assert_eq(v & ~size_t{0x3FFFF}, size_t{0}));
      size = v;
      header = 3;
    }
    KTRY(assert_le(size, output_size));
    const InPtr p = src + header;
    KTRY(assert_le(size, src_end - p));
    decoded_size = size;
    KTRY(at(stamp(copy_bytes(dst, p, size))));
    return header + size;
  }
  size_t compressed, decoded, header;
  if (short_form) {
    KTRY(assert_le(size_t{3}, avail));
    auto h = KTRY(at(stamp(get_slice(src, 3))));
    // The low 10 bits are the compressed size and the next 10 the growth less one. Bytes 0x90 0x14
    // 0x05 give type 1, compressed 5 and decoded 5 + 5 + 1 = 11, so decoded is larger by
    // construction.
    const size_t v = size_t{h[0]} << 16 | size_t{h[1]} << 8 | h[2];
    compressed = v & 0x3FF;
    decoded = compressed + ((v >> 10) & 0x3FF) + 1;
    header = 3;
  } else {
    KTRY(assert_le(size_t{5}, avail));
    auto h = KTRY(at(stamp(get_slice(src + 1, 4))));
    const uint32_t w = uint32_t{h[0]} << 24 | uint32_t{h[1]} << 16 | uint32_t{h[2]} << 8 | h[3];
    compressed = w & 0x3FFFF;
    // The 18-bit decoded size less one is split: its top 4 bits are the low bits of b0, the other
    // 14 the top of w. With b0 = 0x11 and w >> 18 = 3 it is 16384 + 3 + 1 = 16388.
    decoded = ((size_t{b0} * 16384 | (w >> 18)) & 0x3FFFF) + 1;
    // Unlike the short form, this layout can express a payload no smaller than its result, so that
    // is refused here.
    KTRY(assert_lt(compressed, decoded));
    header = 5;
  }
  const InPtr p = src + header;
  KTRY(assert_le(compressed, src_end - p));
  KTRY(assert_le(decoded, output_size));
  if (type >= 6) return raise(num(type));
  // Nested work starts behind this chunk's own output when that lies in scratch.
  const size_t inner_scratch = scratch_start + decoded;
  // The decoders' unchecked loops store through raw pointers: the whole range counts.
  touch<D>(dst.index, decoded + STORE_SLACK);
  Result<size_t> used = size_t{0};
  switch (type) {
    case 1: used = decode_tans(p, compressed, dst, decoded); break;
    case 2: case 4: used = decode_bytes_type12(p, compressed, dst, decoded, static_cast<int>(type / 2)); break;
    case 3: used = decode_rle(p, compressed, dst, decoded, inner_scratch); break;
    case 5: used = decode_recursive(p, compressed, dst, decoded, inner_scratch); break;
  }
  // The decoder must have used exactly the payload the header declared, since the next chunk is
  // located from that size.
  const size_t n = KTRY(at(std::move(used)));
  KTRY(stream::message(assert_eq(n, compressed), [&](std::string m) { return m + " for chunk type " + num(type); }));
  decoded_size = decoded;
  return header + compressed;
}

// Finds a chunk's decoded size from its header without decoding or writing. decode_multi_array
// needs it to lay out scratch before the chunk is decoded. The header arithmetic must stay in step
// with decode_bytes.
Result<size_t> Core::get_block_size(InPtr src, InPtr src_end, size_t capacity) {
  const uint8_t b0 = KTRY(get_byte(src));
  const unsigned type = (b0 >> 4) & 7;
  const bool short_form = (b0 >> 7) != 0;
  if (type != 0) {
    KTRY(assert_lt(uint8_t(type), uint8_t{6}));
    size_t compressed, decoded, header;
    if (short_form) {
      auto h = KTRY(at(stamp(get_slice(src, 3))));
      const size_t v = size_t{h[0]} << 16 | size_t{h[1]} << 8 | h[2];
      compressed = v & 0x3FF;
      decoded = compressed + ((v >> 10) & 0x3FF) + 1;
      header = 3;
    } else {
      auto h = KTRY(at(stamp(get_slice(src, 5))));
      const uint32_t w = uint32_t{h[1]} << 24 | uint32_t{h[2]} << 16 | uint32_t{h[3]} << 8 | h[4];
      compressed = w & 0x3FFFF;
      decoded = ((size_t{b0} * 16384 | (w >> 18)) & 0x3FFFF) + 1;
      KTRY(assert_lt(compressed, decoded));
      header = 5;
    }
    KTRY(assert_le(compressed, src_end - (src + header)));
    KTRY(assert_le(decoded, capacity));
    return decoded;
  }
  size_t size, header;
  if (short_form) {
    auto h = KTRY(at(stamp(get_slice(src, 2))));
    size = size_t{h[0] & 0x0Fu} << 8 | h[1];
    header = 2;
  } else {
    auto h = KTRY(at(stamp(get_slice(src, 3))));
    const size_t v = size_t{h[0]} << 16 | size_t{h[1]} << 8 | h[2];
    KTRY(assert_eq(v & ~size_t{0x3FFFF}, size_t{0}));
    size = v;
    header = 3;
  }
  KTRY(assert_le(size, capacity));
  KTRY(assert_le(size, src_end - (src + header)));
  return size;
}

namespace {

// Sets n bytes at p to v: outside Output a `DecodeError` pair, elsewhere a fault.
template <PointerDest D>
Built<> fill_range(Core& core, Pointer<D> p, size_t n, uint8_t v) {
  auto s = core.get_slice_mut(p, n);
  if (!s.ok()) return std::move(s).error();
  // An empty slice need not have a pointer that memset may take.
  if (n) std::memset(s.value().data(), v, n);
  return Unit{};
}

// Runs RLE commands from the back of [rd, ce) for as long as each one's checks pass and
// everything it touches lies inside its buffers, with plain loads and stores; stops in
// front of the first command that may fail, which the checked loop then runs.
template <PointerDest D, PointerDest R>
void rle_commands_fast(Core& core, Pointer<R>& rd, Pointer<R>& ce, Pointer<D>& out, Pointer<D> oend, uint8_t& run) {
  const auto src = core.view<R>();
  const auto dstb = core.view_mut<D>();
  // Establishes r <= c and d <= e, which the tests below preserve, so the unsigned differences
  // cannot wrap. If it does not hold, nothing moves and the checked loop takes over.
  if (rd > ce || ce.index > src.size() || out > oend || oend.index > dstb.size()) return;
  const uint8_t* s = src.data();
  uint8_t* o = dstb.data();
  size_t r = rd.index, c = ce.index, d = out.index;
  const size_t e = oend.index;
  uint8_t v = run;
  // Two bytes must remain because a command may use a second one at c - 2. A last lone byte is
  // left to the checked loop.
  while (c - r >= 2) {
    const uint8_t cmd = s[c - 1];
    size_t lits, reps;
    if (cmd == 0x01) {
      // The new run byte comes from the literal end, so both ends of the region shrink.
      v = s[r];
      r += 1;
      c -= 1;
      continue;
    }
    if (cmd >= 0x10 && cmd <= 0x2F) {
      // Two-byte command with up to 63 literals and 127 repeats. Bytes 0x12, 0x85 make w = 4741: 5
      // literals, and (4741 - 4096) >> 6 = 10 repeats.
      const size_t w = size_t{cmd} << 8 | s[c - 2];
      lits = w & 63;
      reps = (w - 4096) >> 6;
      // Leaves before c moves, so the checked loop meets this same command again and reports its
      // error.
      if (lits + reps > e - d || lits > c - 2 - r) break;
      c -= 2;
    } else if (cmd >= 0x02 && cmd <= 0x08) {
      // Literals only, in multiples of 64: command 0x02 with second byte 0 copies 64.
      lits = ((size_t{cmd} - 2) * 256 + s[c - 2] + 1) * 64;
      if (lits > c - 2 - r || lits > e - d) break;
      c -= 2;
      reps = 0;
    } else if (cmd >= 0x09 && cmd <= 0x0F) {
      // Repeats only, in multiples of 128: command 0x0A with second byte 2 gives (256 + 2 + 1) *
      // 128 = 33152.
      reps = ((size_t{cmd} - 9) * 256 + s[c - 2] + 1) * 128;
      if (reps > e - d) break;
      c -= 2;
      lits = 0;
    } else {
      // One-byte command: the low four bits count literals down from 15 and the high four give the
      // repeats. 0x3C means 3 literals, then 3 repeats.
      lits = cmd == 0 ? 15 : 15 - (cmd & 15u);
      reps = cmd == 0 ? 0 : cmd >> 4;
      if (lits + reps > e - d || lits > c - 1 - r) break;
      c -= 1;
    }
    std::memcpy(o + d, s + r, lits);
    r += lits;
    d += lits;
    std::memset(o + d, v, reps);
    d += reps;
  }
  // Hands all four values back, the run byte included, since later commands may still repeat it.
  rd.index = r;
  ce.index = c;
  out.index = d;
  run = v;
}

// The RLE command loop over a region in Input or Scratch.
template <PointerDest D, PointerDest R>
Result<> rle_commands(Core& core, Pointer<R> rd, Pointer<R> ce, Pointer<D> out, size_t dst_size) {
  const Pointer<D> oend = out + dst_size;
  // Runs repeat zero until a 0x01 command sets another byte.
  uint8_t run = 0;
  // A region and destination in one buffer keep to the checked copies' order of moves.
  if constexpr (D != R)
    if (!core.checked_only) rle_commands_fast(core, rd, ce, out, oend, run);
  while (rd < ce) {
    const uint8_t c = KTRY(core.get_byte(ce - 1));
    if (c == 0x01) {
      run = KTRY(core.get_byte(rd));
      rd += 1;
      ce -= 1;
      continue;
    }
    size_t lits = 0, reps = 0;
    if (c >= 0x10 && c <= 0x2F) {
      const uint8_t lo = KTRY(core.get_byte(ce - 2));
      const size_t v = size_t{c} << 8 | lo;
      ce -= 2;
      lits = v & 63;
      reps = (v - 4096) >> 6;
    } else if (c >= 0x02 && c <= 0x08) {
      const uint8_t lo = KTRY(core.get_byte(ce - 2));
      ce -= 2;
      lits = ((size_t{c} - 2) * 256 + lo + 1) * 64;
      KTRY(core.assert_le(lits, ce - rd));
      KTRY(core.assert_le(lits, oend - out));
      KTRY(core.at(stamp(core.copy_bytes(out, rd, lits))));
      rd += lits;
      out += lits;
      continue;
    } else if (c >= 0x09 && c <= 0x0F) {
      const uint8_t lo = KTRY(core.get_byte(ce - 2));
      ce -= 2;
      reps = ((size_t{c} - 9) * 256 + lo + 1) * 128;
      KTRY(core.assert_le(reps, oend - out));
      KTRY(core.at(stamp(fill_range(core, out, reps, run))));
      out += reps;
      continue;
    } else {
      ce -= 1;
      lits = c == 0 ? 15 : 15 - (c & 15u);
      reps = c == 0 ? 0 : c >> 4;
    }
    // Literals and repeats are tested together before either is written, so a command too long for
    // the destination writes nothing.
    KTRY(core.assert_le(lits + reps, oend - out));
    KTRY(core.assert_le(lits, ce - rd));
    KTRY(core.at(stamp(core.copy_bytes(out, rd, lits))));
    rd += lits;
    out += lits;
    KTRY(core.at(stamp(fill_range(core, out, reps, run))));
    out += reps;
  }
  // Literals and commands must meet exactly. rd only grows and ce only shrinks, so a command that
  // made them cross ends the loop and fails here.
  KTRY(core.assert_eq(rd, ce));
  KTRY(core.assert_eq(out, oend));
  return Unit{};
}

}  // namespace

// Expands a region whose literals are read from the front and commands from the back. A one-byte
// region fills the whole destination with that byte.
template <PointerDest D>
Result<size_t> Core::decode_rle(InPtr src, size_t src_size, Pointer<D> dst, size_t dst_size, size_t scratch_start) {
  KTRY(assert_ne(src_size, size_t{0}));
  if (src_size == 1) {
    const uint8_t v = KTRY(get_byte(src));
    KTRY(at(stamp(fill_range(*this, dst, dst_size, v))));
    return size_t{1};
  }
  const uint8_t first = KTRY(get_byte(src));
  // A nonzero first byte starts an embedded chunk holding the front of the region; zero is a
  // marker to skip, with the region stored plainly behind it.
  if (first != 0) {
    const size_t s = D == PointerDest::Scratch ? scratch_start : 0;
    size_t d = 0;
    const size_t n = KTRY(at(decode_bytes(ScratchPtr{s}, src, src + src_size, d, NO_LIMIT, s)));
    KTRY(assert_lt(size_t{0}, n));
    // The bytes after the embedded chunk are appended to its result, making one contiguous region.
    // With 100 decoded bytes and 20 left over, commands are read back from byte 120.
    KTRY(at(stamp(copy_bytes(ScratchPtr{s + d}, src + n, src_size - n))));
    KTRY(rle_commands(*this, ScratchPtr{s}, ScratchPtr{s + d + src_size - n}, dst, dst_size));
  } else {
    KTRY(rle_commands(*this, src + 1, src + src_size, dst, dst_size));
  }
  return src_size;
}

// Fills the destination either from several chunks laid end to end or, with the top bit set, from
// a multi-array chunk treated as a single array.
template <PointerDest D>
Result<size_t> Core::decode_recursive(InPtr src, size_t src_size, Pointer<D> dst, size_t dst_size,
                                      size_t scratch_start) {
  KTRY(assert_le(size_t{6}, src_size));
  const uint8_t first = KTRY(get_byte(src));
  const unsigned count = first & 0x7F;
  KTRY(assert_le(2u, count));
  const Pointer<D> dend = dst + dst_size;
  const InPtr send = src + src_size;
  const size_t s = D == PointerDest::Scratch ? scratch_start : 0;
  if (first & 0x80) {
    std::pair<Pointer<D>, size_t> one[1];
    size_t total = 0;
    // Starts at src, not behind it, because the multi-array decoder reads the same first byte as
    // its own header.
    const size_t m = KTRY(at(decode_multi_array(src, send, dst, dend, std::span<std::pair<Pointer<D>, size_t>>(one, 1), s, total)));
    KTRY(assert_eq(dst + total, dend));
    return m;
  }
  InPtr in = src + 1;
  Pointer<D> out = dst;
  for (unsigned i = 0; i < count; ++i) {
    size_t d = 0;
    // Each part is limited to the room still left, and together the parts must fill the
    // destination exactly.
    const size_t n = KTRY(at(decode_bytes(out, in, send, d, dend - out, s)));
    out += d;
    in += n;
  }
  KTRY(assert_eq(out, dend));
  return in - src;
}

namespace {

// The interval-length bit streams of a multi-array chunk: a forward one from the
// region's first byte and a backward one from its last, each byte most significant bit
// first.
struct IntervalBits {
  size_t fwd_bit;  // absolute bit position in the input
  size_t bwd_byte; // one past the byte that holds the next backward bit
  unsigned bwd_off = 0;

  Result<uint32_t> forward(const Core& core, unsigned w) {
    // Width 0 means length 1 and takes no bits; it also avoids a shift by 32 below, which is
    // undefined.
    if (w == 0) return uint32_t{1};
    const size_t byte = fwd_bit >> 3;
    if (byte >= core.input.size()) return ErrorBuilder{Core::oob(InPtr{byte}, 4), std::nullopt, nullptr};
    auto a = core.get_arr<4>(InPtr{byte});
    const uint32_t v = uint32_t{a[0]} << 24 | uint32_t{a[1]} << 16 | uint32_t{a[2]} << 8 | a[3];
    // Drops the bits already used, then keeps the next w. At most 7 are dropped from the 32
    // loaded, leaving enough for the widths up to 16 used here.
    const uint32_t x = (v << (fwd_bit & 7)) >> (32 - w);
    fwd_bit += w;
    // The leading one is implied: width 3 with bits 101 gives 8 + 5 = 13.
    return (uint32_t{1} << w) + x;
  }
  Result<uint32_t> backward(const Core& core, unsigned w) {
    if (w == 0) return uint32_t{1};
    // Little-endian order puts the byte just before bwd_byte at the top of the word, so shifting
    // left consumes bits from the region's end towards its front.
    const uint64_t v = KTRY(core.get_le_bytes(InPtr{bwd_byte - 4}, 4));
    const uint32_t x = (static_cast<uint32_t>(v) << bwd_off) >> (32 - w);
    bwd_off += w;
    // Whole bytes used move the position back; the remaining 0 to 7 bits stay in bwd_off.
    bwd_byte -= bwd_off >> 3;
    bwd_off &= 7;
    return (uint32_t{1} << w) + x;
  }
};

}  // namespace

// Fills arrays with consecutive ranges of dst. Without streams each array is a chunk of its own;
// otherwise streams are decoded to scratch and the arrays are pieced together from intervals of
// them. total is the sum of decoded sizes.
template <PointerDest D>
Result<size_t> Core::decode_multi_array(InPtr src, InPtr src_end, Pointer<D> dst, Pointer<D> dst_end,
                                        std::span<std::pair<Pointer<D>, size_t>> arrays, size_t scratch_start,
                                        size_t& total) {
  const InPtr start = src;
  KTRY(assert_le(size_t{4}, src_end - src));
  const uint8_t header = KTRY(get_byte(src));
  KTRY(assert_ne(header & 0x80, 0));
  const unsigned streams = header & 0x3F;
  src += 1;
  total = 0;
  Pointer<D> out = dst;
  if (streams == 0) {
    for (auto& a : arrays) {
      size_t d = 0;
      const size_t n = KTRY(at(decode_bytes(out, src, src_end, d, dst_end - out, scratch_start)));
      a = {out, d};
      out += d;
      src += n;
      total += d;
    }
    return src - start;
  }
  // The stream count has 6 bits, so 64 slots suffice. They hold each stream's next unread byte and
  // how many remain.
  std::array<size_t, 64> at_pos{}, left{};
  ScratchPtr pos{scratch_start};
  for (unsigned i = 0; i < streams; ++i) {
    size_t d = 0;
    // The working area starts at the stream's own position, so decoding it leaves the earlier
    // streams intact.
    const size_t n = KTRY(at(decode_bytes(pos, src, src_end, d, NO_LIMIT, pos.index)));
    at_pos[i] = pos.index;
    left[i] = d;
    pos += d;
    src += n;
    total += d;
  }
  KTRY(assert_le(size_t{3}, src_end - src));
  const uint32_t control = static_cast<uint32_t>(KTRY(at(stamp(get_le_bytes(src, 2)))));
  const bool packed = (control & 0x8000) != 0;
  const size_t region = control & 0x3FFF;
  // The size is needed before decoding because the index is placed behind an equally large area
  // for the widths. Using total as capacity limits the entries to the number of stream bytes.
  const size_t entries = KTRY(at(get_block_size(src + 2, src_end, total)));
  const ScratchPtr widths = pos, index = pos + entries, after = pos + 2 * entries;
  src += 2;
  size_t d = 0;
  src += KTRY(at(decode_bytes(index, src, src_end, d, entries, after.index)));
  KTRY(assert_eq(d, entries));
  size_t count;
  if (packed) {
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t t = scratch[index.index + i];
      // A packed entry has the width in its high half and the stream number in its low half: 0x53
      // is width 5, stream 3. The widths move to their own area and the index keeps the number.
      KTRY(at(stamp(set(widths + i, static_cast<uint8_t>(t >> 4)))));
      scratch[index.index + i] = t & 0x0F;
    }
    count = entries;
  } else {
    // Here the zero that ends an array has no width, so 10 entries for 2 arrays leave 8 widths.
    count = entries - arrays.size();
    size_t dw = 0;
    src += KTRY(at(decode_bytes(widths, src, src_end, dw, count, after.index)));
    KTRY(assert_eq(dw, count));
    // Larger widths could need more bits than the 32-bit loads of IntervalBits provide.
    for (size_t i = 0; i < count; ++i) KTRY(assert_le(scratch[widths.index + i], uint8_t{16}));
  }
  KTRY(assert_le(region, src_end - src));
  // Both bit streams share the region, one from each end.
  IntervalBits bits{src.index * 8, src.index + region};
  std::vector<uint32_t> lengths(count);
  // Even lengths come from the forward stream and odd ones from the backward stream; an odd last
  // one is forward too.
  for (size_t k = 0; k + 1 < count; k += 2) {
    lengths[k] = KTRY(bits.forward(*this, scratch[widths.index + k]));
    lengths[k + 1] = KTRY(bits.backward(*this, scratch[widths.index + k + 1]));
  }
  if (count & 1) lengths[count - 1] = KTRY(bits.forward(*this, scratch[widths.index + count - 1]));
  // With a zero as the last entry, the loop below ends an array before it can read past the index.
  if (entries > 0) KTRY(assert_eq(scratch[index.index + entries - 1], uint8_t{0}));
  // e walks the index and li the lengths. Index 1, 2, 0 with lengths 4 and 3 builds an array from
  // 4 bytes of stream 1 and then 3 of stream 2.
  size_t e = 0, li = 0;
  for (auto& a : arrays) {
    KTRY(assert_lt(e, entries));
    const Pointer<D> first = out;
    for (;;) {
      const uint8_t s = scratch[index.index + e];
      e += 1;
      if (s == 0) {
        // Packed end markers carry a length as well, which is skipped to keep li in step with e.
        if (packed) li += 1;
        break;
      }
      // Stream numbers count from one, zero being the end marker, hence the s - 1 below.
      KTRY(assert_le(unsigned{s}, streams));
      KTRY(assert_lt(li, count));
      const size_t len = lengths[li++];
      KTRY(assert_le(len, left[s - 1]));
      KTRY(assert_le(len, dst_end - out));
      KTRY(at(stamp(copy_bytes(out, ScratchPtr{at_pos[s - 1]}, len))));
      at_pos[s - 1] += len;
      left[s - 1] -= len;
      out += len;
    }
    a = {first, out - first};
  }
  // Entries, lengths and stream bytes must all be used up, so leftover data is an error.
  KTRY(assert_eq(e, entries));
  KTRY(assert_eq(li, count));
  for (unsigned i = 0; i < streams; ++i) KTRY(assert_eq(left[i], size_t{0}));
  // The whole bit region counts as consumed, whatever number of its bits was read.
  return (src + region) - start;
}

// The template bodies are in this source file, so each destination kind that callers use needs a
// line below.
#define KESTRUNE_DEST_INSTANCES(D)                                                                            \
  template Result<size_t> Core::decode_bytes(Pointer<D>, InPtr, InPtr, size_t&, size_t, size_t);               \
  template Result<size_t> Core::decode_rle(InPtr, size_t, Pointer<D>, size_t, size_t);                         \
  template Result<size_t> Core::decode_recursive(InPtr, size_t, Pointer<D>, size_t, size_t);                   \
  template Result<size_t> Core::decode_multi_array(InPtr, InPtr, Pointer<D>, Pointer<D>,                      \
                                                   std::span<std::pair<Pointer<D>, size_t>>, size_t, size_t&);
KESTRUNE_DEST_INSTANCES(PointerDest::Output)
KESTRUNE_DEST_INSTANCES(PointerDest::Scratch)
KESTRUNE_DEST_INSTANCES(PointerDest::Temp)
#undef KESTRUNE_DEST_INSTANCES

}  // namespace kestrune::decoder
