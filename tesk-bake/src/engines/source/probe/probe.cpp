#include "engines/source/probe/probe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/unfilled.h"
#include "engines/source/bsp/bsp.h"
#include "engines/source/vfs/vfs.h"
#include "engines/source/vtf/vtf.h"
#include "scene/report/report.h"

namespace tesk_bake::source::probe {

namespace {

// The direction texel (x, y) of level face f samples, at the texel's centre.
tesk::Vec3 turned(uint32_t f, uint32_t x, uint32_t y, uint32_t n) {
  const float u = (float(x) + 0.5f) / float(n) * 2 - 1, v = (float(y) + 0.5f) / float(n) * 2 - 1;
  tesk::Vec3 d;
  switch (f) {
    case 0: d = {1, u, -v}; break;
    case 1: d = {-1, -u, -v}; break;
    case 2: d = {u, -v, 1}; break;
    case 3: d = {u, v, -1}; break;
    case 4: d = {u, -1, -v}; break;
    default: d = {-u, 1, -v}; break;
  }
  const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  return {d.x / len, d.y / len, d.z / len};
}

// Texel centres land on texel centres: per turned texel, the stored texel it reads
// (face << 29 | row × n + column), found once per size by sampling a cube whose texels
// hold their face, row and column; SAMPLED where those do not come back whole, and the
// texel is sampled.
constexpr uint32_t SAMPLED = 0xFFFFFFFFu;
constexpr uint32_t FACE_SHIFT = 29;  // texels of a face below 2^20 (sizes up to 1024)

std::vector<uint32_t> turn_map(uint32_t n) {
  // Past this size the numbers would cost as much as the cube: every texel is sampled.
  if (n > 1024) return {};
  cubemap::Faces numbers;
  const size_t per = size_t(n) * n;
  for (size_t f = 0; f < 6; ++f) {
    numbers[f].resize(per * 3);
    for (size_t t = 0; t < per; ++t) {
      numbers[f][3 * t] = float(f);
      numbers[f][3 * t + 1] = float(t / n);
      numbers[f][3 * t + 2] = float(t % n);
    }
  }
  const cubemap::Cube index = cubemap::Cube::from_faces(n, std::move(numbers));
  std::vector<uint32_t> map(6 * per, SAMPLED);
  for (uint32_t f = 0; f < 6; ++f)
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) {
        const tesk::Vec3 got = index.sample(turned(f, x, y, n));
        const float face = std::round(got.x), row = std::round(got.y), column = std::round(got.z);
        const bool whole = std::abs(got.x - face) < 1e-3f && std::abs(got.y - row) < 1e-3f && std::abs(got.z - column) < 1e-3f;
        if (whole && face >= 0 && face < 6 && row >= 0 && row < float(n) && column >= 0 && column < float(n))
          map[f * per + size_t(y) * n + x] = uint32_t(face) << FACE_SHIFT | (uint32_t(row) * n + uint32_t(column));
      }
  return map;
}

// `cube` turned by `map` into faces taken from `spare` where one of the right length is
// left (else new ones): every texel is written, copied or sampled, so none is filled
// first. Texels go in tiles of 32², since a turned face reads its stored face across
// rows and a row-by-row walk would miss the cache on every texel.
cubemap::Cube turn(const cubemap::Cube& cube, const std::vector<uint32_t>& map, std::vector<std::vector<float>>& spare) {
  const uint32_t n = cube.size;
  const size_t per = size_t(n) * n;
  cubemap::Cube out;
  out.size = n;
  for (auto& f : out.faces) {
    if (!spare.empty() && spare.back().size() == per * 3) {
      f = std::move(spare.back());
      spare.pop_back();
    } else {
      f = tesk::unfilled_vector<float>(per * 3);
    }
  }
  constexpr uint32_t TILE = 32;
  for (uint32_t f = 0; f < 6; ++f) {
    float* face = out.faces[f].data();
    const uint32_t* from = map.empty() ? nullptr : map.data() + f * per;
    for (uint32_t ty = 0; ty < n; ty += TILE)
      for (uint32_t tx = 0; tx < n; tx += TILE)
        for (uint32_t y = ty; y < std::min(n, ty + TILE); ++y)
          for (uint32_t x = tx; x < std::min(n, tx + TILE); ++x) {
            const size_t at = size_t(y) * n + x;
            float* t = face + 3 * at;
            const uint32_t m = from ? from[at] : SAMPLED;
            if (m != SAMPLED) {
              const float* s = cube.faces[m >> FACE_SHIFT].data() + 3 * size_t(m & ((1u << FACE_SHIFT) - 1));
              t[0] = s[0], t[1] = s[1], t[2] = s[2];
            } else {
              const tesk::Vec3 c = cube.sample(turned(f, x, y, n));
              t[0] = c.x, t[1] = c.y, t[2] = c.z;
            }
          }
  }
  return out;
}

}  // namespace

