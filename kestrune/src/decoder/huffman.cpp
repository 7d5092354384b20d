/*
 * Decodes blocks of bytes packed with a Huffman code of at most 11 bits per symbol. The block
 * decoder reads the code lengths from one of two header forms, which sort the symbols by length
 * into syms and leave each length's end in len_next. From these it builds a 2048-entry lookup
 * table, and for larger outputs a second table that yields two symbols at once. A group reader
 * then decodes three interleaved bit streams, first in bulk without checks, then two triples a
 * step, then symbol by symbol, each stage taking over the state the one before left.
 */
#include "decoder/huffman.h"

#include <bit>

#include "decoder/bit_reader.h"
#include "decoder/entropy_loops.h"

namespace kestrune::decoder {

using stream::num;
using stream::stamp;

namespace {

// Maps 0, 1, 2, 3 to 0, -1, 1, -2, so that small differences of either sign get small codes.
int32_t zigzag(uint32_t v) { return static_cast<int32_t>(v >> 1) ^ -static_cast<int32_t>(v & 1); }

// Appends to the run of symbols that share one length. Callers pass symbols in header order, and
// make_lut hands out codes in that same order.
void store_symbol(std::array<uint8_t, 1280>& syms, std::array<size_t, 12>& len_next, uint32_t sym, uint32_t len) {
  KCHECK(len < 12);
  KCHECK(len_next[len] < syms.size());
  syms[len_next[len]++] = static_cast<uint8_t>(sym);
}

// The truncated-binary count of range values for n listed symbols (n < 256).
uint32_t read_range_count(BitReader& r, uint32_t n) {
  // n listed symbols form at most min(n, 257 - n) runs, so the count has 2x possible values, the
  // first z of them one bit shorter. For n = 3, x = 3, y = 3 and z = 2: 0 and 1 take two bits, 2
  // to 5 take three.
  const uint32_t x = std::min(257 - n, n);
  const int y = 32 - __builtin_clz(2 * x - 1);
  const uint32_t z = (uint32_t{1} << y) - 2 * x;
  const uint32_t v = r.peek(y);
  if ((v >> 1) < z) {
    r.skip(y - 1);
    return v >> 1;
  }
  r.skip(y);
  return v - z;
}

}  // namespace

// A gamma value: the window's top byte must not be zero; z zeros then z + 2 bits.
#define KESTRUNE_GAMMA(core, r)                                  \
  ({                                                             \
    KTRY((core).assert_ne((r).bits >> 24, 0u));                  \
    const int z_ = (r).leading_zeros();                          \
    (r).take(2 * z_ + 2);                                        \
  })

// A first bit of 1 selects alternating gaps and runs of symbols, with each length coded as a
// difference from a running average. A 0 selects a plain list of symbols with their lengths.
// Returns the number of symbols, where 1 means a code that needs no bits.
Result<uint32_t> Core::huff_read_code_lengths_old(BitReader& r, std::array<uint8_t, 1280>& syms,
                                                  std::array<size_t, 12>& len_next) {
  if (r.take(1)) {
    const int k = static_cast<int>(r.take(2));
    // Bounds the zeros before a length to 20 >> k, which keeps the z + k + 1 bits taken for it
    // within a refilled window.
    const uint32_t threshold = uint32_t{1} << (31 - (20 >> k));
    KTRY(at(stamp(r.refill(*this))));
    // When set, symbol 0 is listed and the first run starts without a gap. A gap is at least 1,
    // since a gamma value is at least 2.
    bool leading = r.take(1) != 0;
    uint32_t sym = 0, total = 0;
    int32_t avg = 32;
    for (;;) {
      if (!leading) {
        const uint32_t v = KESTRUNE_GAMMA(*this, r);
        sym += v - 1;
        // A last gap that reaches the end of the alphabet also ends the list; the check after the
        // loop demands that it land on 256 exactly.
        if (sym > 255) break;
      }
      leading = false;
      KTRY(at(stamp(r.refill(*this))));
      const uint32_t count = KESTRUNE_GAMMA(*this, r) - 1;
      KTRY(assert_le(sym + count, 256u));
      KTRY(at(stamp(r.refill(*this))));
      total += count;
      for (uint32_t i = 0; i < count; ++i) {
        KTRY(assert_le(threshold, r.bits));
        const int z = r.leading_zeros();
        const uint32_t t = r.take(z + k + 1);
        // Equals z * 2^k plus the k low bits. With k = 1 and bits 0011, z = 2, t = 3 and w = 5, a
        // difference of -3; from the starting average of 32 the length is 8 - 3 = 5.
        const uint32_t w = t + static_cast<uint32_t>(z - 1) * (uint32_t{1} << k);
        const int32_t len = zigzag(w) + ((avg + 2) >> 2);
        KTRY(assert_le(1, len));
        KTRY(assert_le(len, 11));
        KTRY(at(stamp(r.refill(*this))));
        store_symbol(syms, len_next, sym, static_cast<uint32_t>(len));
        sym += 1;
        // avg holds about four times the mean length; after a length of 5 it goes from 32 to 5 +
        // 24 = 29.
        avg = len + ((3 * avg + 2) >> 2);
      }
      if (sym == 256) break;
    }
    KTRY(assert_eq(sym, 256u));
    KTRY(assert_le(2u, total));
    return total;
  }
  const uint32_t n = r.take(8);
  KTRY(assert_ne(n, 0u));
  if (n == 1) {
    // No length is stored and len_next stays as it was, which is how the caller knows to look in
    // syms[0].
    syms[0] = static_cast<uint8_t>(r.take(8));
    return 1u;
  }
  const uint32_t b = r.take(3);
  KTRY(assert_le(b, 4u));
  for (uint32_t i = 0; i < n; ++i) {
    KTRY(at(stamp(r.refill(*this))));
    const uint32_t sym = r.take(8);
    const uint32_t len = r.take(static_cast<int>(b)) + 1;
    KCHECK(len <= 11);
    store_symbol(syms, len_next, sym, len);
  }
  return n;
}

// Reads the lengths as unary quotients with k low bits each, undoes the prediction, and then gives
// them in order to the symbols that convert_to_ranges lists. The same unary pass also fetches the
// range exponents, which sit in values after the n lengths.
Result<uint32_t> Core::huff_read_code_lengths_new(BitReader& r, std::array<uint8_t, 1280>& syms,
                                                  std::array<size_t, 12>& len_next) {
  const int k = static_cast<int>(r.take(2));
  const uint32_t n = r.take(8) + 1;
  const uint32_t ranges_n = n == 256 ? 0 : read_range_count(r, n);
  // Steps back over the bytes still held, counting a part-used one. With 20 bits taken since
  // opening, bitpos is 20 and 4 bits are held, so the cursor is one byte back at bit 4.
  BitCursor cur{r.pos - static_cast<size_t>((24 - r.bitpos + 7) >> 3), r.end, static_cast<uint32_t>(r.bitpos & 7)};
  std::array<uint8_t, 512> values{};
  KTRY(at(decode_golomb_rice_lengths(std::span(values.data(), n + ranges_n), cur)));
  if (k > 0) {
    const size_t bits = size_t(k) * n;
    KTRY(assert_lt((cur.bit_offset + bits + 7) / 8, cur.end - cur.pos));
    size_t bp = cur.bit_offset;
    const uint32_t mask = (uint32_t{1} << k) - 1;
    // Eight values of at most 3 bits plus an offset of at most 7 make 31 bits, so one 4-byte word
    // covers a batch.
    for (uint32_t i = 0; i < n; i += 8) {
      const uint32_t w = static_cast<uint32_t>(KTRY(at(stamp(get_be_bytes(cur.pos + bp / 8, 4)))));
      const unsigned off = bp & 7;
      const uint32_t m = std::min<uint32_t>(8, n - i);
      for (uint32_t j = 0; j < m; ++j) {
        const uint32_t g = (w >> (32 - off - unsigned(k) * (j + 1))) & mask;
        values[i + j] = static_cast<uint8_t>((values[i + j] << k) + g);
      }
      bp += size_t(k) * m;
    }
    cur.pos += bp / 8;
    cur.bit_offset = static_cast<uint32_t>(bp & 7);
  }
  // The cursor has moved on without the reader, so the window must restart empty: a refill ORs
  // bytes in, and old bits would mix with them.
  r.pos = cur.pos;
  r.bits = 0;
  r.bitpos = 24;
  KTRY(at(stamp(r.refill(*this))));
  r.skip(static_cast<int>(cur.bit_offset));
  uint32_t sum = 30;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t d = zigzag(values[i]);
    // The prediction starts at 30 / 4 + 1 = 8. A coded 3 is a difference of -2, giving length 6
    // and a sum of 28. The mask turns a negative result into a large one, so the upper bound
    // rejects it.
    const uint32_t len = ((sum >> 2) + static_cast<uint32_t>(d) + 1) & 255;
    KTRY(assert_le(1u, len));
    KTRY(assert_le(len, 11u));
    values[i] = static_cast<uint8_t>(len);
    sum += static_cast<uint32_t>(d);
  }
  auto ranges = KTRY(at(convert_to_ranges(n, ranges_n, values.data(), values.size(), r)));
  uint32_t c = 0;
  for (const auto& range : ranges)
    for (uint32_t s = range.symbol; s < uint32_t{range.symbol} + range.count; ++s) {
      KCHECK(c < n);
      store_symbol(syms, len_next, s, values[c++]);
    }
  return n;
}

