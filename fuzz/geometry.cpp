// The geometry, materials, props, meta and variants decoders over arbitrary bytes; the
// first byte picks the decoder. Each must fail with an error, never crash, and whatever
// it accepts must write and read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "geometry/geometry.h"
#include "geometry/meta.h"
#include "geometry/props.h"
#include "geometry/variants.h"

using namespace tesk;

namespace {

template <typename Decode, typename Encode>
void round_trip(std::span<const uint8_t> in, Decode decode, Encode encode) {
  std::vector<uint8_t> once;
  try {
    once = encode(decode(in));
  } catch (const Error&) {
    return;
  }
  std::vector<uint8_t> twice = encode(decode(once));
  if (once != twice) __builtin_trap();
}

// The placed read (vertex and index data taken out, their ranges junk) must agree with
// the plain one: the same bytes back, the same error, or a refusal to place.
void placed_agrees(std::span<const uint8_t> in) {
  std::string plain_err, placed_err;
  std::vector<uint8_t> plain, placed;
  try {
    plain = codec::geometry_encode(codec::geometry_decode(in));
  } catch (const Error& e) {
    plain_err = e.message();
  }
  std::vector<uint8_t> bytes(in.begin(), in.end());
  auto need = [&](uint64_t at, uint64_t n) -> std::span<const uint8_t> {
    if (at > bytes.size() || n > bytes.size() - at) return {};
    return std::span<const uint8_t>(bytes).subspan(at, n);
  };
  std::optional<codec::GeometryArrays> at = codec::geometry_arrays(bytes.size(), need);
  if (!at) return;
  if (!codec::settle_vertices(bytes, *at)) return;
  std::vector<Vertex> v(at->vertices);
  std::vector<uint32_t> i(at->indices);
  if (!v.empty()) std::memcpy(v.data(), bytes.data() + at->vertices_at, v.size() * sizeof(Vertex));
  if (!i.empty()) std::memcpy(i.data(), bytes.data() + at->indices_at, i.size() * 4);
  std::memset(bytes.data() + at->vertices_at, 0xee, v.size() * sizeof(Vertex));
  std::memset(bytes.data() + at->indices_at, 0xee, i.size() * 4);
  try {
    std::optional<Geometry> g = codec::geometry_decode_placed(bytes, *at, v, i);
    if (!g) return;
    placed = codec::geometry_encode(*g);
  } catch (const Error& e) {
    placed_err = e.message();
  }
  if (placed_err != plain_err || placed != plain) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> in(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      round_trip(in, codec::geometry_decode, [](const Geometry& g) { return codec::geometry_encode(g); });
      placed_agrees(in);
      break;
    case 1:
      // Materials alone: what the decoder makes of them must be what the writer writes.
      round_trip(in, codec::geometry_decode,
                 [](const Geometry& g) { return codec::geometry_encode(g.materials, {}, {}, {}); });
      break;
    case 2:
      round_trip(in, codec::props_decode, codec::props_encode);
      break;
    case 3:
      round_trip(in, codec::meta_decode, [](const LevelInfo& i) { return codec::meta_encode(i.name, i.meta); });
      break;
    case 4:
      round_trip(in, codec::variants_decode, codec::variants_encode);
      break;
  }
  return 0;
}
