/*
 * Turns the meshes of one rBSP model into scene faces. `model_faces` reads the model's record,
 * then hands its meshes to a pool where `convert` makes one `Built` per mesh from lumps and tables
 * it does not change. The corners of a kept mesh pass through a `VertexTable` of its own, which
 * gives equal corners one vertex number. The results are merged afterwards in mesh order, so faces
 * and messages do not depend on which worker finishes first.
 */
#include "engines/apex/scene/world.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "core/cursor.h"
#include "core/error.h"
#include "core/hash.h"
#include "core/pool.h"
#include "engines/apex/props/props.h"

namespace tesk_bake::apex::scene {

using tesk::load_le;

namespace {

// One mesh's outcome. `convert` sets just one of the three members on each path, and `model_faces`
// does the counting, so workers share no totals.
struct Built {
  std::optional<ir::SceneFace> face;
  std::optional<std::string> message;
  bool skipped = false;
};

// (position index, normal index, the bits of uv and of lightmap uv).
using Key = std::array<uint32_t, 6>;

// Inline, where the array's == calls memcmp.
bool same(const Key& a, const Key& b) {
  // Floats are compared by their bits: 0.0 and -0.0 stay two vertices, while a NaN matches one
  // with the same bits.
  return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3]) | (a[4] ^ b[4]) | (a[5] ^ b[5])) == 0;
}

uint64_t key_hash(const Key& k) { return tesk::hash_words(k); }

// Vertex numbers by key in first-seen order: open addressing over a power-of-two table
// at least twice the corner count, so most lookups touch one slot, and nothing is
// allocated per vertex.
class VertexTable {
 public:
  // `corners` must be no less than the number of distinct keys. The table does not grow, and a
  // probe in `insert` ends only at a match or an empty slot. For 100 corners, 200 slots are wanted
  // and 256 are made.
  explicit VertexTable(size_t corners) {
    while ((size_t(1) << bits_) < 2 * corners) ++bits_;
    slots_.assign(size_t(1) << bits_, EMPTY);
    keys_.reserve(corners);
  }
  // The key's vertex number, and whether it was new.
  std::pair<uint32_t, bool> insert(const Key& k) {
    const size_t mask = slots_.size() - 1;
    // The hash's top bits pick the first slot. `bits_` starts at 4, so the shift stays below 64.
    for (size_t i = size_t(key_hash(k) >> (64 - bits_)) & mask;; i = (i + 1) & mask) {
      const uint32_t s = slots_[i];
      if (s == EMPTY) {
        // The slot holds the key's place in `keys_`, which is its vertex number. `convert` keeps
        // `face.vertices` in step by appending one vertex for each new key.
        slots_[i] = uint32_t(keys_.size());
        keys_.push_back(k);
        return {slots_[i], true};
      }
      if (same(keys_[s], k)) return {s, false};
    }
  }

 private:
  static constexpr uint32_t EMPTY = UINT32_MAX;
  unsigned bits_ = 4;
  std::vector<uint32_t> slots_;
  std::vector<Key> keys_;
};

// Matches the prefix in either ASCII case. The length test keeps the six reads below inside the
// name.
bool tool_name(const std::string& name) {
  if (name.size() <= 5) return false;
  static constexpr char TOOLS[] = "TOOLS\\";
  for (size_t i = 0; i < 6; ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c != TOOLS[i]) return false;
  }
  return true;
}

struct Lumps {
  std::span<const uint8_t> sorts, positions, normals;
};