// Each value is the number of zero bits before the next 1 bit, most significant first. values must
// not be empty, because its size is tested only after a store. On success the cursor stands just
// past the last 1 bit.
Result<> Core::decode_golomb_rice_lengths(std::span<uint8_t> values, BitCursor& cursor) {
  KTRY(assert_lt(cursor.pos, cursor.end));
  uint32_t byte = KTRY(get_byte(cursor.pos)) & (0xFFu >> cursor.bit_offset);
  // Starts negative because the masked-off bits are counted as zeros below. At offset 3, the byte
  // 10100100 becomes 00000100, and -3 + 5 gives 2.
  int32_t zeros = -static_cast<int32_t>(cursor.bit_offset);
  size_t got = 0;
  for (;;) {
    if (byte == 0) {
      zeros += 8;
    } else {
      for (unsigned bit = 0; bit < 8; ++bit) {
        if (byte & (0x80u >> bit)) {
          values[got++] = static_cast<uint8_t>(zeros);
          zeros = 0;
          if (got == values.size()) {
            if (bit == 7) {
              cursor.pos += 1;
              cursor.bit_offset = 0;
            } else {
              cursor.bit_offset = bit + 1;
            }
            return Unit{};
          }
        } else {
          ++zeros;
        }
      }
    }
    cursor.pos += 1;
    KTRY(assert_lt(cursor.pos, cursor.end));
    byte = KTRY(get_byte(cursor.pos));
  }
}

