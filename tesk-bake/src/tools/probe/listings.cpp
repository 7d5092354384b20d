/*
 * Prints the drawn-material listings and dumps single textures or lightmap pages as PNG, with all
 * text going to the caller's Out through line(). batches() folds the level's batches into one
 * Entry per material, then sorts copies of that list and prints each Entry with entry_line().
 * texture_dump() and lightmap_dump() each pick one image, turn it into RGBA8 according to its
 * encoding, print its figures and then write the file. Both rely on holds() and first_mip() to
 * keep raw copies and block decoding inside the bytes the image has. A request the level cannot
 * meet ends in a printed line, while bytes too short for the recorded size end in tesk::fail.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "bc/bc.h"
#include "core/error.h"
#include "core/text.h"
#include "images/atlas/atlas.h"
#include "level/level.h"
#include "tools/probe/probe.h"
#include "view/lighting.h"
#include "view/view.h"

namespace tesk_bake::probe {
namespace {

constexpr float BIG = 3.4028235e38f;

// The totals of one material over its batches. The box starts inside out, lo at +BIG and hi at
// -BIG, so the first real bound on each axis replaces the start value without a separate "first
// batch" flag.
struct Entry {
  uint32_t material = 0;
  uint64_t triangles = 0;
  tesk::Vec3 lo{BIG, BIG, BIG};
  tesk::Vec3 hi{-BIG, -BIG, -BIG};
};

// A NaN bound never replaces a number.
void lower(float& cur, float v) {
  if (v < cur) cur = v;
}
void raise(float& cur, float v) {
  if (v > cur) cur = v;
}

// IEEE total order as an integer key.
int32_t total_key(float v) {
  int32_t b;
  std::memcpy(&b, &v, sizeof b);
  // A negative float has its lower 31 bits flipped, so that a larger magnitude gives a smaller
  // integer: -2 then sorts below -1, and -0 (key -1) just below +0 (key 0). Sorting on this key
  // rather than on the float keeps the comparison a valid ordering when a NaN is present, which
  // std::stable_sort needs.
  return b < 0 ? int32_t(b ^ 0x7fffffff) : b;
}

// No decimals; NaN spelled as the reports spell it.
std::string whole(double v) { return std::isnan(v) ? std::string("NaN") : fmt::format("{:.0f}", v); }

std::string ascii_lower(std::string_view s) { return tesk::text::lower_ascii(s); }

// A texture index past the list reads as 0x0. flat() accepts that size, so a material without a
// usable texture is listed among the flat ones.
std::pair<uint32_t, uint32_t> albedo_size(const tesk::BakedLevel& level, const tesk::Material& m) {
  if (m.texture >= level.textures.size()) return {0, 0};
  return {level.textures[m.texture].width, level.textures[m.texture].height};
}

// Both sides must be small: 64x64 counts as flat, 128x64 does not.
bool flat(std::pair<uint32_t, uint32_t> size) { return size.first <= 64 && size.second <= 64; }

// Indexes the material list unchecked. batches() makes entries only for materials inside it, and
// any new caller must do the same.
std::string entry_line(const tesk::BakedLevel& level, const Entry& e) {
  const tesk::Material& m = level.materials[e.material];
  const auto size = albedo_size(level, m);
  const tesk::Vec3 c = m.pbr.light_color;
  return fmt::format("    {:8} tris  y {:>8}..{:<8} span {:>6}x{:<6}  {}x{:<5} rgb {:>3},{:>3},{:>3} {} {}{}", e.triangles,
                     whole(e.lo.y), whole(e.hi.y), whole(e.hi.x - e.lo.x), whole(e.hi.z - e.lo.z), size.first,
                     size.second, whole(c.x * 255.0f), whole(c.y * 255.0f), whole(c.z * 255.0f), m.kind.debug(),
                     m.name, flat(size) ? "   <- FLAT/PLACEHOLDER" : "");
}

// Sorts ascending, so callers negate the key to get the largest first. Entries with equal keys
// keep the order they came in.
template <typename Key>
void stable_by(std::vector<Entry>& v, Key key) {
  std::stable_sort(v.begin(), v.end(), [&](const Entry& a, const Entry& b) { return key(a) < key(b); });
}

// width x height x 4 in 64 bits; none past them.
std::optional<uint64_t> rgba_bytes(uint32_t width, uint32_t height) {
  // The product of two 32-bit sides and 4 can need 66 bits. A side of 2^31 both ways gives exactly
  // 2^64, which would wrap to 0 in 64 bits and let any buffer pass holds(); here it yields none.
  const unsigned __int128 n = (unsigned __int128)width * height * 4;
  if (n > std::numeric_limits<uint64_t>::max()) return std::nullopt;
  return uint64_t(n);
}

// Whether `have` bytes hold a width x height RGBA8 picture.
bool holds(uint64_t have, uint32_t width, uint32_t height) {
  const auto need = rgba_bytes(width, height);
  return need && have >= *need;
}

// The first mip of a block image, bounded by what the image holds; empty when it does not.
std::span<const uint8_t> first_mip(const tesk::BakedImage& image) {
  const auto off = image.offset(0, 0);
  const auto len = image.level_bytes(0);
  // The offset is compared with the size before the subtraction, as an offset past the end would
  // make the unsigned difference wrap to a huge number and pass the length test.
  if (!off || !len || *off > image.bytes.size() || image.bytes.size() - *off < *len) return {};
  return std::span<const uint8_t>(image.bytes).subspan(size_t(*off), size_t(*len));
}

// An empty result has two meanings, which `known` tells apart: true for a slot the material leaves
// unset, false for a name that is no slot at all. The caller words its message accordingly.
std::optional<uint32_t> slot_texture(const tesk::Material& m, std::string_view slot, bool& known) {
  known = true;
  const tesk::MaterialMaps& s = m.maps;
  if (slot == "albedo") return m.texture;
  if (slot == "normal") return s.normal;
  if (slot == "orm") return s.orm;
  if (slot == "emissive") return s.emissive;
  if (slot == "albedo_b") return s.albedo_b;
  if (slot == "normal_b") return s.normal_b;
  if (slot == "orm_b") return s.orm_b;
  if (slot == "specular") return s.specular;
  if (slot == "detail") return s.detail;
  known = false;
  return std::nullopt;
}

std::string list4(const std::array<uint8_t, 4>& v) { return fmt::format("[{}, {}, {}, {}]", v[0], v[1], v[2], v[3]); }

}  // namespace

uint8_t tone_byte(float c) {
  if (c < 0) c = 0;
  c = c / (c + 1);
  // The comparison is negated because every comparison with NaN is false. Infinity arrives here as
  // NaN too, from inf / inf, so both come out as 255.
  if (!(c <= 1)) c = 1;  // NaN and above one
  // The sRGB curve, with its straight segment near black. An input of 1 was compressed to 0.5
  // above and leaves here as about 0.735, which is byte 188.
  c = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return uint8_t(std::clamp(std::round(c * 255.0f), 0.0f, 255.0f));
}

void batches(const tesk::BakedLevel& level, const tesk_diag::view::Retained& retained,
             std::optional<std::string_view> filter, const Out& out) {
  const auto& st = retained.mesh_stats;
  // Without mesh statistics both counts print as 0, and the divisor below falls back to 1 so the
  // percentage is 0.0 rather than a division by zero. With 200 referenced and 50 duplicates it
  // reads 25.0%.
  const uint64_t referenced = st ? st->referenced : 0, duplicates = st ? st->duplicates : 0;
  line(out, fmt::format("  vertices   {} in the buffer, {} referenced, {} exact duplicates within a batch ({:.1f}%)",
                        level.vertices.size(), referenced, duplicates,
                        double(duplicates) * 100.0 / double(referenced ? referenced : 1)));

  // A batch naming a material past the list draws nothing the listings could name.
  std::map<uint32_t, Entry> by_material;
  for (const tesk::Batch& b : level.batches) {
    if (b.material >= level.materials.size()) continue;
    Entry& e = by_material[b.material];
    e.material = b.material;
    // Whole triangles are counted per batch, so leftover indices are dropped: a batch of 7 indices
    // adds 2.
    e.triangles += b.index_count / 3;
    lower(e.lo.x, b.bounds.lo.x);
    lower(e.lo.y, b.bounds.lo.y);
    lower(e.lo.z, b.bounds.lo.z);
    raise(e.hi.x, b.bounds.hi.x);
    raise(e.hi.y, b.bounds.hi.y);
    raise(e.hi.z, b.bounds.hi.z);
  }
  std::vector<Entry> entries;
  entries.reserve(by_material.size());
  for (const auto& [m, e] : by_material) entries.push_back(e);
  // The count is capped before the cast so that it stays positive as a signed value and its
  // negation cannot overflow.
  const auto most_tris = [](const Entry& e) { return -int64_t(std::min<uint64_t>(e.triangles, INT64_MAX)); };
  // The map delivered the entries by material index, so that index settles ties here. The rankings
  // below start from copies of this order, so their ties fall back to the triangle count.
  stable_by(entries, most_tris);

  auto print = [&](std::string_view heading, const std::vector<Entry>& list, size_t count) {
    line(out, std::string(heading));
    for (size_t i = 0; i < std::min(count, list.size()); ++i) line(out, entry_line(level, list[i]));
  };
  if (!filter) {
    print("  drawn materials by triangle count:", entries, 20);
    std::vector<Entry> area = entries;
    // The key is widened to 64 bits before it is negated, because total_key() can return the
    // lowest 32-bit value, whose negation does not fit in 32 bits.
    stable_by(area, [](const Entry& e) { return -int64_t(total_key((e.hi.x - e.lo.x) * (e.hi.z - e.lo.z))); });
    print("  drawn materials by ground area covered:", area, 12);
    std::vector<Entry> deep = entries;
    stable_by(deep, [](const Entry& e) { return total_key(e.lo.y); });
    print("  drawn materials reaching furthest below:", deep, 12);
    std::vector<Entry> flats;
    for (const Entry& e : entries)
      if (flat(albedo_size(level, level.materials[e.material]))) flats.push_back(e);
    print("  drawn materials with a flat or placeholder texture:", flats, flats.size());
    return;
  }
  // Both sides are lowered before the search. An empty filter is found in every name and so lists
  // all drawn materials.
  const std::string want = ascii_lower(*filter);
  line(out, fmt::format("  drawn materials matching `{}`:", want));
  bool any = false;
  for (const Entry& e : entries)
    if (ascii_lower(level.materials[e.material].name).find(want) != std::string::npos) {
      line(out, entry_line(level, e));
      any = true;
    }
  if (!any) line(out, "    none drawn");
}

void texture_dump(const tesk::BakedLevel& level, const Options& o, const Out& out) {
  if (!o.material || !o.texture_out) return;
  const std::string want = ascii_lower(*o.material);
  const tesk::Material* m = nullptr;
  // Takes the first match in the level's material order, not in triangle order, so it need not be
  // the top line of the filtered listing, nor a material that is drawn.
  for (const tesk::Material& x : level.materials)
    if (ascii_lower(x.name).find(want) != std::string::npos) {
      m = &x;
      break;
    }
  if (!m) {
    line(out, fmt::format("  no material matches `{}`", want));
    return;
  }
  const std::string slot = o.slot.value_or("albedo");
  bool known = false;
  const std::optional<uint32_t> index = slot_texture(*m, slot, known);
  if (!known) {
    line(out, fmt::format("  no texture slot called `{}`; try albedo, normal, orm, emissive, albedo_b, normal_b, "
                          "orm_b, specular or detail",
                          slot));
    return;
  }
  // A slot naming a texture past the list is as good as empty.
  if (!index || *index >= level.textures.size()) {
    line(out, fmt::format("  {} has no {} map", m->name, slot));
    return;
  }
  const tesk::BakedImage& image = level.textures[*index];
  using tesk::ImageEncoding;
  bake::atlas::RgbaImage rgba;
  rgba.width = image.width;
  rgba.height = image.height;
  switch (image.encoding) {
    case ImageEncoding::Png:
    case ImageEncoding::Jpeg:
      rgba.pixels = bake::atlas::decode_baked(image).pixels;
      break;
    case ImageEncoding::Rgba8:
      // This test must come before the copy: it proves that rgba_bytes() has a value to
      // dereference and that the range ends inside the bytes. Bytes beyond the first width x
      // height x 4 are left out.
      if (!holds(image.bytes.size(), image.width, image.height)) tesk::fail("raw texture is the wrong size");
      rgba.pixels.assign(image.bytes.begin(), image.bytes.begin() + ptrdiff_t(*rgba_bytes(image.width, image.height)));
      break;
    default: {
      const auto block = tesk::bc::block_of(image.encoding);
      const std::span<const uint8_t> mip = first_mip(image);
      if (!block || mip.empty()) tesk::fail("bad block image");
      rgba.pixels = tesk::bc::decode(*block, image.width, image.height, mip);
    }
  }
  // Every decoder's picture is held against the record's size, a file's too: its
  // picture may be smaller than the record says.
  if (!holds(rgba.pixels.size(), image.width, image.height)) tesk::fail("bad block image");

  std::array<uint8_t, 4> lo{255, 255, 255, 255}, hi{0, 0, 0, 0};
  std::array<uint64_t, 4> sum{};
  // One side is widened first so the product is made in 64 bits. The loop reads up to texels x 4
  // bytes unchecked, relying on the holds() test above.
  const uint64_t texels = uint64_t(image.width) * image.height;
  for (uint64_t i = 0; i < texels; ++i)
    for (size_t ch = 0; ch < 4; ++ch) {
      const uint8_t v = rgba.pixels[i * 4 + ch];
      lo[ch] = std::min(lo[ch], v);
      hi[ch] = std::max(hi[ch], v);
      sum[ch] += v;
    }
  std::array<double, 4> mean;
  // With no texels this is 0 / 0, which whole() prints as NaN.
  for (size_t ch = 0; ch < 4; ++ch) mean[ch] = double(sum[ch]) / double(texels);
  line(out, fmt::format("  {} {} {}x{} {}: min {} max {} mean [{}, {}, {}, {}]", m->name, slot, image.width,
                        image.height, tesk::encoding_name(image.encoding), list4(lo), list4(hi), whole(mean[0]),
                        whole(mean[1]), whole(mean[2]), whole(mean[3])));
  bake::atlas::write_png(rgba, *o.texture_out);
  line(out, fmt::format("  wrote {}", *o.texture_out));
}

void lightmap_dump(const tesk::BakedLevel& level, const Options& o, const Out& out) {
  if (!o.lightmap_out) return;
  if (level.lightmaps.empty()) {
    line(out, "  the level has no lightmap");
    return;
  }
  const tesk::BakedLightmap& page = level.lightmaps.front();
  const tesk::BakedImage* image = &page.color;
  std::string name = "l0";
  if (o.lightmap_band) {
    // Tested before the band number, so a page without bands gets this message whatever number was
    // asked for. Both tests must pass before the bands are indexed below.
    if (!page.l1) {
      line(out, "  the lightmap has no l1 bands");
      return;
    }
    if (*o.lightmap_band > 2) {
      line(out, "  the lightmap band wants 0, 1 or 2");
      return;
    }
    image = &(*page.l1)[*o.lightmap_band];
    name = fmt::format("l1{}", *o.lightmap_band);
  }
  const std::string_view encoding = tesk::encoding_name(image->encoding);
  // Measured on the stored image, not on the display bytes made below, so tone mapping does not
  // alter the printed figures.
  const auto stats = tesk_diag::view::image_stats(*image);
  if (!stats) {
    line(out, fmt::format("  {} is not a page this can decode", encoding));
    return;
  }
  using tesk::ImageEncoding;
  std::vector<uint8_t> rgba;
  switch (image->encoding) {
    case ImageEncoding::Rgba8:
      rgba = image->bytes;
      break;
    case ImageEncoding::Bc1:
    case ImageEncoding::Bc3:
    case ImageEncoding::Bc4:
    case ImageEncoding::Bc5:
    case ImageEncoding::Bc7: {
      const std::span<const uint8_t> mip = first_mip(*image);
      if (mip.empty()) tesk::fail("bad lightmap page");
      rgba = tesk::bc::decode(*tesk::bc::block_of(image->encoding), image->width, image->height, mip);
      break;
    }
    case ImageEncoding::Bc6h: {
      const std::span<const uint8_t> mip = first_mip(*image);
      if (mip.empty()) tesk::fail("bad lightmap page");
      const std::vector<float> hdr = tesk::bc::decode_hdr(image->width, image->height, mip);
      // The HDR decoder gives three floats per texel and the PNG wants four bytes: 48 floats for a
      // 4x4 page become 64 bytes, with alpha set to opaque.
      rgba.resize(hdr.size() / 3 * 4);
      for (size_t i = 0, j = 0; i + 3 <= hdr.size(); i += 3, j += 4) {
        rgba[j] = tone_byte(hdr[i]);
        rgba[j + 1] = tone_byte(hdr[i + 1]);
        rgba[j + 2] = tone_byte(hdr[i + 2]);
        rgba[j + 3] = 255;
      }
      break;
    }
    default:
      // Reached when image_stats() could measure an encoding that has no case above. This fails
      // the dump, whereas the same words earlier are only printed.
      tesk::fail("{} is not a page this can decode", encoding);
  }
  const auto& s = *stats;
  line(out, fmt::format("  lightmap {} {}x{} {}: min [{:.4f}, {:.4f}, {:.4f}] mean [{:.4f}, {:.4f}, {:.4f}] max "
                        "[{:.4f}, {:.4f}, {:.4f}]",
                        name, image->width, image->height, encoding, s.min.x, s.min.y, s.min.z, s.mean.x, s.mean.y,
                        s.mean.z, s.max.x, s.max.y, s.max.z));
  // Comes after the figures are printed, so they stay visible when the page turns out too short to
  // write.
  if (!holds(rgba.size(), image->width, image->height)) tesk::fail("bad lightmap page");
  bake::atlas::write_png(bake::atlas::RgbaImage{std::move(rgba), image->width, image->height}, *o.lightmap_out);
  line(out, fmt::format("  wrote {}", *o.lightmap_out));
}

}  // namespace tesk_bake::probe
