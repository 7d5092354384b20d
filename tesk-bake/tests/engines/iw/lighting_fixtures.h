// Fixtures of the IW lighting tests: zone image records over owned bytes, lightmapped
// scene faces, and the numpy oracle (lighting_oracle.py) run by the system's Python.
#pragma once

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engines/iw/lighting/lighting.h"
#include "engines/iw/zone/zone.h"
#include "support/pillow.h"

namespace tesk_test::iw_lighting {

namespace lighting = tesk_bake::iw::lighting;
using Bytes = std::vector<uint8_t>;

// Image assets by index; the bytes live as long as the set.
struct Images {
  std::deque<Bytes> bytes;
  std::deque<tesk_bake::iw::zone::Image> images;
  uint32_t add(uint32_t format, uint16_t w, uint16_t h, Bytes px) {
    bytes.push_back(std::move(px));
    tesk_bake::iw::zone::Image img;
    img.name = "lm" + std::to_string(images.size());
    img.format = format;
    img.width = w;
    img.height = h;
    img.map_type = 3;
    img.pixels = tesk_bake::iw::zone::View(bytes.back());
    images.push_back(img);
    return uint32_t(images.size() - 1);
  }
  lighting::ImageOf of() const {
    return [this](uint32_t i) -> const tesk_bake::iw::zone::Image* { return i < images.size() ? &images[i] : nullptr; };
  }
};

inline tesk_bake::ir::SceneVertex vertex(tesk::Vec3 pos, float u, float v, tesk::Vec3 normal = {0, 0, 1},
                                         std::optional<std::array<float, 4>> tangent = std::array<float, 4>{1, 0, 0,
                                                                                                            1}) {
  tesk_bake::ir::SceneVertex x;
  x.position = pos;
  x.lightmap_uv = {u, v};
  x.normal = normal;
  x.tangent = tangent;
  return x;
}

inline tesk_bake::ir::SceneFace face(std::vector<tesk_bake::ir::SceneVertex> vs, uint32_t page,
                                     std::vector<uint32_t> indices = {0, 1, 2}) {
  tesk_bake::ir::SceneFace f;
  f.vertices = std::move(vs);
  f.indices = std::move(indices);
  f.lighting = 1;
  f.lightmap = page;
  return f;
}

// Runs the oracle over `input` (a mode word and numbers); its numbers, or none when the
// script failed.
inline std::optional<std::vector<double>> oracle(const std::string& input) {
  const auto in = tesk_bake::testing::temp_path("iw_lighting_in");
  const auto out = tesk_bake::testing::temp_path("iw_lighting_out");
  std::ofstream(in) << input;
  const int rc = tesk_bake::testing::run_python({tesk_bake::testing::PYTHON, TESK_IW_LIGHTING_ORACLE, in, out});
  std::vector<double> v;
  if (rc == 0) {
    std::ifstream f(out);
    double d;
    while (f >> d) v.push_back(d);
  }
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  if (rc != 0) return std::nullopt;
  return v;
}

inline bool have_numpy() {
  return std::filesystem::exists(tesk_bake::testing::PYTHON) &&
         tesk_bake::testing::run_python({tesk_bake::testing::PYTHON, "-c", "import numpy"}) == 0;
}

}  // namespace tesk_test::iw_lighting
