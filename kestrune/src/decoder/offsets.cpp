#include <algorithm>

#include "decoder/bit_reader.h"
#include "decoder/mod.h"

namespace kestrune::decoder {

using stream::stamp;

namespace {

uint64_t stream_word_be(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
uint64_t stream_word_le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// `read_distance` of symbol s from a window whose top 31 bits are the stream's next
// bits; `bit` moves past the bits taken. The wide class's lead and its 12 further bits
// come as one field.
[[gnu::always_inline]] inline uint32_t plain_distance(uint64_t w, uint32_t s, uint64_t& bit) {
  if (s < 0xF0) [[likely]] {
    const unsigned n = (s >> 4) + 4;
    bit += n;
    const uint32_t v = static_cast<uint32_t>(w >> (64 - n)) | uint32_t{1} << n;
    return (v << 4) + (s & 15) - 248;
  }
  const unsigned n = s - 224;
  bit += n;
  return 0x7EFF00u + (uint32_t{1} << n) + static_cast<uint32_t>(w >> (64 - n));
}

// A reader standing `bit` bits into its stream, in the state the reads leave (at least
// 24 bits in the window): forward from `from`, or backward from `from` down to `to`.
Result<BitReader> reader_at(const Core& core, bool back, InPtr from, InPtr to, uint64_t bit) {
  BitReader r;
  r.end = to;
  const size_t bytes = static_cast<size_t>(bit >> 3);
  r.pos = back ? InPtr{from.index - bytes} : InPtr{from.index + bytes};
  for (int pass = 0; pass < 2; ++pass) {
    if (back) KTRY(core.at(stamp(r.refill_backwards(core))));
    else KTRY(core.at(stamp(r.refill(core))));
    if (pass == 0) r.skip(static_cast<int>(bit & 7));
  }
  return r;
}

}  // namespace

template <PointerDest D, bool EXTRA>
Result<> Core::unpack_offsets(InPtr start, InPtr end, Pointer<D> offset_syms, Pointer<D> extra, uint32_t scale,
                              Pointer<D> length_syms, std::span<int32_t> offsets, std::span<int32_t> lengths) {
  BitReader fwd = KTRY(at(BitReader::forward(*this, start, end)));
  BitReader back = KTRY(at(BitReader::backward(*this, start, end)));
  BitReader* const side[2] = {&fwd, &back};

  // The count of extended lengths, Elias-gamma coded as C + 1 at the head of the
  // backward stream.
  KTRY(assert_le(uint32_t{8192}, back.bits));
  const int z = back.leading_zeros();
  back.skip(z);
  KTRY(at(stamp(back.refill_backwards(*this))));
  const uint32_t count = back.take(z + 1) - 1;
  KTRY(at(stamp(back.refill_backwards(*this))));

  // The symbol streams are read in place once they are known to lie in the buffer; a
  // stream that does not is read byte by byte, to fail at its first byte outside.
  const auto work = view<D>();
  auto symbols = [&](Pointer<D> p, size_t n) -> const uint8_t* {
    return in_range(work.size(), p.index, n) ? work.data() + p.index : nullptr;
  };
  const size_t n = offsets.size();
  const uint8_t* const offset_bytes = symbols(offset_syms, n);
  const uint8_t* const extra_bytes = EXTRA ? symbols(extra, n) : nullptr;
  const uint8_t* const length_bytes = symbols(length_syms, lengths.size());
  auto symbol = [&](const uint8_t* fast, Pointer<D> p, size_t i) -> Built<uint8_t> {
    if (fast) [[likely]] return fast[i];
    return get_byte(p + i);
  };
  if (scale == 0) {
    const uint8_t* in = input.data();
    size_t i = 0;
    // Pairs of reads while both streams have 8 bytes of their own ahead: each read is one
    // word load at a bit position, and the positions move by the symbols alone, so the
    // two streams' loads do not wait on each other or on the previous load. The readers
    // take over at the first pair that comes nearer an end.
    if (!checked_only && offset_bytes && start <= end && end.index <= input.size()) {
      const size_t len = end - start;
      uint64_t fbit = 8 * uint64_t{fwd.pos.index - start.index} - static_cast<uint64_t>(24 - fwd.bitpos);
      uint64_t bbit = 8 * uint64_t{end.index - back.pos.index} - static_cast<uint64_t>(24 - back.bitpos);
      const uint8_t* const f0 = in + start.index;
      const uint8_t* const b0 = in + end.index - 8;
      // A read takes at most 31 bits, so a stream R bytes short of its last full load
      // has room for R / 4 more reads; the pairs in that room run without checks.
      for (;;) {
        const size_t fpos = static_cast<size_t>(fbit >> 3), bpos = static_cast<size_t>(bbit >> 3);
        if (fpos + 8 > len || bpos + 8 > len) break;
        const size_t pairs = std::min({(len - 8 - fpos) / 4 + 1, (len - 8 - bpos) / 4 + 1, (n - i) / 2});
        if (pairs == 0) break;
        const size_t stop = i + 2 * pairs;
        for (; i < stop; i += 2) {
          const uint64_t fw = stream_word_be(f0 + (fbit >> 3)) << (fbit & 7);
          const uint64_t bw = stream_word_le(b0 - (bbit >> 3)) << (bbit & 7);
          offsets[i] = static_cast<int32_t>(0u - plain_distance(fw, offset_bytes[i], fbit));
          offsets[i + 1] = static_cast<int32_t>(0u - plain_distance(bw, offset_bytes[i + 1], bbit));
        }
      }
      if (i > 0) {
        fwd = KTRY(reader_at(*this, false, start, end, fbit));
        back = KTRY(reader_at(*this, true, end, start, bbit));
      }
    }
    // While the readers cannot load outside the input, the reads go without checks.
    // The readers work as locals whose address never escapes, so the offset stores
    // (which may alias any 32-bit word) leave them in registers; the checked reads run
    // on the members.
    const bool fwd_inside = fwd.end.index <= input.size();
    BitReader f = fwd, b = back;
    for (; i < n; ++i) {
      const uint8_t s = offset_bytes ? offset_bytes[i] : KTRY(at(stamp(symbol(offset_bytes, offset_syms, i))));
      uint32_t d;
      if ((i & 1) == 0) {
        if (fwd_inside) [[likely]] {
          d = f.distance_unchecked<false>(in, s);
        } else {
          fwd = f;
          d = KTRY(at(fwd.read_distance(*this, s)));
          f = fwd;
        }
      } else {
        if (b.pos.index >= 6 && b.pos.index <= input.size() && b.bitpos <= 24) [[likely]] {
          d = b.distance_unchecked<true>(in, s);
        } else {
          back = b;
          d = KTRY(at(back.read_distance_b(*this, s)));
          b = back;
        }
      }
      offsets[i] = static_cast<int32_t>(0u - d);
    }
    fwd = f;
    back = b;
  } else {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t s = KTRY(at(stamp(symbol(offset_bytes, offset_syms, i))));
      const uint32_t bits = s >> 3;
      KTRY(assert_le(bits, uint32_t{26}));
      BitReader& r = *side[i & 1];
      const int w = static_cast<int>(bits);
      const uint32_t b = (i & 1) ? KTRY(at(r.read_more_than_24_bits_b(*this, w))) : KTRY(at(r.read_more_than24bits(*this, w)));
      offsets[i] = static_cast<int32_t>(8u - (((8u + (s & 7u)) << bits) | b));
    }
    if (scale > 1 && n > 0) {
      if constexpr (!EXTRA) {
        stream::fault("scaled offsets without their low bits");
      } else {
        for (size_t i = 0; i < n; ++i) {
          const uint8_t e = KTRY(at(stamp(symbol(extra_bytes, extra, i))));
          offsets[i] = static_cast<int32_t>(static_cast<uint32_t>(offsets[i]) * scale - e);
        }
      }
    }
  }
  KTRY(assert_le(count, uint32_t{512}));

