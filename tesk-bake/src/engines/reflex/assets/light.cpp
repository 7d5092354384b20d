/*
 * Reads a baked light file into a grid of 28 floats per cell plus optional reflection probes, then
 * converts both for the level with z mirrored. parse checks sizes before it reads or allocates, so
 * grid_cube and scene_probes work from memory alone. grid_cube turns coefficients into six colours
 * per cell and fills in unlit cells, while scene_probes decodes the compressed faces and resamples
 * them in the level's axes.
 */
#include "engines/reflex/assets/light.h"

#include <fmt/core.h>

#include <cmath>
#include <cstring>

#include "bc/bc.h"
#include "core/error.h"
#include "core/half.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unfilled.h"
#include "images/cubemap/cubemap.h"

namespace tesk_bake::reflex::light {

namespace {

constexpr std::string_view LOG = "tesk_bake::reflex::light";

uint16_t u16_at(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t u32_at(std::span<const uint8_t> b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
float f32_at(std::span<const uint8_t> b, size_t at) {
  float v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Both helpers stop at the largest value instead of wrapping, so an absurd size from the file
// stays too large to fit and fails the length check.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// Every half through the one converter, once; infinities and NaN become 0 here.
const std::vector<float>& half_table() {
  // Built on the first call and shared afterwards. It has an entry for each 16-bit pattern, so
  // lookups need no range check.
  static const std::vector<float> table = [] {
    std::vector<float> t(65536);
    for (uint32_t h = 0; h < 65536; ++h) t[h] = (h & 0x7C00) == 0x7C00 ? 0.0f : tesk::half_to_float(uint16_t(h));
    return t;
  }();
  return table;
}

[[noreturn]] void past_end() { tesk::fail("a reflection probe record runs past the end of the file"); }

}  // namespace

// For a 64-pixel face with 5 mips the sides 64, 32, 16, 8 and 4 take 256, 64, 16, 4 and 1 blocks,
// so 341 blocks of 8 bytes or 2728 bytes.
uint64_t face_chain_bytes(uint32_t s, uint32_t m) {
  uint64_t h = 0;
  // Past 32 mips a shift leaves 1, so each further mip is one 8-byte block.
  const uint32_t full = m < 32 ? m : 32;
  for (uint32_t i = 0; i < full; ++i) {
    const uint64_t side = std::max<uint64_t>(uint64_t{s} >> i, 1);
    // Rounds up, because a mip smaller than 4 pixels still takes a whole block.
    const uint64_t blocks = (side + 3) / 4;
    h = sat_add(h, blocks * blocks * 8);
  }
  if (m > 32) h = sat_add(h, uint64_t{m - 32} * 8);
  return h;
}

Light parse(std::span<const uint8_t> data) {
  if (data.size() < HEADER_BYTES) tesk::fail("{} bytes is too short for a light file", data.size());
  const uint16_t version = u16_at(data, 0), magic = u16_at(data, 2);
  if (magic != 0x1323) tesk::fail("magic {:#06x} is not a light file", magic);
  if (version != 2) tesk::fail("light file version {} is not read", version);
  Light l;
  l.spacing = f32_at(data, 4);
  l.dims = {u32_at(data, 8), u32_at(data, 12), u32_at(data, 16)};
  // Three 32-bit counts can multiply to 96 bits, which would wrap in 64 and could slip under the
  // limit.
  const unsigned __int128 cells = (unsigned __int128)l.dims[0] * l.dims[1] * l.dims[2];
  // The negated comparison refuses a NaN spacing as well as zero and negative ones.
  if (cells == 0 || cells > MAX_CELLS || !(l.spacing > 0))
    tesk::fail("light grid of [{}, {}, {}] cells at {} units", l.dims[0], l.dims[1], l.dims[2],
               tesk::text::f32(l.spacing));
  const uint64_t n = uint64_t(cells);
  // Each cell takes seven groups of four halves, 56 bytes, and one further byte that is counted
  // but not read. The cell limit keeps the product far from overflow.
  const uint64_t need = HEADER_BYTES + 57 * n;
  if (data.size() < need) tesk::fail("{} cells need {} bytes of probes, file has {}", n, need, data.size());
  l.origin = {f32_at(data, 24), f32_at(data, 28), f32_at(data, 32)};

  // Cell by cell from the seven plane streams, so the output is written once, in order,
  // into storage neither filled first nor grown.
  l.grid = tesk::unfilled_vector<float>(n * 28);
  const uint8_t* planes = data.data() + HEADER_BYTES;
  const float* half = half_table().data();
  float* out = l.grid.data();
  for (uint64_t k = 0; k < n; ++k, out += 28)
    for (uint64_t j = 0; j < 7; ++j) {
      // Stream j holds one group of four halves per cell. With 10 cells, group 2 of cell 3 starts
      // at byte (20 + 3) * 8 = 184 and lands at floats 92 to 95.
      const uint8_t* in = planes + (j * n + k) * 8;
      for (int c = 0; c < 4; ++c) {
        uint16_t h;
        std::memcpy(&h, in + c * 2, 2);
        out[4 * j + c] = half[h];
      }
    }

  const uint64_t p = need;
  // The probe section is optional: a file that ends here or carries another tag simply yields no
  // probes.
  if (data.size() >= p + 16 && u16_at(data, p + 2) == 0x1324) {
    const uint32_t count = u32_at(data, p + 4), s = u32_at(data, p + 8), m = u32_at(data, p + 12);
    if (s != 64 || m != 5) tesk::log::info(LOG, "reflex light probes are {}px with {} mips", s, m);
    if (count > 0) {
      const uint64_t h = face_chain_bytes(s, m);
      // Thirteen bytes, the first twelve of them the position, come before the six mip chains. At
      // 64 pixels and 5 mips a record is 13 + 6 * 2728 = 16381 bytes.
      const uint64_t record = sat_add(13, sat_mul(6, h));
      const uint64_t side = (uint64_t{s} + 3) / 4;
      const uint64_t kept = s == 0 ? 0 : side * side * 8;
      uint64_t at = p + 16;
      for (uint32_t i = 0; i < count; ++i) {
        // The previous record was checked to fit, so the position never passes the end and the
        // subtraction cannot wrap. A false count therefore stops when the file runs out.
        if (data.size() - at < record) past_end();
        Probe probe;
        probe.position = {f32_at(data, at), f32_at(data, at + 4), f32_at(data, at + 8)};
        for (uint64_t f = 0; f < 6; ++f) {
          // With no mips the faces overlap; their kept bytes must still be in the file.
          const uint64_t from = at + 13 + f * h;
          if (from > data.size() || data.size() - from < kept) past_end();
          const uint8_t* face = data.data() + from;
          probe.faces[f].assign(face, face + kept);
        }
        l.probes.push_back(std::move(probe));
        at += record;
      }
    }
  }
  return l;
}

ir::GridCubeVolume Light::grid_cube() const {
  const uint64_t nx = dims[0], ny = dims[1], nz = dims[2], n = nx * ny * nz;
  ir::GridCubeVolume vol;
  std::vector<uint8_t> mask;
  // parse stores exactly 28 floats per cell, so this serves a Light filled in some other way: its
  // faces come out black instead of reading past the grid.
  if (grid.size() < n * 28) {
    for (auto& f : vol.faces) f.assign(n, tesk::Vec3{});
    return vol;
  }
  // Every cell of every face and of the mask is written below, in order.
  for (auto& f : vol.faces) f = tesk::unfilled_vector<tesk::Vec3>(n);
  mask = tesk::unfilled_vector<uint8_t>(n);
  // Volume layer zo holds file layer nz - 1 - zo, so the volume is written in order.
  uint64_t d = 0;
  for (uint64_t zo = 0; zo < nz; ++zo)
    for (uint64_t y = 0; y < ny; ++y) {
      const float* row = grid.data() + 28 * nx * (y + ny * (nz - 1 - zo));
      for (uint64_t x = 0; x < nx; ++x, ++d) {
        const float* v = row + 28 * x;
        // The last float of a cell marks it as lit. An unlit one stays black until the passes
        // below.
        const bool valid = v[27] > 0.5f;
        mask[d] = valid;
        float face[6][3] = {};
        if (valid)
          for (int c = 0; c < 3; ++c) {
            const float* L = v + 4 * c;
            const float* Q = v + 12 + 4 * c;
            const float K = v[24 + c];
            // Evaluates the coefficients along each axis, where most second-order terms vanish: x
            // adds K, y subtracts it and z adds Q[2]. Face 4 takes the file's -z and face 5 its
            // +z, to match the mirrored layers. The sum can fall below zero, hence the clamp.
            face[0][c] = std::max((L[3] + L[0]) + K, 0.0f);
            face[1][c] = std::max((L[3] - L[0]) + K, 0.0f);
            face[2][c] = std::max((L[3] + L[1]) - K, 0.0f);
            face[3][c] = std::max((L[3] - L[1]) - K, 0.0f);
            face[4][c] = std::max((L[3] - L[2]) + Q[2], 0.0f);
            face[5][c] = std::max((L[3] + L[2]) + Q[2], 0.0f);
          }
        for (int f = 0; f < 6; ++f) vol.faces[f][d] = tesk::Vec3{face[f][0], face[f][1], face[f][2]};
      }
    }

  std::vector<uint8_t> before;
  for (int pass = 0; pass < 4; ++pass) {
    // Reading from a copy of the mask means that only cells lit before this pass give light, so
    // the result does not depend on scan order and light spreads one cell per pass. In a row of
    // five dark cells beside a lit one, the fifth waits for the mean.
    before = mask;
    bool filled = false;
    for (uint64_t z = 0; z < nz; ++z)
      for (uint64_t y = 0; y < ny; ++y)
        for (uint64_t x = 0; x < nx; ++x) {
          const uint64_t d = x + nx * (y + ny * z);
          if (before[d]) continue;
          tesk::Vec3 sum[6] = {};
          uint32_t count = 0;
          auto take = [&](bool inside, uint64_t o) {
            if (!inside || !before[o]) return;
            for (int f = 0; f < 6; ++f) sum[f] = sum[f] + vol.faces[f][o];
            ++count;
          };
          // At the grid's edge the index may wrap or point into another row, but take tests the
          // flag before using it.
          take(x > 0, d - 1);
          take(x + 1 < nx, d + 1);
          take(y > 0, d - nx);
          take(y + 1 < ny, d + nx);
          take(z > 0, d - nx * ny);
          take(z + 1 < nz, d + nx * ny);
          if (count == 0) continue;
          for (int f = 0; f < 6; ++f) vol.faces[f][d] = sum[f] / float(count);
          mask[d] = 1;
          filled = true;
        }
    if (!filled) break;
  }

  uint64_t valid = 0;
  for (uint8_t m : mask) valid += m;
  // The means only matter when a cell is still without light.
  if (valid < n) {
    // With no lit cell at all the divisor becomes 1, which avoids dividing by zero and leaves the
    // mean black. Cells filled by the passes count towards it too.
    const float v = float(valid ? valid : 1);
    tesk::Vec3 mean[6] = {};
    for (uint64_t d = 0; d < n; ++d)
      if (mask[d])
        for (int f = 0; f < 6; ++f) mean[f] = mean[f] + vol.faces[f][d] / v;
    for (uint64_t d = 0; d < n; ++d)
      if (!mask[d])
        for (int f = 0; f < 6; ++f) vol.faces[f][d] = mean[f];
  }

  // File layer k lies at map z = origin z + k·spacing, so level z −(origin z + k·spacing);
  // the volume's first layer is the file's last.
  vol.origin = {origin[0], origin[1], -(origin[2] + float(nz - 1) * spacing)};
  vol.cell = {spacing, spacing, spacing};
  vol.dims = dims;
  return vol;
}

std::vector<ir::SceneProbe> Light::scene_probes() const {
  std::vector<ir::SceneProbe> out;
  constexpr uint32_t S = PROBE_FACE;
  for (const Probe& p : probes) {
    // The try sits inside the loop so that a bad probe costs only itself.
    try {
      std::array<std::vector<uint8_t>, 6> rgba;
      bool ok = true;
      for (int f = 0; f < 6 && ok; ++f) {
        rgba[f] = tesk::bc::decode(tesk::bc::Block::Bc1, S, S, p.faces[f]);
        ok = rgba[f].size() >= size_t(S) * S * 4;
      }
      if (!ok) continue;
      const cubemap::Cube linear = cubemap::from_srgb8(rgba, S);
      cubemap::Faces faces;
      for (uint32_t f = 0; f < 6; ++f) {
        faces[f].resize(size_t(S) * S * 3);
        for (uint32_t r = 0; r < S; ++r)
          for (uint32_t c = 0; c < S; ++c) {
            // Texel centres mapped to -1..1: column 0 of 64 gives about -0.984 and column 63 about
            // 0.984.
            const float a = 2 * (float(c) + 0.5f) / float(S) - 1, b = 2 * (float(r) + 0.5f) / float(S) - 1;
            tesk::Vec3 d;
            // These are the usual cube face directions with z negated, so sampling the file's cube
            // along them mirrors the picture to match the level.
            switch (f) {
              case 0: d = {1, -b, a}; break;
              case 1: d = {-1, -b, -a}; break;
              case 2: d = {a, 1, -b}; break;
              case 3: d = {a, -1, b}; break;
              case 4: d = {a, -b, -1}; break;
              default: d = {-a, -b, 1}; break;
            }
            d = d * (1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
            const tesk::Vec3 col = linear.sample(d);
            float* at = faces[f].data() + (size_t(r) * S + c) * 3;
            at[0] = col.x, at[1] = col.y, at[2] = col.z;
          }
      }
      cubemap::Cube cube = cubemap::Cube::from_faces(S, std::move(faces));
      ir::SceneProbe probe;
      probe.faces = std::move(cube.faces);
      // The position is mirrored like the picture. Its influence box reaches 768 units each way,
      // so x = 100 covers -668 to 868.
      const float px = p.position[0], py = p.position[1], pz = -p.position[2];
      probe.placement.influence = {{px - PROBE_REACH, py - PROBE_REACH, pz - PROBE_REACH},
                                   {px + PROBE_REACH, py + PROBE_REACH, pz + PROBE_REACH}};
      probe.placement.priority = 2;
      probe.placement.pos = {px, py, pz};
      probe.placement.cubemap = 0;
      probe.placement.fade = 128.0f;
      probe.placement.intensity = 1.0f;
      probe.size = cube.size;
      out.push_back(std::move(probe));
    } catch (const tesk::Error&) {
      // A probe that does not decode is left out.
    }
  }
  return out;
}

}  // namespace tesk_bake::reflex::light
