// The "collision" stage: the clip map's solid, player-clip and water brushes become
// world brushes (brush models other than script brush models dropped), trigger_hurt
// entities become damage volumes, and the collision triangles follow (triangles.cpp).
#include "engines/iw/scene/collision.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <limits>
#include <string>

#include "assembly/assemble/colliders.h"
#include "core/text.h"
#include "scene/ir/names.h"
#include "symbols/symbols.h"

namespace tesk_bake::iw::scene {

// Declared outside the unnamed namespace so that it can link to a definition in another source
// file.
template <typename Game>
void triangles_step(State<Game>& s, bake::report::Report& report);

namespace {

using q3::entities::RawEntity;
using stream::View;
using tesk::Vec3;

// Puts the six planes of the brush's box first, in the order -x, +x, -y, +y, -z, +z, then its
// extra sides. Normals point outwards and each distance is measured along its normal: mins x = 10
// moved by 100 gives the plane (-1, 0, 0, -110).
template <typename SideT>
std::vector<ir::Plane> planes_of(std::span<const SideT> sides, const zone::Brush& b, Vec3 off) {
  std::vector<ir::Plane> out{
      {-1, 0, 0, -(b.mins[0] + off.x)}, {1, 0, 0, b.maxs[0] + off.x},     {0, -1, 0, -(b.mins[1] + off.y)},
      {0, 1, 0, b.maxs[1] + off.y},     {0, 0, -1, -(b.mins[2] + off.z)}, {0, 0, 1, b.maxs[2] + off.z},
  };
  // Both ends are clamped and added in 64 bits, so a huge first_side cannot wrap. First 90 with
  // count 20 in a list of 100 reads sides 90 to 99; a start past the end reads none.
  const uint64_t first = std::min<uint64_t>(b.first_side, sides.size());
  const uint64_t end = std::min<uint64_t>(first + b.side_count, sides.size());
  out.reserve(out.size() + (end - first));
  for (uint64_t i = first; i < end; ++i) {
    const SideT& side = sides[i];
    const Vec3 n{side.normal[0], side.normal[1], side.normal[2]};
    // Moving a plane by `off` changes only its distance, by the part of the move along the normal:
    // distance 64 with normal +z and a move of 32 upwards gives 96.
    out.push_back({n.x, n.y, n.z, side.dist + tesk::dot(n, off)});
  }
  return out;
}

// The side range a brush reads, cut at the end of the list.
std::pair<uint64_t, uint64_t> side_range(const zone::Brush& b, uint64_t count) {
  const uint64_t first = std::min<uint64_t>(b.first_side, count);
  return {first, std::min<uint64_t>(first + b.side_count, count)};
}

// CoD4 and Black Ops brushes may all name one run of sides: the sides the stage reads
// in all stay within a few times the list, past which a brush keeps its axial planes
// only. Real maps give each brush its own run and never come near it.
struct SideBudget {
  uint64_t left;
  // Four times the list plus 1,048,576: a list of 1,000 sides allows 1,052,576 reads, so small
  // maps are never held to a tight limit.
  explicit SideBudget(uint64_t sides) : left(4 * sides + (uint64_t{1} << 20)) {}
  // Works on a copy and shortens only its side_count, so the stored brush is untouched. Callers
  // must read sides through the returned brush, or the budget has no effect. Once nothing is left,
  // the count comes back as 0.
  zone::Brush take(zone::Brush b, uint64_t sides) {
    const auto [first, end] = side_range(b, sides);
    b.side_count = static_cast<uint32_t>(std::min(end - first, left));
    left -= b.side_count;
    return b;
  }
};

// IW4 zones hold decoded submodel records; the other games hold raw bytes at 72 per record, where
// the division drops an incomplete last record.
template <typename Game>
uint64_t submodel_count(const typename State<Game>::ClipMap& m) {
  if constexpr (Game::IW4)
    return m.cmodels.size();
  else
    return m.cmodels.size() / 72;
}

// Submodel n's box, when it exists.
template <typename Game>
std::optional<tesk::Box3> submodel_box(const typename State<Game>::ClipMap& m, uint64_t n) {
  if (n >= submodel_count<Game>(m)) return std::nullopt;
  if constexpr (Game::IW4) {
    const zone::CModel& c = m.cmodels[n];
    return tesk::Box3{tesk::to_vec(c.mins), tesk::to_vec(c.maxs)};
  } else {
    // The record opens with six little-endian floats, mins then maxs.
    const uint8_t* p = m.cmodels.data() + n * 72;
    auto at = [&](size_t k) { return stream::le<float>(p + 4 * k); };
    return tesk::Box3{{at(0), at(1), at(2)}, {at(3), at(4), at(5)}};
  }
}

// A "model" value naming a submodel by `lead` and its number.
std::optional<uint64_t> reference(const RawEntity& e, char lead) {
  // With lead '*', the value "*12" gives 12. A missing or empty value, another lead character or a
  // number that does not parse gives none.
  const auto m = e.get("model");
  if (!m || m->empty() || (*m)[0] != lead) return std::nullopt;
  return model_number(m->substr(1));
}

bool is_class(const RawEntity& e, std::string_view name) {
  const auto c = e.get("classname");
  return c && *c == name;
}

// An entity without a usable origin counts as standing at zero, which leaves its brushes where
// they are stored.
Vec3 origin_of(const RawEntity& e) { return e.vec3("origin").value_or(Vec3{}); }

// Matches anywhere in the name and only in lower case, so "metal_clip" counts as a tool material
// as much as "clip" does.
bool tool_name(std::string_view name) {
  return name.find("clip") != std::string_view::npos || name.find("caulk") != std::string_view::npos ||
         name.find("nodraw") != std::string_view::npos;
}

// Where a brush belongs: the world (absent), a dropped brush model, or a kept script
// brush model at its entity's origin.
struct Owner {
  uint32_t entity = ir::NONE;  // none: a brush model that is not kept
  Vec3 origin;
};

// Turns each trigger_hurt into volumes, trying the most exact shape first: the submodel's brushes,
// then the submodel's box, or for IW4 '?' references the trigger's own hulls. An entity that
// yields no volume is tallied as dropped, once.
template <typename Game>
void hurt_volumes(State<Game>& s, SideBudget& budget, bake::report::Report& report) {
  const auto& m = *s.clip_map;
  const zone::MapEnts* ents = nullptr;
  // The pointer is reassigned for every asset, so it ends null when no entity asset exists.
  if constexpr (Game::IW4)
    for (const auto& a : s.zone->assets)
      if ((ents = std::get_if<zone::MapEnts>(&a))) break;
  for (const RawEntity& e : s.entities) {
    if (!is_class(e, "trigger_hurt")) continue;
    // Damage from 0 up to but not including 100 becomes a damage volume. Everything else, such as
    // 100, a negative value or NaN, keeps the kill kind set above. A missing value counts as 5.
    const float dmg = e.f32("dmg").value_or(5.0f);
    tesk::HurtKind kind = tesk::HurtKill{};
    if (dmg >= 0 && dmg < 100) kind = tesk::HurtDamage{dmg, 0.05f};
    const std::string name = ir::hurt_name(e);
    const Vec3 origin = origin_of(e);
    if (const auto n = reference(e, '*')) {
      bool any = false;
      for (uint64_t b : m.model_brushes(*n)) {
        if (b >= m.brushes.size()) continue;
        // The origin is already worked into the planes here, so the volume builder gets a zero
        // offset. The box fallbacks below do the reverse: no planes, and the origin passed beside
        // the box. Doing both would move the volume twice.
        const auto planes = brush_planes(m.sides, budget.take(m.brushes[b], m.sides.size()), origin);
        if (auto v = assemble::hurt_volume_from_planes(name, kind, planes, {}, std::nullopt)) {
          s.hurt_volumes.push_back(std::move(*v));
          any = true;
        }
      }
      // One brush that gave a volume is enough to skip the box fallback.
      if (any) continue;
      if (const auto box = submodel_box<Game>(m, *n))
        if (auto v = assemble::hurt_volume_from_planes(name, kind, {}, origin, box)) {
          s.hurt_volumes.push_back(std::move(*v));
          report.note(fmt::format("trigger_hurt *{}: no brushes, cmodel bounds used", *n));
          continue;
        }
      bake::report::Report::tally(report.dropped_brush_entities, "trigger_hurt (no volume)");
      continue;
    }
    if constexpr (Game::IW4) {
      if (const auto n = reference(e, '?')) {
        std::optional<tesk::Box3> box;
        // An absent entity asset gives empty views, so the bounds test below fails and the entity
        // is tallied as dropped.
        const View models = ents ? ents->trigger_models.bytes : View{};
        const View hulls = ents ? ents->trigger_hulls.bytes : View{};
        if (*n < models.size() / 8) {
          // Trigger model records are 8 bytes, with the hull count at byte 4 and the first hull at
          // byte 6. Hull records are 32 bytes and open with a centre and half sizes.
          const uint8_t* tm = models.data() + *n * 8;
          const uint64_t count = stream::le<uint16_t>(tm + 4), first = stream::le<uint16_t>(tm + 6);
          if (count != 0) {
            // The box starts inside out, so the first hull replaces it entirely: centre 10 with
            // half size 4 gives 6 to 14.
            tesk::Box3 grown{tesk::splat(FLT_MAX), tesk::splat(-FLT_MAX)};
            for (uint64_t i = first; i < first + count && i < hulls.size() / 32; ++i) {
              const uint8_t* h = hulls.data() + i * 32;
              auto at = [&](size_t k) { return stream::le<float>(h + 4 * k); };
              const Vec3 c{at(0), at(1), at(2)}, half{at(3), at(4), at(5)};
              grown.lo = tesk::vmin(grown.lo, c - half);
              grown.hi = tesk::vmax(grown.hi, c + half);
            }
            // Still inside out means no hull was in range, and the box stays absent.
            if (!(grown.hi.x < grown.lo.x)) box = grown;
          }
        }
        if (box)
          if (auto v = assemble::hurt_volume_from_planes(name, kind, {}, origin, box)) {
            s.hurt_volumes.push_back(std::move(*v));
            report.note(fmt::format("trigger_hurt ?{}: trigger bounds used", *n));
            continue;
          }
        bake::report::Report::tally(report.dropped_brush_entities, "trigger_hurt (no volume)");
        continue;
      }
    }
    bake::report::Report::tally(report.dropped_brush_entities, "trigger_hurt (no brush model)");
  }
}

// One value of a brush's material list with its count. CoD4 and MW2 list material
// indices (never negative), Black Ops surface-flags words taken as signed: either way
// the 64-bit value orders equal counts as the game does.
struct Counted {
  int64_t value;
  uint32_t count;
};

// Makes one scene brush per kept clip brush. A brush that is not listed belongs to the world, a
// listed one without an owner is dropped, and a listed one with an owner is moved to that entity's
// origin.
template <typename Game>
void brush_loop(State<Game>& s, const std::vector<std::optional<Owner>>& owners, const std::vector<bool>& listed,
                SideBudget& budget, bake::report::Report& report) {
  const auto& m = *s.clip_map;
  const auto& mats = m.materials;
  const uint64_t material_count = mats.size();
  // Guards every lookup by material index: the values come from the zone and may be negative or
  // past the list.
  auto valid = [&](int64_t v) { return v >= 0 && static_cast<uint64_t>(v) < material_count; };
  auto name_at = [&](int64_t v) { return std::string_view(mats[static_cast<size_t>(v)].name); };
  uint64_t ladders = 0;
  std::vector<int64_t> values;
  std::vector<Counted> counted;
  for (size_t bi = 0; bi < m.brushes.size(); ++bi) {
    const zone::Brush& stored = m.brushes[bi];
    const bool solid = stored.contents & CONTENTS_SOLID, player_clip = stored.contents & CONTENTS_PLAYER_CLIP;
    // A brush that is both solid and water is treated as solid only.
    const bool water = (stored.contents & CONTENTS_WATER) && !solid;
    if (!(stored.contents & (CONTENTS_WATER | CONTENTS_SOLID | CONTENTS_PLAYER_CLIP))) continue;
    uint32_t entity = ir::NONE;
    Vec3 offset{};
    if (bi < listed.size() && listed[bi]) {
      if (!owners[bi]) continue;
      entity = owners[bi]->entity;
      offset = owners[bi]->origin;
    }
    // Taken after the skips above, so dropped brushes use none of the shared budget.
    const zone::Brush b = budget.take(stored, m.sides.size());
    ir::SceneBrush brush;
    brush.planes = brush_planes(m.sides, b, offset);

    values.clear();
    const auto [first, end] = side_range(b, m.sides.size());
    if constexpr (Game::IS_T5) {
      // Black Ops always adds six axial words, so the list is never empty and counted.front()
      // below exists. The casts to int32_t make words with the top bit set negative, which sorts
      // them first.
      for (size_t k = 6; k < 12; ++k) values.push_back(static_cast<int32_t>(b.axial_flags[k]));
      for (uint64_t i = first; i < end; ++i) values.push_back(static_cast<int32_t>(m.sides[i].flags[1]));
    } else {
      // A negative axial material means none, so for these games the list can end up empty.
      for (int16_t a : b.axial_materials)
        if (a >= 0) values.push_back(a);
      for (uint64_t i = first; i < end; ++i) values.push_back(m.sides[i].material);
    }
    std::vector<int64_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    counted.clear();
    for (int64_t v : sorted)
      if (!counted.empty() && counted.back().value == v)
        ++counted.back().count;
      else
        counted.push_back({v, 1});
    // Values are in ascending order before this sort, and a stable sort keeps that order among
    // equal counts. The values 7, 3, 7, 3, 9 come out as 3 (twice), 7 (twice), 9 (once), so a tie
    // goes to the smaller value.
    std::stable_sort(counted.begin(), counted.end(),
                     [](const Counted& x, const Counted& y) { return x.count > y.count; });

    uint32_t surface_flags = 0;
    std::string_view name;
    bool all_tool = false;
    // A brush with any sky face is part of the map's seal against the sky, whichever
    // material names it: the sky bit is what lets the outdoor tests see through it.
    bool sky = false;
    std::optional<std::string_view> water_name;
    if constexpr (Game::IS_T5) {
      // Takes the most frequent word without bit 0x80, or the most frequent of all when every word
      // has it. The word is used directly as the surface flags.
      int64_t chosen = counted.front().value;
      for (const Counted& c : counted)
        if (!(c.value & 0x80)) {
          chosen = c.value;
          break;
        }
      surface_flags = static_cast<uint32_t>(chosen);
      const zone::ClipMaterial* named = nullptr;
      // These sides carry no material index, so the name is looked up: the first material with
      // exactly these surface flags, else the first with the brush's contents, else no name.
      for (const auto& cm : mats)
        if (cm.surface_flags == surface_flags) {
          named = &cm;
          break;
        }
      if (!named)
        for (const auto& cm : mats)
          if (cm.contents == b.contents) {
            named = &cm;
            break;
          }
      if (named) name = named->name;
      all_tool = std::all_of(values.begin(), values.end(), [](int64_t v) { return (v & 0x80) != 0; });
      sky = std::any_of(values.begin(), values.end(), [](int64_t v) { return (v & SURF_SKY) != 0; });
      if (water) {
        for (const auto& cm : mats)
          if (cm.contents & CONTENTS_WATER) {
            water_name = cm.name;
            break;
          }
        if (!water_name && named) water_name = named->name;
      }
    } else {
      // Prefers the most frequent material that is not a tool one, so a wall with a few caulk
      // sides keeps its real surface. Failing that, the most frequent value is used if it is a
      // valid index; otherwise the flags stay 0 and the name empty.
      std::optional<int64_t> chosen;
      for (const Counted& c : counted)
        if (valid(c.value) && !tool_name(name_at(c.value))) {
          chosen = c.value;
          break;
        }
      if (!chosen && !counted.empty() && valid(counted.front().value)) chosen = counted.front().value;
      if (chosen) {
        surface_flags = mats[static_cast<size_t>(*chosen)].surface_flags;
        name = name_at(*chosen);
      }
      // The empty test is needed because all_of is true for an empty list, which would mark a
      // brush without materials as a tool brush.
      all_tool = !values.empty() && std::all_of(values.begin(), values.end(),
                                                [&](int64_t v) { return valid(v) && tool_name(name_at(v)); });
      sky = std::any_of(values.begin(), values.end(), [&](int64_t v) {
        return valid(v) && (mats[static_cast<size_t>(v)].surface_flags & SURF_SKY);
      });
      if (water) {
        auto watery = [&](int64_t v) { return valid(v) && (mats[static_cast<size_t>(v)].contents & CONTENTS_WATER); };
        // Axial slot 5 is asked first, then the first water material in list order, axial slots
        // before sides, and last the chosen material even when it is not water.
        if (watery(b.axial_materials[5])) {
          water_name = name_at(b.axial_materials[5]);
        } else if (auto it = std::find_if(values.begin(), values.end(), watery); it != values.end()) {
          water_name = name_at(*it);
        } else if (chosen) {
          water_name = name_at(*chosen);
        }
      }
    }

    // The surface type is the five bits from bit 20: flags 0x01500000 give type 21.
    const uint32_t type = (surface_flags >> 20) & 31;
    uint32_t flags = matread::collider_surface(type);
    if (surface_flags & SURF_LADDER) flags |= COLLIDER_LADDER;
    if (sky) flags |= COLLIDER_SKY;
    if (!player_clip) {
      if (all_tool) flags |= COLLIDER_NODRAW;
    } else {
      // A player clip is hidden when it is not solid, even under an ordinary material. Without
      // solid or shot-clip contents it also lets shots and projectiles through.
      if (all_tool || !solid) flags |= COLLIDER_NODRAW;
      if (!(b.contents & (CONTENTS_SOLID | CONTENTS_SHOT_CLIP)))
        flags |= COLLIDER_SHOOTTHROUGH | COLLIDER_PROJECTILETHROUGH;
    }
    if (water) {
      // Water has to be visible, so the hidden flag that the steps above may have set is cleared
      // again.
      flags = (flags & ~(COLLIDER_NODRAW | COLLIDER_WATER)) | COLLIDER_WATER;
      // The material stays absent if the zone lacks it or it cannot be classified. The index set
      // here is the registry's own and is renumbered in the closing stage.
      if (water_name)
        if (const auto at = s.zone->find(Game::AssetType::Material, *water_name))
          if (const auto c = s.materials.classify(*s.zone, *at, *s.textures, report)) brush.material = c->material;
    }
    brush.flags = flags;
    brush.kind = solid ? 0 : 5;

    // Records where the brush came from: its index in the clip map, the owning entity, flags,
    // contents and name. The row is pushed first because push_brush stores its index beside the
    // brush.
    tesk::symbols::Source row;
    row.kind = static_cast<uint8_t>(tesk::symbols::SourceKind::Brush);
    row.model = 0;
    row.index = static_cast<uint32_t>(bi);
    row.entity = entity;
    row.key_a = surface_flags;
    row.key_b = b.contents;
    row.name = s.provenance.strings.intern(name);
    row.extra = s.provenance.strings.intern(
        fmt::format("surf {} {:#x} contents {:#x}", matread::surface_type_name(type), surface_flags, b.contents));
    const uint32_t at = s.provenance.push(row);
    s.model.push_brush(std::move(brush), at);
    if (surface_flags & SURF_LADDER) ++ladders;
  }
  report.ladder_colliders = ladders;
}

}  // namespace

std::vector<ir::Plane> brush_planes(std::span<const zone::Side> sides, const zone::Brush& brush, Vec3 offset) {
  return planes_of(sides, brush, offset);
}
std::vector<ir::Plane> brush_planes(std::span<const zone::Iw4BrushSide> sides, const zone::Brush& brush, Vec3 offset) {
  return planes_of(sides, brush, offset);
}

std::optional<uint64_t> model_number(std::string_view digits) { return tesk::text::parse_u64(digits); }

// Sorts brushes by owner, then makes hurt volumes, scene brushes and triangles in that order. The
// entities must be parsed beforehand, and the texture registry must exist, since water brushes
// classify materials.
template <typename Game>
void collision_stage(State<Game>& s, bake::report::Report& report, const tesk::Progress& progress) {
  tesk::report(progress, "collision", 0.5f);
  if (!s.clip_map) return;
  const auto& m = *s.clip_map;
  report.brushes = m.brushes.size();

  // Brushes past the brush list never reach the loop: the map only covers the list.
  std::vector<std::optional<Owner>> owners(m.brushes.size());
  std::vector<bool> listed(m.brushes.size());
  std::vector<uint64_t> brushes;
  // A later call overrides an earlier one. The pass over all submodels first marks their brushes
  // as dropped, then script brush models claim theirs back; if two entities name one submodel, the
  // later entity owns its brushes.
  auto insert = [&](const std::optional<Owner>& owner) {
    for (uint64_t b : brushes)
      if (b < owners.size()) owners[b] = owner, listed[b] = true;
  };
  // Starts at 1: submodel 0 is the world, whose brushes stay unlisted and so are kept in place.
  for (uint64_t n = 1; n < submodel_count<Game>(m); ++n) {
    m.model_brushes(n, brushes);
    insert(std::nullopt);
  }
  // One budget serves the whole stage: hurt volumes draw from it first and the brush loop gets
  // what remains.
  SideBudget budget(m.sides.size());
  if (!s.entities.empty()) {
    uint64_t scripted = 0;
    for (size_t i = 0; i < s.entities.size(); ++i) {
      const RawEntity& e = s.entities[i];
      if (!is_class(e, "script_brushmodel")) continue;
      const auto n = reference(e, '*');
      if (!n) continue;
      // Counts entities with a readable reference, even if the submodel turns out to have no
      // brushes.
      ++scripted;
      m.model_brushes(*n, brushes);
      insert(Owner{static_cast<uint32_t>(i), origin_of(e)});
    }
    if (scripted != 0) report.note(fmt::format("{} script brush models keep their collision", scripted));
    hurt_volumes(s, budget, report);
  }

  std::string waters;
  for (const auto& cm : m.materials)
    if (cm.name.find("water") != std::string::npos)
      waters += fmt::format("{}{} {:#x}", waters.empty() ? "" : ", ", cm.name, cm.contents);
  if (!waters.empty()) report.note(fmt::format("clip materials named water: {}", waters));

  brush_loop(s, owners, listed, budget, report);
  triangles_step(s, report);
}

// The stage is a template defined in this source file, so each game has to be instantiated here
// for the build to link.
template void collision_stage(State<zone::Iw3>&, bake::report::Report&, const tesk::Progress&);
template void collision_stage(State<zone::Iw4>&, bake::report::Report&, const tesk::Progress&);
template void collision_stage(State<zone::T5>&, bake::report::Report&, const tesk::Progress&);

}  // namespace tesk_bake::iw::scene
