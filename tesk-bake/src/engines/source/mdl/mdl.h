// Studio models of first-generation Source games: the .mdl (materials, skins, bodyparts,
// bones, animations), the .vvd (vertices of every LOD) and the .vtx (triangle strips of
// every LOD) read into the drawable meshes of one LOD, posed in the first frame of the
// model's first sequence. Pure functions of the files' bytes; failures raise tesk::Error
// with the record at fault as context ("mdl", "vtx", "vvd" outermost). The only side
// effect is the warning logged (target `tesk_bake::source::mdl`) when a skeleton cannot
// be read: the model then keeps its bind pose.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engines/source/readers/cursors.h"

namespace tesk_bake::source::mdl {

// Rows of a 4x4 matrix: m[row][column]; points are columns (M · (x, y, z, 1)).
using Mat4 = std::array<std::array<float, 4>, 4>;
using Quat = std::array<float, 4>;  // x, y, z, w
using Vertex = VvdVertex;

struct Mesh {
  std::vector<Vec3> positions;  // skinned when the model has an applied animation
  std::vector<Vec3> normals;
  std::vector<std::array<float, 2>> uvs;
  std::vector<uint32_t> indices;  // triangle list into the mesh's own vertices
  uint32_t material = 0;          // index into `Model::materials`
};

struct Model {
  std::string name;  // header name, "\" as "/", case kept
  std::vector<std::string> materials;     // `norm_name`d, file order
  std::vector<std::string> texture_dirs;  // `norm_name`d, file order
  std::vector<std::vector<uint16_t>> skins;
  std::vector<Mesh> meshes;  // model 0 of every bodypart
  std::vector<std::pair<std::string, Mat4>> bones;  // lower-case names, first-frame bone-to-model
  uint32_t lod_count = 1;
  uint32_t lod = 0;
  Vec3 hull_min{}, hull_max{}, view_min{}, view_max{};
};

// The three files' bytes, in the order mdl, vvd, vtx, and the LOD asked for (0 for none).
// Fails with the first fault met; no partial model.
Model load_lod(std::array<std::span<const uint8_t>, 3> files, uint32_t lod);

// "\" to "/", then ASCII upper case lowered.
std::string norm_name(std::string_view text);

// A stored count: "negative {what} count {value}" below 0.
uint32_t count(int32_t value, std::string_view what);
// `base` + `value`: "negative {what} offset {value} from {base}" when the sum is below 0.
uint64_t offset(uint64_t base, int32_t value, std::string_view what);

// Triangles of one VTX mesh at the chosen LOD, as mesh-relative vertex ids.
struct VtxMesh {
  std::vector<std::array<uint16_t, 3>> triangles;
};
struct VtxModel {
  std::vector<VtxMesh> meshes;
};
// The VTX side of a model at its chosen LOD. Bodyparts that name one model record share
// its entry in `models`; the total of triangles over all references is capped.
struct Vtx {
  std::vector<VtxModel> models;                // distinct model records
  std::vector<std::vector<uint32_t>> bodyparts;  // per bodypart, per model: an index into `models`
  uint32_t lod_count = 1;
  uint32_t lod = 0;
};
// Triangles of the chosen LOD over all bodyparts; more fail "more than {} triangles".
inline constexpr uint64_t MAX_TRIANGLES = uint64_t(1) << 20;

// The VTX file at `mdl_version`'s record sizes, the LOD asked for. Also fails "more
// records than {} bytes hold" when records that name one another again and again would
// be read more often than the file could hold them apart.
Vtx parse_vtx(std::span<const uint8_t> vtx, int32_t mdl_version, uint32_t lod);
// What one VTX read may still take: records and table entries (the file holds at most
// one per two bytes) and triangles.
struct VtxBudget {
  uint64_t records_left = 0;
  uint64_t triangles = 0;
  uint64_t file_size = 0;
  void record();  // "more records than {} bytes hold"
  void records(uint64_t n);
  void triangle();  // "more than {} triangles"
};
// One VTX mesh record at `at` (the mesh context is the caller's).
VtxMesh parse_vtx_mesh(std::span<const uint8_t> vtx, uint64_t at, int32_t mdl_version, VtxBudget& budget);

// The vertices of `lod`: "vvd lod {} of 8" above 7; with fixups, "vvd fixups name {}
// vertices, the file holds {}" once they append more vertices than the file holds.
std::vector<Vertex> parse_vvd(std::span<const uint8_t> vvd, uint32_t lod);
// What `parse_vvd` copies, checked as it checks it: the vertices of `lod` are the
// 48-byte records first .. first + n - 1 of each run, in order, from byte `data_at`;
// `total` sums the runs. Lets a reader take the vertices in place.
struct VvdRuns {
  uint64_t data_at = 0;
  uint64_t total = 0;
  std::vector<std::pair<uint64_t, uint64_t>> runs;  // (first, n)
};
VvdRuns vvd_runs(std::span<const uint8_t> vvd, uint32_t lod);
// The runs' vertices copied out of the file.
std::vector<Vertex> gather(std::span<const uint8_t> vvd, const VvdRuns& runs);

// The mesh of one VTX mesh at vertex base `start`: its triangles' ids as indices in
// first-use order, each vertex once from `records` (the LOD's 48-byte VVD records),
// skinned by `skin` when given. A vertex past the records fails "vertex {} of {} in vvd
// lod {lod}" at its first use. Ids already in first-use order skip the remap table;
// `plain` takes the table whatever the order (the same mesh: tests compare the two).
Mesh mesh_of(const VtxMesh& vtx, std::span<const uint8_t> records, uint64_t start, const std::vector<Mat4>* skin,
             uint32_t lod, bool plain = false);
// A hook for tests: `mesh_of` and `load_lod` keep to their SSE2 loops even where the
// processor has AVX2.
extern bool mesh_without_avx2;

// Bones and the first frame.
struct Bone {
  Quat rotation{};
  Mat4 pose_to_bone{};
  std::string name;  // lower case
  int32_t parent = -1;
  Vec3 position{}, euler{}, position_scale{}, rotation_scale{};
};
struct Pose {
  std::vector<std::pair<std::string, Mat4>> bones;
  std::optional<std::vector<Mat4>> skin;  // present only when an animation was applied
};
// The bones and their first-frame matrices (table offsets as stored in the header).
Pose pose(std::span<const uint8_t> mdl, uint32_t bones, int32_t bone_at, uint32_t animations, int32_t animation_at,
          uint32_t sequences, int32_t sequence_at);
// One (rotation, position) per bone, and whether an animation applied.
struct Frame {
  std::vector<std::pair<Quat, Vec3>> bones;
  bool animated = false;
};
Frame first_frame(std::span<const uint8_t> mdl, const std::vector<Bone>& bones, uint32_t animations,
                  int32_t animation_at, uint32_t sequences, int32_t sequence_at);
// The first-frame values of the value pointer at `at`.
Vec3 anim_values(std::span<const uint8_t> mdl, uint64_t at);
Quat quat48(uint16_t a, uint16_t b, uint16_t c);
Quat quat64(uint64_t v);
// A 16-bit float whose exponent 31 is a finite value like any other.
float half(uint16_t h);
// q = qz(Z) · qy(Y) · qx(X), radians.
Quat euler_quat(Vec3 xyz);

}  // namespace tesk_bake::source::mdl
