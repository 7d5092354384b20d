// The extractor's input: a view of the compressed bytes with a read position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "stream/error.h"

namespace kestrune::stream {

class Slice {
 public:
  explicit Slice(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // Copies exactly dst.size() bytes and advances. Fails, without context, with the
  // debug triple of read position, whole input and count: "(1, [12, 6], 4)".
  Result<> read_to(std::span<uint8_t> dst);
  // The next `count` bytes, not copied; fails as `read_to`.
  Result<std::span<const uint8_t>> read_slice(size_t count);

  size_t position() const { return pos_; }
  size_t size() const { return bytes_.size(); }

 private:
  DecodeError short_read(size_t count, Place place = Place::here()) const;
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

}  // namespace kestrune::stream
