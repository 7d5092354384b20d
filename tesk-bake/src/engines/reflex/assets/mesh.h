// Reflex Arena .mesh files: material slot names, one list of sub-meshes per detail
// level, the skeleton with model-space bone positions, and whether any vertex block is
// skinned. The whole file is walked, animations included, so a file that ends early or
// claims impossible sizes is refused as a whole.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "readers/bytes/bytes.h"

namespace tesk_bake::reflex::mesh {

inline constexpr size_t HEADER_BYTES = 44;
inline constexpr uint32_t MAX_SLOTS = 4096, MAX_BONES = 65536, MAX_ANIMS = 65536;

struct Vertex {
  std::array<float, 3> position{};  // the game's frame
  std::array<float, 3> normal{0, 1, 0};
  std::array<float, 2> uv{};
};

struct SubMesh {
  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;  // triples are triangles
};

struct Bone {
  std::string name;
  int32_t parent = -1;  // negative: a root
  std::array<float, 3> position{};  // model space
};

struct Mesh {
  std::vector<std::string> slots;
  std::vector<std::vector<SubMesh>> levels;  // finest first; one SubMesh per slot
  std::vector<Bone> bones;
  bool skinned = false;
};

// Column order: m[c][r].
using Mat4 = std::array<std::array<float, 4>, 4>;

// The whole file. Fails with the header, block and skeleton messages, under the
// contexts of the slot, block, bone or animation being read, outermost first.
Mesh parse(std::span<const uint8_t> bytes);
// One vertex block at the cursor; decoded when `decode`, else size-checked and passed
// over. Sets `skinned` when the block's attribute bits include bit 5.
std::optional<SubMesh> read_block(bytes::Bytes& cursor, bool decode, bool& skinned);
Mat4 read_mat4(bytes::Bytes& cursor);
// The translation of each bone's model-space matrix (parent × bind, down the chains).
// Fails with "bone {} has parent {} outside the {} bone skeleton" on a bad index or a cycle.
std::vector<std::array<float, 3>> model_space_positions(std::span<const int32_t> parents, std::span<const Mat4> bind);

}  // namespace tesk_bake::reflex::mesh
