/*
 * Converts lightmap pages to and from the FlatBuffers payload of their section. Encoding builds
 * one table per page, gathers the tables in a vector and finishes the buffer with a root around
 * it. Decoding takes the root from a held payload, checks the claimed page count against the
 * payload size, then rebuilds the pages in stored order. The payload size is passed down to each
 * page so that its style count meets the same check.
 */
#include <cstddef>

#include "codec/fb_read.h"
#include "codec/image_table.h"
#include "core/error.h"
#include "lighting/lighting.h"
#include "lighting/lighting_parts.h"
#include "lightmaps_bfbs_generated.h"
#include "lightmaps_generated.h"

namespace tesk::codec {
namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;
using flatbuffers::Vector;

Offset<Vector<Offset<fb::Image>>> three_out(FlatBufferBuilder& b, const std::array<BakedImage, 3>& images) {
  std::array<Offset<fb::Image>, 3> o;
  for (size_t i = 0; i < 3; ++i) o[i] = image_out(b, images[i]);
  return b.CreateVector(o.data(), o.size());
}

// A FlatBuffers table cannot be started while another is being built, so images, vectors and
// layers are all finished before CreateLightmap. An offset left at zero leaves its field out,
// which is how an absent optional is stored.
Offset<fb::Lightmap> lightmap_out(FlatBufferBuilder& b, const BakedLightmap& page) {
  auto color = image_out(b, page.color);
  Offset<Vector<Offset<fb::Image>>> l1, bump;
  if (page.l1) l1 = three_out(b, *page.l1);
  Offset<fb::Image> sun_visibility;
  if (page.sun_visibility) sun_visibility = image_out(b, *page.sun_visibility);
  if (page.bump) bump = three_out(b, *page.bump);
  Offset<Vector<Offset<fb::StyledLayer>>> styles;
  // A page without styles stores no vector at all; lightmap_in then leaves its list empty, so the
  // page reads back the same.
  if (!page.styles.empty()) {
    std::vector<Offset<fb::StyledLayer>> layers;
    layers.reserve(page.styles.size());
    for (const StyledLayer& layer : page.styles) {
      auto layer_color = image_out(b, layer.color);
      layers.push_back(fb::CreateStyledLayer(b, layer.style, layer_color));
    }
    styles = b.CreateVector(layers);
  }
  return fb::CreateLightmap(b, color, l1, sun_visibility, page.gain,
                            static_cast<uint8_t>(page.encoding), bump, styles);
}

BakedLightmap lightmap_in(const fb::Lightmap& t, size_t payload) {
  BakedLightmap page;
  if (!t.color()) fail("a lightmap without its colour image");
  page.color = image_in(*t.color());
  if (auto* styles = t.styles()) {
    // The count comes from the file, so it is checked before reserve allocates for it.
    check_count("a lightmap's styles", styles->size(), payload);
    page.styles.reserve(styles->size());
    for (const fb::StyledLayer* layer : *styles) {
      StyledLayer out;
      out.style = layer->style();
      if (!layer->color()) fail("a styled lightmap layer without its colour image");
      out.color = image_in(*layer->color());
      page.styles.push_back(std::move(out));
    }
  }
  page.l1 = three_images("L1", t.l1());
  if (auto* sv = t.sun_visibility()) page.sun_visibility = image_in(*sv);
  page.gain = t.gain();
  page.encoding = lightmap_encoding_in(t.encoding());
  page.bump = three_images("bump basis", t.bump());
  return page;
}

}  // namespace

void check_count(std::string_view label, size_t count, size_t payload) {
  // Widened to 64 bits before multiplying. Ten entries need 40 bytes: a payload of 39 is refused,
  // one of 40 passes.
  if (uint64_t(count) * 4 > payload) {
    fail("{} claims {} entries in a {} B section", label, count, payload);
  }
}

std::optional<std::array<BakedImage, 3>> three_images(
    std::string_view label, const Vector<Offset<fb::Image>>* images) {
  if (!images || images->size() == 0) return std::nullopt;
  auto decoded = images_in(images);
  if (decoded.size() != 3) fail("a lightmap's {} needs exactly three images", label);
  return std::array<BakedImage, 3>{std::move(decoded[0]), std::move(decoded[1]),
                                   std::move(decoded[2])};
}

std::vector<uint8_t> lightmaps_encode(std::span<const BakedLightmap> pages) {
  FlatBufferBuilder b;
  std::vector<Offset<fb::Lightmap>> items;
  items.reserve(pages.size());
  for (const BakedLightmap& page : pages) items.push_back(lightmap_out(b, page));
  auto vec = b.CreateVector(items);
  b.Finish(fb::CreateLightmaps(b, vec));
  // The builder frees its buffer on return, so the finished bytes are copied out.
  return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

std::vector<BakedLightmap> lightmaps_decode(std::span<const uint8_t> bytes) {
  const detail::Payload held(bytes);
  const fb::Lightmaps* root = held.root<fb::Lightmaps, fb::LightmapsBinarySchema>();
  std::vector<BakedLightmap> pages;
  auto* items = root->items();
  // An absent vector reads as zero pages, not as an error.
  if (!items) return pages;
  check_count("a lightmaps section", items->size(), bytes.size());
  pages.reserve(items->size());
  for (const fb::Lightmap* page : *items) pages.push_back(lightmap_in(*page, bytes.size()));
  return pages;
}

}  // namespace tesk::codec