cubemap::Cube to_level(const cubemap::Cube& cube) {
  std::vector<std::vector<float>> spare;
  return turn(cube, turn_map(cube.size), spare);
}

std::vector<ir::SceneProbe> probes(const bsp::Bsp& map, const vfs::SourceVfs& vfs, std::string_view map_name,
                                   uint32_t size_limit, bake::report::Report& report) {
  const bool hdr = !map.hdr_lighting.empty();
  struct Kept {
    cubemap::Cube cube;
    tesk::Vec3 at;  // Source axes
  };
  std::vector<Kept> kept;
  size_t missing = 0;
  std::map<uint32_t, std::vector<uint32_t>> maps;  // by face size
  std::vector<std::vector<float>> spare;
  for (const bsp::CubemapSample& s : map.cubemaps) {
    const std::string base = fmt::format("materials/maps/{}/c{}_{}_{}", map_name, s.origin[0], s.origin[1], s.origin[2]);
    std::optional<std::vector<uint8_t>> bytes;
    std::string name;
    for (const char* ext : {".hdr.vtf", ".vtf"}) {
      if (!hdr && std::string_view(ext) == ".hdr.vtf") continue;
      name = base + ext;
      if ((bytes = vfs.read(name))) break;
    }
    if (!bytes) {
      ++missing;
      continue;
    }
    try {
      vtf::CubeFaces faces = vtf::cube_faces(*bytes);
      cubemap::Cube stored = cubemap::Cube::from_faces(faces.size, std::move(faces.faces));
      auto m = maps.find(stored.size);
      if (m == maps.end()) m = maps.emplace(stored.size, turn_map(stored.size)).first;
      cubemap::Cube cube = turn(stored, m->second, spare);
      // The stored faces are written whole by the next turn: memory already faulted in.
      spare.clear();
      for (auto& f : stored.faces) spare.push_back(std::move(f));
      if (size_limit != 0)
        while (cube.size > size_limit) cube = cube.resize(cube.size / 2);
      kept.push_back({std::move(cube), {float(s.origin[0]), float(s.origin[1]), float(s.origin[2])}});
    } catch (const tesk::Error& e) {
      report.notes.push_back(fmt::format("cubemap {}: {}", name, e.message()));
      ++missing;
    }
  }
  if (missing)
    report.notes.push_back(
        fmt::format("{} of {} env_cubemaps have no built face in the pakfile", missing, map.cubemaps.size()));

  std::vector<ir::SceneProbe> out;
  out.reserve(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    float nearest = std::numeric_limits<float>::infinity();
    for (size_t j = 0; j < kept.size(); ++j) {
      if (j == i) continue;
      const tesk::Vec3 d = kept[j].at - kept[i].at;
      nearest = std::min(nearest, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
    }
    const float r = std::isinf(nearest) ? 1024.0f : std::clamp(nearest / 2, 256.0f, 1024.0f);
    const tesk::Vec3 p{kept[i].at.x, kept[i].at.z, -kept[i].at.y};
    out.push_back(ir::sphere_probe(std::move(kept[i].cube.faces), kept[i].cube.size, p, r));
  }
  return out;
}

}  // namespace tesk_bake::source::probe