// Turns exponents and extra bits into runs of listed symbols. An odd r means that symbol 0 is
// unlisted and a gap comes first; each following pair gives a run and the gap after it, and the
// last run takes what is left of n.
Result<std::vector<HuffRange>> Core::convert_to_ranges(uint32_t n, uint32_t r, const uint8_t* values,
                                                       size_t values_length, BitReader& reader) {
  uint32_t sym = 0;
  size_t i = n;
  if (r & 1) {
    KTRY(at(stamp(reader.refill(*this))));
    KCHECK(i < values_length);
    const uint32_t e = values[i++];
    KTRY(assert_lt(e, 8u));
    // Exponent 0 covers gaps 1 to 2, exponent 1 covers 3 to 6, and so on up, without overlap.
    sym = (uint32_t{2} << e) - 1 + reader.take(static_cast<int>(e) + 1);
  }
  std::vector<HuffRange> ranges;
  ranges.reserve(r / 2 + 1);
  uint32_t used = 0;
  for (uint32_t j = 0; j < r / 2; ++j) {
    KTRY(at(stamp(reader.refill(*this))));
    KCHECK(i + 1 < values_length);
    const uint32_t e1 = values[i];
    KTRY(assert_lt(e1, 9u));
    const uint32_t count = (uint32_t{1} << e1) + reader.take(static_cast<int>(e1));
    const uint32_t e2 = values[i + 1];
    KTRY(assert_lt(e2, 8u));
    const uint32_t gap = (uint32_t{2} << e2) - 1 + reader.take(static_cast<int>(e2) + 1);
    i += 2;
    ranges.push_back(HuffRange{static_cast<uint16_t>(sym), static_cast<uint16_t>(count)});
    used += count;
    sym += count + gap;
  }
  // sym only grows, so checking the last run against 256 covers the earlier ones too. used < n
  // leaves that run at least one symbol.
  KTRY(assert_lt(sym, 256u));
  KTRY(assert_lt(used, n));
  KTRY(assert_le(sym + n - used, 256u));
  ranges.push_back(HuffRange{static_cast<uint16_t>(sym), static_cast<uint16_t>(n - used)});
  return ranges;
}

