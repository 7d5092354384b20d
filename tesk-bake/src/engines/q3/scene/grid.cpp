/*
 * Converts the light grid and fog records from map axes, z up, to level axes, y up, where level z
 * is the negated map y. That flip reverses the order along one axis, so origins, row indices and
 * box corners all have to account for it. The light grid is all or nothing: any mismatch between
 * lump and world box yields no grid. Fog keeps every record and falls back to default colour,
 * depth or bounds.
 */
#include "core/text.h"
#include "engines/q3/scene/grid.h"

#include <algorithm>
#include <cmath>
#include <fmt/core.h>
#include <string>

#include "images/lightgrid/lightgrid.h"
#include "scene/report/report.h"

namespace tesk_bake::q3::scene {
namespace {

std::string lower(std::string_view s) { return tesk::text::lower_ascii(s); }

// A zero or non-finite vector makes the reciprocal length unusable and comes back as zero.
tesk::Vec3 unit_or_zero(tesk::Vec3 v) {
  const float r = 1.0f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (!(std::isfinite(r) && r > 0)) return {};
  return {v.x * r, v.y * r, v.z * r};
}

}  // namespace

tesk::Vec3 grid_direction(uint8_t elevation, uint8_t azimuth) {
  // The full byte range spans one turn, so 0 and 255 mean the same angle. Elevation 0 points
  // straight up, (0, 1, 0), whatever the azimuth.
  const float a = static_cast<float>(azimuth) * 6.2831855f / 255.0f;
  const float b = static_cast<float>(elevation) * 6.2831855f / 255.0f;
  return unit_or_zero({std::cos(a) * std::sin(b), std::cos(b), -std::sin(a) * std::sin(b)});
}

std::optional<tesk::BakedLightGrid> light_grid(const bsp::Bsp& bsp, tesk::Vec3 g) {
  if (bsp.light_grid.empty() || bsp.models.empty()) return std::nullopt;
  if (!(g.x > 0 && g.y > 0 && g.z > 0)) return std::nullopt;
  const auto& world = bsp.models[0];
  float c0[3];
  uint64_t n[3];
  for (int a = 0; a < 3; ++a) {
    // Grid points lie on whole multiples of the cell size inside the world box. For -100 to 300 at
    // size 64, lo is -1 and hi is 4, which makes 6 points from -64 to 256. A box lying between two
    // multiples has lo > hi and gives no grid.
    const float lo = std::ceil(world.mins[a] / g[a]);
    const float hi = std::floor(world.maxs[a] / g[a]);
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) return std::nullopt;
    // Counted in double, which holds the sum more exactly than float, and bounded so that the
    // 32-bit dims below cannot truncate.
    const double count = static_cast<double>(hi) - static_cast<double>(lo) + 1.0;
    if (count >= 4294967296.0) return std::nullopt;
    c0[a] = lo;
    n[a] = static_cast<uint64_t>(count);
  }
  // Each count is below 2^32; check the product step by step so it cannot wrap.
  const uint64_t len = bsp.light_grid.size();
  uint64_t cells = n[0];
  for (int a : {1, 2}) {
    if (cells > len / n[a]) return std::nullopt;
    cells *= n[a];
  }
  // A cell takes 8 bytes. The division comes first so that the multiplication cannot wrap.
  if (cells > len / 8 || cells * 8 != len) return std::nullopt;

  // Level z starts at the highest map y. With c0[1] = -1, 6 points and size 64 this is -(-64 +
  // 320) = -256.
  const tesk::Vec3 origin{c0[0] * g.x, c0[2] * g.z,
                          -(c0[1] * g.y + static_cast<float>(n[1] - 1) * g.y)};
  const tesk::Vec3 cell{g.x, g.z, g.y};
  const std::array<uint32_t, 3> dims{static_cast<uint32_t>(n[0]), static_cast<uint32_t>(n[2]),
                                     static_cast<uint32_t>(n[1])};
  const uint8_t* bytes = bsp.light_grid.data();
  const uint64_t nx = n[0], ny = n[1];
  auto sampler = [&](uint32_t i, uint32_t j, uint32_t k) {
    // The lump runs along x, then y, then z. Level j is map z, and k walks map y backwards: with
    // nx = ny = 6, cell (0, 0, 0) reads index 30, the last y row of the bottom layer, and k = 5
    // reads index 0.
    const uint64_t idx = i + nx * (ny * (uint64_t{j} + 1) - k - 1);
    const uint8_t* b = bytes + idx * 8;
    ir::GridSample s;
    s.direction = grid_direction(b[6], b[7]);
    s.ambient = {b[0], b[1], b[2]};
    s.directional = {b[3], b[4], b[5]};
    return s;
  };
  auto grid = ir::light_grid_images(origin, cell, dims, sampler);
  // The sampler hands over the colour bytes unconverted, so the grid has to be marked as
  // gamma-encoded.
  if (grid) grid->encoding = tesk::LightmapEncoding::Gamma8;
  return grid;
}

std::vector<tesk::FogVolume> fog_volumes(const bsp::Bsp& bsp, const shader::ShaderSet& shaders,
                                         bake::report::Report& report) {
  std::vector<tesk::FogVolume> out;
  std::vector<std::string> unparmed, sides;
  for (size_t i = 0; i < bsp.fogs.size(); ++i) {
    const auto& fog = bsp.fogs[i];
    const std::string name = lower(fog.name);
    tesk::FogVolume v;
    const shader::ShaderDef* def = shaders.get(name);
    if (def && def->fog_parms) {
      const auto& p = *def->fog_parms;
      v.color = {p[0], p[1], p[2]};
      v.depth = std::max(p[3], 1.0f);
    } else {
      unparmed.push_back(name);
      v.depth = 1.0f;
    }
    std::pair<tesk::Vec3, tesk::Vec3> box{};
    std::optional<std::pair<tesk::Vec3, tesk::Vec3>> found;
    // A negative brush index, or a brush without bounds, makes the fog fill the world box; with no
    // models the box stays zero.
    if (fog.brush >= 0) found = bsp.brush_bounds(fog.brush);
    if (found)
      box = *found;
    else if (!bsp.models.empty())
      box = {bsp.models[0].mins, bsp.models[0].maxs};
    tesk::Vec3 lo, hi;
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(box.first[a], box.second[a]);
      hi[a] = std::max(box.first[a], box.second[a]);
    }
    // Negating y swaps its ends, so the low z comes from hi.y: map y from -50 to 200 becomes level
    // z from -200 to 50.
    v.bounds = {{lo.x, lo.z, -hi.y}, {hi.x, hi.z, -lo.y}};
    out.push_back(v);
    sides.push_back(fmt::format("{}:{}", i, fog.visible_side));
  }
  if (!out.empty()) {
    std::string joined;
    for (const auto& s : sides) joined += (joined.empty() ? "" : " ") + s;
    report.note(fmt::format("{} fog volumes from the fog lump; visibleSide {} (not carried)", out.size(), joined));
    if (!unparmed.empty()) {
      std::string names;
      for (const auto& s : unparmed) names += (names.empty() ? "" : ", ") + s;
      report.note(fmt::format("fog shaders without fogparms (black, depth 1): {}", names));
    }
  }
  return out;
}

}  // namespace tesk_bake::q3::scene
