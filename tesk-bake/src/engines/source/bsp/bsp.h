// A parsed first-generation Source map (VBSP versions 19 to 21): the entity text, the
// geometry, brush, displacement, overlay, cube-map and lighting tables as plain records
// in file order, the raw lightmap, pakfile and texture-name bytes, the game lumps, and
// the queries the Source baker asks of them (props, face polygons, model brushes,
// ambient light at a point). A `Bsp` owns everything; the file's bytes may go after
// `parse`.
#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/source/bsp/lumps.h"
#include "engines/source/readers/cursors.h"

namespace tesk_bake::source::bsp {

using Cube = std::array<std::array<uint8_t, 4>, 6>;  // six colours: r, g, b u8, exponent i8

struct Plane {
  Vec3 normal{};
  float dist = 0;
  int32_t type = 0;
};

struct TexData {
  Vec3 reflectivity{};
  int32_t name_index = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t view_width = 0;
  int32_t view_height = 0;
};

// Children >= 0 are nodes; a negative child c names leaf -1 - c.
struct Node {
  int32_t plane = 0;
  std::array<int32_t, 2> children{};
  std::array<int16_t, 3> mins{};
  std::array<int16_t, 3> maxs{};
  uint16_t first_face = 0;
  uint16_t face_count = 0;
  uint16_t area = 0;
};

struct Leaf {
  int32_t contents = 0;
  uint16_t cluster = 0;
  uint16_t area = 0;   // bits 0-8 of the file's field
  uint16_t flags = 0;  // bits 9-15, shifted down
  std::array<int16_t, 3> mins{};
  std::array<int16_t, 3> maxs{};
  uint16_t first_leaf_face = 0;
  uint16_t leaf_face_count = 0;
  uint16_t first_leaf_brush = 0;
  uint16_t leaf_brush_count = 0;
  uint16_t water_data = 0;
  std::optional<Cube> ambient;  // only leaves of the 56-byte form
};

struct TexInfo {
  std::array<std::array<float, 4>, 2> texture_vecs{};   // s, t: x, y, z, offset
  std::array<std::array<float, 4>, 2> lightmap_vecs{};
  int32_t flags = 0;
  int32_t texdata = 0;
};

struct Face {
  uint16_t plane = 0;
  uint8_t side = 0;
  uint8_t on_node = 0;
  int32_t first_edge = 0;
  int16_t edge_count = 0;
  int16_t texinfo = 0;
  int16_t dispinfo = 0;  // negative: a plain face
  int16_t fog_volume = 0;
  std::array<uint8_t, 4> styles{};
  int32_t light_offset = 0;  // negative: no lightmap
  float area = 0;
  std::array<int32_t, 2> lightmap_mins{};
  std::array<int32_t, 2> lightmap_size{};
  int32_t original_face = 0;
  uint16_t prim_count = 0;
  uint16_t first_prim = 0;
  uint32_t smoothing_groups = 0;
};

struct Model {
  Vec3 mins{};
  Vec3 maxs{};
  Vec3 origin{};
  int32_t head_node = 0;
  int32_t first_face = 0;
  int32_t face_count = 0;
};

struct Brush {
  int32_t first_side = 0;
  int32_t side_count = 0;
  int32_t contents = 0;
};

struct BrushSide {
  uint16_t plane = 0;
  int16_t texinfo = 0;
  int16_t dispinfo = 0;
  uint8_t bevel = 0;
  uint8_t thin = 0;
};

struct DispInfo {
  Vec3 start_position{};
  int32_t disp_vert_start = 0;
  int32_t disp_tri_start = 0;
  int32_t power = 0;
  int32_t min_tess = 0;
  float smoothing_angle = 0;
  int32_t contents = 0;
  uint16_t map_face = 0;
  int32_t lightmap_alpha_start = 0;
  int32_t lightmap_sample_position_start = 0;
  std::array<uint32_t, 10> allowed_verts{};
};

struct DispVert {
  Vec3 vec{};
  float dist = 0;
  float alpha = 0;
};

struct Overlay {
  int32_t id = 0;
  int16_t texinfo = 0;
  uint16_t face_count = 0;  // face count and render order as stored
  std::array<int32_t, 64> faces{};
  std::array<float, 2> u{};
  std::array<float, 2> v{};
  std::array<Vec3, 4> uv_points{};
  Vec3 origin{};
  Vec3 basis_normal{};
};

struct CubemapSample {
  std::array<int32_t, 3> origin{};
  int32_t size = 0;
};

struct StaticProp {
  std::string model;  // the dictionary entry of `model_index`
  Vec3 origin{};
  Vec3 angles{};
  uint16_t model_index = 0;
  uint16_t first_leaf = 0;
  uint16_t leaf_count = 0;
  uint8_t solid = 0;
  uint8_t flags = 0;
  int32_t skin = 0;
  float fade_min = 0;
  float fade_max = 0;
  Vec3 lighting_origin{};
  // Uniform, from version 11 on (the float after the version-10 fields); 1 unless it
  // is finite and above 0.
  float scale = 1;
};

struct StaticProps {
  uint16_t version = 0;
  std::vector<std::string> dictionary;
  std::vector<uint16_t> leaves;
  std::vector<StaticProp> props;
};

struct DetailSprite {
  std::array<float, 2> ul{};
  std::array<float, 2> lr{};
  std::array<float, 2> tex_ul{};
  std::array<float, 2> tex_lr{};
};

struct DetailObject {
  Vec3 origin{};
  Vec3 angles{};
  std::array<uint8_t, 4> lighting{};
  float scale = 0;
  uint16_t model = 0;
  uint8_t orientation = 0;
  uint8_t type = 0;  // 0 model, 1 sprite, 2 cross, 3 star
};

struct DetailProps {
  std::vector<std::string> models;
  std::vector<DetailSprite> sprites;
  std::vector<DetailObject> objects;
};

struct Bsp {
  std::string entities;
  std::vector<Plane> planes;
  std::vector<TexData> texdata;
  std::vector<Vec3> vertices;
  std::vector<Node> nodes;
  std::vector<Leaf> leaves;
  std::vector<uint16_t> leaf_faces;
  std::vector<uint16_t> leaf_brushes;
  std::vector<TexInfo> texinfo;
  std::vector<Face> faces;
  std::vector<Face> hdr_faces;
  std::vector<uint8_t> lighting;
  std::vector<uint8_t> hdr_lighting;
  std::vector<std::array<uint16_t, 2>> edges;
  std::vector<int32_t> surfedges;
  std::vector<Model> models;
  std::vector<WorldLight> worldlights;
  std::vector<WorldLight> hdr_worldlights;
  std::vector<Brush> brushes;
  std::vector<BrushSide> brush_sides;
  std::vector<DispInfo> dispinfos;
  std::vector<DispVert> disp_verts;
  std::vector<uint16_t> disp_tris;
  std::vector<GameLump> game_lumps;
  std::vector<uint8_t> pakfile;
  std::vector<uint8_t> texdata_string_data;
  std::vector<int32_t> texdata_string_table;
  std::vector<Overlay> overlays;
  std::vector<LeafAmbientIndex> leaf_ambient_index;
  std::vector<LeafAmbientLighting> leaf_ambient;
  std::vector<LeafAmbientIndex> hdr_leaf_ambient_index;
  std::vector<LeafAmbientLighting> hdr_leaf_ambient;
  std::vector<CubemapSample> cubemaps;
  int32_t version = 0;
  uint32_t map_revision = 0;

