// Lump access of Source maps (VBSP): the lump directory, LZMA-compressed lumps, the game
// lumps of lump 35, the lighting lumps (world lights, leaf ambient samples and their
// per-leaf index) and the flag text of brush contents and surface flags.
//
// Every function takes the whole map file's bytes after the header checks of
// `Bsp::parse` (at least 1036 bytes) and a lump number from 0 to 63. Failures raise
// tesk::Error.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engines/source/readers/cursors.h"
#include "readers/lzma/lzma.h"

namespace tesk_bake::source::bsp {

// The most one map may decode to over all its compressed lumps and game lumps, checked
// against each compressed lump's declared size before it is decoded. Far above any real
// map; it keeps a small hostile file from claiming a gigabyte per lump.
inline constexpr uint64_t MAP_DECODE_CAP = uint64_t{2} << 30;

// The running total of decoded bytes of one map. A null budget counts nothing.
struct DecodeBudget {
  uint64_t cap = MAP_DECODE_CAP;
  uint64_t used = 0;
};

// One lump: its bytes (a view into the file, or owned when decompressed) and the
// directory entry's offset, stored length and lump version.
struct LumpData {
  lzma::Lump lump{std::span<const uint8_t>{}};
  int32_t offset = 0;
  int32_t length = 0;
  int32_t version = 0;
  std::span<const uint8_t> bytes() const { return lump.bytes(); }
};

// One game lump: its id (four characters as a big-endian number, "sprp" 0x73707270),
// flags (bit 0: stored compressed), version and its (decompressed) bytes.
struct GameLump {
  uint32_t id = 0;
  uint16_t flags = 0;
  uint16_t version = 0;
  std::vector<uint8_t> data;
};

inline constexpr uint32_t SPRP = 0x73707270;
inline constexpr uint32_t DPRP = 0x64707270;

// One world light of lump 15 or 54; the 88-byte form has no extra vector (zero here).
struct WorldLight {
  Vec3 origin{};
  Vec3 intensity{};
  Vec3 normal{};
  Vec3 extra{};
  int32_t emit_type = 0;
  int32_t style = 0;
  float inner_cone = 0;
  float outer_cone = 0;
  float radius = 0;
  float constant_attn = 0;
  float linear_attn = 0;
  float quadratic_attn = 0;
};

// Per leaf: the number of ambient samples and the first of them.
struct LeafAmbientIndex {
  uint16_t count = 0;
  uint16_t first = 0;
};

// One ambient sample: six colours (red, green, blue u8, exponent i8, undecoded) in the
// file's face order, then the position in the leaf box in 255ths (x, y, z).
struct LeafAmbientLighting {
  std::array<std::array<uint8_t, 4>, 6> cube{};
  std::array<uint8_t, 3> pos{};
};

// The linear light of one ColorRGBExp32 sample (red, green, blue bytes and a signed
// exponent byte, as lightmap luxels, leaf ambient samples and detail lighting store
// them): each channel (byte / 255) x 2^exponent. Every reader of such samples converts
// through these two.
float rgbexp_scale(uint8_t exponent);
std::array<float, 3> rgbexp_linear(const std::array<uint8_t, 4>& sample);

// Lump `index`: "lump {}: negative offset/length", "lump {}: {}+{} runs past the {} byte
// file", and the LZMA decoder's error under "lump {}: decompressing" (with a budget, "the
// map decodes to more than {} bytes" there too).
LumpData lump_data(std::span<const uint8_t> file, int index, DecodeBudget* budget = nullptr);

// `lump_data` as an owned copy.
std::vector<uint8_t> raw_lump(std::span<const uint8_t> file, int index, DecodeBudget* budget = nullptr);

// The game lumps of lump 35 in directory order (entries with id 0 and length 0 left
// out). Messages under "lump 35: count" and "lump 35: game lump {}" (see the .cpp).
std::vector<GameLump> read_game_lumps(std::span<const uint8_t> file, DecodeBudget* budget = nullptr);

// World lights of lump `index` (15 or 54): 100-byte records for map versions above 20
// when the length allows, else 88-byte ones; "lump {}: {} bytes fits neither the 88 byte
// (v19/20) nor the 100 byte (v21) worldlight" otherwise.
std::vector<WorldLight> read_worldlights(std::span<const uint8_t> file, int index, int32_t map_version,
                                         DecodeBudget* budget = nullptr);

// Leaf ambient index of lump 52 or 51; empty for an unreadable, empty or misfit lump.
std::vector<LeafAmbientIndex> read_leaf_ambient_index(std::span<const uint8_t> file, int index,
                                                      DecodeBudget* budget = nullptr);

// Leaf ambient samples of lump 56 or 55 from 28-byte records, else 24-byte ones placed at
// (128, 128, 128); empty when neither fits or the lump is unreadable.
std::vector<LeafAmbientLighting> read_leaf_ambient(std::span<const uint8_t> file, int index,
                                                   DecodeBudget* budget = nullptr);

// "contents {} surf {}": the names of the set bits, "|"-joined, leftover bits as "0x…",
// "-" for nothing.
std::string describe(int32_t surface, int32_t contents);

// The flag text of one value over the contents or surface table.
std::string contents_text(uint32_t contents);
std::string surface_text(uint32_t surface);

}  // namespace tesk_bake::source::bsp
