// The OpenArena data the real-map tests bake: where it is installed, which archives
// hold the corpus maps, and the quick option set that keeps whole-corpus runs short.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "readers/pk3/pk3.h"
#include "scene/report/options.h"

namespace tesk_bake::testing {

inline const std::string BASEOA = "/usr/share/games/openarena/baseoa";
// The archives that hold the maps (pak4-textures brings only textures).
inline const std::vector<std::string> MAP_PACKAGES = {"pak1-maps.pk3", "pak6-patch085.pk3", "pak6-patch088.pk3"};

inline bool have_baseoa() {
  struct stat st;
  return ::stat((BASEOA + "/pak6-patch088.pk3").c_str(), &st) == 0;
}

struct MapRef {
  std::string name;
  uint64_t size = 0;  // of its .bsp; a later archive's copy wins
};

// The maps of the map archives mounted in `v`, by name.
inline std::vector<MapRef> corpus_maps(const q3::pk3::Vfs& v) {
  std::vector<MapRef> out;
  for (const auto& s : v.sources)
    if (auto* a = std::get_if<q3::pk3::Archive>(&s)) {
      const std::string file = std::filesystem::path(a->pk3->path).filename().string();
      if (std::find(MAP_PACKAGES.begin(), MAP_PACKAGES.end(), file) == MAP_PACKAGES.end()) continue;
      for (const auto& [k, e] : a->pk3->entries) {
        if (!k.starts_with("maps/") || !k.ends_with(".bsp")) continue;
        const std::string name = k.substr(5, k.size() - 9);
        if (name.find('/') != std::string::npos) continue;
        auto it = std::find_if(out.begin(), out.end(), [&](const MapRef& m) { return m.name == name; });
        if (it == out.end())
          out.push_back({name, e.size});
        else
          it->size = e.size;
      }
    }
  std::sort(out.begin(), out.end(), [](const MapRef& a, const MapRef& b) { return a.name < b.name; });
  return out;
}

// The corpus map with the largest .bsp; empty when none is mounted.
inline std::string largest_map(const q3::pk3::Vfs& v) {
  const auto maps = corpus_maps(v);
  const auto it = std::max_element(maps.begin(), maps.end(), [](const MapRef& a, const MapRef& b) { return a.size < b.size; });
  return it == maps.end() ? std::string() : it->name;
}

// Small images, no stills, small probes and minimap.
inline void quick_caps(bake::report::Options& o) {
  o.shots.presets.clear();
  o.textures_max = 64;
  o.sky_max = 32;
  o.normal_max = 32;
  o.orm_max = 32;
  o.emissive_max = 32;
  o.lightmap_max = 512;
  o.probe_size = 8;
  o.probe_samples = 4;
  o.minimap.resolution = 64;
  o.minimap.supersample = 1;
}

}  // namespace tesk_bake::testing
