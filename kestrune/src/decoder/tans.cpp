/*
 * Decodes one tANS block: a table description at the front, then one bit stream read forward from
 * behind it and another read backward from the block's end. decode_tans reads the symbol weights,
 * expands them into a lookup table indexed by state, loads five start states and runs the decoder.
 * A long output goes first through run_unchecked for whole cycles, and the checked loop finishes
 * from the state it leaves. The two streams must meet, and the five final states are themselves
 * the last five output bytes.
 */
#include "decoder/tans.h"

#include "decoder/bit_reader.h"
#include "decoder/entropy_loops.h"

namespace kestrune::decoder {

using stream::DecodeError;
using stream::Place;
using stream::stamp;

namespace {

// A failure handed on with a place only: no message, no context.
template <typename E>
DecodeError tans_wrap(E&& e, Place place = Place::here()) {
  return DecodeError(std::nullopt, std::nullopt, place,
                     std::make_unique<DecodeError>(stream::hand_on(std::forward<E>(e), place)));
}

}  // namespace

#define KESTRUNE_TWRAP(expr)                                                 \
  ({                                                                         \
    auto&& kestrune_t_ = (expr);                                             \
    if (!kestrune_t_.ok()) [[unlikely]]                                      \
      return tans_wrap(std::move(kestrune_t_).error());                      \
    std::move(kestrune_t_).value();                                          \
  })

// Two layouts give the same result: at most nine symbols with explicit weights, or a Golomb-Rice
// coded set of up to 256. Either way the weights add up to L on success, which init_lut needs to
// fill its slots exactly.
Result<TansData> TansData::read(Core& core, BitReader& r, uint32_t l_bits) {
  TansData t;
  const int32_t L = int32_t{1} << l_bits;
  KESTRUNE_TWRAP(r.refill(core));
  if (r.take(1) == 0) {
    const uint32_t count = 1 + r.take(3);
    const uint32_t max_delta_bits = r.take(4);
    KCHECK(max_delta_bits != 0);
    KCHECK(max_delta_bits <= l_bits);
    std::array<bool, 256> seen{};
    int32_t weight = 0, total = 0;
    for (uint32_t i = 0; i < count; ++i) {
      KESTRUNE_TWRAP(r.refill(core));
      const uint32_t sym = r.take(8);
      KCHECK(!seen[sym]);
      // The field is the growth over the previous weight, so weights never fall: fields 1, 2, 0
      // give weights 1, 3, 3. The zero check after it can therefore fail only on the first symbol.
      weight += static_cast<int32_t>(r.take(static_cast<int>(max_delta_bits)));
      KCHECK(weight != 0);
      seen[sym] = true;
      if (weight == 1) t.singles[t.singles_used++] = static_cast<uint8_t>(sym);
      else t.weighted[t.weighted_used++] = sym << 16 | static_cast<uint32_t>(weight);
      total += weight;
    }
    KESTRUNE_TWRAP(r.refill(core));
    const uint32_t sym = r.take(8);
    KCHECK(!seen[sym]);
    // The last symbol has no weight field and takes what is left of L. With L = 256 and weights 1,
    // 3, 3 it gets 249. Being heavier than 1, it belongs in the weighted list.
    KCHECK(L - total >= weight);
    KCHECK(L - total > 1);
    t.weighted[t.weighted_used++] = sym << 16 | static_cast<uint32_t>(L - total);
    // The symbol sits above the weight in each packed word, so both sorts give symbol order.
    std::sort(t.singles.begin(), t.singles.begin() + t.singles_used);
    std::sort(t.weighted.begin(), t.weighted.begin() + t.weighted_used);
    return t;
  }
  const uint32_t q = r.take(3);
  const uint32_t num_symbols = 1 + r.take(8);
  KCHECK(num_symbols >= 2);
  uint32_t ranges_n = 0;
  if (num_symbols != 256) {
    // ranges_n is one of 2 * x values, and the lowest z of them take y - 1 bits instead of y. For
    // 3 symbols, nn = 6, y = 3 and z = 2: peeking 011 gives 1 and skips two bits, 100 gives 4 - 2
    // = 2 and skips three.
    const uint32_t x = std::min(257 - num_symbols, num_symbols);
    const uint32_t nn = 2 * x;
    const int y = 32 - __builtin_clz(nn - 1);
    const uint32_t z = (uint32_t{1} << y) - nn;
    const uint32_t v = r.peek(y);
    if (v / 2 >= z) {
      r.skip(y);
      ranges_n = v - z;
    } else {
      r.skip(y - 1);
      ranges_n = v / 2;
    }
  }
  // Bytes the reader holds but has not used are given back. With bitpos 13, eleven bits are held,
  // so the cursor goes two bytes back and starts five bits in.
  BitCursor cur{r.pos - static_cast<size_t>((31 - r.bitpos) >> 3), r.end, static_cast<uint32_t>(r.bitpos & 7)};
  std::array<uint8_t, 528> values{};
  KESTRUNE_TWRAP(core.decode_golomb_rice_lengths(std::span(values.data(), num_symbols + ranges_n), cur));
  r.pos = cur.pos;
  r.bits = 0;
  r.bitpos = 24;
  KESTRUNE_TWRAP(r.refill(core));
  r.skip(static_cast<int>(cur.bit_offset));
  auto ranges = KESTRUNE_TWRAP(core.convert_to_ranges(num_symbols, ranges_n, values.data(), values.size(), r));
  KESTRUNE_TWRAP(r.refill(core));
  // a is four times a running average of weight - 1, starting at 1.5.
  int32_t a = 6, sum = 0;
  size_t i = 0;
  for (const auto& range : ranges) {
    for (uint32_t s = range.symbol; s < uint32_t{range.symbol} + range.count; ++s) {
      KESTRUNE_TWRAP(r.refill(core));
      KCHECK(i < values.size());
      const uint32_t nextra = q + values[i++];
      KCHECK(nextra <= 15);
      int32_t v = static_cast<int32_t>(r.take(static_cast<int>(nextra)) + (uint32_t{1} << nextra) - (uint32_t{1} << q));
      const int32_t d = a >> 2;
      int32_t lim = 2 * d;
      // Values up to 2 * d are folded around the average, near ones first: with d = 1, codes 0, 1,
      // 2 mean 1, 0, 2, and 3 stays 3. The result is never negative, so weight is at least 1.
      if (v <= lim) v = (v & 1) == 0 ? d + v / 2 : d - (v + 1) / 2;
      lim = std::min(lim, v);
      a = a - d + lim;
      const int32_t weight = v + 1;
      if (weight == 1) {
        KCHECK(t.singles_used < 256);
        t.singles[t.singles_used++] = static_cast<uint8_t>(s);
      } else {
        KCHECK(t.weighted_used < 256);
        t.weighted[t.weighted_used++] = s << 16 | static_cast<uint32_t>(weight);
      }
      sum += weight;
    }
  }
  // All weights are positive, so an exact sum also bounds each one by L, which keeps it clear of
  // the symbol bits in its packed word.
  KTRY(t.assert_eq(sum, L));
  return t;
}

// Symbols of weight 1 take the last slots. The others share the first s slots, split into four
// queues, and each symbol's share of a queue is as if its entries were dealt out in turn.
template <PointerDest D>
std::vector<TansLutEntry> TansDecoder<D>::init_lut(const TansData& data, uint32_t l_bits, TansWords* words) {
  const uint32_t L = uint32_t{1} << l_bits;
  std::vector<TansLutEntry> lut(L);
  KCHECK(data.singles_used <= L);
  const uint32_t s = L - data.singles_used;
  // cursor[j] is the next free slot of queue j. s = 10 gives queue sizes 3, 3, 2, 2 and cursors 0,
  // 3, 6, 8.
  std::array<uint32_t, 4> cursor{};
  cursor[1] = s / 4 + (s % 4 > 0);
  cursor[2] = cursor[1] + s / 4 + (s % 4 > 1);
  cursor[3] = cursor[2] + s / 4 + (s % 4 > 2);
  for (uint32_t k = 0; k < data.singles_used; ++k)
    lut[s + k] = TansLutEntry{L - 1, 0, static_cast<uint8_t>(l_bits), data.singles[k]};
  if (words) {
    KCHECK(L <= words->entries.size());
    std::fill_n(words->entries.begin(), L, 0u);
    for (uint32_t k = 0; k < data.singles_used; ++k) words->entries[s + k] = l_bits | uint32_t{data.singles[k]} << 8;
    words->most = data.singles_used ? l_bits : 0;
  }
  uint32_t before = 0;
  for (uint32_t e = 0; e < data.weighted_used; ++e) {
    const uint32_t w = data.weighted[e] & 0xFFFF;
    const uint8_t sym = static_cast<uint8_t>(data.weighted[e] >> 16);
    KCHECK(w > 0);
    uint32_t v = w;
    for (uint32_t j = 0; j < 4; ++j) {
      // The deal starts at queue before % 4, and the subtraction may wrap without changing the low
      // two bits. With before = 0 and w = 5 the queues get 2, 1, 1, 1.
      const uint32_t y = (w + ((before - j - 1) & 3)) / 4;
      // The queue's position in a local: a store into the table could otherwise be the
      // cursor's, to be read back every entry.
      uint32_t c = cursor[j];
      for (uint32_t m = 0; m < y; ++m, ++v) {
        KCHECK(c < L);
        const int top = 31 - __builtin_clz(v);
        const int bits = static_cast<int>(l_bits) - top;
        KCHECK(bits >= 0);
        // v runs from w to 2w - 1, and the next-state ranges tile 0 to L - 1. With l_bits 8 and w
        // = 3: v = 3 takes 7 bits from base 128, v = 4 takes 6 from 0, v = 5 takes 6 from 64.
        lut[c] = TansLutEntry{(uint32_t{1} << bits) - 1, static_cast<uint16_t>((v << bits) - L),
                              static_cast<uint8_t>(bits), sym};
        if (words) words->entries[c] = static_cast<uint32_t>(bits) | uint32_t{sym} << 8 | ((v << bits) - L) << 16;
        ++c;
      }
      cursor[j] = c;
    }
    // v = w takes the most bits.
    if (words && w > 0) words->most = std::max<uint32_t>(words->most, l_bits - (31 - __builtin_clz(w)));
    before += w;
  }
  return lut;
}

// The checked cycle below reads 4 bytes at its forward position and 4 below its backward
// one at each refill, and fails only where those lie outside the input; after a refill
// it holds 24 + (-taken mod 8) bits of a stream, so its positions depend only on the bits
// taken, and a state with at most 7 bits held is as good a start for it as its own at
// the same cycle.
//
// The unchecked loop runs n whole cycles at once, for an n that keeps all those reads
// inside the input even if every step took the table's most bits b (5b a stream a cycle)
// and the checked loop then refilled once more: the forward stream's next bit plus 5bn
// bits must leave 9 bytes before the input's end, the backward one's 9 bytes above its
// start. Its own 8-byte words stay inside the same bounds. It then hands the checked
// loop a state with at most 7 bits held per stream, and goes again while n is worth it.
template <PointerDest D>
void TansDecoder<D>::run_unchecked(Core& core) {
  const auto out = core.view_mut<D>();
  const auto in = core.input;
  const size_t L = lut.size();
  if (dst > dst_end || dst_end.index > out.size() || L > 2048 || fwd_bitpos < 0 || fwd_bitpos > 32 ||
      bwd_bitpos < 0 || bwd_bitpos > 32)
    return;
  for (uint32_t s : states)
    if (s >= L) return;
  if (!words) return;
  const uint32_t* table = words->entries.data();
  // A table filled by one symbol takes 0 bits a step, and per_cycle is a divisor.
  const size_t most = std::max<uint32_t>(words->most, 1);
  const size_t per_cycle = 5 * most;
  // Both positions become absolute bit numbers: byte 10 with 5 bits held is bit 75 going forward
  // and bit 85 going backward.
  loops::TansRun run{{states[0], states[1], states[2], states[3], states[4]},
                     fwd_pos.index * 8 - static_cast<size_t>(fwd_bitpos),
                     bwd_pos.index * 8 + static_cast<size_t>(bwd_bitpos)};
  if (fwd_pos.index * 8 < static_cast<size_t>(fwd_bitpos) || (run.bwd + 7) / 8 > in.size()) return;
  size_t d = dst.index;
  const size_t de = dst_end.index;
  constexpr size_t MIN_CYCLES = 8;
  const size_t top = in.size() >= 9 ? (in.size() - 9) * 8 : 0;
  auto cycles = [&] {
    return std::min({(de - d) / 10, top > run.fwd ? (top - run.fwd) / per_cycle : 0,
                     run.bwd > 72 ? (run.bwd - 72) / per_cycle : 0});
  };
  if (cycles() < MIN_CYCLES) return;
  for (size_t n; (n = cycles()) >= MIN_CYCLES; d += 10 * n)
    loops::tans_cycles(in.data(), run, out.data() + d, n, table, core.baseline_loops);
  for (size_t i = 0; i < 5; ++i) states[i] = run.states[i];
  // Back to byte positions. Forward bit 75 becomes position 10 with the top 5 bits of byte 9 held;
  // backward bit 75 becomes position 9 with its top 3 bits held.
  fwd_pos = InPtr{(run.fwd + 7) >> 3};
  fwd_bitpos = static_cast<int32_t>((0 - run.fwd) & 7);
  fwd_bits = fwd_bitpos ? uint64_t{in[run.fwd >> 3]} >> (run.fwd & 7) : 0;
  bwd_pos = InPtr{run.bwd >> 3};
  bwd_bitpos = static_cast<int32_t>(run.bwd & 7);
  bwd_bits = bwd_bitpos ? uint64_t{in[run.bwd >> 3]} >> (8 - bwd_bitpos) : 0;
  dst.index = d;
}

template <PointerDest D>
Result<> TansDecoder<D>::decode(Core& core) {
  KCHECK(fwd_pos <= bwd_pos);
  auto emit = [&](uint32_t& s, uint64_t& bits, int32_t& held) -> Result<> {
    KCHECK(s < lut.size());
    const TansLutEntry e = lut[s];
    auto w = core.set(dst, e.symbol);
    if (!w.ok()) return tans_wrap(std::move(w).error());
    dst += 1;
    held -= e.bit_count;
    s = static_cast<uint32_t>(bits & e.mask) + e.next_base;
    bits >>= e.bit_count;
    return Unit{};
  };
  auto fwd_refill = [&]() -> Result<> {
    const uint64_t v = KTRY(core.at(stamp(core.get_le_bytes(fwd_pos, 4))));
    // Only bytes that bring the count to between 24 and 31 are taken: with 5 bits held, three more
    // bytes make 29. The fourth loaded byte stays above the count, and the next refill ORs the
    // same bits over it.
    fwd_bits |= v << fwd_bitpos;
    fwd_pos += static_cast<size_t>((31 - fwd_bitpos) >> 3);
    fwd_bitpos |= 24;
    return Unit{};
  };
  auto bwd_refill = [&]() -> Result<> {
    const uint64_t v = KTRY(core.at(stamp(core.get_be_bytes(bwd_pos - 4, 4))));
    bwd_bits |= v << bwd_bitpos;
    bwd_pos -= static_cast<size_t>((31 - bwd_bitpos) >> 3);
    bwd_bitpos |= 24;
    return Unit{};
  };
  // The hot loop writes and loads directly while both stay inside their buffers; the
  // checked forms above then only report where they do not.
  const auto out = core.view_mut<D>();
  const auto in = core.input;
  const bool direct = dst_end.index <= out.size();
  const TansLutEntry* table = lut.data();
  const size_t L = lut.size();
  auto step_fast = [&](uint32_t& s, uint64_t& bits, int32_t& held) {
    KCHECK(s < L);
    const TansLutEntry e = table[s];
    out[dst.index] = e.symbol;
    dst += 1;
    held -= e.bit_count;
    s = static_cast<uint32_t>(bits & e.mask) + e.next_base;
    bits >>= e.bit_count;
  };
  // Whole cycles through the unchecked loop while they could not fail in the checked one
  // (see `run_unchecked`).
  if (direct && !core.checked_only && dst_end - dst >= MIN_UNCHECKED) run_unchecked(core);
  if (dst < dst_end) {
    // Steps 0 to 4 move states 0 to 4 on the forward stream, steps 5 to 9 the same states on the
    // backward one. A refill before states 0, 2 and 4 leaves at least 24 bits, enough for two
    // steps of at most 11.
    for (unsigned step = 0;; step = step == 9 ? 0 : step + 1) {
      const bool forward = step < 5;
      const unsigned st = step % 5;
      if (st % 2 == 0) {
        uint32_t w;
        if (forward && load_le32(in, fwd_pos.index, w)) [[likely]] {
          fwd_bits |= uint64_t{w} << fwd_bitpos;
          fwd_pos += static_cast<size_t>((31 - fwd_bitpos) >> 3);
          fwd_bitpos |= 24;
        } else if (!forward && bwd_pos.index >= 4 && load_be32(in, bwd_pos.index - 4, w)) [[likely]] {
          bwd_bits |= uint64_t{w} << bwd_bitpos;
          bwd_pos -= static_cast<size_t>((31 - bwd_bitpos) >> 3);
          bwd_bitpos |= 24;
        } else {
          KESTRUNE_TWRAP(forward ? fwd_refill() : bwd_refill());
        }
      }
      if (direct) [[likely]] {
        if (forward) step_fast(states[st], fwd_bits, fwd_bitpos);
        else step_fast(states[st], bwd_bits, bwd_bitpos);
      } else if (forward) {
        KESTRUNE_TWRAP(emit(states[st], fwd_bits, fwd_bitpos));
      } else {
        KESTRUNE_TWRAP(emit(states[st], bwd_bits, bwd_bitpos));
      }
      if (dst >= dst_end) break;
    }
  }
  // Whole bytes held but unused are counted back on both sides: forward 103 with 17 bits held
  // meets backward 100 with 9 held, since 103 = 100 + 2 + 1.
  KCHECK(fwd_pos.index == bwd_pos.index + static_cast<size_t>(fwd_bitpos >> 3) + static_cast<size_t>(bwd_bitpos >> 3));
  KCHECK((states[0] | states[1] | states[2] | states[3] | states[4]) < 256);
  const std::array<uint8_t, 5> last = {static_cast<uint8_t>(states[0]), static_cast<uint8_t>(states[1]),
                                       static_cast<uint8_t>(states[2]), static_cast<uint8_t>(states[3]),
                                       static_cast<uint8_t>(states[4])};
  auto w = core.set_bytes(dst_end, last);
  if (!w.ok()) return tans_wrap(std::move(w).error());
  return Unit{};
}

template <PointerDest D>
Result<size_t> Core::decode_tans(InPtr src, size_t src_size, Pointer<D> dst, size_t dst_size) {
  KTRY(assert_le(size_t{8}, src_size));
  KTRY(assert_le(size_t{5}, dst_size));
  const InPtr end = src + src_size;
  BitReader r = KTRY(at(BitReader::forward(*this, src, end)));
  if (r.take(1)) return raise("reserved bit");
  // l_bits is 8 to 11, so the table has 256 to 2048 slots and fits TansWords.
  const uint32_t l_bits = 8 + r.take(2);
  const TansData data = KTRY(at(TansData::read(*this, r, l_bits)));
  // Whole unused bytes go back and a partly used one is dropped, so the forward stream starts on a
  // byte boundary.
  const InPtr te = r.pos - static_cast<size_t>((24 - r.bitpos) / 8);
  KTRY(assert_lt(te, end));
  TansDecoder<D> dec;
  dec.dst = dst;
  dec.dst_end = dst + (dst_size - 5);
  // The unchecked loop's words only where it will run.
  std::optional<TansWords> words;
  // dec.words points into this frame, so words has to outlive the decode call.
  if (!checked_only && dst_size - 5 >= TansDecoder<D>::MIN_UNCHECKED) dec.words = &words.emplace();
  dec.lut = TansDecoder<D>::init_lut(data, l_bits, words ? &*words : nullptr);
  const uint32_t l = l_bits, M = (uint32_t{1} << l) - 1;
  uint64_t F = KTRY(at(stamp(get_le_bytes(te, 4))));
  uint64_t B = KTRY(at(stamp(get_be_bytes(end - 4, 4))));
  dec.states[0] = static_cast<uint32_t>(F & M);
  dec.states[1] = static_cast<uint32_t>(B & M);
  F >>= l;
  B >>= l;
  dec.states[2] = static_cast<uint32_t>(F & M);
  dec.states[3] = static_cast<uint32_t>(B & M);
  F >>= l;
  B >>= l;
  // After two states F has 32 - 2 * l bits left, only 10 for l = 11, so four more bytes go on top
  // before state 4 is taken.
  F |= KTRY(at(stamp(get_le_bytes(te + 4, 4)))) << (32 - 2 * l);
  dec.states[4] = static_cast<uint32_t>(F & M);
  F >>= l;
  // For l = 11, p is 26 - 11 = 15. The whole byte in it is given back, leaving te + 5 with 7 bits
  // held, which matches the 33 bits used.
  const uint32_t p = ((32 - 2 * l) | 24) - l;
  dec.fwd_bits = F;
  dec.fwd_pos = te + 4 + ((2 * l - 1) >> 3) - (p >> 3);
  dec.fwd_bitpos = static_cast<int32_t>(p & 7);
  dec.bwd_bits = B;
  dec.bwd_pos = end - 4 + ((32 - 2 * l) >> 3);
  dec.bwd_bitpos = static_cast<int32_t>((32 - 2 * l) & 7);
  KTRY(at(dec.decode(*this)));
  return src_size;
}

#define KESTRUNE_TANS_INSTANCES(D) \
  template struct TansDecoder<D>;  \
  template Result<size_t> Core::decode_tans(InPtr, size_t, Pointer<D>, size_t);
KESTRUNE_TANS_INSTANCES(PointerDest::Output)
KESTRUNE_TANS_INSTANCES(PointerDest::Scratch)
KESTRUNE_TANS_INSTANCES(PointerDest::Temp)
#undef KESTRUNE_TANS_INSTANCES

}  // namespace kestrune::decoder