Built convert(const bsp::Rbsp& bsp, const Lumps& l, const material::Table& table, std::span<const uint32_t> remap,
              const bsp::Mesh& mesh, bool ground_cover) {
  Built out;
  // Sort records are 12 bytes and a partial last one does not count: 30 bytes hold two, so sort 2
  // is refused.
  if (mesh.sort >= l.sorts.size() / 12) {
    out.message = fmt::format("mesh names material sort {}", mesh.sort);
    return out;
  }
  const int16_t t16 = load_le<int16_t>(l.sorts, size_t(mesh.sort) * 12);
  const int16_t lightmap = load_le<int16_t>(l.sorts, size_t(mesh.sort) * 12 + 2);
  const size_t t = t16 < 0 ? 0 : size_t(t16);
  const std::string name = bsp.surface_name(t);
  // An index past the end of `table.sky` counts as not sky. The flag test is true for bit 17 or
  // bit 18.
  if (tool_name(name) || (t < table.sky.size() && table.sky[t]) || (!ground_cover && props::is_ground_cover(name)) ||
      (mesh.flags & (3u << 17))) {
    out.skipped = true;
    return out;
  }
  std::vector<bsp::Corner> corners;
  try {
    // An unreadable mesh becomes a message here, so the error does not leave the worker and cost
    // the model its other faces.
    corners = bsp.mesh_corners(mesh);
  } catch (const tesk::Error& e) {
    out.message = e.message();
    return out;
  }
  const bool blend = t < table.alpha_blend.size() && table.alpha_blend[t];
  const size_t positions = l.positions.size() / 12, normals = l.normals.size() / 12;
  auto vec_at = [](std::span<const uint8_t> b, size_t i) {
    return tesk::Vec3{load_le<float>(b, i * 12), load_le<float>(b, i * 12 + 4), load_le<float>(b, i * 12 + 8)};
  };
  ir::SceneFace face;
  face.indices.reserve(corners.size());
  // Corners that read the same record share its key: the record's vertex is looked up
  // once. Records of a mesh lie within 65,536 of each other (16-bit indices).
  uint32_t lo = UINT32_MAX, hi = 0;
  for (const bsp::Corner& c : corners) {
    lo = std::min(lo, c.record);
    hi = std::max(hi, c.record);
  }
  // Without corners `lo` stays above `hi`, so the size must not be computed from them. Records 10
  // to 13 give four entries, indexed by record minus 10.
  std::vector<uint32_t> by_record(corners.empty() ? 0 : size_t(hi - lo) + 1, UINT32_MAX);
  // Distinct keys can outnumber neither the corners nor the records, so the smaller count is
  // enough for the table.
  VertexTable seen(std::min(corners.size(), by_record.size()));
  for (const bsp::Corner& c : corners) {
    uint32_t& known = by_record[c.record - lo];
    if (known != UINT32_MAX) {
      face.indices.push_back(known);
      continue;
    }
    const Key k{c.position,
                c.normal,
                std::bit_cast<uint32_t>(c.uv[0]),
                std::bit_cast<uint32_t>(c.uv[1]),
                std::bit_cast<uint32_t>(c.lightmap_uv[0]),
                std::bit_cast<uint32_t>(c.lightmap_uv[1])};
    const auto [index, fresh] = seen.insert(k);
    if (fresh) {
      ir::SceneVertex v;
      // An index past its lump does not fail the mesh: the position becomes the origin and the
      // normal points along +Z.
      v.position = c.position < positions ? vec_at(l.positions, c.position) : tesk::Vec3{0, 0, 0};
      v.normal = c.normal < normals ? vec_at(l.normals, c.normal) : tesk::Vec3{0, 0, 1};
      v.uv = {c.uv[0], c.uv[1]};
      v.lightmap_uv = {c.lightmap_uv[0], c.lightmap_uv[1]};
      v.color = {uint8_t(c.colour), uint8_t(c.colour >> 8), uint8_t(c.colour >> 16), uint8_t(c.colour >> 24)};
      // The cut is the inverse of the colour's top byte: 255 gives 0, and 55 gives 200.
      v.alpha_cut = blend ? uint8_t(255 - v.color[3]) : 0;
      face.vertices.push_back(v);
    }
    known = index;
    face.indices.push_back(index);
  }
  if (lightmap >= 0) {
    face.lighting = 1;
    face.lightmap = uint32_t(lightmap);
  }
  face.material = t < remap.size() ? remap[t] : uint32_t(t);
  face.normal = tesk::Vec3{0, 0, 0};
  out.face = std::move(face);
  return out;
}

}  // namespace

ModelFaces model_faces(const bsp::Rbsp& bsp, const material::Table& table, std::span<const uint32_t> remap,
                       size_t model, bool ground_cover) {
  // A missing lump reads as no models, so it ends in the same error as an index out of range.
  const auto models = bsp.bytes(0x0E).value_or(std::span<const uint8_t>());
  if (model >= models.size() / 64) tesk::fail("the level has no model {}", model);
  const auto record = models.subspan(model * 64, 64);
  ModelFaces out;
  for (int k = 0; k < 3; ++k) {
    out.bounds[0][k] = load_le<float>(record, size_t(k) * 4);
    out.bounds[1][k] = load_le<float>(record, 12 + size_t(k) * 4);
  }
  const std::vector<bsp::Mesh> meshes = bsp::meshes(bsp, load_le<uint32_t>(record, 24), load_le<uint32_t>(record, 28));
  const auto empty = std::span<const uint8_t>();
  const Lumps lumps{bsp.bytes(0x52).value_or(empty), bsp.bytes(0x03).value_or(empty), bsp.bytes(0x1E).value_or(empty)};
  std::vector<Built> built = tesk::pool::map_ordered<Built>(
      meshes.size(), [&](size_t i) { return convert(bsp, lumps, table, remap, meshes[i], ground_cover); });
  for (Built& b : built) {
    out.skipped += b.skipped;
    if (b.message && out.messages.size() < MAX_MESSAGES) out.messages.push_back(std::move(*b.message));
    if (b.face) out.model.push_face_fog(std::move(*b.face), ir::NONE, std::nullopt);
  }
  // Set after the faces are pushed, so the box stored in the record is the one that stands.
  out.model.bounds = out.bounds;
  return out;
}

}  // namespace tesk_bake::apex::scene
