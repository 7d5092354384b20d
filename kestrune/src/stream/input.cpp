/*
 * Reads the compressed bytes by copy or by view, moving the position only when the whole request
 * fits.
 */
#include "stream/input.h"

#include <cstring>

namespace kestrune::stream {

DecodeError Slice::short_read(size_t count, Place place) const {
  std::string m = "(" + num(pos_) + ", [";
  for (size_t i = 0; i < bytes_.size(); ++i) {
    if (i) m += ", ";
    m += num(bytes_[i]);
  }
  m += "], " + num(count) + ")";
  return DecodeError(std::move(m), std::nullopt, place);
}

Result<> Slice::read_to(std::span<uint8_t> dst) {
  size_t end;
  // The sum is tested for wrapping first, so a huge count fails like any short read.
  if (__builtin_add_overflow(pos_, dst.size(), &end) || end > bytes_.size()) [[unlikely]]
    return short_read(dst.size());
  // An empty span may hold a null pointer, which memcpy must not be given.
  if (!dst.empty()) std::memcpy(dst.data(), bytes_.data() + pos_, dst.size());
  pos_ = end;
  return Unit{};
}

Result<std::span<const uint8_t>> Slice::read_slice(size_t count) {
  size_t end;
  if (__builtin_add_overflow(pos_, count, &end) || end > bytes_.size()) [[unlikely]] return short_read(count);
  auto s = bytes_.subspan(pos_, count);
  pos_ = end;
  return s;
}

}  // namespace kestrune::stream
