/*
 * Adds flag sites to a level that has no flag site yet and whose usable spawns name exactly two
 * teams. flag_stands groups the spawns by team text, then stand_for picks one spot per team:
 * flag_clusters links nearby spawns into chains, the largest chain wins, and its horizontal centre
 * is dropped onto the floor. If that floor spot fails a test, the stand falls back to the real
 * spawn nearest the centre.
 */
#include "assembly/assemble/flags.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/text.h"
#include "gametypes/gametypes.h"
#include "level/level.h"
#include "passes/spawns/spawns.h"
#include "scene/ir/names.h"
#include "scene/report/report.h"
#include "trace/world.h"

namespace tesk_bake::assemble {
namespace {

using tesk::Vec3;

struct Team {
  std::string name;  // the trimmed text as first met
  std::vector<Vec3> positions;
};

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) { return tesk::text::lower_ascii(s); }

float horizontal_sq(Vec3 a, Vec3 b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return dx * dx + dz * dz;
}

// The point is either on the floor or a spawn's own position; centroid tells which, and cluster is
// the number of spawns in the winning chain.
struct Stand {
  Vec3 at;
  bool centroid = false;
  size_t cluster = 0;
};

// Needs at least one position, or best would index nothing and the mean would divide by zero;
// flag_stands creates a team only when it has a spawn to add.
Stand stand_for(const Team& team, const tesk_trace::World& world, const bake::PlayerBox& box) {
  const std::vector<uint32_t> ids = flag_clusters(team.positions);
  std::map<uint32_t, size_t> sizes;
  for (uint32_t id : ids) ++sizes[id];
  uint32_t best = 0;
  size_t most = 0;
  for (const auto& [id, n] : sizes)  // ascending ids: a tie keeps the lowest
    if (n > most) {
      most = n;
      best = id;
    }

  double sx = 0, sz = 0;
  float y_min = tesk::F32_MAX, y_max = -tesk::F32_MAX;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] != best) continue;
    const Vec3 p = team.positions[i];
    sx += p.x;
    sz += p.z;
    y_min = std::min(y_min, p.y);
    y_max = std::max(y_max, p.y);
  }
  const Vec3 c{float(sx / double(most)), 0, float(sz / double(most))};
  // A cluster's id is the index of its first member, so best is itself a valid starting candidate.
  size_t nearest = best;
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == best && horizontal_sq(team.positions[i], c) < horizontal_sq(team.positions[nearest], c))
      nearest = i;
  const Vec3 n = team.positions[nearest];

  Stand out{n, false, most};
  const float top = y_max + box.player_eye;
  // Casts from eye height above the highest spawn to 192 below the lowest. With spawns from y 0 to
  // 32 and an eye height of 50, the ray starts at 82 and is 274 long.
  const auto floor = tesk_trace::ray(world, {c.x, top, c.z}, {0, -1, 0}, top - y_min + 192.0f);
  // Negated comparisons make a NaN lead to the fallback as well. The floor may slope up to about
  // 45 degrees and must lie within 64 of the chain's height range.
  if (!floor || !(floor->normal.y >= 0.7f) || !(floor->point.y >= y_min - 64.0f && floor->point.y <= y_max + 64.0f))
    return out;
  const Vec3 f = floor->point;
  if (!bake::spawns::stands_free(world, box, f)) return out;
  const Vec3 p = f + Vec3{0, box.player_eye, 0}, e = n + Vec3{0, box.player_eye, 0};
  const float s = tesk::length(p - e);
  // Looks for anything blocking the line between the two eye points, allowing a hit in the last
  // unit. Points no more than one unit apart skip the trace, which avoids a zero direction.
  if (s > 1.0f) {
    const auto hit = tesk_trace::ray(world, e, p - e, s);
    if (hit && !(hit->distance >= s - 1.0f)) return out;
  }
  return {f, true, most};
}

}  // namespace

