// Level files for the panel tests: the sample level of the level library's fixtures with
// a name, title, kind, shots and minimap of the test's choosing, written whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/shots.h"
#include "embed/write.h"
#include "panels/receiver.h"
#include "level/fixture.h"

namespace panels_test {

namespace fs = std::filesystem;

// A raw RGBA image whose pixels follow `seed`.
inline tesk::BakedImage raw_image(uint32_t w, uint32_t h, uint32_t seed = 1) {
  tesk::BakedImage im;
  im.encoding = tesk::ImageEncoding::Rgba8;
  im.width = w, im.height = h;
  im.bytes.resize(size_t(w) * h * 4);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : im.bytes) {
    x = x * 1664525u + 1013904223u;
    b = uint8_t(x >> 24);
  }
  return im;
}

// Bytes that decode as no image at all.
inline tesk::BakedImage junk_image(uint32_t w, uint32_t h) {
  tesk::BakedImage im;
  im.encoding = tesk::ImageEncoding::Png;
  im.width = w, im.height = h;
  im.bytes = {1, 2, 3, 4};
  return im;
}

struct LevelSpec {
  std::string name = "sample";
  std::string title;
  tesk::MapKind kind = tesk::MapKind::Native;
  std::vector<tesk::BakedImage> shots;  // presets thumb, wide, uhd, other, ...
  std::optional<tesk::BakedImage> minimap;
  uint32_t version = 0;
  std::vector<tesk::KeyValue> tags;
  std::string author, description;
};

inline tesk::BakedLevel level_of(const LevelSpec& s) {
  tesk::BakedLevel l = tesk::levelfix::sample();
  l.name = s.name;
  l.meta.title = s.title;
  l.meta.kind = s.kind;
  l.meta.version = s.version;
  l.meta.tags = s.tags;
  l.meta.author = s.author;
  l.meta.description = s.description;
  l.minimap.reset();
  if (s.minimap) {
    tesk::BakedMinimap mm;
    mm.bounds = {-8, -8, 8, 8};
    mm.image = *s.minimap;
    l.minimap = mm;
  }
  l.extensions.clear();
  if (!s.shots.empty()) {
    std::vector<tesk::BakedShot> shots;
    const tesk::ShotPreset presets[4] = {tesk::ShotPreset::Thumb, tesk::ShotPreset::Wide, tesk::ShotPreset::Uhd,
                                         tesk::ShotPreset::Other};
    for (size_t i = 0; i < s.shots.size(); ++i) {
      tesk::BakedShot sh;
      sh.name = "shot" + std::to_string(i);
      sh.preset = presets[i % 4];
      sh.image = s.shots[i];
      shots.push_back(sh);
    }
    l.extensions.push_back(tesk::file::Extension{"tesk.shots", tesk::codec::shots_encode(shots), 1, false});
  }
  return l;
}

inline void write_level(const fs::path& p, const LevelSpec& s) {
  fs::create_directories(p.parent_path());
  tesk::file::write(p.string(), level_of(s));
}

// A spawner that keeps its threads and joins them at its end.
struct Threads {
  std::vector<std::thread> all;
  ~Threads() {
    for (auto& t : all) t.join();
  }
  tesk_app::ui::Spawn spawn() {
    return [this](std::function<void()> work) -> std::optional<std::string> {
      all.emplace_back(std::move(work));
      return std::nullopt;
    };
  }
};

}  // namespace panels_test
