// The selection scope: each given element with what the level, the sidecar and the
// index know of it, its neighbours, the materials it touches, and the findings on it
// and around it.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "dump/dump.h"
#include "dump/words.h"
#include "symbols/symbols.h"

namespace tesk_diag::dump {

namespace {

constexpr size_t PLANES_SHOWN = 32;
constexpr size_t FACE_SIZES_SHOWN = 24;
constexpr size_t RUNS_SHOWN = 8;
// Within this file the margin only feeds the wording of the two neighbour headings.
// neighbours_of() is called without it, so changing the value here does not widen the search.
constexpr float NEIGHBOUR_MARGIN = 16;
// A lower bound in bytes for one piece line, without its newline. It must not exceed the shortest
// line possible, or pieces that would still fit are skipped.
constexpr size_t PIECE_LINE_MIN = 40;

// "+y" when every component lies within 0.001 of that axis direction's, else the normal.
std::string plane_name(Vec3 n) {
  // The tolerance is tight enough to keep slight slopes visible: (0.0005, 0.9999, 0) is named
  // "+y", while (0.02, 0.9998, 0) is written out as (0.02,1.00,0.00).
  static constexpr std::pair<Vec3, std::string_view> AXES[] = {
      {{1, 0, 0}, "+x"}, {{-1, 0, 0}, "-x"}, {{0, 1, 0}, "+y"}, {{0, -1, 0}, "-y"}, {{0, 0, 1}, "+z"}, {{0, 0, -1}, "-z"}};
  for (const auto& [a, word] : AXES)
    if (std::abs(n.x - a.x) <= 0.001f && std::abs(n.y - a.y) <= 0.001f && std::abs(n.z - a.z) <= 0.001f)
      return std::string(word);
  return fmt::format("({:.2f},{:.2f},{:.2f})", n.x, n.y, n.z);
}

std::string shape_line(const view::LevelView& level, const tesk::BakedCollider& c) {
  if (const auto* p = std::get_if<tesk::ColliderPlanes>(&c.shape)) {
    std::string items;
    // A shape with 40 planes lists 32 and ends with "... and 8 more".
    const size_t shown = std::min(p->planes.size(), PLANES_SHOWN);
    for (size_t k = 0; k < shown; ++k) {
      if (k) items += "  ";
      items += fmt::format("{} {:.1f}", plane_name(p->planes[k].normal), p->planes[k].dist);
    }
    if (p->planes.size() > shown) items += fmt::format("{}... and {} more", shown ? "  " : "", p->planes.size() - shown);
    return "   planes: " + items;
  }
  if (const auto* h = std::get_if<tesk::BakedHull>(&c.shape)) {
    std::string sizes;
    for (size_t k = 0; k < h->sizes.size() && k < FACE_SIZES_SHOWN; ++k) {
      if (k) sizes += ',';
      sizes += fmt::format("{}", h->sizes[k]);
    }
    return fmt::format("   hull: {} points, {} faces (sizes {}{})", h->points.size(), h->sizes.size(), sizes,
                       h->sizes.size() > FACE_SIZES_SHOWN ? ",..." : "");
  }
  if (const auto* m = std::get_if<tesk::BakedMesh>(&c.shape)) {
    // The first vertex replaces these zeros. Were the box grown from the origin, a mesh spanning x
    // 100 to 164 would report a width of 164 instead of 64. A mesh without vertices keeps them and
    // prints 0x0x0.
    Vec3 lo{0, 0, 0}, hi{0, 0, 0};
    for (size_t k = 0; k < m->vertices.size(); ++k) {
      const Vec3 v = m->vertices[k];
      lo = k ? tesk::vmin(lo, v) : v;
      hi = k ? tesk::vmax(hi, v) : v;
    }
    return fmt::format("   mesh: {} triangles, {} vertices, {:.0f}x{:.0f}x{:.0f}", m->indices.size() / 3,
                       m->vertices.size(), hi.x - lo.x, hi.y - lo.y, hi.z - lo.z);
  }
  // What is left must be an instance. std::get throws std::bad_variant_access on any other
  // alternative, so a new kind of shape needs its own branch above this line.
  const auto& i = std::get<tesk::ColliderInstance>(c.shape);
  // An instance whose model number is out of range is still described, with "?" for the name and 0
  // triangles.
  const tesk::BakedCollisionModel* model =
      i.model < level.collision_models.size() ? &level.collision_models[i.model] : nullptr;
  const Vec3 s = i.scale;
  // The scale is shortened only when its three components are exactly equal: (2,2,2) prints "2.00"
  // and (1,1,2) prints "1.00,1.00,2.00".
  return fmt::format("   instance: collision model {} {} ({} triangles) at {} scale {} rot [{:.3f} {:.3f} {:.3f} {:.3f}]",
                     i.model, model ? std::string_view(model->name) : std::string_view("?"),
                     model ? model->mesh.indices.size() / 3 : 0, point(i.pos),
                     s.x == s.y && s.y == s.z ? fmt::format("{:.2f}", s.x)
                                              : fmt::format("{:.2f},{:.2f},{:.2f}", s.x, s.y, s.z),
                     i.rot[0], i.rot[1], i.rot[2], i.rot[3]);
}

// (key, element) pairs sorted by key: every element of one key is one binary search.
struct Owned {
  // Filled first, then sorted by done(), then read through of(). Adding pairs later breaks the
  // order and may invalidate spans already handed out.
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  // Element 0 makes the probe the smallest pair possible for the key, so the search lands on the
  // key's first entry. With (2,5) (4,1) (4,7) (9,0), key 4 gives the two middle pairs and key 3
  // gives an empty span.
  std::span<const std::pair<uint32_t, uint32_t>> of(uint32_t key) const {
    const auto lo = std::lower_bound(pairs.begin(), pairs.end(), std::pair<uint32_t, uint32_t>{key, 0});
    auto hi = lo;
    while (hi != pairs.end() && hi->first == key) ++hi;
    return {lo, hi};
  }
  // Comparing whole pairs also puts the elements of one key in ascending order.
  void done() { std::sort(pairs.begin(), pairs.end()); }
};

}  // namespace

// Each reference in turn gets its heading, the details of its kind and its neighbours, while the
// sets below collect what the closing parts need: the material table and the two problem blocks.
// Those come after the loop because they cover all references together.
void W::selection(std::span<const Ref> refs) {
  // Only the references given, not the pieces or neighbours they lead to; this decides which of
  // the two problem blocks a finding belongs in.
  const std::unordered_set<Ref, RefHash> chosen(refs.begin(), refs.end());
  // The references themselves, the pieces of breakables and doors, and the neighbours. Duplicates
  // may pile up here, as they are removed after the loop.
  std::vector<Ref> around;
  // An ordered set, so the material table lists each number once and in ascending order.
  std::set<uint32_t> mentioned;
  std::unordered_set<Ref, RefHash> expanded;
  // For each reference its neighbouring colliders, then its neighbouring surfaces.
  std::unordered_map<Ref, std::pair<std::vector<uint32_t>, std::vector<uint32_t>>, RefHash> neighbours;

  // A line that could not fit is counted without being made: owner lists and entity
  // tables can be far longer than any budget.
  auto put = [&](auto&& make) {
    // `make` runs at once or not at all. Its lambda may therefore capture locals by reference, but
    // it must not do work that later steps rely on; that is why the inserts into `mentioned` and
    // `around` stay outside.
    if (full())
      skip(1);
    else
      line(make());
  };

  // What several references ask of whole tables, gathered once on first use.
  std::optional<Owned> by_breakable, by_door, by_material, floors_of;
  // The keys are views of the strings in level.entities, so the map holds only while the level
  // stays unchanged.
  std::optional<std::unordered_map<std::string_view, std::vector<uint32_t>>> by_targetname;
  // The flag matters only on the call that fills the cache, so each cache must always be passed
  // with the same flag: by_door with true, by_breakable with false.
  auto owners = [&](std::optional<Owned>& cache, bool door) -> const Owned& {
    if (!cache) {
      cache.emplace();
      // Colliders first (kind 0), then batches (kind 1), in level order under each owner.
      for (size_t i = 0; i < level.colliders.size(); ++i) {
        const auto& o = door ? level.colliders[i].door : level.colliders[i].breakable;
        if (o) cache->pairs.emplace_back(*o, uint32_t(i));
      }
      for (size_t i = 0; i < level.batches.size(); ++i) {
        const auto& o = door ? level.batches[i].door : level.batches[i].breakable;
        // Batches are numbered on from the colliders so that one number names either: with 100
        // colliders, batch 3 is stored as 103. piece() undoes this below.
        if (o) cache->pairs.emplace_back(*o, uint32_t(level.colliders.size() + i));
      }
      cache->done();
    }
    return *cache;
  };

  uint64_t i = 0;
  for (const Ref& ref : refs) {
    ++i;
    around.push_back(ref);
    const uint32_t n = ref.number;
    put([&] { return fmt::format("## Selection {}: {}", i, ref.text()); });
    put([&] { return item_line(ref); });

    switch (ref.kind) {
      case RefKind::Collider: {
        // This leaves only the switch. A number out of range still has its heading and item line
        // above, and goes on to the neighbours below, but gets no details or problem lines.
        if (n >= level.colliders.size()) break;
        const tesk::BakedCollider& c = level.colliders[n];
        put([&] { return shape_line(level, c); });
        // The sidecar is optional and its tables are separate from the level's, so the collider
        // number and the source it links to are both checked before use. The material and entity
        // of that source get checks of their own below.
        if (symbols && n < symbols->colliders.size() && symbols->colliders[n].source < symbols->sources.size()) {
          const tesk::symbols::ColliderSym& link = symbols->colliders[n];
          const tesk::symbols::Source& row = symbols->sources[link.source];
          const tesk::symbols::MaterialSym* ms =
              row.material < symbols->materials.size() ? &symbols->materials[row.material] : nullptr;
          put([&] {
            return fmt::format("   sym: {}  part {}  surface_flags {:#x} contents_flags {:#x}",
                               symbols->describe_source(row), link.part, ms ? ms->surface_flags : 0u,
                               ms ? ms->contents_flags : 0u);
          });
          if (ms) put([&] { return "   sym material: " + material_sym_line(*ms); });
          if (row.entity < level.entities.size())
            put([&] {
              return fmt::format("   sym entity: E{} {}", row.entity, entity_text(level.entities[row.entity].keys));
            });
        }
        problem_lines(ref);
        break;
      }
      case RefKind::Surface: {
        if (n >= level.batches.size()) break;
        const tesk::Batch& b = level.batches[n];
        // Groups all floor triangles by batch on the first surface met, so further surfaces need a
        // search and not another pass over the index.
        if (!floors_of) {
          floors_of.emplace();
          for (size_t k = 0; k < ctx.index.floors.tris.size(); ++k)
            floors_of->pairs.emplace_back(ctx.index.floors.tris[k].batch, uint32_t(k));
          floors_of->done();
        }
        const auto ups = floors_of->of(n);
        if (!ups.empty()) {
          double area = 0;
          for (const auto& [batch, k] : ups) area += ctx.index.floors.tris[k].area;
          put([&] { return fmt::format("   floor tris: {} upward (area {:.0f} u^2)", ups.size(), area); });
        }
        if (symbols) {
          const std::vector<tesk::symbols::TriRun>& runs = symbols->tri_runs;
          // Indices become triangle numbers, with `end` exclusive: first_index 300 and index_count
          // 90 cover triangles 100 up to 130. The sum is made in 64 bits so that it cannot wrap.
          const uint32_t first = b.first_index / 3;
          const uint64_t end = uint64_t(first) + b.index_count / 3;
          // The run with the largest start not above t.
          auto holding = [&](uint64_t t) -> const tesk::symbols::TriRun* {
            // Needs the runs sorted by start. With starts 0, 50 and 120, triangle 60 finds the run
            // at 120 and steps back to the one at 50. That run may end before the triangle, so
            // callers also compare with run_end().
            const auto it = std::upper_bound(runs.begin(), runs.end(), t,
                                             [](uint64_t v, const tesk::symbols::TriRun& r) { return v < r.start; });
            return it == runs.begin() ? nullptr : &*(it - 1);
          };
          auto run_end = [](const tesk::symbols::TriRun& r) {
            // Added in 64 bits and then limited to the largest 32-bit number, so a run near the
            // top does not wrap round to a small end.
            return std::min<uint64_t>(uint64_t(r.start) + r.count, 0xffffffffu);
          };
          auto source_text = [&](const tesk::symbols::TriRun& r) {
            return r.source < symbols->sources.size() ? symbols->describe_source(symbols->sources[r.source])
                                                      : std::string("-");
          };
          if (b.index_count >= 3) {
            std::vector<std::string> items;
            uint64_t t = first;
            // Walks from run to run, clipping each to the batch. For triangles 100 to 130 and runs
            // 90..110 and 110..150 it lists 100..110 and 110..130, then stops because the second
            // run reaches the end.
            while (items.size() < RUNS_SHOWN) {
              const tesk::symbols::TriRun* r = holding(t);
              // A gap between runs ends the list, and so does an empty run. This also means that t
              // grows on each round.
              if (!r || t >= run_end(*r)) break;
              items.push_back(fmt::format("tris {}..{}: {}", std::max<uint64_t>(r->start, first),
                                          std::min<uint64_t>(run_end(*r), end), source_text(*r)));
              if (run_end(*r) >= end) break;
              t = run_end(*r);
            }
            for (const std::string& item : items) put([&] { return "   run " + item; });
          }
          // The material line is taken from the run holding the batch's first triangle alone, even
          // when the batch spans several.
          const tesk::symbols::TriRun* r = holding(first);
          if (r && first < run_end(*r) && r->source < symbols->sources.size()) {
            const tesk::symbols::Source& row = symbols->sources[r->source];
            if (row.material < symbols->materials.size())
              put([&] { return "   sym material: " + material_sym_line(symbols->materials[row.material]); });
          }
        }
        problem_lines(ref);
        mentioned.insert(b.material);
        break;
      }
      case RefKind::Material: {
        mentioned.insert(n);
        if (!by_material) {
          by_material.emplace();
          for (size_t k = 0; k < level.batches.size(); ++k) by_material->pairs.emplace_back(level.batches[k].material, uint32_t(k));
          by_material->done();
        }
        const auto batches = by_material->of(n);
        put([&] { return fmt::format("   batches: {}", batches.size()); });
        const size_t shown = std::min(batches.size(), limits.per_list);
        for (size_t k = 0; k < shown; ++k) put([&] { return "   " + surface_line(batches[k].second); });
        if (batches.size() > shown)
          put([&] { return fmt::format("  ... and {} more {}", batches.size() - shown, "batches"); });
        problem_lines(ref);
        break;
      }
      case RefKind::Breakable:
      case RefKind::Door: {
        const bool door = ref.kind == RefKind::Door;
        const Owned& owned = owners(door ? by_door : by_breakable, door);
        const size_t colliders = level.colliders.size();
        auto piece = [&](uint32_t k) {
          return k < colliders ? Ref::of(RefKind::Collider, k) : Ref::of(RefKind::Surface, uint32_t(k - colliders));
        };
        const auto pieces = owned.of(n);
        // An owner given again adds nothing new to the sets.
        if (expanded.insert(ref).second)
          for (const auto& [owner, k] : pieces) {
            const Ref p = piece(k);
            // The batch number was stored by owners() while walking level.batches, so it needs no
            // range check here.
            if (p.kind == RefKind::Surface) mentioned.insert(level.batches[p.number].material);
            around.push_back(p);
          }
        // A piece line is never shorter than its indent and the fixed words of a
        // collider or surface line, so once fewer bytes are left none can fit.
        size_t written = 0;
        // Stops as soon as even the shortest line and its newline would exceed the budget. The
        // pieces left over are then counted in one step instead of one by one.
        for (; written < pieces.size() && out.size() + PIECE_LINE_MIN + 1 <= budget.max; ++written)
          line("   " + item_line(piece(pieces[written].second)));
        skip(pieces.size() - written);
        problem_lines(ref);
        break;
      }
      case RefKind::Teleport:
      case RefKind::Spawn: {
        const bool tele = ref.kind == RefKind::Teleport;
        if (tele && n < level.teleport_dests.size()) stand_lines(level.teleport_dests[n].pos);
        if (!tele && n < level.spawns.size()) stand_lines(level.spawns[n].pos);
        problem_lines(ref);
        break;
      }
      case RefKind::Entity: {
        if (n >= level.entities.size()) break;
        const tesk::Entity& e = level.entities[n];
        for (const auto& kv : e.keys) put([&] { return fmt::format("   {} = {}", kv.first, kv.second); });
        // Only the first "target" key is followed, though all keys are printed above.
        const auto target = std::find_if(e.keys.begin(), e.keys.end(), [](const auto& kv) { return kv.first == "target"; });
        if (target != e.keys.end()) {
          if (!by_targetname) {
            by_targetname.emplace();
            // Each entity is filed once, under its first "targetname". Several entities may share
            // a name, and the target line then lists them all in level order.
            for (size_t k = 0; k < level.entities.size(); ++k)
              for (const auto& [key, value] : level.entities[k].keys)
                if (key == "targetname") {
                  (*by_targetname)[value].push_back(uint32_t(k));
                  break;
                }
          }
          put([&] {
            const auto it = by_targetname->find(target->second);
            std::string named;
            if (it != by_targetname->end())
              for (uint32_t k : it->second) {
                if (!named.empty()) named += ", ";
                named += fmt::format("E{} {}", k, level.entities[k].classname);
                // Longer than the whole budget: refused however it ends.
                if (named.size() > limits.max_bytes) break;
              }
            return fmt::format("   target `{}` -> {}", target->second, named.empty() ? std::string("nothing") : named);
          });
        }
        problem_lines(ref);
        break;
      }
      case RefKind::Prop: {
        put([&] { return "   " + prop_brief(level, n); });
        if (level.props)
          for (uint32_t m : prop_materials(*level.props, n)) mentioned.insert(m);
        problem_lines(ref);
        break;
      }
      case RefKind::Texture:
      case RefKind::Trigger:
      case RefKind::Light:
      case RefKind::Section: problem_lines(ref); break;
    }

    // The same reference given again has the same neighbours.
    auto known = neighbours.find(ref);
    const bool fresh = known == neighbours.end();
    // The lookup result is replaced by the new entry, so both cases read the lists from the map.
    // The references taken below stay valid, since an unordered_map does not move its elements
    // when it grows.
    if (fresh) known = neighbours.emplace(ref, neighbours_of(ref)).first;
    const std::vector<uint32_t>& colliders = known->second.first;
    const std::vector<uint32_t>& surfaces = known->second.second;
    if (!colliders.empty()) {
      put([&] { return fmt::format("   neighbours (colliders overlapping +{:.0f}u): {}", NEIGHBOUR_MARGIN, colliders.size()); });
      const size_t shown = std::min(colliders.size(), limits.per_list);
      for (size_t k = 0; k < shown; ++k) put([&] { return "   " + collider_line(colliders[k]); });
      if (colliders.size() > shown)
        put([&] { return fmt::format("  ... and {} more {}", colliders.size() - shown, "colliders"); });
    }
    if (!surfaces.empty()) {
      put([&] {
        return fmt::format("   neighbours (surfaces with vertices inside +{:.0f}u): {}", NEIGHBOUR_MARGIN, surfaces.size());
      });
      const size_t shown = std::min(surfaces.size(), limits.per_list);
      for (size_t k = 0; k < shown; ++k) {
        put([&] { return "   " + surface_line(surfaces[k]); });
        // Runs even when the line above did not fit, but only for the surfaces within per_list, so
        // the cap also limits what the material table gains from neighbours.
        if (surfaces[k] < level.batches.size()) mentioned.insert(level.batches[surfaces[k]].material);
      }
      if (surfaces.size() > shown)
        put([&] { return fmt::format("  ... and {} more {}", surfaces.size() - shown, "surfaces"); });
    }
    // All neighbours are added, including those beyond per_list, so a finding on an unlisted one
    // still appears in the last block.
    if (fresh) {
      for (uint32_t c : colliders) around.push_back(Ref::of(RefKind::Collider, c));
      for (uint32_t s : surfaces) around.push_back(Ref::of(RefKind::Surface, s));
    }
    line("");
  }

  if (!mentioned.empty()) {
    const std::vector<uint32_t> numbers(mentioned.begin(), mentioned.end());
    material_table(fmt::format("{} mentioned", numbers.size()), numbers);
    line("");
  }
  // The order is what binary_search in the last block depends on.
  std::sort(around.begin(), around.end());
  around.erase(std::unique(around.begin(), around.end()), around.end());
  // One chosen item is enough. A finding that names only a piece of a chosen door is not in the
  // selection and falls to the neighbours block.
  auto in_selection = [&](const Finding& f) {
    return std::any_of(f.items.begin(), f.items.end(), [&](const Ref& r) { return chosen.count(r) != 0; });
  };
  problems("Problems in selection", std::nullopt, in_selection);
  // `around` holds the chosen references too, so findings already printed are ruled out first and
  // none appears in both blocks. This block is capped per group, unlike the one before it.
  problems("Problems on neighbours", limits.per_check, [&](const Finding& f) {
    return !in_selection(f) && std::any_of(f.items.begin(), f.items.end(), [&](const Ref& r) {
      return std::binary_search(around.begin(), around.end(), r);
    });
  });
}

}  // namespace tesk_diag::dump