  std::array<uint32_t, 512> table{};
  for (uint32_t j = 0; j < count; ++j) {
    BitReader& r = *side[j & 1];
    table[j] = (j & 1) ? KTRY(at(r.read_length_b(*this))) : KTRY(at(r.read_length(*this)));
  }

  // Bytes partly read count as read; the two streams must leave no byte between them.
  const InPtr fwd_end = InPtr{fwd.pos.index - static_cast<size_t>((24 - fwd.bitpos) >> 3)};
  const InPtr back_start = InPtr{back.pos.index + static_cast<size_t>((24 - back.bitpos) >> 3)};
  KTRY(assert_eq(fwd_end, back_start));

  uint32_t k = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    const uint8_t b = length_bytes ? length_bytes[i] : KTRY(at(stamp(symbol(length_bytes, length_syms, i))));
    uint32_t v = b;
    if (b == 255) {
      if (k >= table.size()) stream::fault("more long lengths than the table holds");
      v = table[k++] + 255;
    }
    lengths[i] = static_cast<int32_t>(v + 3);
  }
  KTRY(assert_eq(k, count));
  return Unit{};
}

template Result<> Core::unpack_offsets<PointerDest::Scratch, true>(InPtr, InPtr, ScratchPtr, ScratchPtr, uint32_t,
                                                                   ScratchPtr, std::span<int32_t>, std::span<int32_t>);
template Result<> Core::unpack_offsets<PointerDest::Scratch, false>(InPtr, InPtr, ScratchPtr, ScratchPtr, uint32_t,
                                                                    ScratchPtr, std::span<int32_t>, std::span<int32_t>);
template Result<> Core::unpack_offsets<PointerDest::Temp, true>(InPtr, InPtr, TempPtr, TempPtr, uint32_t, TempPtr,
                                                                std::span<int32_t>, std::span<int32_t>);
template Result<> Core::unpack_offsets<PointerDest::Temp, false>(InPtr, InPtr, TempPtr, TempPtr, uint32_t, TempPtr,
                                                                 std::span<int32_t>, std::span<int32_t>);

}  // namespace kestrune::decoder
