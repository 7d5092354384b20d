#include "engines/source/probe/probe.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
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

struct TurnMap {
  std::vector<uint32_t> texels;  // empty: every texel is sampled
  // Each level face reads one stored face of its own and nothing is sampled: the turn
  // can reorder each face within its own memory.
  bool in_place = false;
  std::array<uint32_t, 6> from{};  // then the stored face of each level face
  // In place and, per face, stored texel base + x·step_x + y·step_y for every level texel
  // (x, y), as the table says: the turn then reads no table.
  bool affine = false;
  std::array<int64_t, 6> base{}, step_x{}, step_y{};
};

TurnMap turn_map(uint32_t n) {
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
  TurnMap out;
  out.in_place = true;
  std::array<bool, 6> used{};
  for (size_t f = 0; f < 6; ++f) {
    const uint32_t first = map[f * per];
    out.from[f] = first >> FACE_SHIFT;
    for (size_t t = 0; t < per && out.in_place; ++t)
      out.in_place = map[f * per + t] != SAMPLED && map[f * per + t] >> FACE_SHIFT == out.from[f];
    if (first == SAMPLED || used[out.from[f]]) out.in_place = false;
    if (out.in_place) used[out.from[f]] = true;
  }
  out.affine = out.in_place;
  constexpr uint32_t TEXEL = (1u << FACE_SHIFT) - 1;
  for (size_t f = 0; f < 6 && out.affine; ++f) {
    const uint32_t* m = map.data() + f * per;
    const int64_t b = m[0] & TEXEL;
    const int64_t sx = n > 1 ? int64_t(m[1] & TEXEL) - b : 0, sy = n > 1 ? int64_t(m[n] & TEXEL) - b : 0;
    for (uint32_t y = 0; y < n && out.affine; ++y)
      for (uint32_t x = 0; x < n && out.affine; ++x)
        out.affine = int64_t(m[size_t(y) * n + x] & TEXEL) == b + int64_t(x) * sx + int64_t(y) * sy;
    out.base[f] = b, out.step_x[f] = sx, out.step_y[f] = sy;
  }
  out.texels = std::move(map);
  return out;
}

constexpr uint32_t TILE = 32;

// Every texel of level face f through `put(f, x, y, at, texel)`, which writes texel
// (x, y) (`at` = y n + x) at `texel`. In tiles of 32², since a turned face reads its
// stored face across rows and a row-by-row walk would miss the cache on every texel.
template <typename Put>
void fill_face(float* face, uint32_t f, uint32_t n, Put put) {
  for (uint32_t ty = 0; ty < n; ty += TILE)
    for (uint32_t tx = 0; tx < n; tx += TILE)
      for (uint32_t y = ty; y < std::min(n, ty + TILE); ++y)
        for (uint32_t x = tx; x < std::min(n, tx + TILE); ++x) {
          const size_t at = size_t(y) * n + x;
          put(f, x, y, at, face + 3 * at);
        }
}

// `cube` turned by `map`. In place: each level face takes its stored face's memory and
// is reordered from a copy in `scratch`. Otherwise into faces taken from `spare` where
// one of the right length is left (else new ones), after which `cube` keeps its faces.
// Every texel is written, copied or sampled, so nothing is filled first.
cubemap::Cube turn(cubemap::Cube& cube, const TurnMap& map, std::vector<std::vector<float>>& spare,
                   std::vector<float>& scratch) {
  const uint32_t n = cube.size;
  const size_t per = size_t(n) * n;
  constexpr uint32_t TEXEL = (1u << FACE_SHIFT) - 1;
  cubemap::Cube out;
  out.size = n;
  if (map.in_place) {
    for (uint32_t f = 0; f < 6; ++f) out.faces[f] = std::move(cube.faces[map.from[f]]);
    for (uint32_t f = 0; f < 6; ++f) {
      scratch.assign(out.faces[f].begin(), out.faces[f].end());
      const uint32_t* from = map.texels.data() + f * per;
      if (map.affine) {
        const int64_t b = map.base[f], sx = map.step_x[f], sy = map.step_y[f];
        fill_face(out.faces[f].data(), f, n, [&](uint32_t, uint32_t x, uint32_t y, size_t, float* t) {
          const float* s = scratch.data() + 3 * (b + int64_t(x) * sx + int64_t(y) * sy);
          t[0] = s[0], t[1] = s[1], t[2] = s[2];
        });
        continue;
      }
      fill_face(out.faces[f].data(), f, n, [&](uint32_t, uint32_t, uint32_t, size_t at, float* t) {
        const float* s = scratch.data() + 3 * size_t(from[at] & TEXEL);
        t[0] = s[0], t[1] = s[1], t[2] = s[2];
      });
    }
    return out;
  }
  for (auto& f : out.faces) {
    if (!spare.empty() && spare.back().size() == per * 3) {
      f = std::move(spare.back());
      spare.pop_back();
    } else {
      f = tesk::unfilled_vector<float>(per * 3);
    }
  }
  for (uint32_t f = 0; f < 6; ++f) {
    const uint32_t* from = map.texels.empty() ? nullptr : map.texels.data() + f * per;
    fill_face(out.faces[f].data(), f, n, [&](uint32_t face, uint32_t x, uint32_t y, size_t at, float* t) {
      const uint32_t m = from ? from[at] : SAMPLED;
      if (m != SAMPLED) {
        const float* s = cube.faces[m >> FACE_SHIFT].data() + 3 * size_t(m & TEXEL);
        t[0] = s[0], t[1] = s[1], t[2] = s[2];
      } else {
        const tesk::Vec3 c = cube.sample(turned(face, x, y, n));
        t[0] = c.x, t[1] = c.y, t[2] = c.z;
      }
    });
  }
  return out;
}

}  // namespace

cubemap::Cube to_level(const cubemap::Cube& cube) {
  cubemap::Cube copy = cube;
  std::vector<std::vector<float>> spare;
  std::vector<float> scratch;
  return turn(copy, turn_map(cube.size), spare, scratch);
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
  std::map<uint32_t, TurnMap> maps;  // by face size
  std::vector<std::vector<float>> spare;
  std::vector<float> scratch;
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
      cubemap::Cube cube = turn(stored, m->second, spare, scratch);
      // Faces the turn left behind are written whole by the next one: memory already
      // faulted in.
      if (!m->second.in_place) {
        spare.clear();
        for (auto& f : stored.faces) spare.push_back(std::move(f));
      }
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
