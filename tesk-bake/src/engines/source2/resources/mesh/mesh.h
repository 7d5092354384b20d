// Compiled Source 2 models: the level-of-detail 0 draw calls of every embedded mesh,
// each with its own compact vertex lists (only the vertices its indices use), 32-bit
// indices and material name, with the model's skins and bounds, in the model's own
// Source 2 space. Buffers come from new-style KV3 descriptions or the older VBIB block,
// stored raw, Zstandard- or meshopt-compressed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/source2/resources/kv3/kv3.h"
#include "engines/source2/resources/resource/resource.h"

namespace tesk_bake::source2::mesh {

struct Field {
  std::string name;             // ASCII upper-cased ("POSITION", "TEXCOORD")
  std::string shader_semantic;  // as stored, may be empty
  uint64_t semantic_index = 0;
  uint64_t offset = 0;  // of the value inside an element
  uint32_t format = 0;  // DXGI_FORMAT code
};

struct VertexBuffer {
  std::vector<uint8_t> bytes;  // at least count x stride
  uint64_t count = 0;
  uint64_t stride = 0;
  std::vector<Field> fields;
};
using IndexBuffer = std::vector<uint32_t>;

struct DrawCall {
  std::string material;
  std::vector<std::array<float, 3>> positions;  // one per compact vertex
  std::vector<std::array<float, 3>> normals;    // (0, 0, 1) where none was read
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::array<uint8_t, 4>> colors;  // white unless vertex paint was read
  std::vector<uint32_t> indices;               // each below the vertex count
  std::vector<std::array<float, 4>> tangents;  // empty or one per vertex; w the sign
  std::vector<std::array<uint8_t, 4>> blend;   // empty or one per vertex
  std::optional<std::vector<std::array<float, 2>>> lightmap_uvs;
  std::array<float, 4> tint = {1, 1, 1, 1};
  bool has_colors = false;
};

struct Mesh {
  std::vector<DrawCall> draw_calls;
  std::vector<std::pair<std::string, std::vector<std::string>>> material_groups;  // group 0: the default skin
  std::array<float, 3> min = {0, 0, 0}, max = {0, 0, 0};

  // The material to draw for `material` under `skin` (a group name in any case, else a
  // group number with an optional "+"): the skin's entry at the material's place in
  // group 0, or `material` itself.
  const std::string& skinned(const std::string& material, std::string_view skin) const;
};

// The draw calls of a model resource. Fails with "no CTRL block" and the other errors
// of the CTRL and MDAT blocks, "no embedded meshes", "data block {}", "MDAT" over a data
// block's KV3 errors, "vbib block {}", "MBUF" over the VBIB errors ("vertex buffer data
// runs past the block", "buffer holds {} bytes for {} x {}", "zstd: {}", the meshopt
// and cursor errors), "vertex block {}", "index block {}", "vertex buffer"/"index
// buffer" over the buffer errors, and those of `scene_objects`. DATA that is missing or
// broken only leaves out LOD masks, skins and the skeleton's parent transform.
Mesh load(const resource::Resource& resource);

// Appends the triangle draw calls of one embedded mesh's data and sets the bounds.
// Fails with "index buffer {} of {}", "draw call wants indices {}..{} of {}", "{} of {}
// indices fall outside the draw call's {} vertices", "vertex buffer {} of {}", "draw
// call wants vertices past {} of {}", "position format {}", "no vertex buffer has a
// POSITION"; the draw calls before a failing one stay.
void scene_objects(const kv3::Value& data, const std::vector<VertexBuffer>& vertex_buffers,
                   const std::vector<IndexBuffer>& index_buffers, Mesh& mesh);

// Up to four values of one element.
struct Floats {
  std::array<float, 4> v{};
  uint8_t n = 0;
};
// One stored value of a DXGI format read as floats: 13 codes, halves exact, SNORM at
// least -1; none for other codes or too few bytes.
std::optional<Floats> read_floats(std::span<const uint8_t> bytes, uint32_t format);

// The decoding of one vertex buffer's fields for the used vertices of a draw call. A
// field replaces the call's list for it whole, one entry per used vertex; lists no field
// gives stay as they were.
struct Extract {
  const VertexBuffer& buffer;
  uint64_t base = 0;
  std::span<const uint64_t> used;
  DrawCall& call;
  bool has_position = false;
  // The tangents of the last code-28 NORMAL field.
  std::optional<std::vector<std::array<float, 4>>> compressed_tangents;

  void attributes();
};

namespace detail {
// A code-28 normal or tangent from its two bytes (hemi-octahedral, sign folded in).
std::array<float, 3> pair_decode(uint8_t a, uint8_t b);
struct Lanes3 {
  alignas(16) float x[4], y[4], z[4];
};
// `pair_decode` of four pairs given as the floats of their bytes; the same bits.
Lanes3 pair_decode4(const float a[4], const float b[4]);
}  // namespace detail

// Count values of 2 bytes (stride 2) or 4 bytes; fails when the bytes are fewer.
std::vector<uint32_t> index_list(std::span<const uint8_t> bytes, uint64_t count, uint64_t stride);
// One Zstandard frame from the start of the bytes, at most `cap` bytes out: "zstd: {}".
std::vector<uint8_t> zstd(std::span<const uint8_t> bytes, uint64_t cap);

}  // namespace tesk_bake::source2::mesh
