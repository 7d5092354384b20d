// A model path to a usable prop model: files, LOD, material slots and fitting PHY pieces.
#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "engines/source/phy/phy.h"
#include "engines/source/props/props.h"
#include "engines/source/materials/materials.h"
#include "engines/source/materials/textures.h"
#include "engines/source/vfs/vfs.h"
#include "readers/pk3/pk3.h"
#include "scene/report/report.h"

namespace tesk_bake::source::props {
namespace {

// Turns a model path into a ResolvedModel in one pass: resolve finds the files, reads the geometry
// at the wanted level of detail, gives each model material a slot and hands the physics bytes to
// attach_phy. Missing files or a failed geometry read give no result and are listed in the report,
// while physics trouble is only logged and leaves a usable model without solids. The geometry has
// to be read first, because attach_phy poses and checks the pieces against its bones and hull box.
constexpr std::string_view LOG_TARGET = "tesk_bake::source::props";

std::string shown(Vec3 v) {
  return fmt::format("[{}, {}, {}]", tesk::text::f32(v[0]), tesk::text::f32(v[1]), tesk::text::f32(v[2]));
}

// "{dir}/{material}" cleaned, cut after its first "materials/".
std::string material_path(std::string_view dir, std::string_view material) {
  std::string p = q3::pk3::clean(fmt::format("{}/{}", dir, material));
  // 10 is the length of "materials/": a folder "materials/models/props" with material "box" gives
  // "models/props/box", the same as a folder without the prefix.
  if (const size_t at = p.find("materials/"); at != std::string::npos) p.erase(0, at + 10);
  return p;
}

// Column 3 of each row is the translation, added after the 3x3 part has turned the point.
Vec3 transform(const mdl::Mat4& m, Vec3 p) {
  Vec3 r;
  for (int k = 0; k < 3; ++k) r[k] = m[k][0] * p[0] + m[k][1] * p[1] + m[k][2] * p[2] + m[k][3];
  return r;
}

void attach_phy(ResolvedModel& r, std::string_view name, const std::vector<uint8_t>& bytes) {
  phy::PhyModel p;
  try {
    p = phy::load(bytes);
  } catch (const tesk::Error& e) {
    tesk::log::warn(LOG_TARGET, "{}: phy: {}", name, e.message());
    return;
  }
  // Set before the fit test, so surface property and mass survive even when the pieces are dropped
  // below.
  r.surface_prop = p.surface_prop;
  r.mass = p.mass;
  const auto& bones = r.model.bones;
  // Pieces are posed only when at least two solids are named; a piece whose solid has no name or
  // no matching bone keeps its coordinates.
  if (p.solid_names.size() >= 2 && !bones.empty()) {
    for (size_t i = 0; i < p.pieces.size(); ++i) {
      const auto& solid = p.solid_names[p.piece_solid[i]];
      if (!solid) continue;
      const auto bone = std::find_if(bones.begin(), bones.end(), [&](const auto& b) { return b.first == *solid; });
      if (bone == bones.end()) continue;
      for (Vec3& pt : p.pieces[i]) pt = transform(bone->second, pt);
    }
  }
  Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  bool any = false;
  for (const auto& piece : p.pieces)
    for (const Vec3& pt : piece) {
      any = true;
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], pt[k]), hi[k] = std::max(hi[k], pt[k]);
    }
  if (any) {
    const Vec3 &hmin = r.model.hull_min, &hmax = r.model.hull_max;
    const float dx = hmax[0] - hmin[0], dy = hmax[1] - hmin[1], dz = hmax[2] - hmin[2];
    // The slack on each side is half the hull diagonal plus 16 units: a 30 x 40 x 0 hull has
    // diagonal 50, so pieces may reach 41 units past it.
    const float s = std::sqrt(dx * dx + dy * dy + dz * dz) / 2 + 16;
    bool fits = true;
    for (int k = 0; k < 3; ++k)
      if (lo[k] < hmin[k] - s || hi[k] > hmax[k] + s) fits = false;
    if (!fits) {
      tesk::log::warn(LOG_TARGET, "{}: phy hull {}..{} does not fit the model hull {}..{}, ignoring it", name, shown(lo),
                      shown(hi), shown(hmin), shown(hmax));
      return;
    }
  }
  r.solids = std::move(p.pieces);
}

}  // namespace

std::optional<ResolvedModel> resolve(const vfs::SourceVfs& vfs, std::string_view name, scene::MaterialTable& materials,
                                     scene::TextureCache& textures, std::optional<uint64_t> prop_lod,
                                     bake::report::Report& report) {
  auto files = vfs.find_model(name);
  if (!files) {
    report.unresolved_models.emplace_back(name);
    return std::nullopt;
  }
  ResolvedModel r;
  try {
    // Clamped before narrowing, since 4294967296 would otherwise wrap round to level 0.
    const uint32_t lod = uint32_t(std::min<uint64_t>(prop_lod.value_or(0), UINT32_MAX));
    r.model = mdl::load_lod({files->mdl, files->vvd, files->vtx}, lod);
  } catch (const tesk::Error& e) {
    report.unresolved_models.push_back(fmt::format("{} ({})", name, e.message()));
    return std::nullopt;
  }
  std::vector<std::string> dirs = r.model.texture_dirs;
  // One empty folder keeps the search running and makes dirs.front() valid below.
  if (dirs.empty()) dirs.emplace_back();
  for (const std::string& m : r.model.materials) {
    std::optional<std::string> chosen;
    for (const std::string& d : dirs) {
      std::string path = material_path(d, m);
      if (vfs.find_under(path, "vmt")) {
        chosen = std::move(path);
        break;
      }
    }
    // With no .vmt in any folder the first folder's path is still classified, so the material is
    // handled under a definite name.
    if (!chosen) chosen = material_path(dirs.front(), m);
    const auto c = materials.classify(vfs, *chosen, textures, report);
    // A slot is pushed even when classify gives nothing, which keeps slots index for index with
    // the model's materials.
    r.slots.push_back(c ? std::optional(std::pair{c->material, c->surface}) : std::nullopt);
  }
  // Records that the file exists, not that it parsed; add_static_props decides on this whether a
  // solid 6 prop may collide.
  r.has_phy = files->phy.has_value();
  if (files->phy) attach_phy(r, name, *files->phy);
  return r;
}

}  // namespace tesk_bake::source::props
