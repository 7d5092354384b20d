// FlatBuffers verification of our own, driven by the binary schema that flatc embeds
// (`<name>_bfbs_generated.h`). Limits: table depth 64, at most len/4 + 1024 tables,
// apparent size at most max(2 * len, 65536), strings NUL-terminated valid UTF-8, a
// union's type and value present together. A failure names the field path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tesk::fbv {

// Throws tesk::Error when `buf` is not a valid buffer whose root is the schema's root
// table.
void verify(std::span<const uint8_t> buf, const uint8_t* bfbs, size_t bfbs_size);

// verify_as<fb::FooBinarySchema>(buf)
template <typename Schema>
void verify_as(std::span<const uint8_t> buf) {
  verify(buf, Schema::data(), Schema::size());
}

// A payload as the generated accessors want it: they load scalars in place, so bytes
// that do not start on an 8-byte boundary are copied into an aligned buffer first.
class Aligned {
 public:
  explicit Aligned(std::span<const uint8_t> bytes) : view_(bytes) {
    if (!bytes.empty() && reinterpret_cast<uintptr_t>(bytes.data()) % 8 != 0) {
      copy_.resize((bytes.size() + 7) / 8);
      std::memcpy(copy_.data(), bytes.data(), bytes.size());
      view_ = {reinterpret_cast<const uint8_t*>(copy_.data()), bytes.size()};
    }
  }
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
  std::span<const uint8_t> bytes() const { return view_; }

 private:
  std::vector<uint64_t> copy_;
  std::span<const uint8_t> view_;
};

}  // namespace tesk::fbv