  // The whole map or an error: "too short to be a VBSP file", "not a VBSP file (magic
  // [..])", "VBSP version {}, only 19..=21 is supported", the lump messages of lumps.h,
  // "lump {}: {} bytes is not a multiple of {}". Compressed lumps may decode to at most
  // `decode_cap` bytes together.
  static Bsp parse(std::span<const uint8_t> bytes, uint64_t decode_cap = MAP_DECODE_CAP);

  // The "sprp" game lump's props; nothing without one. Errors name the step ("sprp v{}:
  // dict count: …", "sprp: prop {}: type {} of {}", ...).
  std::optional<StaticProps> static_props() const;
  // The "dprp" game lump's models, sprites and objects; nothing without one.
  std::optional<DetailProps> detail_props() const;
  // The plane the face looks out of: its plane, turned round for a face on the back of
  // it (side 1, as the map compiler stores faces of the odd plane of a pair); nothing
  // for a plane index out of range.
  std::optional<Plane> face_plane(const Face& face) const;
  // The face's corners in surface-edge order, up to the first index out of range.
  std::vector<Vec3> face_vertices(const Face& face) const;
  // The same into `out`, replacing what it held, so one buffer serves face after face.
  void face_vertices(const Face& face, std::vector<Vec3>& out) const;
  // The brushes under the model's head node, each once, ascending.
  std::vector<uint32_t> model_brushes(const Model& model) const;
  // Six faces of linear r, g, b at the point, from the leaf's ambient samples (weighted
  // by 1 / (d² + 1)) or its own cube; nothing without ambient data. Allocates nothing.
  std::optional<std::array<float, 18>> ambient_cube_l(const Vec3& point) const;
};

// A field of a fixed-size record at byte `at`; records are cut to their exact size
// first, so these loads need no bounds check of their own.
template <typename T>
inline T field(const uint8_t* rec, size_t at) {
  T v;
  std::memcpy(&v, rec + at, sizeof(T));
  return v;
}

// Record lists of one lump: the length must be a whole multiple of `size` ("lump {}: {}
// bytes is not a multiple of {}"); `decode(const uint8_t*)` reads each record from its
// own slice of exactly `size` bytes.
template <typename T, typename Decode>
std::vector<T> records(std::span<const uint8_t> bytes, int lump, size_t size, Decode decode,
                       DecodeBudget* budget = nullptr) {
  const LumpData d = lump_data(bytes, lump, budget);
  const auto b = d.bytes();
  if (b.size() % size != 0) tesk::fail("lump {}: {} bytes is not a multiple of {}", lump, b.size(), size);
  std::vector<T> out;
  out.reserve(b.size() / size);  // one pass over fresh memory, no zeroing first
  for (const uint8_t* p = b.data(); p != b.data() + b.size(); p += size) out.push_back(decode(p));
  return out;
}

}  // namespace tesk_bake::source::bsp
