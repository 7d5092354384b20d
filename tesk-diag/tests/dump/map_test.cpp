// The map scope and its lighting section, over the sample level and small levels made
// for one case each.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "dump/sample.h"

namespace tesk_diag::dump {
namespace {

using testing::box_collider;
using testing::line_with;
using testing::lines_with;

// Returns just what map() writes, without the report header and legend, so text compared with it
// starts at "## Summary". With with_findings false the Problems section has nothing to list unless
// a caller adds findings.
std::string map_of(const testing::Room& room, bool with_findings = true, Limits limits = {}) {
  testing::Inputs in(room, with_findings);
  in.limits = limits;
  W w = in.writer();
  w.map();
  return w.out;
}

// Gives the three colour channels the same value, so one number shows up three times in the
// output: stats(0, 0.5f, 4) prints min 0.0000 three times, then mean 0.5000 and max 4.0000.
view::ImageStats stats(float lo, float mean, float hi) {
  return {{lo, lo, lo}, {mean, mean, mean}, {hi, hi, hi}};
}

// Two profiles (one with post-processing and a sun), a page with statistics and one
// without, and a grid.
view::LightingInfo lit() {
  // Fields not set here keep the defaults of their types, and those defaults are part of the text
  // wanted from the sample, such as gamma 2.200. Changing a default in the level types therefore
  // changes that text too.
  view::LightingInfo info;
  tesk::LightingProfile day;
  day.name = "day";
  day.lightmap = 0;
  day.sky = 1;
  day.ambient = {0.1f, 0.2f, 0.3f};
  day.light_scale = 1.5f;
  day.sun = tesk::Sun{{0.5f, -0.70710677f, 0.5f}, {1, 0.9f, 0.8f}, 2.5f};
  day.sun_units = tesk::SunUnits::Source1;
  day.sun_baked = true;
  day.fog_mode = tesk::FogMode::Linear;
  day.fog_color = {0.5f, 0.5f, 0.5f};
  day.fog_density = 0.001f;
  day.fog_start = 100;
  day.fog_end = 2000;
  // Nine zero entries are enough because the dump shows only that the value is there: this profile
  // prints "sky_ambient sh9" and the second one, which leaves it unset, prints "sky_ambient -".
  day.sky_ambient = std::array<tesk::Float3, 9>{};
  tesk::PostProcess post;
  post.tonemap = 2;
  // Only the lower exposure limit is set, so the range prints with an open end, "0.250..-".
  post.exposure_min = 0.25f;
  post.exposure_compensation = -0.5f;
  post.lut = 3;
  post.film_brightness = 0.125f;
  // Together with the denominator of 1 below this keeps the hable line free of its "(off)" mark.
  // The curve cases further down start from these values and overwrite them.
  post.curve_shoulder = 0.2f;
  post.curve_toe_denominator = 1;
  // This copies post into the profile, so a field set on post after this point would not reach the
  // dump.
  day.post = post;
  info.profiles.push_back(day);
  // The second profile sets little beyond its sun, which shows how unset values print: lightmap
  // and sky as "-", units Legacy, fog Exp, and "post none" in place of the post lines.
  tesk::LightingProfile night;
  night.name = "night";
  night.sun = tesk::Sun{{0, -1, 0}, {0.2f, 0.2f, 0.4f}, 0.5f};
  night.sun_shadow_channel = 3;
  info.profiles.push_back(night);
  view::LightmapInfo page;
  page.width = 512;
  page.height = 256;
  page.gain = 2;
  page.has_l1 = true;
  page.has_sun = true;
  page.styles = 1;
  page.color_encoding = tesk::ImageEncoding::Bc6h;
  page.color_stats = stats(0, 0.5f, 4);
  // Only the first of the three bands has values. It prints as l1r, while l1g and l1b still get
  // their lines, filled with zeroes.
  page.l1_stats = std::array<view::BandStats, 3>{view::BandStats{{-1, -1, -1}, {0, 0, 0}, {1, 1, 1}}, {}, {}};
  page.sun_stats = stats(0, 0.25f, 1);
  info.lightmaps.push_back(page);
  // This page has no statistics, so it gives the L1 line alone with no indented min/mean/max lines
  // below it. Its colour encoding is left at the default, which prints as Png.
  view::LightmapInfo plain;
  plain.width = plain.height = 128;
  plain.gain = 1;
  plain.encoding = tesk::LightmapEncoding::Gamma8;
  plain.has_bump = true;
  info.lightmaps.push_back(plain);
  view::GridInfo grid;
  grid.dims = {4, 5, 6};
  grid.origin = {-256, -16, -256};
  grid.step = {64, 64, 128};
  grid.kind = tesk::GridKind::AmbientCube;
  grid.encoding = tesk::LightmapEncoding::Gamma8;
  grid.gain = 1;
  grid.has_faces = true;
  // The grid carries ambient statistics and no others, hence the single "ambient" line under it.
  grid.ambient_stats = stats(0.1f, 0.2f, 0.3f);
  info.grid = grid;
  return info;
}

// Compares the full text of the scope, so section order, column widths and trailing spaces all
// count. Table columns are padded to their widest cell, which means one longer cell changes every
// row of that table.
TEST(DiagDumpMap, TheSampleWithLightingAndASite) {
  testing::Room room = testing::sample_room();
  tesk::BakedSite site;
  site.name = "A";
  site.kind = tesk::SiteKind::Bombsite;
  site.lo = {-10, 0, -10};
  site.hi = {10, 64, 10};
  site.team = "red";
  // Printed as eight hex digits, 0x0000001f.
  site.gametypes = 0x1f;
  room.level.sites.push_back(site);
  // Copied from the first site, so both print the same aabb. Clearing team and gametypes makes
  // those two print as "-", which differs from a value of zero.
  tesk::BakedSite loose = site;
  loose.name = "B";
  loose.kind = tesk::SiteKind::Place;
  loose.team.reset();
  loose.gametypes.reset();
  room.level.sites.push_back(loose);
  // Only the retained lighting is replaced, not the level. That is why the Summary still says
  // "lightmaps 1" while the Lighting section lists both L0 and L1.
  room.retained_edit = [](view::Retained& r) { r.lighting = lit(); };
  // The totals can be checked against the rows: the 16 triangles are 12 + 2 + 2 over M0, M1 and
  // M2, the 8 batches are 6 + 1 + 1, and the 9 colliders are 8 with planes and 1 instance.
  // Problems run from ERROR to INFO, and within material.small_texture the 12.0 entry comes before
  // the 2.0 one.
  const std::string want =
      "## Summary\n"
      "spawns: 2  Deathmatch in any:1  Team blue in free for all:1\n"
      "site A bombsite  aabb -10..10 0..64 -10..10  team red  gametypes 0x0000001f\n"
      "site B place  aabb -10..10 0..64 -10..10  team -  gametypes -\n"
      "colliders: 9  planes 8 hull 0 mesh 0 (0 tris) instance 1  flags: concrete 9  owners: breakable 1 door 1\n"
      "  planes histogram: 6:9   size: <16u 0  16..128u 2  128..1024u 7  >1024u 0\n"
      "surfaces: 8 batches, 16 tris, 32 verts   kinds: alpha 1 opaque 7\n"
      "materials: 3 over 1 textures (rgba8 1; <=64px 1)   with extra maps: 1   skies 0  lightmaps 1  probes 0\n"
      "entities: 3   info_player_deathmatch 1  target_speaker 1  worldspawn 1\n"
      "breakables: 1 (glass 1)   doors: 1 (slide 1, swing 0)   triggers: 2   teleport dests: 1   lights: 2\n"
      "\n"
      "## Materials (3; showing 3 by triangles + 0 flagged)\n"
      "M#  tris  batches  tex  WxH  enc    kind                 parms             maps  water                             "
      "                                                falloff                        name                   verdict\n"
      "M0  12    6        T0   2x2  rgba8  opaque sort3         -                 -     -                                 "
      "                                                -                              textures/base/floor    SMALL-TEXTURE\n"
      "M1  2     1        T9   -    -      alpha sort8 nodepth  nolightmap water  nBmg  fog=51,128,255 64..512 reflect=0.50 "
      "refract=0.25 scroll=0.010,0.020/-0.030,0.000  255,128,0..0,0,0 x0.750-0.250  textures/liquids/pool  INVALID\n"
      "M2  2     1        T0   2x2  rgba8  opaque sort3         -                 -     -                                 "
      "                                                -                              glass                  SMALL-TEXTURE\n"
      "\n"
      "## Lighting (2 profiles)\n"
      "P0 day  lightmap 0  sky 1  scale 1.0000,1.0000,1.0000  ambient 0.1000,0.2000,0.3000  light_scale 1.500\n"
      "   sun dir 0.500,-0.707,0.500  colour 1.0000,0.9000,0.8000  intensity 2.5000  units Source1  baked true  "
      "shadow_channel -\n"
      "   fog Linear  colour 0.5000,0.5000,0.5000  density 0.001000  start 100.000  end 2000.000  max -  height -..- "
      "falloff -\n"
      "   sky_ambient sh9\n"
      "   post tonemap 2  exposure 1.000 in 0.250..- rate 1.00 comp -0.50  gamma 2.200  lut T3  vignette 0.000\n"
      "   post bloom scale 0.000 threshold 0.000 exponent 0.000\n"
      "   post film contrast 1.000 brightness +0.125 desaturation 0.000  light_tint 0.0000,0.0000,0.0000  dark_tint "
      "0.0000,0.0000,0.0000\n"
      "   post curve slope 0.000 toe 0.000 shoulder 0.000 black_clip 0.000 white_clip 0.000\n"
      "   post zones mid_tint 1.0000,1.0000,1.0000  mid 0.000..1.000  feather 0.000/0.000  contrast "
      "1.0000,1.0000,1.0000  saturation 1.0000,1.0000,1.0000  temp 1.0000,1.0000,1.0000  bleach 0.0000,0.0000,0.0000\n"
      "   post hable shoulder 0.2000 linear 0.0000 angle 0.0000 toe 0.0000 num 0.0000 den 1.0000\n"
      "P1 night  lightmap -  sky -  scale 1.0000,1.0000,1.0000  ambient 0.0000,0.0000,0.0000  light_scale 1.000\n"
      "   sun dir 0.000,-1.000,0.000  colour 0.2000,0.2000,0.4000  intensity 0.5000  units Legacy  baked false  "
      "shadow_channel 3\n"
      "   fog Exp  colour 0.5500,0.6500,0.8000  density 0.003500  start -  end -  max -  height -..- falloff -\n"
      "   sky_ambient -\n"
      "   post none\n"
      "L0 512x256  LinearHdr  Bc6h  gain 2.000  l1 yes  sun_vis yes  bump -  styles 1\n"
      "   l0  min 0.0000,0.0000,0.0000 mean 0.5000,0.5000,0.5000 max 4.0000,4.0000,4.0000\n"
      "   l1r  min -1.0000,-1.0000,-1.0000 mean 0.0000,0.0000,0.0000 max 1.0000,1.0000,1.0000\n"
      "   l1g  min 0.0000,0.0000,0.0000 mean 0.0000,0.0000,0.0000 max 0.0000,0.0000,0.0000\n"
      "   l1b  min 0.0000,0.0000,0.0000 mean 0.0000,0.0000,0.0000 max 0.0000,0.0000,0.0000\n"
      "   sun min 0.0000,0.0000,0.0000 mean 0.2500,0.2500,0.2500 max 1.0000,1.0000,1.0000\n"
      "L1 128x128  Gamma8  Png  gain 1.000  l1 -  sun_vis -  bump yes  styles 0\n"
      "grid 4x5x6 at -256,-16,-256 step 64,64,128  AmbientCube  Gamma8  gain 1.000  faces yes  sun_vis -\n"
      "   ambient     min 0.1000,0.1000,0.1000 mean 0.2000,0.2000,0.2000 max 0.3000,0.3000,0.3000\n"
      "\n"
      "## Breakables (1)\n"
      "B0  Glass health 50  aabb 98..102 0..64 0..32  colliders C6  batches S7  ok\n"
      "\n"
      "## Doors (1)\n"
      "D0  Slide dir 0.00,1.00,0.00 dist 128  speed 100 wait 2.5  Use  aabb -200..-136 0..128 200..208  trigger_box -  "
      "team red  modes free for all, last man standing  colliders 1  batches 0  NO-BATCH\n"
      "\n"
      "## Triggers (2)\n"
      "G0  Teleport to P0  aabb -240..-200 0..64 -240..-200  ok\n"
      "G1  Push velocity 0,800,-2  aabb 150..200 0..16 -100..-50  ok\n"
      "\n"
      "## Teleport destinations (1)\n"
      "P0  at 100,0,-100 yaw 90  ok\n"
      "\n"
      "## Props (2)\n"
      "R0  crate  32x32x32 at -100,0,-100  Dynamic Debris  mass 20.0  hulls 1  tris 18\n"
      "R1  ?   at 10,0,10  Fixed Solid  mass 0.0  hulls 0  tris 0\n"
      "\n"
      "## Problems: 5 findings (1 ERROR, 2 WARN, 2 INFO)\n"
      "### level.invalid  ERROR  1\n"
      "  at 0,0,0  M1  material textures/liquids/pool wants texture 9 of 1\n"
      "### collider.outside_bounds  WARN  1\n"
      "  at -100,0,-100  C8  64x64x64 reaches outside the level bounds\n"
      "### door.no_batch  WARN  1\n"
      "  at -168,64,204  D0 C7  door 64x128x8 moves nothing drawn\n"
      "### material.small_texture  INFO  2\n"
      "  12.0  at 0,0,0  M0 S0 S1 S2 S3 S4 S5  textures/base/floor draws 12 triangles with a small 2x2 texture\n"
      "  2.0  at 100,32,16  M2 S7  glass draws 2 triangles with a small 2x2 texture\n"
      "\n";
  EXPECT_EQ(map_of(room), want);
}

TEST(DiagDumpMap, AnEmptyLevelWritesZeroesAndNoLists) {
  testing::Room room;
  room.level = tesk::BakedLevel{};
  room.level.name = "void";
  room.symbols.reset();
  // The retained view gives a level without profiles the default one.
  room.retained_edit = [](view::Retained& r) { r.lighting = {}; };
  // Sections such as Lighting, Breakables, Doors and Props vanish when they are empty, while
  // Summary, Materials and Problems keep their headings. Summary lines keep their separators with
  // nothing after them, so the trailing spaces in "spawns: 0  " and "entities: 0   " matter here.
  const std::string want =
      "## Summary\n"
      "spawns: 0  \n"
      "colliders: 0  planes 0 hull 0 mesh 0 (0 tris) instance 0  flags:   owners: breakable 0 door 0\n"
      "  planes histogram:    size: <16u 0  16..128u 0  128..1024u 0  >1024u 0\n"
      "surfaces: 0 batches, 0 tris, 0 verts   kinds: \n"
      "materials: 0 over 0 textures (; <=64px 0)   with extra maps: 0   skies 0  lightmaps 0  probes 0\n"
      "entities: 0   \n"
      "breakables: 0 (glass 0)   doors: 0 (slide 0, swing 0)   triggers: 0   teleport dests: 0   lights: 0\n"
      "\n"
      "## Materials (0; showing 0 by triangles + 0 flagged)\n"
      "M#  tris  batches  tex  WxH  enc  kind  parms  maps  water  falloff  name  verdict\n"
      "\n"
      "## Problems: 0 findings (0 ERROR, 0 WARN, 0 INFO)\n"
      "\n";
  EXPECT_EQ(map_of(room, false), want);
}

TEST(DiagDumpMap, EntityClassesMarksAndOrder) {
  const struct {
    std::vector<std::string> classes;
    std::string want;
  } cases[] = {
      // Known prefixes, whatever follows and in any case; a weapon is not handled.
      {{"info_player_start", "Light_spot", "weapon_rocketlauncher", "worldspawn"},
       "entities: 4   Light_spot 1  info_player_start 1  weapon_rocketlauncher 1 (UNHANDLED)  worldspawn 1"},
      // Counts first, then names in byte order.
      {{"b", "a", "b", "target_x", "a", "a"}, "entities: 6   a 3 (UNHANDLED)  b 2 (UNHANDLED)  target_x 1"},
  };
  for (const auto& c : cases) {
    testing::Room room;
    // The total on the line counts every entity in the level, so the list must hold only the names
    // of the case.
    room.level.entities.clear();
    for (const auto& name : c.classes) room.level.entities.push_back({name, {}});
    // In the first case all counts are 1 and the names decide: "Light_spot" leads because capital
    // letters sort before small ones in byte order. In the second, a with 3 precedes b with 2,
    // although b was added first.
    EXPECT_EQ(line_with(map_of(room, false), "entities: "), c.want);
  }
  testing::Room many;
  many.level.entities.clear();
  // The two-digit padding makes byte order agree with number order. Without it target_10 would
  // sort before target_2 and the expected line below would not match.
  for (int i = 0; i < 30; ++i) many.level.entities.push_back({fmt::format("target_{:02}", i), {}});
  std::string want = "entities: 30   ";
  // Two spaces separate the classes, but the first gets none because the prefix already ends in
  // its own three.
  for (int i = 0; i < 24; ++i) want += fmt::format("{}target_{:02} 1", i ? "  " : "", i);
  // 30 classes with 24 shown leave 6.
  want += "  ... and 6 more classes";
  EXPECT_EQ(line_with(map_of(many, false), "entities: "), want);
}

TEST(DiagDumpMap, PlaneAndSizeBuckets) {
  // Builds a hull whose face count is the length of sizes, one entry per face. Only the shape is
  // swapped, so the bounds set by box_collider remain and decide the size bucket on their own.
  auto hull = [](size_t faces, Vec3 lo, Vec3 hi) {
    tesk::BakedCollider c = box_collider(lo, hi);
    tesk::BakedHull h;
    h.sizes.assign(faces, 3);
    c.shape = h;
    return c;
  };
  // Sets the number of planes without giving the new ones values, since the histogram needs just
  // the count. std::get throws if box_collider ever stops making a ColliderPlanes shape.
  auto planes = [](size_t n, Vec3 lo, Vec3 hi) {
    tesk::BakedCollider c = box_collider(lo, hi);
    std::get<tesk::ColliderPlanes>(c.shape).planes.resize(n);
    return c;
  };
  tesk::BakedCollider mesh = box_collider({0, 0, 0}, {2000, 1, 1}, 0x2 | 0x8 | 0x100);
  // Six indices make the "(2 tris)" of the summary. The shape has no planes of its own and lands
  // in the "6" bucket of the histogram, the other four colliders being accounted for by 7, 8..12
  // and >12.
  mesh.shape = tesk::BakedMesh{{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1, 2, 0, 2, 1}};
  testing::Room room;
  // The boxes sit on the bucket edges, measured by their longest side: 15.9 is still <16u, 16
  // opens 16..128u, 128 opens 128..1024u, and 1024 already counts as >1024u beside the 2000 of the
  // mesh. By planes, 8 and 12 share the 8..12 bucket and 13 falls past it.
  room.level.colliders = {hull(7, {0, 0, 0}, {15.9f, 1, 1}), hull(12, {0, 0, 0}, {16, 16, 16}),
                          planes(13, {0, 0, 0}, {1, 128, 1}), planes(8, {0, 0, 0}, {1, 1, 1024}), mesh};
  // Replaces the default flags of this collider, so concrete is left to the three that keep them.
  // Each set flag is counted separately, so the flag counts add up to 8 for 5 colliders.
  room.level.colliders[1].flags = 0x4 | 0x1;
  const std::string out = map_of(room, false);
  EXPECT_EQ(line_with(out, "colliders: "),
            "colliders: 5  planes 2 hull 2 mesh 1 (2 tris) instance 0  flags: concrete 3 ladder 1 metal 1 "
            "projectilethrough 1 sky 1 wood 1  owners: breakable 0 door 0");
  EXPECT_EQ(line_with(out, "  planes histogram: "),
            "  planes histogram: 6:1 7:1 8..12:2 >12:1   size: <16u 1  16..128u 1  128..1024u 1  >1024u 2");
}

TEST(DiagDumpMap, MaterialsByTrianglesThenFlagged) {
  testing::Room room;
  // Batches, indices, vertices and materials refer to one another by position, so all four are
  // emptied together before new ones are added.
  room.level.batches.clear();
  room.level.indices.clear();
  room.level.vertices.clear();
  room.level.materials.clear();
  for (uint32_t m = 0; m < 50; ++m) {
    tesk::Material mat;
    mat.name = fmt::format("m{}", m);
    room.level.materials.push_back(mat);
    // Material m draws 50 - m triangles.
    for (uint32_t t = 0; t < 50 - m; ++t)
      testing::add_batch(room.level, {{float(t), 0, 0}, {float(t), 0, 1}, {float(t) + 1, 0, 1}}, m);
  }
  // Matches the table's own "M#" heading as well as the material rows, so index 0 is the heading
  // and the material rows start at index 1.
  auto rows = [](const std::string& out) { return lines_with(out, "M"); };
  {
    testing::Inputs in(room, false);
    W w = in.writer();
    w.map();
    const auto r = rows(w.out);
    ASSERT_EQ(r.size(), 41u);  // the header row and 40 rows
    EXPECT_EQ(line_with(w.out, "## Materials"), "## Materials (50; showing 40 by triangles + 0 flagged)");
    EXPECT_TRUE(r[1].starts_with("M0 ")) << r[1];
    // Material m draws 50 - m triangles, so the order by triangles equals the order by number. The
    // fortieth and last row shown is M39 with 11 triangles.
    EXPECT_TRUE(r[40].starts_with("M39 ")) << r[40];
    EXPECT_EQ(line_with(w.out, "  ... and"), "  ... and 10 more materials");
  }
  {
    testing::Inputs in(room, false);
    Finding f("material.small_texture", Severity::Info, "x");
    // Material 45 draws 5 triangles and misses the first 40, so the finding brings it in. Material
    // 3 draws 47 and is already listed, so it is neither repeated nor counted as flagged.
    f.items = {Ref::of(RefKind::Material, 45), Ref::of(RefKind::Material, 3)};
    in.findings.findings.push_back(f);
    W w = in.writer();
    w.map();
    const auto r = rows(w.out);
    // The heading, 40 rows by triangles and 1 flagged row.
    ASSERT_EQ(r.size(), 42u);
    EXPECT_EQ(line_with(w.out, "## Materials"), "## Materials (50; showing 40 by triangles + 1 flagged)");
    // Flagged rows follow those chosen by triangles, so M45 comes last, and the remainder drops to
    // 50 - 41 = 9.
    EXPECT_TRUE(r[41].starts_with("M45 ")) << r[41];
    EXPECT_EQ(line_with(w.out, "  ... and"), "  ... and 9 more materials");
  }
}

TEST(DiagDumpMap, ListsCapAtPerList) {
  testing::Room room;
  for (int i = 0; i < 30; ++i) {
    tesk::BakedDoor d;
    // i % 3 is zero for 0, 3, up to 27, which gives 10 swinging and 20 sliding doors. Both
    // branches are wrapped in DoorKind because the conditional operator needs one common type.
    d.kind = i % 3 ? tesk::DoorKind{tesk::DoorSlide{}} : tesk::DoorKind{tesk::DoorSwing{}};
    room.level.doors.push_back(d);
  }
  const std::string out = map_of(room, false);
  // The cap of 24 applies to the rows alone. The heading and the Summary below still count all 30
  // doors.
  EXPECT_EQ(lines_with(out, "D").size(), 24u);
  EXPECT_EQ(line_with(out, "## Doors"), "## Doors (30)");
  EXPECT_EQ(line_with(out, "  ... and"), "  ... and 6 more entries");
  EXPECT_EQ(line_with(out, "breakables: "),
            "breakables: 0 (glass 0)   doors: 30 (slide 20, swing 10)   triggers: 0   teleport dests: 0   lights: 0");
}

TEST(DiagDumpMap, TexturesAndBatchKinds) {
  testing::Room room;
  // The "<=64px" count goes by the longer side and includes 64 itself, so 64x64 and 8x8 count
  // while 64x128 does not.
  room.level.textures = {testing::texture(64, 64), testing::texture(64, 128), testing::texture(8, 8)};
  room.level.textures[2].encoding = tesk::ImageEncoding::Bc7;
  tesk::Material sky, decal, add;
  // This material has both the sky mark and sort 4. Its batch is counted as sky, while the next
  // material, with sort 4 alone, is counted as decal, so the sky mark takes precedence.
  sky.kind.sky = true;
  sky.kind.sort = 4;
  decal.kind.sort = 4;
  // Index 0 is a real texture here and counts as a map being present, giving "with extra maps: 1".
  decal.maps.emissive = 0;
  add.kind.blend = tesk::BlendMode::Additive;
  // The braces copy the old first material before the list is replaced, so reading from the vector
  // being assigned to is well defined.
  room.level.materials = {room.level.materials[0], sky, decal, add};
  room.level.batches[1].material = 1;
  room.level.batches[2].material = 2;
  room.level.batches[3].material = 3;
  room.level.batches[4].material = 9;  // names no material
  const std::string out = map_of(room, false);
  EXPECT_EQ(line_with(out, "surfaces: "), "surfaces: 6 batches, 12 tris, 24 verts   kinds: ? 1 additive 1 decal 1 opaque 2 sky 1");
  EXPECT_EQ(line_with(out, "materials: "),
            "materials: 4 over 3 textures (bc7 1, png 2; <=64px 2)   with extra maps: 1   skies 0  lightmaps 1  probes 0");
}

TEST(DiagDumpMap, LightingWhenPresent) {
  const struct {
    const char* what;
    // Runs on the full result of lit(), so each case states only what it takes away.
    std::function<void(view::LightingInfo&)> edit;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing", [](view::LightingInfo& i) { i = {}; }, {}},
      {"pages only", [](view::LightingInfo& i) { i.profiles.clear(), i.grid.reset(); i.lightmaps.resize(1); },
       {"## Lighting (0 profiles)"}},
      {"grid only", [](view::LightingInfo& i) { i.profiles.clear(), i.lightmaps.clear(); }, {"## Lighting (0 profiles)"}},
  };
  for (const auto& c : cases) {
    testing::Room room;
    // The lambda holds c by reference, which works because map_of runs it within the same pass of
    // the loop.
    room.retained_edit = [&](view::Retained& r) {
      r.lighting = lit();
      c.edit(r.lighting);
    };
    // The section appears if there are profiles, pages or a grid, and its heading counts profiles
    // only, hence "0 profiles" for the two partial cases. With nothing at all no heading may
    // appear, so the wanted list is empty.
    EXPECT_EQ(lines_with(map_of(room, false), "## Lighting"), c.want) << c.what;
  }
  // The tone curve is off without a positive denominator and a positive segment.
  const struct {
    // One positive value among shoulder, linear and toe is enough when den is positive. The NaN
    // rows matter because a comparison such as NaN > 0 is false, so they must come out as off,
    // whereas a check written as den <= 0 would let them through as on.
    float shoulder, linear, toe, den;
    bool off;
  } curves[] = {{0.2f, 0, 0, 1, false}, {0.2f, 0, 0, 0, true}, {0, 0, 0, 1, true}, {0, 0.1f, 0, 1, false},
                {0, 0, 0.1f, 1, false}, {0.2f, 0, 0, NAN, true}, {NAN, NAN, NAN, 1, true}};
  for (const auto& c : curves) {
    testing::Room room;
    room.retained_edit = [&](view::Retained& r) {
      r.lighting = lit();
      // Profile 0 is the one to which lit() gives a post value. Profile 1 has none, and
      // dereferencing it would be undefined behaviour.
      tesk::PostProcess& p = *r.lighting.profiles[0].post;
      p.curve_shoulder = c.shoulder;
      p.curve_linear = c.linear;
      p.curve_toe = c.toe;
      p.curve_toe_denominator = c.den;
    };
    // Only one profile has post-processing, so there is a single hable line to find.
    const std::string l = line_with(map_of(room, false), "   post hable");
    EXPECT_EQ(l.ends_with("  (off)"), c.off) << l;
  }
}

TEST(DiagDumpMap, TheDriverWritesTheScopeAndKeepsTheBudget) {
  const testing::Inputs in(testing::sample_room());
  const std::string whole = in.report(Map{});
  EXPECT_NE(whole.find("# tesk level dump: room  scope=map\n"), std::string::npos);
  W w = in.writer();
  w.map();
  // The scope's text must close the report unchanged after a blank line, with nothing added behind
  // it when the budget is not exceeded.
  EXPECT_TRUE(whole.ends_with("\n\n" + w.out)) << whole;
  testing::Inputs small(testing::sample_room());
  small.limits.max_bytes = 2000;
  const std::string cut = small.report(Map{});
  const size_t note = cut.rfind("[dump truncated: ");
  ASSERT_NE(note, std::string::npos);
  // The position of the note equals the number of bytes before it. The 2000 byte limit therefore
  // covers the report's own lines and not the note, which may run past it.
  EXPECT_LE(note, 2000u);
  EXPECT_TRUE(cut.ends_with(" lines dropped; use the selection or near scope]\n"));
}


// Every scope judges each line on its own: what a small budget keeps plus what it
// counts as dropped are the lines of the whole report, and the kept ones fit.
TEST(DiagDumpMap, EveryScopeDropsWholeLinesAndCountsThem) {
  // Near is tried both from a given point without a radius and from the eye with a radius of 50,
  // and the selection mixes four kinds of reference, so each scope's own writing code runs under
  // the budget.
  const Scope scopes[] = {Map{}, Problems{}, Near{false, {0, 10, 0}, std::nullopt}, Near{true, {0, 10, 0}, 50.0f},
                          Selection{{Ref::of(RefKind::Breakable, 0), Ref::of(RefKind::Collider, 0),
                                     Ref::of(RefKind::Material, 1), Ref::of(RefKind::Entity, 2)}}};
  for (const Scope& scope : scopes) {
    testing::Inputs whole(testing::sample_room());
    // 1 << 24 is 16777216 bytes, far more than the sample needs. The report then ends without a
    // truncation note, whose own line would spoil the count below.
    whole.limits.max_bytes = 1 << 24;
    const std::string all = whole.report(scope);
    const size_t lines = std::count(all.begin(), all.end(), '\n');
    // At 0 not even a blank line fits, since its newline costs a byte, so the output must be empty
    // and every line counted as dropped.
    for (const size_t budget : {0u, 1u, 300u, 2000u, 6000u}) {
      testing::Inputs in(testing::sample_room());
      in.limits.max_bytes = budget;
      // The header, legend and scope are written by hand, in the order the report has them, so
      // that the output carries no truncation note and the writer's dropped count can be read
      // afterwards.
      W w = in.writer();
      w.header(scope);
      w.legend();
      // get_if gives null for any other scope, so the chain ends at Problems, whose filter accepts
      // every finding.
      if (const auto* n = std::get_if<Near>(&scope)) w.near(n->from_eye, n->at, n->radius);
      else if (const auto* sel = std::get_if<Selection>(&scope)) w.selection(sel->refs);
      else if (std::holds_alternative<Map>(scope)) w.map();
      else w.problems("Problems", w.limits.per_check, [](const Finding&) { return true; });
      EXPECT_LE(w.out.size(), budget) << scope_word(scope);
      // Kept newlines plus dropped lines must equal the full count. A line cut in the middle,
      // dropped without being counted or counted twice would break the sum.
      EXPECT_EQ(size_t(std::count(w.out.begin(), w.out.end(), '\n')) + w.budget.dropped, lines)
          << scope_word(scope) << " " << budget;
    }
  }
}

}  // namespace
}  // namespace tesk_diag::dump