// Chaining means members can be far apart: positions at 0, 1 and 2 link lengths along an axis all
// get id 0, though the two ends are not linked directly. A distance of exactly FLAG_LINK still
// links.
std::vector<uint32_t> flag_clusters(std::span<const Vec3> positions) {
  // Positions by cells of the link length: two linked positions lie in neighbouring
  // cells (a division by a power of two is exact), so a chain is followed without
  // comparing every pair.
  const size_t n = positions.size();
  auto cell = [](float v) {
    // The range check keeps the cast to int64_t defined; NaN fails it as well and lands in cell 0.
    const double c = std::floor(double(v) / double(FLAG_LINK));
    return c > -1e15 && c < 1e15 ? int64_t(c) : int64_t(0);  // non-finite: never linked anyway
  };
  std::map<std::array<int64_t, 3>, std::vector<uint32_t>> cells;
  for (size_t i = 0; i < n; ++i)
    cells[{cell(positions[i].x), cell(positions[i].y), cell(positions[i].z)}].push_back(uint32_t(i));
  std::vector<uint32_t> id(n, UINT32_MAX);
  std::vector<uint32_t> stack;
  const double reach = double(FLAG_LINK) * double(FLAG_LINK);
  for (size_t seed = 0; seed < n; ++seed) {
    if (id[seed] != UINT32_MAX) continue;
    // Every member of this chain is unassigned, so none comes before the seed.
    id[seed] = uint32_t(seed);
    stack.assign(1, uint32_t(seed));
    while (!stack.empty()) {
      const Vec3 a = positions[stack.back()];
      stack.pop_back();
      const int64_t cx = cell(a.x), cy = cell(a.y), cz = cell(a.z);
      for (int64_t dz = -1; dz <= 1; ++dz)
        for (int64_t dy = -1; dy <= 1; ++dy)
          for (int64_t dx = -1; dx <= 1; ++dx) {
            auto it = cells.find({cx + dx, cy + dy, cz + dz});
            if (it == cells.end()) continue;
            for (uint32_t j : it->second) {
              if (id[j] != UINT32_MAX) continue;
              const double ex = double(a.x) - positions[j].x, ey = double(a.y) - positions[j].y,
                           ez = double(a.z) - positions[j].z;
              if (ex * ex + ey * ey + ez * ez <= reach) {
                id[j] = uint32_t(seed);
                stack.push_back(j);
              }
            }
          }
    }
  }
  return id;
}

void flag_stands(tesk::BakedLevel& level, const tesk_trace::World& world, const bake::PlayerBox& box,
                 bake::report::Report& report) {
  for (const auto& s : level.sites)
    if (s.kind == tesk::SiteKind::Flag) return;
  std::map<std::string, Team> teams;  // by key, in byte order
  for (const auto& s : level.spawns) {
    if (!s.team) continue;
    const std::string_view text = trimmed(*s.team);
    if (text.empty()) continue;
    // A spawn with no gametype mask is accepted.
    if (s.gametypes && !(*s.gametypes & tesk::gametypes::CAPTURE_THE_FLAG)) continue;
    // A stand placed from such a spawn would have a box the level reader refuses.
    if (!tesk::finite(s.pos)) continue;
    // " Red" and "red" fall into one team, named by the trimmed text of its first spawn.
    Team& t = teams[lower(text)];
    if (t.positions.empty()) t.name = std::string(text);
    t.positions.push_back(s.pos);
  }
  if (teams.empty()) return;
  if (teams.size() != 2) {
    std::string names;
    for (const auto& [key, t] : teams) names += (names.empty() ? "" : ", ") + t.name;
    report.note(fmt::format("no flag stands synthesized: {} spawn teams ({})", teams.size(), names));
    return;
  }
  std::string lines;
  for (const auto& [key, t] : teams) {
    const Stand st = stand_for(t, world, box);
    tesk::BakedSite site;
    site.name = t.name;
    // The stored name has a cap; the team keeps the whole text.
    if (ir::cut_name(site.name, tesk::SITE_NAME_CAP))
      report.note(fmt::format("site name {} cut to {} bytes", tesk::text::quoted(t.name), site.name.size()));
    site.team = t.name;
    site.gametypes = tesk::gametypes::CAPTURE_THE_FLAG;
    // The box is 32 on each side and rests on the point: (100, 0, 50) gives (84, 0, 34) to (116,
    // 32, 66).
    site.lo = st.at + Vec3{-16, 0, -16};
    site.hi = st.at + Vec3{16, 32, 16};
    site.kind = tesk::SiteKind::Flag;
    level.sites.push_back(std::move(site));
    if (!lines.empty()) lines += "; ";
    lines += fmt::format("{} {} of {}/{} spawns at {:.0f} {:.0f} {:.0f}", t.name,
                         st.centroid ? "centroid" : "nearest spawn", st.cluster, t.positions.size(), st.at.x, st.at.y,
                         st.at.z);
  }
  report.site_boxes = level.sites.size();
  report.note("synthesized flag stands: " + lines);
}

}  // namespace tesk_bake::assemble
