/*
 * Slices a byte view by checked 64-bit offsets: get fails on a range that does not fit, while cstr
 * and tail return less or nothing.
 */
#include "engines/apex/mdl/bytes.h"

#include "core/error.h"
#include "core/text.h"

namespace tesk_bake::apex::mdl {

std::span<const uint8_t> Bytes::get(uint64_t at, uint64_t len) const {
  // Subtracting after the first test cannot wrap, whereas adding at and len could.
  if (at > data_.size() || len > data_.size() - at)
    tesk::fail("{} ends at {} and a read wants {} B at {}", name_, data_.size(), len, at);
  return data_.subspan(static_cast<size_t>(at), static_cast<size_t>(len));
}

std::string Bytes::cstr(std::span<const uint8_t> b, uint64_t at) {
  if (at >= b.size()) return "";
  std::string_view s(reinterpret_cast<const char*>(b.data()) + at, b.size() - static_cast<size_t>(at));
  s = s.substr(0, s.find('\0'));
  return tesk::text::lossy_utf8(s);
}

std::span<const uint8_t> Bytes::tail(std::span<const uint8_t> b, uint64_t at, size_t size) {
  if (at >= b.size()) return {};
  auto rest = b.subspan(static_cast<size_t>(at));
  // With 12 B records, 30 B give 24; size must not be zero.
  return rest.first(rest.size() / size * size);
}

}  // namespace tesk_bake::apex::mdl
