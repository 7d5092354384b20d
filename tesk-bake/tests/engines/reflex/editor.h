// Reflex maps as the game's editor saves them: numbers with six decimals, face colours
// as 0x and eight hex digits, and of an entity's properties only those that differ
// from their defaults (so a spawn for team A alone is saved as `Bool8 teamB 0`). And an
// install holding such maps, their light files and a base/ archive written by Python's
// zipfile, for the tests that bake through the dispatch or the built worker.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/pillow.h"

namespace tesk_bake::reflex::testing::editor {

using Point = std::array<float, 3>;

inline std::string num(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", double(v));
  return buf;
}

inline std::string vec(Point p) { return num(p[0]) + " " + num(p[1]) + " " + num(p[2]); }

struct Face {
  std::vector<uint32_t> indices;
  std::string material;  // empty: the editor's default, which it leaves out
  uint32_t colour = 0;
  bool bare_colour = false;  // the colour without its 0x, as some map tools write it
};

inline std::string brush(const std::vector<Point>& vertices, const std::vector<Face>& faces) {
  std::string s = "\tbrush\n\t\tvertices\n";
  for (const Point& v : vertices) s += "\t\t\t" + vec(v) + "\n";
  s += "\t\tfaces\n";
  for (const Face& f : faces) {
    s += "\t\t\t0.000000 0.000000 1.000000 1.000000 0.000000";
    for (uint32_t i : f.indices) s += " " + std::to_string(i);
    char colour[16];
    std::snprintf(colour, sizeof colour, f.bare_colour ? "%08x" : "0x%08x", f.colour);
    s += std::string(" ") + colour;
    if (!f.material.empty()) s += " " + f.material;
    s += "\n";
  }
  return s;
}

// A box from `lo` to `hi`, its faces wound outward, every face with `material`; the
// colour of face `coloured` (0 to 5, the last being +y) is `colour` when given.
inline std::string box(Point lo, Point hi, const std::string& material, int coloured = -1, Face colour = {}) {
  std::vector<Point> v;
  for (int i = 0; i < 8; ++i) v.push_back({i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
  const std::vector<std::vector<uint32_t>> sides = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                                    {0, 2, 3, 1}, {4, 5, 7, 6}, {2, 6, 7, 3}};
  std::vector<Face> faces;
  for (size_t k = 0; k < sides.size(); ++k) {
    Face f = int(k) == coloured ? colour : Face{};
    f.indices = sides[k];
    f.material = material;
    faces.push_back(f);
  }
  return brush(v, faces);
}

// An entity with its type and the property lines given, each "Type name value".
inline std::string entity(const std::string& type, const std::vector<std::string>& properties = {}) {
  std::string s = "\tentity\n\t\ttype " + type + "\n";
  for (const std::string& p : properties) s += "\t\t" + p + "\n";
  return s;
}

struct Install {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> archive;  // base/assets.pak
  std::vector<std::pair<std::string, std::string>> maps;               // name, text
  std::vector<std::pair<std::string, std::vector<uint8_t>>> lights;    // name, .light bytes
};

// Writes `root`/reflex with maps/ and, when the archive holds files, base/assets.pak
// (deflated, by Python's zipfile). False when Python failed.
inline bool write_install(const std::filesystem::path& root, const Install& in) {
  namespace fs = std::filesystem;
  const fs::path game = root / "reflex";
  fs::create_directories(game / "maps");
  for (const auto& [name, text] : in.maps) std::ofstream(game / "maps" / (name + ".map"), std::ios::binary) << text;
  for (const auto& [name, bytes] : in.lights)
    std::ofstream(game / "maps" / (name + ".light"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (in.archive.empty()) return true;
  const fs::path staging = root / "staging";
  for (const auto& [name, bytes] : in.archive) {
    fs::create_directories((staging / name).parent_path());
    std::ofstream(staging / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  fs::create_directories(game / "base");
  const std::string code =
      "import os, sys, zipfile\n"
      "root = sys.argv[2]\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for d, _, names in sorted(os.walk(root)):\n"
      "        for n in sorted(names):\n"
      "            p = os.path.join(d, n)\n"
      "            z.write(p, os.path.relpath(p, root))\n";
  const int status = tesk_bake::testing::run_python(
      {tesk_bake::testing::PYTHON, "-c", code, (game / "base/assets.pak").string(), staging.string()});
  fs::remove_all(staging);
  return status == 0;
}

}  // namespace tesk_bake::reflex::testing::editor
