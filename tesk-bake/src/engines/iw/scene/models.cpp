// The "models" stage: the world's static models placed as props, solid ones and large
// ones per vertex first, under the vertex budget; the clip map's static models checked
// against the boxes the clip map gives them; the clip map's dynamic entities placed like
// static models, those with health also becoming breakables.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "engines/iw/scene/stages.h"

namespace tesk_bake::iw::scene {
namespace {

using tesk::Vec3;

// Dynamic entities of the clip map's second list are numbered from here.
constexpr uint32_t SECOND_LIST = 65536;

// Gives null both when the index is past the asset list and when the asset there is not a model,
// so callers test one pointer for either case. The pointer refers into the zone's own assets.
template <typename Game>
const zone::XModel* model_at(const zone::Zone<Game>& z, uint32_t index) {
  return index < z.assets.size() ? std::get_if<zone::XModel>(&z.assets[index]) : nullptr;
}

Vec3 centre_of(const std::array<float, 3>& mins, const std::array<float, 3>& maxs) {
  return {(mins[0] + maxs[0]) / 2, (mins[1] + maxs[1]) / 2, (mins[2] + maxs[2]) / 2};
}

// Floats ordered by their bits as a total order (-NaN < -inf < ... < inf < NaN).
int32_t total_key(float f) {
  // A non-negative float's bits already sort as an integer. A negative one sorts backwards, so its
  // lower 31 bits are flipped: -1 becomes 0xC07FFFFF and -2 becomes 0xBFFFFFFF, which is the
  // smaller signed value. NaN also gets a fixed place, which a sort needs for a consistent
  // ordering.
  int32_t i;
  std::memcpy(&i, &f, 4);
  return i < 0 ? i ^ 0x7FFFFFFF : i;
}

uint64_t lod_vertices(const zone::XModel& model, uint64_t lod) {
  // The range is half-open over the model's surfaces, so an empty range costs 0 vertices.
  const auto [first, end] = lod_range(model, lod);
  uint64_t n = 0;
  for (size_t j = first; j < end; ++j) n += model.surfs[j].vert_count;
  return n;
}

// A static model's tint: its ground colour's blue, green and red bytes, none when all 0.
std::optional<Vec3> ground_tint(uint8_t b, uint8_t g, uint8_t r) {
  if (b == 0 && g == 0 && r == 0) return std::nullopt;
  // The bytes are doubled, so a byte near 128 leaves its channel about unchanged and 255 gives 2.
  // The result is in red, green, blue order although the bytes arrive blue first.
  return Vec3{2.0f * r / 255.0f, 2.0f * g / 255.0f, 2.0f * b / 255.0f};
}

template <typename Game>
std::optional<Vec3> tint_of(const typename State<Game>::World& w, size_t i) {
  // Where the tint is stored depends on the game, and the branch is chosen at compile time because
  // the world types differ in their fields.
  if constexpr (Game::IW4) {
    // Blue is the lowest byte: 0x00FF8040 reads as blue 0x40, green 0x80 and red 0xFF.
    const uint32_t c = w.static_models[i].ground_light;
    return ground_tint(c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF);
  } else if constexpr (Game::IS_T5) {
    return std::nullopt;
  } else {
    if (i >= w.model_instances.size()) return std::nullopt;
    // The instances are raw 28-byte records parallel to the static models, so the size check above
    // must come before this pointer is formed.
    const uint8_t* p = w.model_instances.bytes.data() + i * 28;
    return ground_tint(p[24], p[25], p[26]);
  }
}

}  // namespace

// Needs the zone, world and textures to be set, while the clip map may be absent. Statics are
// placed first, then the clip map adds their collision, then the dynamic entities follow.
template <typename Game>
void models_stage(State<Game>& s, const bake::report::Options& options, bake::report::Report& report,
                  const tesk::Progress& progress) {
  tesk::report(progress, "models", 0.3f);
  const auto& z = *s.zone;
  const auto& w = *s.world;
  const uint64_t lod = options.prop_lod.value_or(1);
  // Starts from empty props, so hulls cached by asset key and counters from an earlier zone cannot
  // carry over.
  s.props = Props{};
  auto place = [&](const zone::XModel& m, const Placement& at, uint32_t index, const PropLight& light, bool collide) {
    return s.props.place(z, m, at, index, ir::NONE, lod, s.lit, light, collide, s.materials, *s.textures, report,
                         s.provenance, s.model);
  };

  // Asset indices of the models the clip map places. The set stays empty without a clip map, and
  // then the order depends on size per vertex alone.
  std::unordered_set<uint32_t> solid;
  if (s.clip_map)
    for (const zone::StaticModel& e : s.clip_map->static_models)
      if (e.model) solid.insert(*e.model);

  // `index` is the position in the world's list, kept because sorting loses it and the light and
  // tint are looked up by it later.
  struct Candidate {
    uint32_t index;
    Placement placement;
    uint32_t model;
    uint64_t vertices;
  };
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < w.static_models.size(); ++i) {
    const world::StaticModel& e = w.static_models[i];
    if (!e.model || *e.model >= z.assets.size()) continue;
    const zone::XModel* m = model_at(z, *e.model);
    if (!m) {
      // Each unresolved name is listed once, in the order first met, however many placements use
      // it.
      const std::string& name = zone::asset_name(z.assets[*e.model]);
      if (std::find(report.unresolved_models.begin(), report.unresolved_models.end(), name) ==
          report.unresolved_models.end())
        report.unresolved_models.push_back(name);
      continue;
    }
    Placement p;
    p.origin = tesk::to_vec(e.origin);
    for (int k = 0; k < 3; ++k) p.axes[k] = Vec3{e.axis[3 * k], e.axis[3 * k + 1], e.axis[3 * k + 2]};
    // A zero, negative, infinite or NaN scale falls back to 1.
    p.scale = std::isfinite(e.scale) && e.scale > 0 ? e.scale : 1.0f;
    candidates.push_back({static_cast<uint32_t>(i), p, *e.model, lod_vertices(*m, lod)});
  }

