// A scratch Battlefront II install for the fuzz targets: a common.lvl holding the given
// chunks and one map file, of the size a listing needs, that each run writes over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "bytes.h"
#include "engines/swbf2/vfs/vfs.h"
#include "scratch.h"

namespace fuzz_swbf2 {

// A 1 x 1 A8R8G8B8 texture chunk; `level_head` goes before the level's BODY.
inline std::string one_pixel_texture(const std::string& name, const std::string& level_head = {}) {
  using fuzz_bytes::chunk;
  using fuzz_bytes::u32;
  const std::string info = u32(21) + std::string("\x01\x00\x01\x00", 4) + u32(0) + std::string("\x01\0\0\0", 4);
  return chunk("tex_", chunk("NAME", name) +
                           chunk("FMT_", chunk("INFO", info) + chunk("FACE", chunk("LVL_", level_head + chunk("BODY", "abcd")))));
}

struct Scratch {
  std::filesystem::path map;
  tesk_bake::swbf2::vfs::Swbf2Vfs v;

  Scratch(const std::string& folder, std::string_view map_name, const std::string& common) {
    namespace fs = std::filesystem;
    const fs::path root = fuzz_scratch::folder(folder);
    std::ofstream(root / "common.lvl", std::ios::binary)
        << "ucfb" << fuzz_bytes::u32(static_cast<uint32_t>(common.size())) << common;
    fs::create_directories(root / "m");
    map = root / "m" / (std::string(map_name) + ".lvl");
    std::ofstream(map, std::ios::binary) << "ucfb";
    fs::resize_file(map, tesk_bake::swbf2::vfs::MIN_MAP_BYTES);
    v = tesk_bake::swbf2::vfs::Swbf2Vfs::open(root.string());
  }

  // The map file as the bytes given.
  void write(const uint8_t* data, size_t size) const {
    std::ofstream(map, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  }
  // The map file as a container of one chunk.
  void write_container(const std::string& body) const {
    std::ofstream(map, std::ios::binary | std::ios::trunc)
        << "ucfb" << fuzz_bytes::u32(static_cast<uint32_t>(body.size())) << body;
  }
};

}  // namespace fuzz_swbf2
