// The readers over a real game: the OpenArena packages' baseoa folder. Skips when the
// packages are not installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/log.h"
#include "engines/q3/readers/bsp.h"
#include "engines/q3/readers/shader.h"
#include "readers/entities/entities.h"
#include "readers/pk3/pk3.h"

namespace {

using namespace tesk_bake::q3;

const std::string BASEOA = "/usr/share/games/openarena/baseoa";

// The result is checked before st_mode is read, because a failed stat leaves st unfilled. A plain
// file at that path also counts as not installed.
bool have_baseoa() {
  struct stat st;
  return ::stat(BASEOA.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only archive sources are looked at; other kinds of source are passed over. A key held by several
// archives appears once, and the order is sorted, so the result can be compared directly with
// ShaderSet::files.
std::vector<std::string> keys_where(const pk3::Vfs& v, bool (*keep)(std::string_view)) {
  std::vector<std::string> out;
  for (const auto& s : v.sources)
    if (auto* a = std::get_if<pk3::Archive>(&s))
      for (const auto& [k, e] : a->pk3->entries)
        if (keep(k)) out.push_back(k);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TEST(OpenArena, EveryMapAndScriptReads) {
  if (!have_baseoa()) GTEST_SKIP() << "OpenArena data not installed under " << BASEOA;
  // The capture starts before add_path so that warnings from opening the archives are also caught
  // by the last check.
  tesk::log::Capture logs(tesk::log::Level::Warn);
  pk3::Vfs v;
  v.add_path(BASEOA);
  ASSERT_GE(v.sources.size(), 2u);

  auto maps = keys_where(v, [](std::string_view k) { return k.starts_with("maps/") && k.ends_with(".bsp"); });
  EXPECT_GE(maps.size(), 40u);
  size_t faces = 0;
  for (const auto& m : maps) {
    SCOPED_TRACE(m);
    auto bytes = v.read(m);
    ASSERT_TRUE(bytes);
    bsp::Bsp b;
    // b is declared outside the macro because ASSERT_NO_THROW runs its statement in a scope of its
    // own.
    ASSERT_NO_THROW(b = bsp::Bsp::parse(*bytes));
    EXPECT_FALSE(b.models.empty());
    faces += b.faces.size();
    auto ents = entities::parse(b.entities);
    ASSERT_FALSE(ents.empty());
    EXPECT_EQ(ents[0].get("classname"), "worldspawn");
    // The bounds are thrown away; the call only shows that each fog's brush index can be followed.
    for (const auto& f : b.fogs) (void)b.brush_bounds(f.brush);
  }
  EXPECT_GT(faces, 10000u);

  shader::ShaderSet set = shader::ShaderSet::load(v);
  auto scripts = keys_where(v, [](std::string_view k) { return k.starts_with("scripts/") && k.ends_with(".shader"); });
  EXPECT_EQ(set.files, scripts);  // every script read
  EXPECT_GT(set.defs.size(), 1000u);
  size_t skies = 0;
  for (const auto& [name, d] : set.defs) {
    // A bool adds as 0 or 1, so this counts the definitions that name a sky box.
    skies += d.sky_box.has_value();
    (void)d.kind();
    (void)d.glow_map();
  }
  EXPECT_GE(skies, 3u);  // sky_box names, checked against the sky boxes by the sky tests
  EXPECT_EQ(logs.lines(), std::vector<std::string>{});  // no damaged entries
}

}  // namespace