  auto key = [&](const Candidate& c) {
    const zone::XModel& m = *model_at(z, c.model);
    const float extent = std::max({m.maxs[0] - m.mins[0], m.maxs[1] - m.mins[1], m.maxs[2] - m.mins[2]});
    // Size gained per vertex spent: an extent of 200 with 100 vertices scores 2 and goes before an
    // extent of 300 with 600 vertices, which scores 0.5. Counting at least one vertex avoids a
    // division by zero.
    return total_key(c.placement.scale * extent / static_cast<float>(std::max<uint64_t>(c.vertices, 1)));
  };
  // Indices are sorted instead of candidates, with each key worked out once beforehand. The sort
  // is stable, so equal keys keep the map's order and the budget cuts the same props on every run.
  std::vector<size_t> order(candidates.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::vector<int32_t> keys(candidates.size());
  for (size_t k = 0; k < candidates.size(); ++k) keys[k] = key(candidates[k]);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (!solid.empty()) {
      const bool sa = solid.contains(candidates[a].model), sb = solid.contains(candidates[b].model);
      if (sa != sb) return sa;
    }
    return keys[a] > keys[b];
  });

  std::unordered_set<uint32_t> accepted;
  uint64_t total = 0;
  for (size_t k : order) {
    const Candidate& c = candidates[k];
    // A budget of 0 means no limit. A prop that does not fit is skipped without ending the loop,
    // so with 900 of 1000 spent a 200-vertex prop is left out but a later one of 80 still goes in.
    if (options.prop_budget != 0) {
      if (total + c.vertices > options.prop_budget) {
        ++report.props_left_out;
        if (solid.contains(c.model)) ++report.props_left_out_solid;
        continue;
      }
      total += c.vertices;
    }
    accepted.insert(c.model);
    const world::StaticModel& e = w.static_models[c.index];
    PropLight light;
    if (const std::optional<Vec3> tint = tint_of<Game>(w, c.index)) {
      light.tint_present = 1;
      light.tint = *tint;
    }
    // Mode 1 is for a primary light other than the sun; the index 0xFF and the sun's own index
    // both give 0.
    light.mode = e.primary_light != 0xFF && e.primary_light != w.sun_primary_light ? 1 : 0;
    // Collision is off here because the clip map's own list of static models supplies it further
    // down.
    if (place(*model_at(z, c.model), c.placement, c.index, light, false) > 0) ++report.props;
  }
  report.prop_models = accepted.size();

  if (!s.clip_map) return;
  const auto& cm = *s.clip_map;

  uint64_t other_zone = 0, no_axis = 0, landing_away = 0, collided = 0;
  for (size_t i = 0; i < cm.static_models.size(); ++i) {
    const zone::StaticModel& e = cm.static_models[i];
    if (!e.model) continue;
    const zone::XModel* m = model_at(z, *e.model);
    if (!m) {
      ++other_zone;
      continue;
    }
    const std::optional<Placement> p = Placement::from_inverse_scaled_axis(tesk::to_vec(e.origin), e.inv_scaled_axis);
    if (!p) {
      ++no_axis;
      continue;
    }
    // A box without any extent gives nothing to compare with, so the check is skipped for it.
    const float extent = std::max({0.0f, e.maxs[0] - e.mins[0], e.maxs[1] - e.mins[1], e.maxs[2] - e.mins[2]});
    if (extent > 0) {
      const Vec3 placed = p->point(centre_of(m->mins, m->maxs));
      const Vec3 given = centre_of(e.mins, e.maxs);
      // The tolerance grows with the box: an extent of 200 allows 11 units on each axis. A miss is
      // only counted, once per model, and the model still gets its collision.
      const float slack = 1 + 0.05f * extent;
      for (int k = 0; k < 3; ++k)
        if (std::fabs(placed[k] - given[k]) > slack) {
          ++landing_away;
          break;
        }
    }
    if (s.props.collide(z, *m, *p, static_cast<uint32_t>(i), ir::NONE, s.provenance, s.model) > 0) ++collided;
  }
  report.clipmap_static = cm.static_models.size();
  report.clipmap_static_solid = collided;
  if (other_zone + no_axis + landing_away > 0)
    report.note(fmt::format("static model collision: {} models from another zone, {} with no usable axis, {} landing "
                            "away from the bounds the clipmap gives them",
                            other_zone, no_axis, landing_away));

  uint64_t dyn_other = 0, dyn_placed = 0;
  const auto statics = static_cast<uint32_t>(w.static_models.size());
  for (uint32_t list = 0; list < 2; ++list) {
    const auto& ents = cm.dyn_ents[list];
    for (size_t pos = 0; pos < ents.size(); ++pos) {
      const zone::DynEnt& e = ents[pos];
      if (!e.model) continue;
      const zone::XModel* m = model_at(z, *e.model);
      if (!m) {
        ++dyn_other;
        continue;
      }
      // The prop index is the static count plus this number, which keeps dynamic entities clear of
      // the statics. With 500 statics, position 2 of the second list becomes 500 + 65536 + 2 =
      // 66038.
      const uint32_t number = static_cast<uint32_t>(pos) + (list == 1 ? SECOND_LIST : 0);
      Placement p;
      p.origin = tesk::to_vec(e.origin);
      float x = e.quat[0], y = e.quat[1], qz = e.quat[2], qw = e.quat[3];
      const float len2 = x * x + y * y + qz * qz + qw * qw;
      // A quaternion that is nearly zero or not finite cannot be normalised, so the placement
      // keeps its initial axes.
      if (len2 > 1e-6f && std::isfinite(x) && std::isfinite(y) && std::isfinite(qz) && std::isfinite(qw)) {
        const float r = 1.0f / std::sqrt(len2);
        x *= r, y *= r, qz *= r, qw *= r;
        // Each vector is the image of one model axis. A quarter turn about z, (0, 0, 0.7071,
        // 0.7071), gives a first axis of (0, 1, 0) and a second of (-1, 0, 0).
        p.axes = {Vec3{1 - 2 * (y * y + qz * qz), 2 * (x * y + qw * qz), 2 * (x * qz - qw * y)},
                  Vec3{2 * (x * y - qw * qz), 1 - 2 * (x * x + qz * qz), 2 * (y * qz + qw * x)},
                  Vec3{2 * (x * qz + qw * y), 2 * (y * qz - qw * x), 1 - 2 * (x * x + y * y)}};
      }
      PropLight light;
      light.mode = 2;
      if (place(*m, p, statics + number, light, true) > 0) {
        ++dyn_placed;
        ++report.props;
      }
      // Tested apart from the placing above, so an entity can become a breakable even when no prop
      // came of it.
      if (std::optional<tesk::BakedBreakable> b = dynent_breakable(m->name, m->mins, m->maxs, p, e.health))
        s.breakables.push_back(std::move(*b));
    }
  }
  if (dyn_other + dyn_placed > 0)
    report.note(fmt::format("{} dynamic entities placed as props{}", dyn_placed,
                            dyn_other ? fmt::format(", {} with a model from another zone", dyn_other) : std::string()));
}

// The template's body is only in this source, so each game it serves must be instantiated here or
// the link fails.
template void models_stage(State<zone::Iw3>&, const bake::report::Options&, bake::report::Report&,
                           const tesk::Progress&);
template void models_stage(State<zone::Iw4>&, const bake::report::Options&, bake::report::Report&,
                           const tesk::Progress&);
template void models_stage(State<zone::T5>&, const bake::report::Options&, bake::report::Report&,
                           const tesk::Progress&);

}  // namespace tesk_bake::iw::scene
