// Scene models: the faces and collision records of one world or entity model, each
// with its provenance row, and the provenance record that names the rows.
//
// Geometry is in the frontend's axes (z up, level units); assembly turns it into level
// axes. A u32 row or index of none is stored as all ones.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/vec.h"
#include "symbols/symbols.h"

namespace tesk_bake::ir {

inline constexpr uint32_t NONE = 0xffffffffu;

using Plane = std::array<float, 4>;  // unit normal x, y, z and distance: n·p = d, n out of the solid

struct SceneVertex {
  std::optional<std::array<float, 4>> tangent;  // direction and bitangent sign in w
  tesk::Vec3 position;
  tesk::Vec3 normal;
  std::array<float, 2> uv{};
  std::array<float, 2> lightmap_uv{};  // inside the face's tile, 0 to 1
  std::array<uint8_t, 4> color{};      // RGBA
  uint8_t alpha_cut = 0;               // taken off the alpha when converted, saturating
  bool operator==(const SceneVertex&) const = default;
};

// The bytes of a vertex as the fast vertex writers build them: four 16-byte lanes and a
// last word (the tangent's payload; its engaged flag, padding and the position; the
// normal and u; v, the lightmap coordinates and the colour; the alpha cut and padding).
// A value-initialised vertex (no tangent) has zeros in every byte they leave at zero.
struct SceneVertexBytes {
  float lanes[17];
};
static_assert(std::is_trivially_copyable_v<SceneVertex> && std::is_standard_layout_v<SceneVertex>);
static_assert(sizeof(SceneVertex) == sizeof(SceneVertexBytes) && offsetof(SceneVertex, position) == 20 &&
              offsetof(SceneVertex, normal) == 32 && offsetof(SceneVertex, uv) == 44 &&
              offsetof(SceneVertex, lightmap_uv) == 52 && offsetof(SceneVertex, color) == 60 &&
              offsetof(SceneVertex, alpha_cut) == 64);

// `lighting`: 0 vertex-lit (its coordinates point at the tile all such faces share),
// 1 lightmapped by tile `lightmap`, 2 no lightmap coordinates.
struct SceneFace {
  std::vector<SceneVertex> vertices;
  std::vector<uint32_t> indices;  // three per triangle
  int32_t lighting = 2;
  uint32_t lightmap = 0;
  uint32_t material = 0;
  std::optional<tesk::Vec3> normal;
  bool vertex_colors = false;
  bool operator==(const SceneFace&) const = default;
};

struct SceneBrush {
  std::vector<Plane> planes;
  std::optional<uint32_t> material;  // kept on the collider for display
  uint32_t flags = 0;
  uint8_t kind = 0;  // collider kind
  bool operator==(const SceneBrush&) const = default;
};

// A fixed-size slab under a quad of a curved surface; its collider kind is patch.
struct Prism {
  std::array<tesk::Vec3, 4> corners;
  std::array<tesk::Vec3, 4> normals;  // their sum is the thickening direction
  uint32_t flags = 0;
  bool operator==(const Prism&) const = default;
};

// The faces of a hull as a forward range of index loops (spans into the hull's list);
// a count running past the list's end is cut at the end. `size` walks the list.
class HullFaceRange {
 public:
  class iterator {
   public:
    using value_type = std::span<const uint32_t>;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const uint32_t* at, const uint32_t* end) : at_(at), end_(end) {}
    value_type operator*() const { return {at_ + 1, length()}; }
    iterator& operator++() {
      at_ += 1 + length();
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

   private:
    size_t length() const { return std::min<size_t>(*at_, static_cast<size_t>(end_ - at_ - 1)); }
    const uint32_t* at_ = nullptr;
    const uint32_t* end_ = nullptr;
  };

  HullFaceRange(const uint32_t* begin, const uint32_t* end) : begin_(begin), end_(end) {}
  iterator begin() const { return {begin_, end_}; }
  iterator end() const { return {end_, end_}; }
  bool empty() const { return begin_ == end_; }
  size_t size() const;