// Lays the codes out over all 2048 values of 11 bits, shortest first, then reorders the table for
// streams that deliver a code's first bit lowest. An entry holds the symbol in its high byte and
// the length in its low byte.
Result<HuffLut> Core::make_lut(const std::array<size_t, 12>& len_next, const std::array<uint8_t, 1280>& syms) {
  std::array<uint8_t, 2064> lens{}, symbols{};
  size_t slot = 0;
  for (size_t l = 1; l <= 10; ++l) {
    const size_t c = len_next[l] - LEN_START[l];
    if (c == 0) continue;
    // A code of l bits fixes only the first l of 11, so a 9-bit code fills 4 slots.
    const size_t span = size_t{1} << (11 - l);
    KCHECK(c <= 2048 && slot + c * span <= 2048);
    std::memset(lens.data() + slot, static_cast<int>(l), c * span);
    for (size_t j = 0; j < c; ++j) std::memset(symbols.data() + slot + j * span, syms[LEN_START[l] + j], span);
    slot += c * span;
  }
  const size_t c = len_next[11] - 1022;
  if (c > 0) {
    auto dst = KTRY(stamp(slice_mut(std::span<uint8_t>(symbols), slot, stream::End::idx(slot + c))));
    KCHECK(1022 + c <= syms.size());
    std::memset(lens.data() + slot, 11, c);
    std::memcpy(dst.data(), syms.data() + 1022, c);
    slot += c;
  }
  // The code must fill the table exactly. A gap would leave entries of length 0, on which a
  // decoder would take no bits.
  KTRY(assert_eq(slot, size_t{2048}));
  HuffLut lut;
  // The 11 bits of each index in reverse order.
  static constexpr auto REVERSED = [] {
    std::array<uint16_t, 2048> r{};
    for (uint32_t k = 0; k < 2048; ++k)
      for (uint32_t b = 0; b < 11; ++b) r[k] = static_cast<uint16_t>(r[k] | ((k >> b) & 1u) << (10 - b));
    return r;
  }();
  for (uint32_t k = 0; k < 2048; ++k) {
    const uint32_t rev = REVERSED[k];
    lut.entries[k] = static_cast<uint16_t>(symbols[rev] << 8 | lens[rev]);
  }
  return lut;
}

namespace {
// Crossed streams end in a fault instead of an error the caller could handle.
[[noreturn]] void out_of_order(InPtr a, InPtr b) {
  stream::fault((to_text(a) + " > " + to_text(b)).c_str());
}

}  // namespace

