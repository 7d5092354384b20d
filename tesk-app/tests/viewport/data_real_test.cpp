// The debug data of real OpenArena levels, baked once per test run by the fixture
// tesk_app_real_levels. Skips without the game data.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "file/level_file.h"
#include "level/build.h"
#include "support/real_levels.h"
#include "viewport/data.h"

namespace {

using namespace tesk_app::view::data;
namespace fs = std::filesystem;

std::vector<const Marker*> of_group(const DebugData& d, uint32_t group) {
  std::vector<const Marker*> out;
  for (const auto& m : d.markers)
    if (m.group == group) out.push_back(&m);
  return out;
}

// The markers of one group are one per record, numbered in record order.
void expect_one_per_record(const DebugData& d, uint32_t group, ItemKind kind, size_t records) {
  const auto ms = of_group(d, group);
  ASSERT_EQ(ms.size(), records) << "group " << group;
  for (size_t i = 0; i < ms.size(); ++i) EXPECT_EQ(ms[i]->item, Item::of(kind, uint32_t(i)));
}

TEST(DebugDataReal, Ctf2) {
  if (!tesk_app::testing::have_openarena()) GTEST_SKIP() << "OpenArena data is not installed";
  std::string why;
  const auto path = tesk_app::testing::real_level("oa_ctf2", why);
  ASSERT_TRUE(path) << why;
  const auto file = tesk::file::LevelFile::read(path->string());
  const DebugData d = DebugData::load(*path, file);
  const tesk::BakedLevel level = tesk::file::level_at_hand(file);

  EXPECT_TRUE(d.status.starts_with("baked by ")) << d.status;
  EXPECT_TRUE(d.symbols);
  EXPECT_EQ(d.header.hash, file.identity());
  EXPECT_EQ(d.header.name, level.name);

  ASSERT_FALSE(level.spawns.empty());
  expect_one_per_record(d, 0x1, ItemKind::Spawn, level.spawns.size());
  expect_one_per_record(d, 0x2, ItemKind::Trigger, level.triggers.size());
  expect_one_per_record(d, 0x8, ItemKind::Door, level.doors.size());
  expect_one_per_record(d, 0x200, ItemKind::Site, level.sites.size());
  // A CTF map: flag sites of both teams.
  bool red = false, blue = false;
  for (const auto& s : level.sites) {
    red |= s.team == "red";
    blue |= s.team == "blue";
  }
  EXPECT_TRUE(red && blue);

  // Every collider in exactly one chunk, lists ascending.
  ASSERT_FALSE(level.colliders.empty());
  std::vector<int> seen(level.colliders.size());
  for (const auto& [key, list] : d.chunks) {
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    for (uint32_t i : list) ++seen.at(i);
  }
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << "collider " << i;

  // Every entity whose text carries an origin has it, turned to y up.
  ASSERT_EQ(d.origins.size(), level.entities.size());
  size_t with = 0;
  for (size_t i = 0; i < level.entities.size(); ++i) {
    const std::string* text = nullptr;
    for (const auto& [k, v] : level.entities[i].keys)
      if (k == "origin") {
        text = &v;
        break;
      }
    float a, b, c;
    char extra;
    if (text && std::sscanf(text->c_str(), "%f %f %f %c", &a, &b, &c, &extra) == 3) {
      ++with;
      ASSERT_TRUE(d.origins[i]) << *text;
      EXPECT_EQ(*d.origins[i], (tesk::Vec3{a, c, -b})) << *text;
      EXPECT_TRUE(d.bounds(Item::of(ItemKind::Entity, uint32_t(i)), nullptr));
    }
  }
  EXPECT_GT(with, 0u);
  EXPECT_EQ(of_group(d, 0x400).size(), with);

  // Bounds of every marker's item and every collider.
  for (const auto& m : d.markers) EXPECT_TRUE(d.bounds(m.item, nullptr)) << m.item.tag();
  for (size_t i = 0; i < level.colliders.size(); ++i)
    EXPECT_TRUE(d.bounds(Item::of(ItemKind::Collider, uint32_t(i)), nullptr));

  // Without its sidecar the level loads all the same, with the status "missing".
  const fs::path alone = fs::temp_directory_path() / ("tesk-data-real-" + std::to_string(::getpid()));
  fs::create_directories(alone);
  fs::copy_file(*path, alone / "oa_ctf2.tesk");
  const fs::path copy = alone / "oa_ctf2.tesk";
  const DebugData bare = DebugData::load(copy, tesk::file::LevelFile::read(copy.string()));
  fs::remove_all(alone);
  EXPECT_EQ(bare.status, "missing");
  EXPECT_FALSE(bare.symbols);
  EXPECT_EQ(bare.markers, d.markers);
}

}  // namespace
