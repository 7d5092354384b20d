/*
 * Carries one probe from the level file to its last printed line. run() loads the level and its
 * symbols sidecar, builds the views, the index and the findings once, and prints the summary, the
 * spawn census and the spawn findings. It then works through the requested listings and reports in
 * a fixed order, whatever order the options were given in. Reports only holds references to those
 * shared objects, so it must not outlive the run() call that made them. The result depends on the
 * spawn findings alone; the optional reports do not change it.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <map>

#include "checks/analyse.h"
#include "core/error.h"
#include "core/text.h"
#include "dump/dump.h"
#include "file/level_file.h"
#include "gametypes/gametypes.h"
#include "index/index.h"
#include "level/blobs.h"
#include "level/build.h"
#include "symbols/sidecar.h"
#include "tools/probe/probe.h"
#include "view/view.h"

namespace tesk_bake::probe {
namespace {

namespace view = tesk_diag::view;
namespace dump = tesk_diag::dump;
using tesk_diag::Finding;
using tesk_diag::Findings;
using tesk_diag::Ref;
using tesk_diag::RefKind;
using tesk_diag::Severity;

constexpr std::string_view NO_FLOOR = "spawn.no_floor";
constexpr std::string_view BLOCKED = "spawn.blocked";

// What every report of one probe is made from.
struct Reports {
  const view::LevelView& level;
  const view::MeshView& mesh;
  // Null when no sidecar was loaded, and handed on to dump::dump() as it is.
  const tesk::symbols::Symbols* symbols;
  const dump::Context& context;
  const Out& out;

  // Sends the report to `out` directly rather than through line(), so no newline is added to what
  // dump::dump() returns.
  void print(const dump::Scope& scope) const {
    // The fourth limit has no field: the report takes the first three.
    const dump::Limits limits{12, 24, 180000};
    out(dump::dump(scope, level, mesh, symbols, context, limits));
  }
};

// A set value is wrapped in Some(...), so a team literally called None cannot be mistaken for no
// team.
std::string debug_text(const std::optional<std::string>& s) {
  return s ? fmt::format("Some({})", tesk::text::quoted(*s)) : std::string("None");
}

// Serves as both the map key and the printed text: spawns that agree in kind, team and modes are
// counted on one line, and any part added here splits the census further.
std::string census_key(const tesk::Spawn& s) {
  return fmt::format("{} team {} modes {}", tesk::spawn_kind_name(s.kind), debug_text(s.team),
                     s.gametypes ? tesk::gametypes::describe(*s.gametypes) : std::string("any"));
}

std::string material_record_line(const tesk::symbols::MaterialSym& m) {
  return fmt::format("    material {} shader {} albedo {} baked {} [{}] {}", m.name, m.shader, m.albedo,
                     m.baked ? fmt::format("Some({})", *m.baked) : std::string("None"), m.flags_label, m.props);
}

// The material record a source row names, when the sidecar holds both.
const tesk::symbols::MaterialSym* record_of(const tesk::symbols::Symbols& sym, uint32_t source) {
  // Two links are checked, the source number against the sources and that source's material number
  // against the materials. Null from either lets callers leave out the material line.
  if (source >= sym.sources.size()) return nullptr;
  const uint32_t m = sym.sources[source].material;
  return m < sym.materials.size() ? &sym.materials[m] : nullptr;
}

// The run holding `triangle`: the last whose start is at most the triangle, when the
// triangle lies before its end.
const tesk::symbols::TriRun* run_of(const tesk::symbols::Symbols& sym, uint32_t triangle) {
  // Needs the runs sorted by start, as the search is binary. With runs 0 to 9 and 20 to 24,
  // triangle 22 steps back to the second run and is inside it, while 12 steps back to the first,
  // lies past its end and gives null.
  const auto& runs = sym.tri_runs;
  auto it = std::upper_bound(runs.begin(), runs.end(), triangle,
                             [](uint32_t t, const tesk::symbols::TriRun& r) { return t < r.start; });
  // Either there are no runs or the triangle lies before the first one; stepping back from here
  // would leave the array.
  if (it == runs.begin()) return nullptr;
  --it;
  // Added in 64 bits, so the end of a run close to the 32-bit limit does not wrap to a small
  // number.
  if (uint64_t(triangle) >= uint64_t(it->start) + it->count) return nullptr;
  return &*it;
}

// Gives a unit vector from angles in degrees. Yaw 0 with pitch 0 looks along -z, yaw 90 along -x,
// and a positive pitch tilts towards +y.
tesk::Vec3 view_dir(const View& v) {
  const float yaw = v.yaw * 0.017453292f, pitch = v.pitch * 0.017453292f;
  return {-std::sin(yaw) * std::cos(pitch), std::sin(pitch), -std::cos(yaw) * std::cos(pitch)};
}

}  // namespace

void line(const Out& out, std::string text) {
  text.push_back('\n');
  out(text);
}

Out standard_output() {
  return [](std::string_view text) {
    while (!text.empty()) {
      // write() may accept only part of the text, so the loop drops what was taken and offers the
      // rest. An interrupted call is repeated; any other error discards the remainder without a
      // report.
      const ssize_t n = ::write(1, text.data(), text.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // nowhere left to tell
      }
      text.remove_prefix(size_t(n));
    }
  };
}

bool run(std::string_view path, const Options& o) { return run(path, o, standard_output()); }

bool run(std::string_view path, const Options& o, const Out& out) {
  // Steps 1 to 3: the file, the stores it may draw on when its own lacks a blob, the
  // level with what is at hand.
  const tesk::file::LevelFile lf = tesk::file::read_resolved(path);
  const tesk::BakedLevel level = tesk::file::level_at_hand(lf);
  const tesk::symbols::Loaded loaded = tesk::symbols::load_for(std::filesystem::path(std::string(path)));
  // Points into `loaded`, which therefore has to stay alive and unchanged until the last report is
  // printed.
  const tesk::symbols::Symbols* symbols = loaded.symbols ? &*loaded.symbols : nullptr;
  const std::string sidecar = tesk::text::lossy_utf8(loaded.path.string());

  line(out, fmt::format("{}: {} spawns, {} colliders, {} batches, {} triangles", path, level.spawns.size(),
                        level.colliders.size(), level.batches.size(), level.indices.size() / 3));
  if (symbols)
    line(out, fmt::format("  symbols {}: {} sources, {} triangle runs, {} materials, baked by {}", sidecar,
                          symbols->sources.size(), symbols->tri_runs.size(), symbols->materials.size(),
                          symbols->bake.generator));
  else
    line(out, fmt::format("  symbols {} ({})", sidecar, loaded.status.text()));

  view::Retained retained = view::Retained::from_baked(level);
  retained.sections = view::SectionInfo::of_file(lf, {});
  // The lighting statistics are added only for the map scope. This replaces `retained`, so it has
  // to happen before the level and mesh views are taken from it below.
  if (o.dump == "map") retained = view::Retained::with_lighting_stats(std::move(retained), level);
  const view::LevelView lv = retained.level();
  const view::MeshView mesh = retained.mesh();

  const double scale = o.region_scale;
  // Centre and radius are both given in region units: x 10 and radius 5 at a scale of 32 become
  // 320 and 160. The default scale of 0 shrinks any region to the single point 0, 0, so a region
  // needs its scale set too.
  const double cx = o.region ? o.region->x * scale : 0, cz = o.region ? o.region->z * scale : 0;
  const double radius = o.region ? o.region->radius * scale : 0;
  if (o.region) line(out, fmt::format("  region: within {:.0f} units of x {:.0f} z {:.0f}", radius, cx, cz));

  const auto& half = o.player_half;
  // Filled by position, so the values must follow the field order of CheckOptions. The second box
  // is the first with its half height capped at 20: the default 28 becomes 20, while 16 would stay
  // 16.
  const tesk_diag::CheckOptions checks{2000,
                                       std::nullopt,
                                       {half[0], half[1], half[2]},
                                       {half[0], std::min(half[1], 20.0f), half[2]},
                                       18,
                                       o.skin,
                                       50};
  const tesk_diag::index::Index index = tesk_diag::index::Index::build(lv, mesh);
  const Findings findings = tesk_diag::analyse_with(index, lv, mesh, symbols, checks);

  // Spawn census, in key order.
  std::map<std::string, uint64_t> census;
  for (const tesk::Spawn& s : level.spawns) ++census[census_key(s)];
  for (const auto& [key, count] : census) line(out, fmt::format("  {:4} {}", count, key));

  // Spawn findings.
  uint64_t fall = 0, solid = 0, team = 0;
  for (const Finding& f : findings.findings) {
    // A finding belongs to a spawn when its first item is one; later items are not looked at.
    if (f.items.empty() || f.items.front().kind != RefKind::Spawn) continue;
    const uint32_t w = f.items.front().number;
    // Findings outside the region are dropped before they are counted, so a region also narrows
    // what can make run() return true. The distance is taken in x and z only, ignoring height. A
    // spawn number past the list has no position to test and is skipped here, though it is still
    // counted when no region is set.
    if (o.region) {
      if (w >= level.spawns.size()) continue;
      const tesk::Vec3 p = level.spawns[w].pos;
      const double dx = double(p.x) - cx, dz = double(p.z) - cz;
      if (std::sqrt(dx * dx + dz * dz) > radius) continue;
    }
    if (f.check == NO_FLOOR)
      ++fall;
    else if (f.check == BLOCKED)
      ++solid;
    else
      continue;
    if (f.severity == Severity::Error) ++team;
    line(out, fmt::format("  {} spawn W{}: {}", f.check, w, f.message));
  }
  // The first number is all spawns in the level, even when a region limits the other three.
  line(out, fmt::format("  {} spawns: {} fall, {} start inside solid ({} of them team spawns)", level.spawns.size(),
                        fall, solid, team));

  // The reports' header, as the viewport fills it, with this probe's player box.
  view::Header header;
  header.hash = lf.identity();
  header.name = level.name;
  header.id = level.name;
  header.origin = "file";
  header.symbols = loaded.status.text();
  header.build = {{"offline", true}};
  header.file = tesk::text::lossy_utf8(path);
  header.container = 0;
  // Copied from the options the analysis used, so the header states the same boxes and distances
  // the findings were made with.
  header.stand = checks.stand;
  header.crouch = checks.crouch;
  header.step = checks.step;
  header.skin = checks.skin;
  header.eye = checks.eye;
  // Set together or not at all. A set eye also asks for a near report of its own further down.
  std::optional<tesk::Vec3> eye, dir;
  if (o.view) {
    eye = tesk::Vec3{o.view->x, o.view->y, o.view->z};
    dir = view_dir(*o.view);
  }
  const dump::Context context{eye, dir, header, findings, index};
  const Reports reports{lv, mesh, symbols, context, out};

  if (o.material_lists) batches(level, retained, std::nullopt, out);
  if (o.breakables) {
    dump::Selection all;
    for (size_t b = 0; b < level.breakables.size(); ++b)
      all.refs.push_back(Ref::of(RefKind::Breakable, uint32_t(b)));
    reports.print(all);
  }
  if (o.material) {
    batches(level, retained, *o.material, out);
    if (o.texture_out) texture_dump(level, o, out);
  }
  if (o.lightmap_out) lightmap_dump(level, o, out);
  // Either flag gives this report once; a dump scope of "problems" prints it again below.
  if (o.list_problems || o.problems) reports.print(dump::Problems{});
  if (o.at) reports.print(dump::Near{false, {(*o.at)[0], (*o.at)[1], (*o.at)[2]}, std::nullopt});
  if (eye) reports.print(dump::Near{true, *eye, std::nullopt});
  if (o.dump) {
    // A scope that is unknown or lacks its input prints a hint, and the probe carries on with the
    // collider and triangle requests.
    const std::string& scope = *o.dump;
    if (scope == "map") {
      reports.print(dump::Map{});
    } else if (scope == "problems") {
      reports.print(dump::Problems{});
    } else if (scope == "near") {
      if (o.at)
        reports.print(dump::Near{false, {(*o.at)[0], (*o.at)[1], (*o.at)[2]}, std::nullopt});
      else
        line(out, "  a near report wants a point: give at as x,y,z");
    } else if (scope == "selection") {
      dump::Selection sel;
      // References that do not parse are passed over silently; the hint appears only when none is
      // left.
      for (const std::string& s : o.select)
        if (const auto r = Ref::parse(s)) sel.refs.push_back(*r);
      if (sel.refs.empty())
        line(out, "  a selection report wants element references: give select as C12,S3,...");
      else
        reports.print(sel);
    } else {
      line(out, fmt::format("  no dump scope called `{}`; try map, problems, near or selection", scope));
    }
  }

  if (o.collider) {
    const uint32_t c = *o.collider;
    if (!symbols) {
      line(out, fmt::format("  collider C{}: no symbols sidecar", c));
    } else {
      line(out, fmt::format("  collider C{}: {}", c, symbols->describe_collider(c)));
      // The number comes straight from the options, so it is checked before the collider's source
      // is read.
      if (c < symbols->colliders.size())
        if (const auto* m = record_of(*symbols, symbols->colliders[c].source)) line(out, material_record_line(*m));
    }
  }
  if (o.triangle) {
    const uint32_t t = *o.triangle;
    if (!symbols) {
      line(out, fmt::format("  triangle {}: no symbols sidecar", t));
    } else {
      line(out, fmt::format("  triangle {}: {}", t, symbols->describe_triangle(t)));
      // Goes from triangle to run to source to material record. A gap at any step leaves just the
      // description line above.
      if (const auto* r = run_of(*symbols, t))
        if (const auto* m = record_of(*symbols, r->source)) line(out, material_record_line(*m));
    }
  }
  // Only spawn findings of severity Error count here; falling or blocked spawns of a lower
  // severity are printed but leave the result false.
  return team > 0;
}

}  // namespace tesk_bake::probe