// Looks up the code that follows the first one within the same 11 bits. The longest length it
// finds sets the bounds for decode_unchecked.
void make_pairs(const HuffLut& lut, HuffPairs& pairs) {
  uint32_t longest = 0;
  for (uint32_t k = 0; k < 2048; ++k) {
    const uint32_t e1 = lut.entries[k], n1 = e1 & 0xFF;
    longest = std::max(longest, n1);
    // The bits past the first code, zeros above: the second code when it fits in them.
    const uint32_t e2 = lut.entries[k >> n1], n2 = e2 & 0xFF;
    // The low byte is the total of bits to consume, then come the symbols, and the top byte counts
    // 3 per symbol, the spacing of one stream's symbols in the output. Lengths 4 and 7 make a
    // pair; 4 and 8 do not, as the second code is cut off.
    pairs.entries[k] = n1 + n2 <= 11 ? 6u << 24 | (e2 >> 8) << 16 | (e1 >> 8) << 8 | (n1 + n2)
                                     : 3u << 24 | (e1 >> 8) << 8 | n1;
  }
  pairs.longest = longest;
}

// The checked loop below decodes two triples a step with its windows refilled to at least
// 24 bits, while front <= middle <= back - 4 and 6 bytes of destination remain past its
// step; after each refill its positions depend only on the bits taken so far (it holds
// 24 + (-taken mod 8) bits), so a state with at most 7 bits held is as good a start for
// it as its own at the same triple.
//
// The unchecked loop decodes k symbols of each stream at once, k even, for a k that
// keeps the checked loop in that fast phase for k + 2 symbols of every stream even if
// each took the longest code's c bits: the front stream then ends at most
// c(k + 2) / 8 + 5 bytes past its start (4 bytes held, 1 for a part byte), which must
// stay at or below the middle start; the middle and back streams likewise must leave 4
// bytes between them; and the destination must hold 3k bytes and two more steps. The
// same bounds keep the unchecked loop's 8-byte words, at most 9 bytes past each stream's
// ck / 8, inside the input. It then hands the checked loop a state with at most 7 bits
// held per stream, and goes again while k is worth it.
template <PointerDest D>
void HuffReader<D>::decode_unchecked(Core& core, const HuffLut& lut, const HuffPairs& pairs) {
  const auto out = core.view_mut<D>();
  const auto in = core.input;
  // Returns with the state untouched, leaving such input to the checked loops and their errors.
  if (dst > dst_end || dst_end.index > out.size() || back.index > in.size() || front > front_end ||
      front_end > middle || middle > back)
    return;
  if ((front_count | middle_count | back_count) != 0 || (front_bits | middle_bits | back_bits) != 0) return;
  constexpr size_t MIN_RUN = 32;
  const size_t c = pairs.longest;
  if (c < 1 || c > 11) return;
  // Bytes a stream may reach in n symbols, with the checked loop's read-ahead.
  auto reach = [c](size_t n) { return (c * n + 7) / 8 + 5; };
  // The largest k with reach(k + 2) <= gap.
  auto most = [&](size_t gap) {
    // Starts from a guess that ignores the read-ahead and walks down. For c = 11 and a gap of 100
    // bytes it goes from 72 to 67, where reach(69) is exactly 100.
    size_t k = gap * 8 / c;
    while (k > 0 && reach(k + 2) > gap) --k;
    return k;
  };
  // Each stream's next bit: from the input's start (forward), or its position counted
  // downwards (backward: the next bit is bit -ab mod 8 of byte ceil(ab / 8) - 1).
  size_t af = front.index * 8, am = middle.index * 8, ab = back.index * 8, d = dst.index;
  const size_t de = dst_end.index;
  for (;;) {
    const size_t f = (af + 7) >> 3, m = (am + 7) >> 3, b = ab >> 3;
    if (f > m || m > b) break;
    const size_t gap = b - m;
    // The middle and back streams share one gap, so each gets half of it, less 2 bytes. Real codes
    // are often shorter than the longest, so another pass may find room again.
    size_t k = std::min({most(m - f), most(gap / 2 >= 2 ? gap / 2 - 2 : 0), de - d >= 24 ? (de - d - 24) / 3 : 0});
    k &= ~size_t{1};
    if (k < MIN_RUN) break;
    const loops::HuffBits bits = loops::huff_group(in.data(), {af, am, ab}, out.data() + d, k, pairs.entries.data(),
                                                   lut.entries.data(), core.baseline_loops);
    af = bits.front;
    am = bits.middle;
    ab = bits.back;
    d += 3 * k;
  }
  // The state with at most 7 bits held, from the bytes themselves.
  auto forward = [&](size_t a, InPtr& pos, int32_t& count, uint32_t& held) {
    // Bit position 83 is bit 3 of byte 10: pos becomes 11, with the upper 5 bits of byte 10 held.
    // At a byte boundary nothing is read, as the position may be the end of the input.
    pos = InPtr{(a + 7) >> 3};
    count = static_cast<int32_t>((0 - a) & 7);
    held = count ? uint32_t{in[a >> 3]} >> (a & 7) : 0;
  };
  forward(af, front, front_count, front_bits);
  forward(am, middle, middle_count, middle_bits);
  back = InPtr{ab >> 3};
  back_count = static_cast<int32_t>(ab & 7);
  // Counted downwards, 83 leaves 3 bits of byte 10, its top ones, so they are shifted down by 5.
  back_bits = back_count ? uint32_t{in[ab >> 3]} >> (8 - back_count) : 0;
  dst.index = d;
}

