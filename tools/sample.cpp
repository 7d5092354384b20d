// Writes a small sample level through the level writer, then prints the section table
// and level identity read back from the file and what the strict read finds in it.
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <array>
#include <string>
#include <vector>

#include "core/blake3.h"
#include "core/error.h"
#include "core/fs.h"
#include "file/format.h"
#include "file/level_file.h"
#include "level/build.h"
#include "level/level.h"
#include "embed/write.h"

using namespace tesk;

namespace {

// A walled room of 512 x 512 units with a floor texture, its collision boxes, two
// spawn points and an overview camera.
BakedLevel sample_level() {
  BakedLevel l;
  l.name = "sample_room";
  l.meta.title = "Sample room";
  l.meta.author = "tesk-sample";
  l.meta.description = "A walled room written by the level writer.";
  l.meta.generator = "tesk-sample";

  BakedImage checker;
  checker.width = checker.height = 64;
  checker.encoding = ImageEncoding::Rgba8;
  checker.bytes.resize(64 * 64 * 4);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t v = ((x / 8) ^ (y / 8)) & 1 ? 200 : 60;
      uint8_t* t = &checker.bytes[(y * 64 + x) * 4];
      t[0] = t[1] = t[2] = v;
      t[3] = 255;
    }
  l.textures = {checker};

  Material floor;
  floor.name = "floor";
  floor.texture = 0;
  l.materials = {floor};

  // Floor and four walls as quads, two triangles each.
  const float S = 512, H = 256;
  const std::array<std::array<std::array<float, 3>, 4>, 5> quads = {{
      {{{0, 0, 0}, {S, 0, 0}, {S, 0, S}, {0, 0, S}}},
      {{{0, 0, 0}, {0, H, 0}, {S, H, 0}, {S, 0, 0}}},
      {{{0, 0, S}, {S, 0, S}, {S, H, S}, {0, H, S}}},
      {{{0, 0, 0}, {0, 0, S}, {0, H, S}, {0, H, 0}}},
      {{{S, 0, 0}, {S, H, 0}, {S, H, S}, {S, 0, S}}},
  }};
  for (const auto& q : quads) {
    auto base = static_cast<uint32_t>(l.vertices.size());
    for (const auto& p : q) {
      Vertex v;
      v.pos = {p[0], p[1], p[2]};
      v.uv = {(p[0] + p[2]) / 64, p[1] / 64};
      v.color = {255, 255, 255, 255};
      l.vertices.push_back(v);
    }
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) l.indices.push_back(base + i);
  }
  Batch b;
  b.material = 0;
  b.index_count = static_cast<uint32_t>(l.indices.size());
  l.batches = {b};

  auto box = [](Vec3 lo, Vec3 hi) {
    BakedCollider c;
    c.shape = ColliderPlanes{{Plane{{1, 0, 0}, hi[0]}, Plane{{-1, 0, 0}, -lo[0]}, Plane{{0, 1, 0}, hi[1]},
                              Plane{{0, -1, 0}, -lo[1]}, Plane{{0, 0, 1}, hi[2]}, Plane{{0, 0, -1}, -lo[2]}}};
    c.lo = lo;
    c.hi = hi;
    return c;
  };
  l.colliders = {box({0, -16, 0}, {S, 0, S}), box({0, 0, -16}, {S, H, 0}), box({0, 0, S}, {S, H, S + 16}),
                 box({-16, 0, 0}, {0, H, S}), box({S, 0, 0}, {S + 16, H, S})};

  Spawn a;
  a.pos = {128, 0, 128};
  a.yaw = 45;
  Spawn c = a;
  c.pos = {384, 0, 384};
  c.yaw = 225;
  l.spawns = {a, c};

  l.cameras = {BakedCamera{"overview", CameraPurpose::Overview, {256, 600, -200}, 0, -50, 0, 75}};
  l.entities = {Entity{"worldspawn", {{"message", "Sample room"}}}};
  l.bounds = {0, -16, 0, S, H, S};
  l.kill_y = -512;
  return l;
}

void show(const std::string& path) {
  file::LevelFile lf = file::LevelFile::read(path);
  file::HeaderInfo info = file::LevelFile::read_header(path);
  fmt::print("{} ({} bytes, {} sections, payload floor {})\n", path, info.size, lf.sections.size(), lf.header.floor);
  fmt::print("{:<16} {:>7} {:>5} {:>9} {:>9} {:>9}  {}\n", "tag", "version", "flags", "offset", "stored", "raw",
             "digest");
  for (const file::Section& s : lf.sections) {
    // Reading each section back unpacks it and checks its size against the table.
    lf.raw_of(s);
    fmt::print("{:<16} {:>7} {:>5} {:>9} {:>9} {:>9}  {}\n", s.tag.as_str(), s.version, s.flags, s.offset, s.stored,
               s.raw, blake3::hex(s.digest));
  }
  fmt::print("level identity {:016x}\n", lf.identity());

  // The strict read: every section decoded, blobs verified, the whole level validated.
  BakedLevel back = file::level(lf);
  fmt::print("level {:?}: {} vertices, {} triangles, {} materials, {} textures, {} colliders, {} spawns, {} cameras\n",
             back.name, back.vertices.size(), back.indices.size() / 3, back.materials.size(), back.textures.size(),
             back.colliders.size(), back.spawns.size(), back.cameras.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tesk-sample <path.tesk>\n");
    return 2;
  }
  try {
    // Written whole beside the target and moved over it, so an old file is never left
    // half-overwritten.
    tesk::fs::TempFile tmp(argv[1]);
    file::write_to(tmp.file(), tmp.path(), sample_level());
    tmp.commit();
    show(argv[1]);
  } catch (...) {
    std::fprintf(stderr, "tesk-sample: %s\n", describe_exception(std::current_exception()).c_str());
    return 1;
  }
  return 0;
}
