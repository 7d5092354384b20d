/*
 * Turns one world chunk into a `Layer` and holds the matrix steps used on its placements. `read`
 * walks the children in file order and hands each placement chunk to `placed`, which takes its
 * fields from the INFO child and its properties from the PROP children beside INFO. Positions and
 * rotations come out in game axes, so a caller converts them afterwards.
 */
#include "engines/swbf2/world/world.h"

#include <cstring>

#include "core/text.h"

namespace tesk_bake::swbf2::world {

namespace {

// Ends at the first NUL or at the end of the data, so an unterminated string stays inside its
// span.
std::string text(std::span<const uint8_t> d) {
  const char* c = reinterpret_cast<const char*>(d.data());
  return tesk::text::lossy_utf8(std::string_view(c, d.empty() ? 0 : strnlen(c, d.size())));
}

// Checks no bounds: callers must test that at + 4 fits. The copy allows any alignment.
float f32(std::span<const uint8_t> d, size_t at) {
  float v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}

}  // namespace

std::optional<Placed> placed(std::span<const uint8_t> payload, std::string_view layer) {
  ucfb::Chunk whole{payload, 0, ucfb::kind_of("inst")};
  auto info = whole.child("INFO");
  if (!info) return std::nullopt;
  Placed p;
  p.layer = std::string(layer);
  bool has_xfrm = false;
  ucfb::Chunks it = info->children();
  while (auto c = it.next()) {
    if (c->is("NAME")) {
      p.name = text(c->data);
    } else if (c->is("TYPE")) {
      p.class_name = text(c->data);
    } else if (c->is("SIZE")) {
      // A later SIZE replaces an earlier one, and one under 12 bytes clears it.
      if (c->data.size() >= 12) p.size = tesk::Vec3{f32(c->data, 0), f32(c->data, 4), f32(c->data, 8)};
      else p.size.reset();
    } else if (c->is("XFRM") && c->data.size() >= 48) {
      // Nine floats of rotation fill bytes 0 to 35, and the position follows at 36.
      for (size_t i = 0; i < 9; ++i) p.rotation[i] = f32(c->data, 4 * i);
      p.position = {f32(c->data, 36), f32(c->data, 40), f32(c->data, 44)};
      has_xfrm = true;
    }
  }
  if (!has_xfrm) return std::nullopt;
  ucfb::Chunks props = whole.children();
  while (auto c = props.next()) {
    // Four hash bytes come first; a chunk of exactly four gives an empty value.
    if (!c->is("PROP") || c->data.size() < 4) continue;
    uint32_t hash;
    std::memcpy(&hash, c->data.data(), 4);
    p.properties.emplace_back(hash, text(c->data.subspan(4)));
  }
  return p;
}

Layer read(const ucfb::Chunk& wrld) {
  Layer l;
  l.name = wrld.asset_name().value_or("");
  ucfb::Chunks it = wrld.children();
  while (auto c = it.next()) {
    std::vector<Placed>* into = c->is("inst")   ? &l.instances
                                : c->is("regn") ? &l.regions
                                : c->is("BARR") ? &l.barriers
                                : c->is("Hint") ? &l.hints
                                                : nullptr;
    if (into) {
      if (auto p = placed(c->data, l.name)) into->push_back(std::move(*p));
    } else if (c->is("TNAM") || c->is("SNAM")) {
      std::string name = ucfb::name_text(c->data);
      auto& slot = c->is("TNAM") ? l.terrain_name : l.sky_name;
      if (name.empty()) slot.reset();
      else slot = std::move(name);
    }
  }
  return l;
}

bool is_cue_layer(std::string_view name) {
  if (name.empty()) return false;
  std::string low = ucfb::lower(name);
  for (auto s : CUE_SUFFIXES)
    if (low.size() >= s.size() && low.compare(low.size() - s.size(), s.size(), s) == 0) return true;
  return false;
}

tesk::Vec3 apply(const Rows& r, tesk::Vec3 p) {
  return {r[0] * p.x + r[1] * p.y + r[2] * p.z, r[3] * p.x + r[4] * p.y + r[5] * p.z,
          r[6] * p.x + r[7] * p.y + r[8] * p.z};
}

// P swaps y and z and is its own inverse, so out[5] (row 1, column 2) comes from r[7] (row 2,
// column 1).
Rows scene_rotation(const Rows& r) {
  static constexpr int P[3] = {0, 2, 1};
  Rows out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[3 * i + j] = r[3 * P[i] + P[j]];
  return out;
}

}  // namespace tesk_bake::swbf2::world