// Fills dst up to dst_end with symbols taken in turn from the front, back and middle streams. The
// front one runs up to front_end, while the middle and back ones run towards each other and must
// meet.
template <PointerDest D>
Result<> HuffReader<D>::decode_bytes(Core& core, const HuffLut& lut, const HuffPairs* pairs) {
  if (front > middle) out_of_order(front, middle);
  if (pairs && !core.checked_only) decode_unchecked(core, lut, *pairs);
  auto symbol = [&](uint32_t& bits, int32_t& count) {
    const uint32_t e = lut.entries[bits & 0x7FF];
    const uint8_t n = static_cast<uint8_t>(e);
    bits >>= n;
    count -= n;
    return std::pair<uint8_t, int32_t>(static_cast<uint8_t>(e >> 8), n);
  };
  if (back - middle >= 4 && dst_end - dst >= 6) {
    // dst < limit means that at least 6 bytes remain, one full step.
    const Pointer<D> limit = dst_end - 5;
    InPtr b = back - 4;
    const auto in = core.input;
    const auto out = core.view_mut<D>();
    while (dst < limit && front <= middle && middle <= b) {
      uint32_t fw = 0, bw = 0, mw = 0;
      if (!load_le32(in, front.index, fw) || !load_be32(in, b.index, bw) || !load_le32(in, middle.index, mw)) {
        // One of the words lies outside the input: the checked reads say which.
        KTRY(stamp(core.get_le_bytes(front, 4)));
        KTRY(stamp(core.get_be_bytes(b, 4)));
        KTRY(stamp(core.get_le_bytes(middle, 4)));
      }
      front_bits |= fw << front_count;
      // Only whole bytes that fit are counted: 5 held bits take 3 more bytes and become 29, which
      // is 5 | 24. Bits of a further byte may already lie above the count, but the next load ORs
      // the same bits in again.
      front += static_cast<size_t>((31 - front_count) >> 3);
      back_bits |= bw << back_count;
      b -= static_cast<size_t>((31 - back_count) >> 3);
      middle_bits |= mw << middle_count;
      middle += static_cast<size_t>((31 - middle_count) >> 3);
      front_count |= 24;
      back_count |= 24;
      middle_count |= 24;
      uint64_t word = symbol(front_bits, front_count).first;
      word |= uint64_t{symbol(back_bits, back_count).first} << 8;
      word |= uint64_t{symbol(middle_bits, middle_count).first} << 16;
      // A second symbol needs no refill, since two codes take at most 22 of the 24 or more bits
      // held.
      word |= uint64_t{symbol(front_bits, front_count).first} << 24;
      word |= uint64_t{symbol(back_bits, back_count).first} << 32;
      word |= uint64_t{symbol(middle_bits, middle_count).first} << 40;
      // Eight bytes are stored though six count. The last two are zeros that later symbols write
      // over, or that land past dst_end on the final step; a second group is decoded after the
      // first and fills them.
      if (in_range(out.size(), dst.index, 8)) [[likely]] {
        for (int i = 0; i < 8; ++i) out[dst.index + i] = static_cast<uint8_t>(word >> (8 * i));
      } else {
        core.set_arr(dst, to_bytes_le<8>(word));
      }
      dst += 6;
    }
    // Hands back the whole bytes read ahead, so that the loop below starts with at most 7 bits
    // held per stream.
    front -= static_cast<size_t>(front_count >> 3);
    front_count &= 7;
    back = b + 4 + static_cast<size_t>(back_count >> 3);
    back_count &= 7;
    middle -= static_cast<size_t>(middle_count >> 3);
    middle_count &= 7;
  }
  while (dst < dst_end) {
    const size_t fm = middle - front;
    if (fm > 1) front_bits |= static_cast<uint32_t>(KTRY(stamp(core.get_le_bytes(front, 2))) << front_count);
    else if (fm == 1) front_bits |= uint32_t{KTRY(stamp(core.get_byte(front)))} << front_count;
    {
      const int32_t had = front_count;
      auto [s, n] = symbol(front_bits, front_count);
      KTRY(stamp(core.set(dst, s)));
      dst += 1;
      // Advances by the new bytes the code reached into. With 3 bits held and a 9-bit code, 6 bits
      // come from one new byte and 2 of it stay held.
      front += static_cast<size_t>((n - had + 7) >> 3);
      front_count = (had - n) & 7;
    }
    if (dst < dst_end) {
      const size_t bm = back - middle;
      if (bm > 1) {
        back_bits |= static_cast<uint32_t>(KTRY(stamp(core.get_be_bytes(back - 2, 2))) << back_count);
        middle_bits |= static_cast<uint32_t>(KTRY(stamp(core.get_le_bytes(middle, 2))) << middle_count);
      } else if (bm == 1) {
        // One byte is left between the two streams and either may still need it, so both load it.
        const uint32_t v = KTRY(stamp(core.get_byte(middle)));
        back_bits |= v << back_count;
        middle_bits |= v << middle_count;
      }
      const int32_t had = back_count;
      auto [s, n] = symbol(back_bits, back_count);
      KTRY(stamp(core.set(dst, s)));
      dst += 1;
      back -= static_cast<size_t>((n - had + 7) >> 3);
      back_count = (had - n) & 7;
      if (dst < dst_end) {
        const int32_t mhad = middle_count;
        auto [ms, mn] = symbol(middle_bits, middle_count);
        KTRY(stamp(core.set(dst, ms)));
        dst += 1;
        middle += static_cast<size_t>((mn - mhad + 7) >> 3);
        middle_count = (mhad - mn) & 7;
      }
    }
    if (front > middle) out_of_order(front, middle);
    if (middle > back) out_of_order(middle, back);
  }
  // Filling the output is not enough: the front stream must end at its given end, and the other
  // two must have used up the bytes between them.
  KTRY(core.assert_eq(front, front_end));
  KTRY(core.assert_eq(back, middle));
  return Unit{};
}

