// Arbitrary bytes opened as a level image and read leniently, as the viewport and the
// probe read a level; then the retained view, the section rows, the spatial index and
// picks along rays taken from the last bytes of the input, and every check with options
// taken from the first bytes (caps 0 and 1 among them); then the line of element
// references from the bytes and at and past the end of every table; then the report of
// every scope: the map, near a centre and radius from the bytes, a selection of
// references from the bytes, and the problems.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "checks/analyse.h"
#include "core/error.h"
#include "dump/dump.h"
#include "file/level_file.h"
#include "index/index.h"
#include "level/build.h"
#include "props/props.h"
#include "view/view.h"

namespace {

uint32_t u32_at(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

tesk::Vec3 vec_at(const uint8_t* p) {
  float f[3];
  std::memcpy(f, p, sizeof f);
  return {f[0], f[1], f[2]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_diag;
  try {
    const tesk::file::LevelFile lf = tesk::file::LevelFile::read_image(std::span<const uint8_t>(data, size), "fuzz");
    (void)view::SectionInfo::of_file(lf, {});
    const tesk::BakedLevel level = tesk::file::level_at_hand(lf);
    view::Retained r = view::Retained::from_baked(level);
    r = view::Retained::with_lighting_stats(std::move(r), level);
    const index::Index ix = index::Index::build(r.level(), r.mesh());
    // Rays: the last 24 bytes as origin and direction, and a few fixed ones.
    tesk::Vec3 o{0, 1000, 0}, d{0, -1, 0};
    if (size >= 24) {
      o = vec_at(data + size - 24);
      d = vec_at(data + size - 12);
    }
    const tesk::Vec3 rays[][2] = {{o, d}, {{0, 1000, 0}, {0, -1, 0}}, {{-4096, 64, -4096}, {0.7f, 0, 0.7f}}};
    std::vector<uint32_t> out;
    for (const auto& ray : rays) {
      (void)index::pick_surface(r.mesh(), r.batches, ray[0], ray[1], 1e6f);
      (void)props::pick(r.props, ray[0], ray[1], 1e6f);
      ix.grid.overlapping(r.colliders, ray[0], ray[0] + ray[1], out);
      ix.grid.column(out, ray[0].x, ray[0].z);
      (void)ix.batches_with_vertices_in(r.mesh(), ray[0], ray[0] + ray[1]);
      (void)ix.drawn.has_art(r.mesh(), ray[0], ray[0] + ray[1]);
      (void)ix.drawn.art_bounds(r.mesh(), ray[0], ray[0] + ray[1]);
      (void)ix.drawn.art_of_solid(r.mesh(), ray[0], ray[0] + ray[1]);
    }
    for (uint32_t i = 0; i < r.props.props.size() && i < 64; ++i) (void)props::bounds(r.props, i);
    for (size_t i = 0; i < r.colliders.size() && i < 64; ++i) (void)index::point_in_collider(r.colliders[i], o);
    // Options: cap from the first byte (0, 1, 2 or 2000), an optional play box and
    // player boxes from the bytes after it.
    CheckOptions opt{2000, std::nullopt, {15, 28, 15}, {15, 20, 15}, 18, 0.125f, 50};
    if (size >= 1) {
      const size_t caps[] = {0, 1, 2, 2000};
      opt.cap = caps[data[0] & 3];
      if ((data[0] & 4) && size >= 25) opt.play_bounds = Aabb{vec_at(data + 1), vec_at(data + 13)};
      if ((data[0] & 8) && size >= 37) opt.stand = vec_at(data + 25);
    }
    const Findings found = analyse_with(ix, r.level(), r.mesh(), nullptr, opt);
    // The report: a budget from the second byte (0 bytes to all of it).
    const view::LevelView lv = r.level();
    const view::MeshView mesh = r.mesh();
    view::Header header;
    header.hash = 1;
    header.file = "fuzz";
    const dump::Context ctx{o, d, header, found, ix};
    dump::Limits limits;
    if (size >= 2) limits.max_bytes = (size_t(1) << (data[1] & 31)) - 1;
    const dump::W w(lv, mesh, nullptr, ctx, dump::Limits{});
    const size_t lengths[REF_KINDS] = {lv.colliders.size(),     lv.batches.size(),  lv.materials.size(),
                                       lv.textures.size(),      lv.breakables.size(), lv.doors.size(),
                                       lv.triggers.size(),      lv.teleport_dests.size(), lv.spawns.size(),
                                       lv.entities.size(),      lv.lights.size(),   lv.sections.size(),
                                       r.props.props.size()};
    for (size_t k = 0; k < REF_KINDS; ++k) {
      const uint32_t len = uint32_t(std::min<size_t>(lengths[k], 0xffffffffu));
      const uint32_t from_bytes = size >= 4 * (k + 1) ? u32_at(data + size - 4 * (k + 1)) : 0;
      for (uint32_t n : {0u, 1u, len - 1, len, len + 1, 0xffffffffu, from_bytes}) {
        const Ref ref = Ref::of(RefKind(k), n);
        (void)w.item_line(ref);
        (void)w.neighbours_of(ref);
      }
    }
    for (uint32_t b = 0; b < lv.batches.size() && b < 16; ++b) (void)w.under_of(lv, ix, b);
    dump::W stand(lv, mesh, nullptr, ctx, dump::Limits{});
    stand.stand_lines(o);
    // The scopes: references as (kind byte, u32) records after the first 40 bytes, the
    // centre from the ray's origin, a radius from the direction when the first byte asks.
    dump::Selection chosen;
    for (size_t at = 40; at + 5 <= size && chosen.refs.size() < 64; at += 5)
      chosen.refs.push_back(Ref::of(RefKind(data[at] % REF_KINDS), u32_at(data + at + 1)));
    std::optional<float> radius;
    if (size >= 1 && (data[0] & 16)) radius = d.x;
    const bool eye = size >= 1 && (data[0] & 32);
    for (const dump::Scope& scope : {dump::Scope{dump::Map{}}, dump::Scope{dump::Near{eye, o, radius}},
                                     dump::Scope{chosen}, dump::Scope{dump::Problems{}}}) {
      (void)dump::dump(scope, lv, mesh, nullptr, ctx, limits);
      const dump::Context blind{std::nullopt, std::nullopt, header, found, ix};
      (void)dump::dump(scope, lv, mesh, nullptr, blind, dump::Limits{});
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
