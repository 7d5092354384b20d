// Apex "txtr" assets: the texture header, where its mip levels lie across the pak and
// the two streaming files, and the selected mips as a loaded image (block data kept as
// it came, with one small decoded preview).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engines/apex/rpak/rpak.h"
#include "engines/apex/vfs/vfs.h"
#include "images/atlas/atlas.h"

namespace tesk_bake::apex::texture {

struct Txtr {
  std::string name;
  uint16_t format = 0, width = 0, height = 0;
  uint8_t layers = 1;
  uint8_t permanent = 0, streamed = 0, optional = 0, other_mips = 0, usage = 0;
  uint16_t packing = 0;
  std::array<uint16_t, 7> packed_sizes{};

  uint32_t dxgi() const;
  // 0 colour, 1 normal, 2 orm, 3 emissive, 4 specular, 5 detail, 255 none.
  uint8_t slot() const;
  bool is_mask() const;
};

enum class MipSource : uint8_t { Pak = 0, Streamed = 1, Optional = 2 };

struct Mip {
  MipSource source = MipSource::Pak;
  uint64_t offset = 0;  // from the entry's data pointer, or the byte in the streaming file
  uint64_t size = 0;    // one layer as decoded
  uint64_t stored = 0;  // one layer as stored
  uint32_t width = 0, height = 0;
  uint16_t packing = 0;
  bool present = false;
  uint8_t level = 0;
};

Txtr read(const rpak::Rpak& pak, const rpak::AssetEntry& entry);
// Level 0 first.
std::vector<Mip> mips(const Txtr& t, const rpak::AssetEntry& entry);
// `max` 0: every present mip; else those within `max` a side, or the smallest present.
bake::atlas::Loaded load_txtr(const vfs::ApexVfs& view, const rpak::Rpak& pak, const rpak::AssetEntry& entry,
                              const Txtr& t, uint32_t max);
bake::atlas::Loaded load(const vfs::ApexVfs& view, const rpak::Rpak& pak, const rpak::AssetEntry& entry, uint32_t max);

}  // namespace tesk_bake::apex::texture