// Decodes one block holding one group of three streams for type 1, or two groups for other types,
// and returns src_size. Tables and code lengths are shared by both groups.
template <PointerDest D>
Result<size_t> Core::decode_bytes_type12(InPtr src, size_t src_size, Pointer<D> dst, size_t dst_size, int type) {
  const InPtr end = src + src_size;
  BitReader r = KTRY(at(BitReader::forward(*this, src, end)));
  std::array<uint8_t, 1280> syms{};
  std::array<size_t, 12> len_next = LEN_START;
  uint32_t n;
  // The header opens with 0 for the old form or 10 for the new one; 11 is refused.
  if (r.take(1) == 0) {
    n = KTRY(at(huff_read_code_lengths_old(r, syms, len_next)));
  } else if (r.take(1) == 0) {
    n = KTRY(at(huff_read_code_lengths_new(r, syms, len_next)));
  } else {
    return raise("Bad data");
  }
  // Returns the whole bytes still in the window and drops the rest of a part-used one, since the
  // streams start on a byte boundary. With 19 bits held, it steps back 2 bytes.
  const InPtr t = r.pos - static_cast<size_t>((24 - r.bitpos) / 8);
  if (n == 1) {
    uint8_t only = syms[0];
    // The new form files a lone symbol under its length, so the runs are searched; the plain list
    // leaves it in syms[0].
    for (size_t l = 1; l < 12; ++l)
      if (len_next[l] > LEN_START[l]) only = syms[LEN_START[l]];
    auto out = KTRY(at(stamp(get_slice_mut(dst, dst_size))));
    if (dst_size) std::memset(out.data(), only, dst_size);
    return src_size;
  }
  const HuffLut lut = KTRY(at(make_lut(len_next, syms)));
  // The pair table pays for itself only over enough symbols.
  std::optional<HuffPairs> pairs;
  if (!checked_only && dst_size >= 1024) make_pairs(lut, pairs.emplace());
  const HuffPairs* p = pairs ? &*pairs : nullptr;
  const size_t room = end - t;
  if (type == 1) {
    KTRY(assert_le(size_t{3}, room));
    const size_t f = KTRY(at(stamp(get_le_bytes(t, 2))));
    // The 2-byte size gives the front stream's length; the middle stream starts right after it and
    // the back one at the block's end.
    HuffReader<D> g{dst, dst + dst_size, t + 2, t + 2 + f, end, t + 2 + f};
    KTRY(at(g.decode_bytes(*this, lut, p)));
    return src_size;
  }
  KTRY(assert_le(size_t{6}, room));
  const size_t m = KTRY(at(stamp(get_le_bytes(t, 3))));
  KTRY(assert_le(m, end - (t + 3)));
  const size_t f1 = KTRY(at(stamp(get_le_bytes(t + 3, 2))));
  KTRY(assert_le(f1 + 2, end - (t + 5)));
  // The 3-byte size spans the first group, including its own 2-byte front size, so the second
  // group's size field starts here.
  const InPtr s = t + 3 + m;
  KTRY(assert_le(size_t{3}, end - s));
  const size_t f2 = KTRY(at(stamp(get_le_bytes(s, 2))));
  KTRY(assert_le(f2 + 2, end - (s + 2)));
  // The first group takes the odd byte: 7 bytes split into 4 and 3.
  const size_t h = (dst_size + 1) >> 1;
  HuffReader<D> g1{dst, dst + h, t + 5, t + 5 + f1, s, t + 5 + f1};
  KTRY(at(g1.decode_bytes(*this, lut, p)));
  HuffReader<D> g2{dst + h, dst + dst_size, s + 2, s + 2 + f2, end, s + 2 + f2};
  KTRY(at(g2.decode_bytes(*this, lut, p)));
  return src_size;
}

// The template bodies live in this source file, so each destination kind must be instantiated here
// for other files to link against it.
#define KESTRUNE_HUFF_INSTANCES(D)  \
  template struct HuffReader<D>;    \
  template Result<size_t> Core::decode_bytes_type12(InPtr, size_t, Pointer<D>, size_t, int);
KESTRUNE_HUFF_INSTANCES(PointerDest::Output)
KESTRUNE_HUFF_INSTANCES(PointerDest::Scratch)
KESTRUNE_HUFF_INSTANCES(PointerDest::Temp)
#undef KESTRUNE_HUFF_INSTANCES

}  // namespace kestrune::decoder
