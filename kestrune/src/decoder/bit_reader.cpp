/*
 * Opens a bit reader at either end of a byte range and holds the checked refills and the
 * variable-length reads that outlast one window load. Bits leave from the top of the window, and a
 * refill brings it back to at least 24 held bits. The length, distance and wide reads need a
 * refilled window on entry and refill again before returning, so they can follow one another
 * directly.
 */
#include "decoder/bit_reader.h"

#include <bit>

namespace kestrune::decoder {

using stream::Place;

namespace {
// A refill failure handed on under a read operation: no message, no context.
stream::DecodeError wrap_refill(ErrorBuilder&& b, Place place = Place::here()) {
  return stream::DecodeError(std::nullopt, std::nullopt, place,
                             std::make_unique<stream::DecodeError>(std::move(b).build(place)));
}
}  // namespace

Result<BitReader> BitReader::forward(const Core& core, InPtr a, InPtr b) {
  BitReader r;
  r.pos = a;
  r.end = b;
  auto f = r.refill(core);
  if (!f.ok()) return std::move(f).error();
  return r;
}

Result<BitReader> BitReader::backward(const Core& core, InPtr a, InPtr b) {
  BitReader r;
  // The roles swap here: pos starts one past the last byte and steps down before each load, and
  // end is the lowest byte.
  r.pos = b;
  r.end = a;
  auto f = r.refill_backwards(core);
  if (!f.ok()) return std::move(f).error();
  return r;
}

Built<> BitReader::refill_checked(const Core& core) {
  KCHECK(bitpos <= 24);
  while (bitpos > 0) {
    if (pos < end) {
      auto b = core.get_byte(pos);
      if (!b.ok()) return std::move(b).error();
      bits |= uint32_t{b.value()} << bitpos;
    }
    bitpos -= 8;
    // pos moves on even past end, so pos less the held bytes still gives the reader's place.
    pos += 1;
  }
  return Unit{};
}

Built<> BitReader::refill_backwards_checked(const Core& core) {
  KCHECK(bitpos <= 24);
  while (bitpos > 0) {
    pos -= 1;
    if (pos >= end) {
      auto b = core.get_byte(pos);
      if (!b.ok()) return std::move(b).error();
      bits |= uint32_t{b.value()} << bitpos;
    }
    bitpos -= 8;
  }
  return Unit{};
}

Result<uint32_t> BitReader::read_length_impl(const Core& core, bool back) {
  const int n = leading_zeros();
  // At most 12 zeros keep the n + 7 bits below within the 24 a refill guarantees. One zero, then
  // 10000001, gives 129 - 64 = 65.
  KCHECK(n <= 12);
  skip(n);
  if (auto f = refill_dir(core, back); !f.ok()) return wrap_refill(std::move(f).error());
  const uint32_t v = take(n + 7) - 64;
  if (auto f = refill_dir(core, back); !f.ok()) return wrap_refill(std::move(f).error());
  return v;
}

Result<uint32_t> BitReader::read_distance_impl(const Core& core, uint32_t code, bool back) {
  KCHECK(code < 256);
  // Bit 0 of the window is never loaded; set, it becomes the implicit leading 1.
  auto lead = [&](int n) {
    const uint32_t rot = std::rotl(bits | 1u, n);
    const uint32_t mask = (uint32_t{2} << n) - 1;  // n <= 19
    bits = rot & ~mask;
    bitpos += n;
    return rot & mask;
  };
  if (code < 0xF0) {
    const int n = static_cast<int>(code >> 4) + 4;
    const uint32_t v = lead(n);
    // Code 0x25 followed by bits 000011 gives n = 6, v = 64 + 3 = 67 and 67 * 16 + 5 - 248 = 829.
    const uint32_t r = (v << 4) + (code & 15) - 248;
    if (auto f = refill_dir(core, back); !f.ok()) return wrap_refill(std::move(f).error());
    return r;
  }
  const int n = static_cast<int>(code) - 236;
  const uint32_t v = lead(n);
  if (auto f = refill_dir(core, back); !f.ok()) return wrap_refill(std::move(f).error());
  const uint32_t y = take(12);
  const uint32_t r = 0x7EFF00u + (v << 12) + y;
  if (auto f = refill_dir(core, back); !f.ok()) return wrap_refill(std::move(f).error());
  return r;
}

Result<uint32_t> BitReader::read_wide_impl(const Core& core, int n, bool back) {
  KCHECK(n >= 0 && n <= 32);
  uint32_t v;
  if (n <= 24) {
    v = take(n);
  } else {
    // A take covers at most 24 bits, so n = 32 is read as 24 and then 8.
    const uint32_t hi = take(24);
    if (auto f = refill_dir(core, back); !f.ok()) return wrap_refill(std::move(f).error());
    const uint32_t lo = take(n - 24);
    v = (hi << (n - 24)) + lo;
  }
  if (auto f = refill_dir(core, back); !f.ok()) return wrap_refill(std::move(f).error());
  return v;
}

}  // namespace kestrune::decoder
