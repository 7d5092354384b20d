/*
 * Decides which sections a level file gets, in what order, and with which tag, version and flags,
 * before any payload is encoded. `plan_level` starts from the core sections that `plan_of`
 * selects, applies the size guards, then adds the extensions, the blob list, the embedded store
 * and the stills. The floor is taken last, since it depends on the final number of entries. The
 * writer follows the entries one by one, so their order here is the order in the file.
 */
#include "embed/plan.h"

#include <variant>

#include "core/error.h"
#include "core/sat.h"
#include "core/text.h"
#include "embed/embed.h"
#include "level/level.h"

namespace tesk::file {

namespace {

// Meta, sim and geometry are planned even for an empty level; the others need content. The writer
// dereferences `minimap` for a planned minimap section, so that test must not be loosened.
bool planned(const BakedLevel& l, SectionKind k) {
  switch (k) {
    case SectionKind::Meta:
    case SectionKind::Sim:
    case SectionKind::Geometry:
      return true;
    case SectionKind::Variants:
      return !l.variants.variants.empty();
    case SectionKind::Textures:
      return !l.textures.empty();
    case SectionKind::Lightmaps:
      return !l.lightmaps.empty();
    case SectionKind::Skies:
      return !l.skies.empty();
    case SectionKind::Minimap:
      return l.minimap.has_value();
    case SectionKind::Lighting:
      return !l.profiles.empty() || !l.lights.empty() || !l.probes.empty() || !l.punctual_lights.empty() ||
             !l.fog_volumes.empty() || !l.light_styles.empty() || l.light_grid.has_value() ||
             l.sky_vis.has_value();
    case SectionKind::Entities:
      return !l.entities.empty();
    case SectionKind::Cubemaps:
      return !l.cubemaps.empty();
    case SectionKind::Acoustics:
      return !l.acoustics.probes.empty();
    case SectionKind::Props:
      return !l.props.models.empty() || !l.props.props.empty();
    case SectionKind::Cameras:
      return !l.cameras.empty();
    case SectionKind::Sites:
      return !l.sites.empty();
  }
  return false;
}

// Counts 12 bytes a vertex and 4 an index: 4 vertices and 12 indices give 48 + 48 = 96.
uint64_t mesh_bytes(const BakedMesh& m) { return sat_add(sat_mul(12, m.vertices.size()), sat_mul(4, m.indices.size())); }

}  // namespace

std::vector<PlanEntry> plan_of(const BakedLevel& level) {
  std::vector<PlanEntry> out;
  for (SectionKind k : SECTION_KINDS) {
    if (!planned(level, k)) continue;
    out.push_back({tag_of(k), written_version(k), FLAG_IDENTITY, PlanSource::Core, k, 0});
  }
  return out;
}

// Materials and batches are not counted, which keeps this a lower bound: 1000 vertices and 3000
// indices give 52000 + 12000 = 64000 bytes.
uint64_t geometry_estimate(uint64_t vertices, uint64_t indices) {
  return sat_add(sat_mul(52, vertices), sat_mul(4, indices));
}

uint64_t sim_estimate(const BakedLevel& level) {
  uint64_t total = 0;
  for (const auto& c : level.colliders) {
    uint64_t n = 0;
    if (auto* p = std::get_if<ColliderPlanes>(&c.shape)) {
      n = sat_mul(16, p->planes.size());
    } else if (auto* h = std::get_if<BakedHull>(&c.shape)) {
      // A hull with 8 points, 24 loop items and 6 sizes counts 96 + 60 = 156 bytes. Shapes of a
      // type not tested here add nothing, so the total stays a lower bound.
      n = sat_add(sat_mul(12, h->points.size()), sat_mul(2, sat_add(h->loops.size(), h->sizes.size())));
    } else if (auto* m = std::get_if<BakedMesh>(&c.shape)) {
      n = mesh_bytes(*m);
    }
    total = sat_add(total, n);
  }
  for (const auto& m : level.collision_models) total = sat_add(total, mesh_bytes(m.mesh));
  return total;
}

void guard_size(std::string_view tag, uint64_t estimate) {
  if (estimate > FLATBUFFER_MAX) {
    fail("{} section would be at least {} B, past the {} B a FlatBuffer addresses", tag, estimate, FLATBUFFER_MAX);
  }
}

uint64_t plan_floor(uint64_t n) { return payload_floor(n); }

Plan plan_level(const BakedLevel& level, bool has_assets) {
  Plan plan;
  plan.entries = plan_of(level);

  // Sim comes before geometry in the plan, and so in the order of the guards.
  for (const auto& e : plan.entries) {
    if (e.kind == SectionKind::Sim) guard_size("sim", sim_estimate(level));
    if (e.kind == SectionKind::Geometry) {
      guard_size("geometry", geometry_estimate(level.vertices.size(), level.indices.size()));
    }
  }

  for (size_t i = 0; i < level.extensions.size(); ++i) {
    const auto& x = level.extensions[i];
    const Tag tag = Tag::from_name(x.name);
    if (!tag.dotted()) fail("extension section {} needs a dotted name like game.name", text::quoted(x.name));
    if (reserved_ext(x.name)) fail("extension section {} is written by the level writer itself", text::quoted(x.name));
    // `plan.entries` already holds the extensions accepted so far, so this catches a repeat among
    // them as well as a clash with a core section.
    for (const auto& e : plan.entries) {
      if (e.tag == tag) fail("extension section {} is given twice", text::quoted(x.name));
    }
    plan.entries.push_back({tag, x.version, static_cast<uint16_t>(x.identity ? FLAG_IDENTITY : 0), PlanSource::Ext,
                            SectionKind::Meta, i});
  }

  // The stored stills always come last, so an in-place edit replacing them overwrites
  // the file's tail instead of stranding bytes.
  std::optional<PlanEntry> shots;
  const Tag shots_tag = Tag::from_name("tesk.shots");
  for (auto it = plan.entries.begin(); it != plan.entries.end(); ++it) {
    if (it->tag == shots_tag) {
      shots = *it;
      // Erasing invalidates the iterator, so the loop must stop here; one match is enough because
      // repeated tags were refused above.
      plan.entries.erase(it);
      break;
    }
  }
  if (!level.blobs.empty()) plan.entries.push_back({Tag::from_name(BLOBS_TAG), 0, 0, PlanSource::Blobs});
  if (has_assets) plan.entries.push_back({Tag::from_name(ASSETS_TAG), 0, 0, PlanSource::Assets});
  if (shots) plan.entries.push_back(*shots);

  plan.floor = plan_floor(plan.entries.size());
  return plan;
}

Plan plan_level(const BakedLevel& level, const embed::BakedImages& images) {
  return plan_level(level, images.lead.has_value());
}

}  // namespace tesk::file
