/*
 * Reads a map's world resource and the node resources it names into plain structs. `World::load`
 * takes lighting data, entity lumps and node prefixes from the root, has pool threads read and
 * parse each node through `parse_node`, then merges the outcomes serially in the root's order.
 * Missing or mistyped members mostly fall back to defaults, while read errors propagate with the
 * resource path as context. Paths taken from the data pass through `normalised`, so later code
 * such as `lightmap_named` has only forward slashes to handle.
 */
#include "engines/source2/scene/world/world.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/error.h"
#include "core/log.h"
#include "core/pool.h"
#include "engines/source2/resources/vfs/vfs.h"

namespace tesk_bake::source2::world {
namespace {

constexpr std::string_view LOG = "tesk_bake::source2::world";

std::string normalised(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// A non-empty string member, normalised.
std::optional<std::string> path_member(const kv3::Value& v, std::string_view key) {
  const kv3::Value* m = v.get(key);
  const kv3::String* s = m ? m->string() : nullptr;
  if (!s || s->empty()) return std::nullopt;
  return normalised(*s);
}

// Elements that are not strings are skipped, so positions in the result may differ from those in
// the source array. Empty strings are kept, unlike in `path_member`.
std::vector<std::string> strings(const kv3::Value& v, std::string_view key) {
  std::vector<std::string> out;
  for (const kv3::Value& e : v.array(key))
    if (const kv3::String* s = e.string()) out.push_back(normalised(*s));
  return out;
}

// Boolean true or a non-zero integer.
bool truthy(const kv3::Value* v) {
  if (!v) return false;
  if (const bool* b = std::get_if<bool>(&v->v)) return *b;
  if (const int64_t* i = std::get_if<int64_t>(&v->v)) return *i != 0;
  if (const uint64_t* u = std::get_if<uint64_t>(&v->v)) return *u != 0;
  return false;
}

std::optional<int64_t> int_member(const kv3::Value& v, std::string_view key) {
  const kv3::Value* m = v.get(key);
  return m ? m->as_int() : std::nullopt;
}

// The comparison is written as a negated "less than" so that a NaN entry counts as different from
// identity and the matrix is kept.
bool near_identity(const Mat3x4& m) {
  for (size_t r = 0; r < 3; ++r)
    for (size_t c = 0; c < 4; ++c)
      if (!(std::fabs(m[r][c] - (r == c ? 1.0f : 0.0f)) < 1e-6f)) return false;
  return true;
}

// The flags may be stored as text or as a number: text is searched for the substring, a number is
// tested for bit 0x2000. An absent or otherwise typed member means no overlay.
bool overlay_of(const kv3::Value& o) {
  const kv3::Value* f = o.get("m_nObjectTypeFlags");
  if (!f) return false;
  if (const kv3::String* s = f->string()) return s->find("OVERLAY") != std::string::npos;
  std::optional<int64_t> n = f->as_int();
  return n && (*n & 0x2000) != 0;
}

// Row-major: element 7 lands in row 1, column 3. The caller must have checked that `f` holds at
// least 12 floats, since nothing is checked here.
Mat3x4 matrix_of(const std::vector<float>& f) {
  Mat3x4 m{};
  for (size_t i = 0; i < 12; ++i) m[i / 4][i % 4] = f[i];
  return m;
}

// DATA of a resource, none when the file system does not hold it; errors come under
// `path`.
std::optional<kv3::Value> read_data(const ResourceReader& read, const std::string& path) {
  return tesk::with_context(path, [&]() -> std::optional<kv3::Value> {
    std::optional<resource::Resource> r = read(path);
    if (!r) return std::nullopt;
    return r->kv3("DATA");
  });
}

}  // namespace

// One component above 1.5 marks the whole colour as being on a 0 to 255 scale, so all three are
// divided: (255, 51, 0) becomes (1, 0.2, 0), while (1.2, 1, 1) stays as it is. Components past the
// third are ignored.
Rgb tint_of(const kv3::Value& value) {
  const kv3::Value* t = value.get("m_vTintColor");
  if (!t) return {1, 1, 1};
  std::vector<float> f = t->floats();
  if (f.size() < 3) return {1, 1, 1};
  Rgb c{f[0], f[1], f[2]};
  if (c[0] > 1.5f || c[1] > 1.5f || c[2] > 1.5f)
    for (float& x : c) x *= 1.0f / 255.0f;
  return c;
}

// Scene objects and aggregates without a usable model path are dropped, and the rest keep their
// source order.
WorldNode parse_node(std::string_view prefix, const kv3::Value& value) {
  WorldNode node;
  node.prefix = normalised(prefix);
  if (!value.object()) return node;
  for (const kv3::Value& o : value.array("m_sceneObjects")) {
    if (!o.object()) continue;
    std::optional<std::string> model = path_member(o, "m_renderableModel");
    if (!model) continue;
    Placed p;
    p.model = std::move(*model);
    p.transform = o.mat3x4("m_vTransform");
    if (p.transform && near_identity(*p.transform)) p.transform.reset();
    p.tint = tint_of(o);
    p.overlay = overlay_of(o);
    node.placed.push_back(std::move(p));
  }
  for (const kv3::Value& o : value.array("m_aggregateSceneObjects")) {
    if (!o.object()) continue;
    std::optional<std::string> model = path_member(o, "m_renderableModel");
    if (!model) continue;
    std::vector<Mat3x4> transforms;
    for (const kv3::Value& t : o.array("m_fragmentTransforms")) {
      std::vector<float> f = t.floats();
      if (f.size() >= 12) transforms.push_back(matrix_of(f));
    }
    Aggregate a;
    a.model = std::move(*model);
    // `next` moves only for meshes that claim a transform, because the transform list has no
    // entries for the others. With flags yes, no, yes and two transforms, fragment 0 takes the
    // first, fragment 1 none and fragment 2 the second. A claim past the end of the list leaves
    // the fragment without a transform.
    size_t next = 0;
    for (const kv3::Value& m : o.array("m_aggregateMeshes")) {
      Fragment f;
      if (m.object()) {
        std::optional<int64_t> dc = int_member(m, "m_nDrawCallIndex");
        // A missing, zero or negative index becomes draw call 0, so the conversion to unsigned
        // never wraps.
        f.draw_call = dc && *dc > 0 ? uint64_t(*dc) : 0;
        std::optional<int64_t> lod = int_member(m, "m_nLODGroupMask");
        f.lod_mask = lod ? uint64_t(*lod) : 1;
        f.tint = tint_of(m);
        if (truthy(m.get("m_bHasTransform"))) {
          if (next < transforms.size()) f.transform = transforms[next];
          ++next;
        }
      }
      // Also reached for a mesh that is not an object, which adds a default fragment, so a
      // fragment's index stays equal to its index in the mesh array.
      a.fragments.push_back(std::move(f));
    }
    node.aggregates.push_back(std::move(a));
  }
  return node;
}

// The lambda holds `vfs` by reference, which is enough because the reader is used only until the
// inner `load` returns. Pool threads call it concurrently.
World World::load(const vfs::Source2Vfs& vfs, std::string_view map) {
  return load([&](std::string_view name) { return vfs.read_resource(name); }, map);
}

World World::load(const ResourceReader& vfs, std::string_view map) {
  const std::string path = fmt::format("maps/{}/world.vwrld", map);
  std::optional<kv3::Value> root = read_data(vfs, path);
  if (!root) tesk::fail("{} is not in the search path", path);
  World w;
  if (root->object()) {
    const kv3::Value* info = root->get("m_worldLightingInfo");
    if (!info) info = root->get("m_bakedLightingInfo");
    if (info && info->object()) {
      if (const kv3::Value* s = info->get("m_vLightmapUvScale")) {
        std::vector<float> f = s->floats();
        if (f.size() >= 2) w.lightmap_uv_scale = {f[0], f[1]};
      }
      w.lightmaps = strings(*info, "m_lightMaps");
      // The casts keep the low 32 bits of the stored integer, and a missing number reads as 0.
      w.lightmap_game_version = int32_t(uint32_t(uint64_t(int_member(*info, "m_nLightmapGameVersionNumber").value_or(0))));
      w.sh_lightmaps = truthy(info->get("m_bSHLightmaps"));
    }
    w.entity_lumps = strings(*root, "m_entityLumps");
  }
  std::vector<std::string> prefixes;
  for (const kv3::Value& n : root->array("m_worldNodes")) {
    if (!n.object()) continue;
    if (std::optional<std::string> prefix = path_member(n, "m_worldNodePrefix")) prefixes.push_back(std::move(*prefix));
  }
  // Each node read and parsed on its own; its outcome (none for a missing node, or the
  // fault) is taken in order below, so a fault ends the load after the warnings before it.
  struct Read {
    std::optional<WorldNode> node;
    std::exception_ptr fault;
  };
  // Sized before the pool starts, so each task writes only its own slot and needs no lock, and the
  // vector never reallocates under a running task.
  std::vector<Read> read(prefixes.size());
  tesk::pool::for_each(prefixes.size(), [&](size_t i) {
    try {
      if (std::optional<kv3::Value> data = read_data(vfs, prefixes[i] + ".vwnod"))
        read[i].node = parse_node(prefixes[i], *data);
    } catch (...) {
      // Held rather than thrown, so the serial loop decides which fault is reported: the first in
      // world order, not the first to happen.
      read[i].fault = std::current_exception();
    }
  });
  for (size_t i = 0; i < prefixes.size(); ++i) {
    if (read[i].fault) std::rethrow_exception(read[i].fault);
    if (!read[i].node) {
      tesk::log::warn(LOG, "{}: missing", prefixes[i] + ".vwnod");
      w.missing_nodes.push_back(prefixes[i] + ".vwnod");
      continue;
    }
    w.nodes.push_back(std::move(*read[i].node));
  }
  // Reached when the root names no nodes or when every named one is missing. An empty but present
  // node still counts as a node.
  if (w.nodes.empty()) tesk::fail("{}: no world nodes", path);
  return w;
}

// For "maps/x/Irradiance.vtex" the last component has 15 characters; removing the 5 of the
// extension leaves "Irradiance", which matches the name "irradiance". The full stored path is
// returned, not the stem.
std::optional<std::string> World::lightmap_named(std::string_view name) const {
  for (const std::string& e : lightmaps) {
    size_t slash = e.rfind('/');
    std::string_view last = slash == std::string::npos ? std::string_view(e) : std::string_view(e).substr(slash + 1);
    if (last.size() <= 4 || !last.ends_with(".vtex")) continue;
    std::string_view stem = last.substr(0, last.size() - 5);
    if (stem.size() == name.size() &&
        std::equal(stem.begin(), stem.end(), name.begin(), [](char a, char b) {
          auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
          return lo(a) == lo(b);
        }))
      return e;
  }
  return std::nullopt;
}

}  // namespace tesk_bake::source2::world
