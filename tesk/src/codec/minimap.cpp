/*
 * Packs a plan image, its world bounds and its overlays into one FlatBuffers payload, and decodes
 * them with checks that verification leaves open. The plan and the masks go through image_out and
 * image_in, so the image table's limits hold for both. The plan is decoded before the overlays
 * because their masks are tested against its size.
 */
#include "codec/minimap.h"

#include "codec/fb_read.h"
#include "codec/image_table.h"
#include "core/error.h"
#include "minimap_bfbs_generated.h"
#include "minimap_generated.h"

namespace tesk::codec {

std::vector<uint8_t> minimap_encode(const BakedMinimap& m) {
  flatbuffers::FlatBufferBuilder b;
  auto plan = image_out(b, m.image);
  std::vector<flatbuffers::Offset<fb::MinimapOverlay>> overlays;
  overlays.reserve(m.overlays.size());
  for (const MinimapOverlay& o : m.overlays) {
    // Sites and mask must be finished before the overlay table that refers to them is started.
    auto sites = b.CreateVector(o.sites);
    auto mask = image_out(b, o.mask);
    overlays.push_back(fb::CreateMinimapOverlay(b, sites, o.x, o.y, mask));
  }
  auto list = b.CreateVector(overlays);
  fb::MinimapBounds bounds(m.bounds[0], m.bounds[1], m.bounds[2], m.bounds[3]);
  b.Finish(fb::CreateMinimap(b, &bounds, plan, list));
  return detail::finished(b);
}

BakedMinimap minimap_decode(std::span<const uint8_t> bytes) {
  detail::Payload p(bytes);
  const fb::Minimap* root = p.root<fb::Minimap, fb::MinimapBinarySchema>();
  BakedMinimap out;
  const fb::MinimapBounds* bounds = root->bounds();
  if (!bounds) fail("a minimap without bounds");
  out.bounds = {bounds->lo_x(), bounds->lo_z(), bounds->hi_x(), bounds->hi_z()};
  if (!root->image()) fail("a minimap without its image");
  out.image = image_in(*root->image());
  if (const auto* list = root->overlays()) {
    out.overlays.reserve(list->size());
    for (flatbuffers::uoffset_t i = 0; i < list->size(); ++i) {
      const fb::MinimapOverlay* o = list->Get(i);
      if (!o->sites() || o->sites()->size() == 0) fail("minimap overlay {} names no site", i);
      if (!o->mask()) fail("minimap overlay {} without its mask", i);
      MinimapOverlay ov;
      ov.mask = image_in(*o->mask());
      if (ov.mask.encoding != ImageEncoding::Png) fail("minimap overlay {} is not a PNG", i);
      ov.x = o->x();
      ov.y = o->y();
      // Summed in 64 bits so a huge offset cannot wrap: x = 4294967295 with width 2 gives
      // 4294967297 and fails, where 32 bits would give 1. Ending exactly on the edge is allowed,
      // as 900 + 124 on a plan 1024 wide.
      uint64_t right = uint64_t(ov.x) + ov.mask.width, bottom = uint64_t(ov.y) + ov.mask.height;
      if (right > UINT32_MAX || bottom > UINT32_MAX || right > out.image.width || bottom > out.image.height)
        fail("minimap overlay {} runs past the plan", i);
      ov.sites.assign(o->sites()->begin(), o->sites()->end());
      out.overlays.push_back(std::move(ov));
    }
  }
  return out;
}

}  // namespace tesk::codec
