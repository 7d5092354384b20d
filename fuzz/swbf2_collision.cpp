// Battlefront II collision over arbitrary payload bytes, read both as a mesh and as a
// primitive chunk: leaf indices stay within the positions, and every primitive gives
// its points. Then the bytes as a "coll" and a "prim" asset of a scratch map, placed
// once for each class name they are filed under.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engines/swbf2/collision/collision.h"
#include "bytes.h"
#include "swbf2_scratch.h"

using namespace tesk_bake::swbf2;
namespace fs = std::filesystem;

namespace {

using fuzz_bytes::chunk;
using fuzz_bytes::u32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ucfb::Chunk c{{data, size}, 0, ucfb::kind_of("coll")};
  if (auto m = collision::mesh(c))
    for (const auto& leaf : m->leaves) {
      if (leaf.size() < 3) __builtin_trap();
      for (uint16_t i : leaf)
        if (i >= m->positions.size()) __builtin_trap();
    }
  for (const auto& p : collision::primitives(c)) {
    size_t n = collision::primitive_points(p, collision::PRIMITIVE_SIDES).size();
    if (n != (p.kind == collision::Primitive::Box ? 8u : 16u)) __builtin_trap();
  }

  static const fuzz_swbf2::Scratch s("swbf2c", "map", "");
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string body = chunk("coll", bytes) + chunk("prim", bytes);
  s.write_container(body);
  vfs::Level level = s.v.load("map");
  std::vector<std::string> classes;
  for (const char* kind : {"coll", "prim"})
    for (const auto& [key, span] : level.base.index)
      if (key.compare(0, 4, kind) == 0) classes.push_back(key.substr(4));
  const world::Rows r{0, 0, 1, 0, 1, 0, -1, 0, 0};
  for (const auto& cls : classes) {
    tesk_bake::ir::Provenance prov;
    tesk_bake::ir::NameCache names;
    tesk_bake::ir::SymCtx ctx{prov, names, [](uint32_t, uint32_t) { return std::string("solid"); }};
    tesk_bake::ir::SceneModel world;
    size_t n = collision::place(level, std::nullopt, cls, r, {1, 2, 3}, 0, 32, world, ctx);
    if (n != world.hulls.size() || prov.sources.size() != 1) __builtin_trap();
  }
  return 0;
}
