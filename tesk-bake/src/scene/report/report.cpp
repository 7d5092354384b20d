/*
 * Turns the counters and lists gathered during a bake into the summary, one string per line.
 * Report::tally is the way in for keyed counts, and Report::lines reads the finished record
 * without changing it. Core lines such as source, geometry and bounds are printed even when their
 * counts are zero, while optional sections appear when their own counters, lists or optionals hold
 * something. Keyed tallies print in key order and lists in the order they were filled, so equal
 * reports give equal text.
 */
#include "scene/report/report.h"

#include <fmt/core.h>

#include "core/text.h"

namespace tesk_bake::bake::report {
namespace {

// Integer division drops the remainder: 1535 bytes print as 1 KiB, and anything below 1024 as 0.
// Megabytes below keep their fraction.
uint64_t kib(uint64_t bytes) { return bytes / 1024; }
double mb(uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

// "3 a, 1 b" in key order.
std::string joined(const Counts& t) {
  // The empty string doubles as the marker for the first entry. That works because an entry writes
  // at least its count, so the text is never empty after one.
  std::string s;
  for (const auto& [k, n] : t) {
    if (!s.empty()) s += ", ";
    s += fmt::format("{} {}", n, k);
  }
  return s;
}

// Joins at most the first n texts with commas. A list shorter than n is joined whole, so callers
// need not check the length; they add any "more" remark themselves.
std::string join_first(const std::vector<std::string>& v, size_t n) {
  std::string s;
  for (size_t i = 0; i < v.size() && i < n; ++i) {
    if (i) s += ", ";
    s += v[i];
  }
  return s;
}

// Appends a heading and its rows, or nothing at all for an empty tally, so no heading stands
// alone. Counts are right-aligned in six columns; a longer number widens its row instead of being
// cut.
void table(std::vector<std::string>& out, std::string_view head, const Counts& t) {
  if (t.empty()) return;
  out.emplace_back(head);
  for (const auto& [k, n] : t) out.push_back(fmt::format("    {:6}  {}", n, k));
}

}  // namespace

// The map's transparent comparison lets the lookup use the view directly, so a key string is built
// just for a new key. Passing 0 for n still creates the entry, which then prints with a count of
// 0.
void Report::tally(Counts& t, std::string_view key, uint64_t n) {
  auto it = t.find(key);
  if (it == t.end()) it = t.emplace(std::string(key), 0).first;
  it->second += n;
}

// Builds the summary from top to bottom, so the order of the statements is the order of the lines.
// Labels are padded by hand to a common column; a new line should keep that width.
std::vector<std::string> Report::lines() const {
  std::vector<std::string> out;
  auto add = [&](std::string s) { out.push_back(std::move(s)); };

  add(fmt::format("baked {}", map));
  add(fmt::format("  source     {} faces, {} brushes, {} shaders, {} lightmaps", faces, brushes, shaders,
                  lightmaps));
  add(fmt::format("  geometry   {} vertices, {} triangles, {} batches over {} materials / {} textures ({} blended)",
                  vertices, triangles, batches, materials, textures, blended));
  add(fmt::format("  textures   {} kept as found, {} block compressed, {} jpeg, {} png; {:.1f} MB",
                  textures_as_found, textures_bc, textures_jpeg, textures_png, mb(texture_bytes)));
  // Without this guard an empty tally would print a bare label, since joined returns an empty
  // string for it.
  if (!slots.empty()) add("  slots      " + joined(slots));
  if (lightmap)
    add(fmt::format("  lightmap   {}x{}{}", lightmap->width, lightmap->height,
                    lightmap_directional ? ", directional" : ", flat"));
  // Either count is enough to print the line, so a map with lights but no probes shows 0
  // reflection probes. The other paired conditions below work the same way.
  if (reflection_probes != 0 || punctual_lights != 0)
    add(fmt::format("  probes     {} reflection probes ({:.1f} MB), {} punctual lights ({} baked)",
                    reflection_probes, mb(probe_bytes), punctual_lights, baked_lights));
  add(fmt::format("  collision  {} brush colliders + {} patch colliders, {} ladder, {} water, {} breakable",
                  brush_colliders, patch_colliders, ladder_colliders, water_colliders, breakable_colliders));
  if (mesh_colliders != 0 || instanced != 0)
    add(fmt::format("  triangles  {} mesh colliders ({} triangles), {} instanced placements", mesh_colliders,
                    mesh_triangles, instanced));
  add(fmt::format("  surfaces   {} metal, {} wood, the rest concrete{}", metal, wood,
                  surface_kinds.empty() ? std::string() : "; of them " + joined(surface_kinds)));
  if (!kinds.empty()) add("  kinds      " + joined(kinds));
  // One line per key, in key order; an empty map prints nothing, so no guard is needed.
  for (const auto& [k, c] : collides)
    add(fmt::format("  collides   {}: {} kept, {} dropped", k, c.kept, c.dropped));
  add(fmt::format("  breakables {} ({} glass)", breakables, glass_breakables));
  add(fmt::format("  doors      {} sliding, {} swinging; {} on the use key", sliding_doors, swinging_doors,
                  use_doors));
  if (jump_pads != 0 || teleporters != 0)
    add(fmt::format("  triggers   {} jump pads, {} teleporters{}", jump_pads, teleporters,
                    dests_lifted ? fmt::format(" ({} lifted out of the floor)", dests_lifted) : std::string()));
  if (kill_volumes != 0 || damage_volumes != 0)
    add(fmt::format("  hurt       {} kill volumes, {} damage volumes", kill_volumes, damage_volumes));
  add(fmt::format("  entities   {} kept ({} key/values), {} spawn points", entities, entity_pairs, spawn_points));
  if (movers != 0 || rides != 0 || climbs != 0 || buttons != 0)
    add(fmt::format("  moving     {} movers, {} rides, {} climbs, {} use targets over {} buttons", movers, rides,
                    climbs, use_targets, buttons));
  if (site_boxes != 0) add(fmt::format("  sites      {} boxes", site_boxes));
  if (props != 0 || displacements != 0) {
    add(fmt::format("  props      {} props from {} models, {} displacements", props, prop_models, displacements));
    if (props_left_out != 0)
      add(fmt::format("             {} smaller props left out to stay under the vertex budget, {} of them solid",
                      props_left_out, props_left_out_solid));
  }
  if (clipmap_static != 0)
    add(fmt::format("  solid      {} of {} clipmap static models carry collision", clipmap_static_solid,
                    clipmap_static));
  if (physics_props != 0)
    add(fmt::format("  props      {} physics props from {} models, {} fixed in place and solid", physics_props,
                    physics_prop_models, physics_props_fixed));
  if (!unresolved_models.empty()) {
    // The heading gives the full count, while the loop lists at most ten names. With 25 unresolved
    // models it says 25 and shows the first ten.
    add(fmt::format("  unresolved models ({}):", unresolved_models.size()));
    for (size_t i = 0; i < unresolved_models.size() && i < 10; ++i) add("    " + unresolved_models[i]);
  }
  // Any of the three causes prints the line. The tail names up to eight dropped spawns and counts
  // the rest: with 11 dropped it lists eight and ends in ", and 3 more". When none were dropped
  // the tail stays empty.
  if (spawns_freed != 0 || spawns_made_ffa != 0 || !dropped_spawns.empty()) {
    std::string tail;
    if (!dropped_spawns.empty()) {
      tail = ": " + join_first(dropped_spawns, 8);
      if (dropped_spawns.size() > 8) tail += fmt::format(", and {} more", dropped_spawns.size() - 8);
    }
    add(fmt::format("  spawns     {} freed, {} dropped, {} made for free-for-all{}", spawns_freed,
                    dropped_spawns.size(), spawns_made_ffa, tail));
  }
  // Formats three consecutive bounds starting at the given index: 0 is the minimum corner and 3
  // the maximum. An index above 3 would read past the six values. Coordinates go through
  // saturate_i32, so the line shows whole numbers.
  auto corner = [&](size_t at) {
    return fmt::format("[{}, {}, {}]", tesk::text::saturate_i32(bounds[at]), tesk::text::saturate_i32(bounds[at + 1]),
                       tesk::text::saturate_i32(bounds[at + 2]));
  };
  add(fmt::format("  bounds     {} .. {}", corner(0), corner(3)));
  // The share is stored as a fraction and scaled here: 0.995 prints as 99.50%.
  add(fmt::format("  winding    {:.2f}% agree with the face normals", winding * 100.0f));
  if (tangents_derived != 0)
    add(fmt::format("  tangents   {} of {} derived from the uv gradient", tangents_derived, vertices));
  // The state, not the size, decides whether a minimap is reported. Trimmed prints the same
  // figures as Made plus a line of explanation.
  if (minimap.state == MinimapState::None) {
    add("  minimap    none");
  } else {
    add(fmt::format("  minimap    {}x{}, {} KiB, {} triangles at {}x{}, {} overlays", minimap.width, minimap.height,
                    kib(minimap.bytes), minimap.triangles, minimap.supersample, minimap.supersample,
                    minimap.overlays));
    if (minimap.state == MinimapState::Trimmed)
      add("             extent trimmed: geometry sits far outside the played area");
  }
  if (!shots.empty()) {
    std::string s;
    for (const auto& st : shots) {
      if (!s.empty()) s += ", ";
      s += fmt::format("{} {}x{} {} KiB", tesk::preset_word(st.preset), st.width, st.height, kib(st.bytes));
    }
    add("  shots      " + s);
  }
  // Passing the list's own size as the limit joins all names. The counterpart is a suffix of this
  // line, so it is shown only when there is at least one profile.
  if (!profiles.empty())
    add(fmt::format("  profiles   {}{}", join_first(profiles, profiles.size()),
                    counterpart ? fmt::format("  ({} at {:.2f} for the counterpart)", counterpart->profile,
                                              counterpart->value)
                                : std::string()));
  if (lightgrid) {
    const auto& g = *lightgrid;
    uint32_t voxels = g[0] * g[1] * g[2];  // wraps, as unsigned arithmetic does
    add(fmt::format("  lightgrid  {}x{}x{} = {} voxels", g[0], g[1], g[2], voxels));
  }
  if (sky_vis)
    add(fmt::format("  sky vis    {}x{}x{} at {:.0f} qu, {} KiB; {:.0f}% of spawns outdoors, mean {:.2f}", sky_vis->nx,
                    sky_vis->ny, sky_vis->nz, sky_vis->cell, kib(sky_vis->bytes), sky_vis->outdoors * 100.0f,
                    sky_vis->mean));
  if (acoustic_probes != 0)
    add(fmt::format("  acoustics  {} probes, {} edges, {} rooms", acoustic_probes, acoustic_edges, acoustic_rooms));
  if (emissive_materials != 0)
    add(fmt::format("  emissive   {} materials, {} with a glow map, {} lights derived", emissive_materials,
                    emissive_glow, emissive_lights));
  // A named sky takes precedence, with the sun direction added when one is set. Without it, the
  // count of sky shaders is reported, and with neither the line is left out.
  if (sky) {
    add(fmt::format("  sky        {}, {}px cube, {} KiB, mean {:.3f}{}", *sky, sky_face, kib(sky_bytes), sky_mean,
                    sun ? fmt::format(", sun ({:.2f},{:.2f},{:.2f})", (*sun)[0], (*sun)[1], (*sun)[2])
                        : std::string()));
  } else if (!sky_shaders.empty()) {
    add(fmt::format("  sky        {} shaders, no box", sky_shaders.size()));
  }
  table(out, "  skipped faces:", skipped_faces);
  table(out, "  entity notes:", entity_notes);
  if (!skipped_shaders.empty()) {
    add("  skipped shaders:");
    for (const auto& [name, list] : skipped_shaders) {
      // The row starts with the full list length, then shows up to four names: a reason with six
      // shaders prints 6, four names and "+2 more".
      std::string more = list.size() > 4 ? fmt::format(", +{} more", list.size() - 4) : std::string();
      add(fmt::format("    {:6}  {}: {}{}", list.size(), name, join_first(list, 4), more));
    }
  }
  table(out, "  dropped brush entities (invisible and not solid):", dropped_brush_entities);
  table(out, "  entities that only play in some match types:", match_type_entities);
  // These names are listed in full, unlike the unresolved models above.
  if (!unresolved_textures.empty()) {
    add(fmt::format("  unresolved textures ({}):", unresolved_textures.size()));
    for (const auto& t : unresolved_textures) add("    " + t);
  }
  for (const auto& n : notes) add("  note: " + n);
  table(out, "  materials by kind:", materials_by_kind);
  return out;
}

}  // namespace tesk_bake::bake::report