 private:
  const uint32_t* begin_;
  const uint32_t* end_;
};

// A convex collision piece. Its faces are index loops into `points` in winding order,
// kept flat in one list (each face's index count, then its indices) so that a hull is
// two blocks whatever its face count; write them with `add_face`, read them with `faces`.
struct Hull {
  std::vector<tesk::Vec3> points;
  std::vector<uint32_t> face_list;  // per face: n, then n indices into `points`
  std::optional<uint32_t> source;   // into the scene's collider sources
  std::optional<uint32_t> material;
  uint32_t flags = 0;
  uint8_t kind = 0;

  HullFaceRange faces() const { return {face_list.data(), face_list.data() + face_list.size()}; }
  size_t face_count() const { return faces().size(); }
  // Appends one face; an index past 32 bits is a defect of the caller (`tesk::Fault`).
  void add_face(std::span<const uint32_t> face);
  void add_face(std::span<const size_t> face);
  void add_face(std::initializer_list<uint32_t> face) {
    add_face(std::span<const uint32_t>(face.begin(), face.size()));
  }
  void add_faces(std::span<const std::vector<size_t>> faces);
  void add_faces(std::initializer_list<std::initializer_list<uint32_t>> faces) {
    for (const auto& f : faces) add_face(f);
  }
  // Turns every face round (the index order of each loop reversed).
  void reverse_faces();
  bool operator==(const Hull&) const = default;
};

// Collides as triangles; its collider kind is mesh. Carries no provenance row.
struct MeshCollider {
  std::vector<tesk::Vec3> vertices;
  std::vector<uint32_t> indices;
  std::optional<uint32_t> material;
  uint32_t flags = 0;
  bool operator==(const MeshCollider&) const = default;
};

// One world or entity model. The row and fog lists run beside their records; records
// appended directly (without a push) have no entries until the next push pads them.
struct SceneModel {
  std::vector<SceneFace> faces;
  std::vector<SceneBrush> brushes;
  std::vector<Prism> prisms;
  std::vector<Hull> hulls;
  std::vector<MeshCollider> mesh_colliders;
  std::vector<uint32_t> face_rows;
  std::vector<uint32_t> brush_rows;
  std::vector<uint32_t> prism_rows;
  std::vector<uint32_t> hull_rows;
  std::vector<uint32_t> face_fog;
  std::array<tesk::Vec3, 2> bounds{};  // minimum and maximum corner

  void push_face_fog(SceneFace face, uint32_t row, std::optional<uint32_t> fog);
  void push_brush(SceneBrush brush, uint32_t row);
  void push_prism(Prism prism, uint32_t row);
  void push_hull(Hull hull, uint32_t row);
  void extend_hulls(std::vector<Hull> hulls, uint32_t row);

  bool operator==(const SceneModel&) const = default;
};

// The source rows of a scene and their names, for the symbols sidecar.
struct Provenance {
  tesk::symbols::Strings strings;
  std::vector<tesk::symbols::MaterialSym> materials;
  std::vector<tesk::symbols::Source> sources;
  // A frontend's own cache while it builds; dropped by `into_parts`.
  std::unordered_map<std::string, uint32_t> lookup;

  // The row's index: the number of rows before it.
  uint32_t push(tesk::symbols::Source row);

  struct Parts {
    std::vector<std::string> strings;
    std::vector<tesk::symbols::MaterialSym> materials;
    std::vector<tesk::symbols::Source> sources;
  };
  Parts into_parts() &&;
};

// Source key (key_a, key_b) to its interned name; one cache may serve several contexts.
using NameCache = std::unordered_map<uint64_t, uint32_t>;

// What a frontend creates named rows through while it emits one model or entity.
struct SymCtx {
  Provenance& provenance;
  NameCache& names;
  std::function<std::string(uint32_t, uint32_t)> name_of;
  uint32_t model = NONE;
  uint32_t entity = NONE;
  // The key met last and its name: runs of rows mostly repeat one key, and cache
  // entries never change once made.
  uint64_t last_key = ~uint64_t{0};
  uint32_t last_name = NONE;

  // Appends one row and returns its index. The name of a key is made once per cache.
  uint32_t row(uint8_t kind, uint32_t index, uint32_t part, uint32_t material, uint32_t key_a, uint32_t key_b);
};

}  // namespace tesk_bake::ir
