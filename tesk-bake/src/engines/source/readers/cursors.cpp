/*
 * Bounds-checked reads of little-endian values from byte spans, for four formats that differ
 * mainly in the message a short read raises. Typed reads go through their reader's take, which
 * hands step the span, the position and a failure callback. step checks the range, moves the
 * position and returns a view of the bytes, and le copies that view into the wanted type. The
 * larger reads are built from the small ones, so the order of calls is the order of fields in the
 * data.
 */
#include "engines/source/readers/cursors.h"

#include <bit>
#include <cstring>
#include <string_view>

#include "core/error.h"
#include "core/text.h"

namespace tesk_bake::source {

namespace {

// Stops at SIZE_MAX instead of wrapping. With pos 8 and width SIZE_MAX a plain sum would be 7 and
// pass the size check in step; the capped one fails it.
size_t end_of(size_t pos, size_t width) { return width > SIZE_MAX - pos ? SIZE_MAX : pos + width; }

template <typename T>
T le(const uint8_t* p) {
  T v;
  // Copied rather than cast, since a field may start at an address that is not aligned for T.
  std::memcpy(&v, p, sizeof(T));
  return v;  // the targets are little-endian
}
static_assert(std::endian::native == std::endian::little);

// The n bytes at pos, advancing; `fail` raises the reader's message.
template <typename F>
std::span<const uint8_t> step(std::span<const uint8_t> data, size_t& pos, size_t n, F&& fail) {
  const size_t end = end_of(pos, n);
  // `fail` must not return: subspan on a range past the end is undefined. The position has not
  // moved yet, so a message that prints it names the byte where the read began.
  if (end > data.size()) fail(end);
  std::span<const uint8_t> out = data.subspan(pos, n);
  pos = end;
  return out;
}

}  // namespace

namespace bsp {

namespace {
std::span<const uint8_t> take(Reader& r, size_t n) {
  return step(r.data, r.pos, n, [&](size_t) { tesk::fail("ran out at byte {} of {}", r.pos, r.data.size()); });
}
}  // namespace

uint8_t Reader::u8() { return take(*this, 1)[0]; }
uint16_t Reader::u16() { return le<uint16_t>(take(*this, 2).data()); }
int32_t Reader::i32() { return le<int32_t>(take(*this, 4).data()); }
float Reader::f32() { return le<float>(take(*this, 4).data()); }
Vec3 Reader::vec3() {
  Vec3 v;
  for (float& c : v) c = f32();
  return v;
}
std::array<float, 4> Reader::vec4() {
  std::array<float, 4> v;
  for (float& c : v) c = f32();
  return v;
}
std::array<int16_t, 3> Reader::i16x3() {
  std::array<int16_t, 3> v;
  // Read unsigned, then reinterpreted as two's complement: 0xFFFF becomes -1.
  for (int16_t& c : v) c = static_cast<int16_t>(u16());
  return v;
}
std::array<int32_t, 2> Reader::ivec2() {
  std::array<int32_t, 2> v;
  for (int32_t& c : v) c = i32();
  return v;
}
std::array<uint8_t, 4> Reader::bytes4() {
  auto b = take(*this, 4);
  return {b[0], b[1], b[2], b[3]};
}
std::string Reader::cstr() {
  auto b = take(*this, 128);
  // A name may fill all 128 bytes with no zero, so the field's size also ends the search.
  size_t n = 0;
  while (n < b.size() && b[n] != 0) ++n;
  return tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(b.data()), n));
}

}  // namespace bsp

namespace mdl {

Reader Reader::at(std::span<const uint8_t> data, uint64_t offset) {
  if (offset > data.size()) tesk::fail("offset {} past end of {} bytes", offset, data.size());
  return Reader{data, static_cast<size_t>(offset)};
}
std::span<const uint8_t> Reader::take(size_t n) {
  return step(data, pos, n, [&](size_t) { tesk::fail("ran out at byte {} of {}", pos, data.size()); });
}
uint8_t Reader::u8() { return take(1)[0]; }
uint16_t Reader::u16() { return le<uint16_t>(take(2).data()); }
int32_t Reader::i32() { return le<int32_t>(take(4).data()); }
uint32_t Reader::u32() { return le<uint32_t>(take(4).data()); }
Vec3 Reader::vec3() {
  Vec3 v;
  for (float& c : v) c = std::bit_cast<float>(u32());
  return v;
}

std::string cstr_at(std::span<const uint8_t> data, uint64_t offset) {
  if (offset > data.size()) tesk::fail("string offset {} past end of {} bytes", offset, data.size());
  size_t end = static_cast<size_t>(offset);
  while (end < data.size() && data[end] != 0) ++end;
  return tesk::text::lossy_utf8(
      std::string_view(reinterpret_cast<const char*>(data.data()) + offset, end - static_cast<size_t>(offset)));
}

VvdVertex vvd_vertex(std::span<const uint8_t> data, uint64_t start, uint64_t count, uint64_t index) {
  if (index >= count) tesk::fail("vvd vertex {} of {}", index, count);
  // Capped like end_of, so a huge index fails in Reader::at instead of wrapping back into the
  // data. With start 64, index 2 is at 64 + 96 = 160.
  const uint64_t at = index > (UINT64_MAX - start) / 48 ? UINT64_MAX : start + 48 * index;
  Reader r = Reader::at(data, at);
  VvdVertex v;
  // The reads follow the record's layout, 12 + 3 + 1 + 12 + 12 + 8 = 48 bytes, so their order
  // cannot change.
  v.weights = r.vec3();
  for (uint8_t& b : v.bones) b = r.u8();
  v.bone_count = r.u8();
  v.position = r.vec3();
  v.normal = r.vec3();
  // Braces evaluate left to right, so u is read before v.
  v.uv = {std::bit_cast<float>(r.u32()), std::bit_cast<float>(r.u32())};
  return v;
}

}  // namespace mdl

namespace nav {

namespace {
std::span<const uint8_t> take(Reader& r, size_t n) {
  return step(r.data, r.pos, n, [&](size_t end) {
    // step calls this only when end is past the size, so the difference cannot wrap: 4 bytes at
    // position 10 of 12 end at 14, 2 bytes early.
    tesk::fail("the nav file ends {} bytes early", end - r.data.size());
  });
}
}  // namespace

uint32_t Reader::u32() { return le<uint32_t>(take(*this, 4).data()); }
void Reader::skip(size_t n) { take(*this, n); }
Vec3 Reader::vec3() {
  Vec3 v;
  for (float& c : v) c = std::bit_cast<float>(u32());
  return v;
}

}  // namespace nav

namespace vtf {

std::span<const uint8_t> Reader::take(size_t n) {
  return step(data, pos, n, [](size_t) { tesk::fail("vtf header is truncated"); });
}
uint8_t Reader::u8() { return take(1)[0]; }
uint16_t Reader::u16() { return le<uint16_t>(take(2).data()); }
uint32_t Reader::u32() { return le<uint32_t>(take(4).data()); }

}  // namespace vtf

}  // namespace tesk_bake::source
