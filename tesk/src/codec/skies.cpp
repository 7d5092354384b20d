/*
 * Reads the sky list in two forms that share one table layout and one loop, differing only in how
 * the cube table is turned into a value: as a full image or as a reference. The encoder writes the
 * reference form.
 */
#include "codec/skies.h"

#include "codec/fb_read.h"
#include "codec/image_table.h"
#include "core/error.h"
#include "skies_bfbs_generated.h"
#include "skies_generated.h"

namespace tesk::codec {

namespace {

// `Sky` needs `name`, `cube` and `cloud_height` members, and `read_cube` must return something
// assignable to `cube`. An absent list gives an empty vector.
template <typename Sky, typename ReadCube>
std::vector<Sky> decode(std::span<const uint8_t> bytes, ReadCube read_cube) {
  detail::Payload p(bytes);
  const auto* items = p.root<fb::Skies, fb::SkiesBinarySchema>()->items();
  std::vector<Sky> out;
  if (!items) return out;
  out.reserve(items->size());
  for (const fb::Sky* s : *items) {
    Sky sky;
    sky.name = detail::text_of(s->name());
    // The cube is dereferenced on the next line, so `fail` must not return here.
    if (!s->cube()) fail("a sky without its cube");
    sky.cube = read_cube(*s->cube());
    sky.cloud_height = s->cloud_height();
    out.push_back(std::move(sky));
  }
  return out;
}

}  // namespace

std::vector<BakedSky> skies_decode(std::span<const uint8_t> bytes) {
  return decode<BakedSky>(bytes, [](const fb::Image& t) { return image_in(t); });
}

std::vector<SkyRef> sky_refs_decode(std::span<const uint8_t> bytes) {
  return decode<SkyRef>(bytes, [](const fb::Image& t) { return image_ref_in(t); });
}

std::vector<uint8_t> sky_refs_encode(std::span<const SkyRef> skies) {
  flatbuffers::FlatBufferBuilder b;
  std::vector<flatbuffers::Offset<fb::Sky>> items;
  items.reserve(skies.size());
  for (const SkyRef& s : skies) {
    auto name = b.CreateString(s.name);
    auto cube = image_ref_out(b, s.cube);
    items.push_back(fb::CreateSky(b, name, cube, s.cloud_height));
  }
  b.Finish(fb::CreateSkies(b, b.CreateVector(items)));
  return detail::finished(b);
}

}  // namespace tesk::codec
