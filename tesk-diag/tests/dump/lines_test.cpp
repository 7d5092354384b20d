// The finding and element lines, the problems block and the stand, column and under
// texts, over the sample level and small levels made for one case each.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dump/every.h"
#include "dump/sample.h"

namespace tesk_diag::dump {
namespace {

using testing::add_floor;
using testing::box_collider;

// The defaults leave out what a case does not care about: no elements, no measured value and a
// position of 0,0,0.
Finding finding(std::string_view check, Severity s, std::string msg, std::vector<Ref> refs = {},
                std::optional<float> value = {}, Vec3 at = {}) {
  Finding f(check, s, std::move(msg));
  f.items = std::move(refs);
  f.value = value;
  f.at = at;
  return f;
}

// Returns copies, not views, because the tests pass in the temporary string that report() returns.
// A feed at the end adds no empty line, but a blank line counts as one.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    out.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

TEST(DiagDumpLines, EveryElementOfTheSampleAndPastEachTable) {
  // The checks run here, which is where verdicts such as SMALL-TEXTURE and NO-BATCH come from;
  // with false as second argument the findings stay empty and the same elements read "ok".
  const testing::Inputs in(testing::sample_room());
  const W w = in.writer();
  // Sizes and centres follow from the box: C6 spans x 98..102, which gives width 4 and centre 100.
  // The d of a surface is its height less the collider's top, so S6 at -8 over C0's top 0 gives
  // -8.0. M0 counts 12 triangles in 6 batches, S0 to S5 with two each. M1 names T9, which the
  // one-entry texture table lacks, so its size and encoding are "-".
  const std::pair<Ref, const char*> cases[] = {
      {{RefKind::Collider, 0},
       "C0  planes6  512x16x512 at 0,-8,0  aabb -256..256 -16..0 -256..256  flags concrete [0x0]  owner -  src room  "
       "sym brush 4  floor  part 2  art 7 (M0 floor, M1 pool, M2 glass)  ok"},
      {{RefKind::Collider, 6},
       "C6  planes6  4x64x32 at 100,32,16  aabb 98..102 0..64 0..32  flags concrete [0x0]  owner B0  mat M2  src room  "
       "sym -  art 1 (M2 glass)  ok"},
      {{RefKind::Collider, 7},
       "C7  planes6  64x128x8 at -168,64,204  aabb -200..-136 0..128 200..208  flags concrete [0x0]  owner D0  modes "
       "free for all, last man standing  src room  sym -  art 0  NO-BATCH"},
      {{RefKind::Collider, 8},
       "C8  inst 0 crate x2.00  64x64x64 at -100,0,-100  aabb -132..-68 -32..32 -132..-68  flags concrete [0x0]  owner "
       "-  src room  sym -  art 1 (M1 pool)  OUTSIDE-BOUNDS"},
      {{RefKind::Collider, 9}, "C9  (no such collider)"},
      {{RefKind::Surface, 0},
       "S0  M0 textures/base/floor  opaque sort3  parms -  tris 2  aabb -256..256 0..0 -256..256  owner -  lightmap "
       "yes  run brush 4  floor  under C0 top 0.0 (d 0.0)  SMALL-TEXTURE"},
      {{RefKind::Surface, 1},
       "S1  M0 textures/base/floor  opaque sort3  parms -  tris 2  aabb -256..256 256..256 -256..256  owner -  "
       "lightmap yes  run -  under -  SMALL-TEXTURE"},
      {{RefKind::Surface, 6},
       "S6  M1 textures/liquids/pool  alpha sort8 nodepth  parms nolightmap water  tris 2  aabb -64..64 -8..-8 "
       "-64..64  owner -  lightmap yes  run -  under C0 top 0.0 (d -8.0)  ok"},
      {{RefKind::Surface, 7},
       "S7  M2 glass  opaque sort3  parms -  tris 2  aabb 100..100 0..64 0..32  owner B0  lightmap yes  run -  under "
       "-  SMALL-TEXTURE"},
      {{RefKind::Surface, 8}, "S8  (no such batch)"},
      {{RefKind::Material, 0}, "M0  12  6  T0  2x2  rgba8  opaque sort3  -  -  -  -  textures/base/floor  SMALL-TEXTURE"},
      {{RefKind::Material, 1},
       "M1  2  1  T9  -  -  alpha sort8 nodepth  nolightmap water  nBmg  fog=51,128,255 64..512 reflect=0.50 "
       "refract=0.25 scroll=0.010,0.020/-0.030,0.000  255,128,0..0,0,0 x0.750-0.250  textures/liquids/pool  INVALID"},
      {{RefKind::Material, 3}, "M3  (no such material)"},
      {{RefKind::Texture, 0}, "T0  2x2 Rgba8  used by M0 M2"},
      {{RefKind::Texture, 1}, "T1  (no such texture)"},
      {{RefKind::Breakable, 0}, "B0  Glass health 50  aabb 98..102 0..64 0..32  colliders C6  batches S7  ok"},
      {{RefKind::Breakable, 1}, "B1  (no such breakable)"},
      {{RefKind::Door, 0},
       "D0  Slide dir 0.00,1.00,0.00 dist 128  speed 100 wait 2.5  Use  aabb -200..-136 0..128 200..208  trigger_box "
       "-  team red  modes free for all, last man standing  colliders 1  batches 0  NO-BATCH"},
      {{RefKind::Door, 1}, "D1  (no such door)"},
      {{RefKind::Trigger, 0}, "G0  Teleport to P0  aabb -240..-200 0..64 -240..-200  ok"},
      {{RefKind::Trigger, 1}, "G1  Push velocity 0,800,-2  aabb 150..200 0..16 -100..-50  ok"},
      {{RefKind::Trigger, 2}, "G2  (no such trigger)"},
      {{RefKind::Teleport, 0}, "P0  at 100,0,-100 yaw 90  ok"},
      {{RefKind::Teleport, 1}, "P1  (no such teleport destination)"},
      {{RefKind::Spawn, 0}, "W0  Deathmatch team - modes any  at 0,0,0 yaw 0  ok"},
      {{RefKind::Spawn, 1}, "W1  Team team blue modes free for all  at 64,0,64 yaw 180  ok"},
      {{RefKind::Spawn, 2}, "W2  (no such spawn)"},
      {{RefKind::Entity, 0}, "E0  worldspawn"},
      {{RefKind::Entity, 2}, "E2  target_speaker  noise=sound/a.wav targetname=t1"},
      {{RefKind::Entity, 3}, "E3  (no such entity)"},
      {{RefKind::Light, 0}, "L0  point  at 0,200,0  rgb 1.00,0.50,0.25  intensity 300.00  radius 512  baked"},
      {{RefKind::Light, 1},
       "L1  spot dir 0.00,-1.00,0.00  at 0,200,0  rgb 1.00,0.50,0.25  intensity 300.00  radius 512  dynamic"},
      {{RefKind::Light, 2}, "L2  (no such light)"},
      {{RefKind::Section, 0}, "X0  (no such section)"},  // built in memory: no section rows
      {{RefKind::Prop, 0}, "R0  crate  32x32x32 at -100,0,-100  Dynamic Debris  mass 20.0  hulls 1  tris 18"},
      {{RefKind::Prop, 1}, "R1  ?   at 10,0,10  Fixed Solid  mass 0.0  hulls 0  tris 0"},
      {{RefKind::Prop, 2}, "R2  (no such prop)"},
  };
  for (const auto& [ref, want] : cases) EXPECT_EQ(w.item_line(ref), want) << ref.text();
  // 35 elements (9 colliders, 8 batches, 3 materials, 3 entities, two each of triggers, spawns,
  // lights and props, one each of textures, breakables, doors and teleports, no sections) and one
  // past the end for each of 13 kinds.
  EXPECT_EQ(testing::expect_every_line(w, "sample"), 48u);  // each table and one past it
}

TEST(DiagDumpLines, SectionLinesAndTheInMemoryHeader) {
  testing::Room room = testing::sample_room();
  view::SectionInfo a;
  a.name = "sim";
  a.version = 8;
  a.want = 8;
  // Just under 1 KiB, to show that the table rounds down: 1023 bytes print as 0 in packed_kb, and
  // 4096 as 4 in raw_kb.
  a.stored = 1023;
  a.raw = 4096;
  view::SectionInfo b;
  // Its versions and sizes stay at their defaults: the element line prints these as "v-" and "0
  // B", the table as "-" in each column.
  b.name = "tesk.extra";
  b.state = view::SectionState::Stale;
  room.sections = {a, b};
  const testing::Inputs in(room, false);
  const W w = in.writer();
  EXPECT_EQ(w.item_line({RefKind::Section, 0}), "X0  sim  v8  want 8  packed 1023 B  raw 4096 B  ok");
  EXPECT_EQ(w.item_line({RefKind::Section, 1}), "X1  tesk.extra  v-  want -  packed 0 B  raw 0 B  stale");
  EXPECT_EQ(w.item_line({RefKind::Section, 2}), "X2  (no such section)");
  const auto got = lines_of(in.report(Problems{}));
  // An ASSERT, because the fixed indices below would read past the end of a shorter report.
  ASSERT_GT(got.size(), 10u);
  EXPECT_EQ(got[1], "map: room  id=  origin=file  file=(in memory)");
  EXPECT_EQ(got[2], "hash: -  container v0  kind=q3  generator=\"tesk-bake 0.12.0\"  author=\"someone\"  "
                    "created=1700000000");
  EXPECT_EQ(got[5], "sections:   ver  want  packed_kb  raw_kb  state");
  EXPECT_EQ(got[6], "sim         8    8     0          4       ok");
  EXPECT_EQ(got[7], "tesk.extra  -    -     -          -       stale");

  // Without section rows, switches or findings.
  testing::Inputs bare(testing::sample_room(), false);
  bare.header.build.clear();
  // R9 is past the prop table but still counts as one of the 3 items in the heading.
  const auto mem = lines_of(bare.report(Selection{{{RefKind::Collider, 0}, {RefKind::Door, 0}, {RefKind::Prop, 9}}}));
  EXPECT_EQ(mem[0], "# tesk level dump: room  scope=selection (3 items)");
  EXPECT_EQ(mem[5], "sections: not available (level built in memory, no file table)");
  EXPECT_EQ(mem[7], "build: ");
  EXPECT_EQ(mem[10], "index built in 0 ms, checks ran in 0 ms");

  // The kind shown is the origin's, where every bake stores it; the record's own field
  // only for a level without an origin.
  struct Kind {
    tesk::MapKind own;
    std::optional<tesk::MapKind> origin;
    std::string_view word;
  };
  // Where the two disagree the origin wins: Native with an Urt origin prints "urt". Only the last
  // case falls back to the record, which needs the sample to bring no origin of its own.
  for (const Kind& k : {Kind{tesk::MapKind::Native, tesk::MapKind::Urt, "urt"},
                        Kind{tesk::MapKind::Q3, tesk::MapKind::Halo2, "halo2"},
                        Kind{tesk::MapKind::Native, tesk::MapKind::Native, "native"},
                        Kind{tesk::MapKind::Bo3, std::nullopt, "bo3"}}) {
    testing::Room r = testing::sample_room();
    r.level.meta.kind = k.own;
    if (k.origin) r.level.meta.origin = tesk::Origin{"maps/room.bsp", 1, *k.origin};
    const testing::Inputs at(r, false);
    EXPECT_EQ(lines_of(at.report(Problems{}))[2],
              fmt::format("hash: -  container v0  kind={}  generator=\"tesk-bake 0.12.0\"  author=\"someone\"  "
                          "created=1700000000",
                          k.word));
  }
  // `mem` is the report made before the loop: a blank line follows its timing line and closes the
  // header.
  EXPECT_EQ(mem[11], "");
}

TEST(DiagDumpLines, FindingLines) {
  const testing::Inputs in(testing::sample_room(), false);
  const W w = in.writer();
  // Two more than a line names: the first twelve are written out and the others become "+2".
  std::vector<Ref> many;
  for (uint32_t i = 0; i < 14; ++i) many.push_back({RefKind::Collider, i});
  // Halves go to the even neighbour: 1.5 and 2.5 both print 2, 2500 prints 2k but 3500 prints 4k,
  // and 0.25 prints 0.2. A small negative keeps its sign, so -0.4 prints -0. The unit comes from
  // the check's name: u^3 for collider.invisible and ladder.no_art, u^2 for
  // surface.floor_no_collider, and none for spawn.blocked. Without references their field is empty
  // but its separators stay, which leaves four spaces.
  const struct {
    Finding f;
    const char* want;
  } cases[] = {
      {finding("collider.tiny", Severity::Warn, "m", many, {}, {1.5f, -0.4f, 2.5f}),
       "  at 2,-0,2  C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 C10 C11 +2  m"},
      {finding("collider.invisible", Severity::Info, "big", {{RefKind::Collider, 3}}, 2500),
       "  2k u^3  at 0,0,0  C3  big"},
      {finding("ladder.no_art", Severity::Info, "l", {{RefKind::Collider, 3}}, 3500), "  4k u^3  at 0,0,0  C3  l"},
      {finding("surface.floor_no_collider", Severity::Info, "f", {{RefKind::Surface, 1}}, 1234.5f),
       "  1234 u^2  at 0,0,0  S1  f"},
      {finding("spawn.blocked", Severity::Error, "s", {{RefKind::Spawn, 0}}, 0.25f), "  0.2  at 0,0,0  W0  s"},
      {finding("level.x", Severity::Info, "no refs"), "  at 0,0,0    no refs"},
  };
  for (const auto& c : cases) EXPECT_EQ(w.finding_line(c.f), c.want) << c.f.check;
}

TEST(DiagDumpLines, VerdictsAndProblemLines) {
  testing::Inputs in(testing::sample_room(), false);
  const Ref c3{RefKind::Collider, 3};
  in.findings.findings = {
      finding("collider.tiny", Severity::Warn, "a", {c3}),
      finding("collider.tiny", Severity::Warn, "b", {{RefKind::Collider, 1}, c3}),
      finding("collider.fat", Severity::Warn, "c", {c3}, 11.6f),
      finding("collider.fat", Severity::Warn, "d", {c3}),
      finding("collider.fat", Severity::Warn, "e", {c3}, 11.6f),
  };
  W w = in.writer();
  // Verdicts come in the order of the findings, each distinct text once: "a" and "b" both give
  // TINY, "c" and "e" both give FAT+12u from 11.6 rounded, and "d" without a value gives a plain
  // FAT. A collider named second in a finding gets the verdict too, as C3 does in "b".
  EXPECT_EQ(w.verdicts(in.findings, c3), "TINY FAT+12u FAT");
  EXPECT_EQ(w.verdicts(in.findings, {RefKind::Collider, 1}), "TINY");
  EXPECT_EQ(w.verdicts(in.findings, {RefKind::Surface, 3}), "ok");
  // Both calls append to the same w.out, so the expected text holds the lines of the two elements
  // in turn.
  w.problem_lines({RefKind::Collider, 1});
  w.problem_lines({RefKind::Door, 0});
  EXPECT_EQ(w.out, "   problem: collider.tiny WARN \"b\"\n   problems: none\n");
}

TEST(DiagDumpLines, ProblemsBlockGroupsCapsAndSums) {
  testing::Inputs in(testing::sample_room(), false);
  // A reference into `in`, so what is pushed here is seen by the writers made further down.
  auto& fs = in.findings.findings;
  // Fifteen and the late one below make 16 in the group, against a cap of 12: i0 to i11 are
  // listed, while i12 to i14 and "late" become "4 more findings".
  for (int i = 0; i < 15; ++i) fs.push_back(finding("collider.invisible", Severity::Info, fmt::format("i{}", i)));
  fs.push_back(finding("collider.tiny", Severity::Warn, "t0"));
  fs.push_back(finding("collider.tiny", Severity::Info, "t1"));  // another severity: its own group
  fs.push_back(finding("collider.invisible", Severity::Info, "late"));  // joins its first group
  fs.push_back(finding("surface.floor_no_collider", Severity::Error, "f"));
  // The second number is the sum shown in the group heading, in thousands: 12345 gives 12k and
  // 2600 gives 3k. The sum given for collider.tiny does not appear, as that check has no such
  // unit.
  in.findings.stats["collider.invisible"] = {16, 12345};
  in.findings.stats["surface.floor_no_collider"] = {1, 2600};
  in.findings.stats["collider.tiny"] = {2, 99999};
  // Given out of name order; the heading prints a.first before collider.tiny.
  in.findings.dropped = {{"collider.tiny", 4}, {"a.first", 1}};
  W w = in.writer();
  w.problems("Problems", 12, [](const Finding&) { return true; });
  // The 17 INFO are the 16 of collider.invisible and "t1". Groups stand in the order their first
  // finding appears, not by severity, so the one ERROR comes last.
  std::string want =
      "## Problems: 19 findings (1 ERROR, 1 WARN, 17 INFO); capped: a.first +1, collider.tiny +4\n"
      "### collider.invisible  INFO  16  12k u^3 in all\n";
  for (int i = 0; i < 12; ++i) want += fmt::format("  at 0,0,0    i{}\n", i);
  want +=
      "  ... and 4 more findings\n"
      "### collider.tiny  WARN  1\n"
      "  at 0,0,0    t0\n"
      "### collider.tiny  INFO  1\n"
      "  at 0,0,0    t1\n"
      "### surface.floor_no_collider  ERROR  1  3k u^2 of walkable art in all\n"
      "  at 0,0,0    f\n"
      "\n";
  EXPECT_EQ(w.out, want);

  W none = in.writer();
  // A filter that accepts nothing still gives the heading, and the capped counts stay because they
  // are not filtered.
  none.problems("Problems near", std::nullopt, [](const Finding&) { return false; });
  EXPECT_EQ(none.out, "## Problems near: 0 findings (0 ERROR, 0 WARN, 0 INFO); capped: a.first +1, collider.tiny +4\n\n");
}

TEST(DiagDumpLines, AFullBudgetCountsTheLinesItNoLongerMakes) {
  testing::Inputs in(testing::sample_room(), false);
  // Even numbers go to c.d and odd ones to a.b, 20 findings each, so both groups run past the cap.
  // The uncut block is 30 lines: the heading, 14 for each group and a blank.
  for (int i = 0; i < 40; ++i)
    in.findings.findings.push_back(finding(i % 2 ? "a.b" : "c.d", Severity::Info, fmt::format("message {}", i)));
  W whole = in.writer();
  whole.problems("Problems", 12, [](const Finding&) { return true; });
  const uint64_t lines = lines_of(whole.out).size();
  // Whatever the budget, lines written plus lines counted as dropped must equal the uncut total,
  // also at 0 where nothing fits. Lines the writer skips without making their text have to be
  // counted as well.
  for (size_t max : {0, 1, 30, 200}) {
    in.limits.max_bytes = max;
    W w = in.writer();
    w.problems("Problems", 12, [](const Finding&) { return true; });
    EXPECT_EQ(lines_of(w.out).size() + w.budget.dropped, lines) << max;
  }
  // 99 is past the sample's three materials and gives no row, so it must not be counted as dropped
  // either.
  const uint32_t listed[] = {0, 1, 2, 99};
  // The loop above left the limit at 200; the reference table has to be made uncut.
  in.limits.max_bytes = Limits{}.max_bytes;
  W table = in.writer();
  table.material_table("all", listed);
  const uint64_t table_lines = lines_of(table.out).size();
  for (size_t max : {0, 1, 20, 100}) {
    in.limits.max_bytes = max;
    W w = in.writer();
    w.material_table("all", listed);
    EXPECT_EQ(lines_of(w.out).size() + w.budget.dropped, table_lines) << max;
  }
}

TEST(DiagDumpLines, ShortLegendLinesOutliveLongOnes) {
  testing::Inputs in(testing::sample_room(), false);
  in.limits.max_bytes = 10000;
  W w = in.writer();
  // The blank line and heading take 11 of the 171 bytes left. The two lines kept below take 88 and
  // 62 with their feeds, and the closing blank one more, which makes 151 of the 160.
  w.out.assign(9829, 'x');  // 160 bytes left after the heading
  w.legend();
  EXPECT_EQ(w.out.substr(9829),
            "\n## Legend\n"
            "aabb x0..x1 y0..y1 z0..z1 (u)   size WxHxD   at = centre for boxes, position for points\n"
            "owner: B#/D# the breakable or door the piece belongs to, or -\n"
            "\n");
  // A line that does not fit is dropped and counted, but the ones after it are still tried, so a
  // short line can follow dropped long ones.
  EXPECT_EQ(w.budget.dropped, 20u);
}

// A floor collider top at y 0 over the room; points above it.
testing::Room floor_room() {
  testing::Room r;
  // Leaves index 0 as the only collider, so those a test adds are numbered from C1.
  r.level.colliders.resize(1);  // the floor alone
  return r;
}

TEST(DiagDumpLines, StandLinesStartFourUnitsUp) {
  const testing::Inputs in(floor_room(), false);
  W w = in.writer();
  // The drop is measured from the raised start: 104 down to just above the floor at 0 gives 103.9,
  // not 99.9. With nothing overhead the ceiling reads "512+u".
  w.stand_lines({0, 100, 0});
  // The box starts at 104 and stops the skin short of the floor.
  EXPECT_EQ(w.out,
            "   stand: free  crouch: free  floor 103.9u below (C0)  ceiling 512+u\n"
            "   column below: C0 top 0\n");

  testing::Room inside = floor_room();
  // The box spans y 90 to 150, so the start at 104 is already inside it: both hulls are blocked
  // and the drop is 0.0. Its top is 50 above the point and is still listed, ahead of the lower
  // floor.
  inside.level.colliders.push_back(box_collider({-50, 90, -50}, {50, 150, 50}));  // C1 around the point
  const testing::Inputs in2(inside, false);
  W w2 = in2.writer();
  w2.stand_lines({0, 100, 0});
  EXPECT_EQ(w2.out,
            "   stand: BLOCKED  crouch: BLOCKED  floor 0.0u below (C1)  ceiling 56u\n"
            "   column below: C1 top 150  C0 top 0\n");
}

TEST(DiagDumpLines, ColumnTakesNeighbouringColumnsAndTheHighestEight) {
  testing::Room r = floor_room();
  // Ends at 120 on both axes, so from the next column it is found only if neighbouring columns are
  // searched too.
  r.level.colliders[0] = box_collider({0, -16, 0}, {120, 0, 120});  // C0, column (0, 0) only
  {
    const testing::Inputs in(r, false);
    W w = in.writer();
    w.stand_lines({140, 60, 140});  // column (1, 1); C0 ends 20 short of the point
    EXPECT_EQ(lines_of(w.out).at(1), "   column below: C0 top 0");
    // stand_lines appends, so the text of the first point has to go before the second is counted.
    w.out.clear();
    w.stand_lines({160, 60, 160});  // 40 past C0
    // With no collider near enough the column line is left out entirely, and only the stand line
    // remains. The reach lies between the 20 units accepted above and the 40 refused here.
    EXPECT_EQ(lines_of(w.out).size(), 1u);
  }
  // With C0 there are eleven tops low enough; the eight highest are C10 down to C3, and C2, C1 and
  // C0 fall off the end of the list.
  for (int k = 0; k < 10; ++k)  // C1..C10 around the point, tops 0 to 45
    r.level.colliders.push_back(box_collider({150, -16, 150}, {160, float(k * 5), 160}));
  // Its top is 73 above the point at y 60. It would head the list if height were not limited.
  r.level.colliders.push_back(box_collider({150, -16, 150}, {160, 133, 160}));  // C11: too high
  const testing::Inputs in(r, false);
  W w = in.writer();
  w.stand_lines({140, 60, 140});
  EXPECT_EQ(lines_of(w.out).at(1),
            "   column below: C10 top 45  C9 top 40  C8 top 35  C7 top 30  C6 top 25  C5 top 20  C4 top 15  C3 top 10");
}

TEST(DiagDumpLines, UnderOfASurface) {
  testing::Room r = floor_room();
  // Batches refer to the vertices and indices, so the three are emptied together before the test
  // adds its own surfaces.
  r.level.batches.clear();
  r.level.vertices.clear();
  r.level.indices.clear();
  r.level.colliders[0] = box_collider({0, -16, 0}, {127.5f, 0, 127.5f});  // ends in column (0, 0)
  // The centre of a triangle with corners at x 124, 124 and 136.5 is 384.5 / 3 = 128.17, which is
  // 0.67 past the end of C0 and in another column. The collider is still expected, with d 4.0 from
  // the surface at y 4 over the top at 0.
  testing::add_floor(r.level, 124, 0, 136.5f, 8, 4);  // S0: its first centre at x 128.17, column 1
  testing::add_quad(r.level, {0, 0, 0}, {0, 64, 0}, {0, 64, 64}, {0, 0, 64});  // S1: a wall
  testing::add_floor(r.level, 300, 300, 310, 310, 40);                    // S2: nothing under it
  const testing::Inputs in(r, false);
  const W w = in.writer();
  EXPECT_EQ(w.under_of(in.built->lv, in.built->index, 0), "C0 top 0.0 (d 4.0)");
  // "-" means the question does not apply, as for a wall; "NONE" is kept for a floor that has no
  // collider under it.
  EXPECT_EQ(w.under_of(in.built->lv, in.built->index, 1), "-");
  EXPECT_EQ(w.under_of(in.built->lv, in.built->index, 2), "NONE");
}

TEST(DiagDumpLines, ArtOfColliders) {
  testing::Room r = floor_room();
  tesk::BakedLevel& l = r.level;
  // The sample art goes, so the batch and material numbers in the expected texts count only what
  // is added here. Only the last part of a material's path is shown: "x/y/three" prints as
  // "three".
  l.batches.clear();
  l.vertices.clear();
  l.indices.clear();
  l.materials.clear();
  for (const char* name : {"a/one", "two", "x/y/three", "four", "five"}) {
    tesk::Material m;
    m.name = name;
    l.materials.push_back(m);
  }
  // A 4096-unit floor brush with art in one corner: more cells than the checks walk.
  l.colliders[0] = box_collider({-2048, -16, -2048}, {2048, 0, 2048});
  add_floor(l, 1000, 1000, 1010, 1010, 0, 0);
  // Five batches of two materials near C1, five of five materials near C2.
  l.colliders.push_back(box_collider({-500, 0, -500}, {-400, 10, -400}));
  // Materials alternate 0, 1, 0, 1, 0: five batches but two names, which tells the batch count
  // apart from the list of materials.
  for (uint32_t k = 0; k < 5; ++k) add_floor(l, -450, -450 + float(k), -440, -445 + float(k), 5, k % 2);
  l.colliders.push_back(box_collider({400, 0, 400}, {500, 10, 500}));
  for (uint32_t k = 0; k < 5; ++k) add_floor(l, 450, 450 + float(k), 460, 455 + float(k), 5, k);
  l.colliders.push_back(box_collider({0, 100, 0}, {10, 110, 10}));  // C3: nothing near
  const testing::Inputs in(r, false);
  const W w = in.writer();
  // Cuts the art field out of the collider line: from its "art" to the last double space, which
  // stands before the verdict. A line ending "  art 0  ok" gives "art 0".
  auto art = [&](uint32_t c) {
    const std::string line = w.collider_line(c);
    const size_t at = line.find("  art ");
    return line.substr(at + 2, line.rfind("  ") - at - 2);
  };
  // One batch in the corner, five near C1 and five near C2 make 11. They use five materials, of
  // which three are named and the others become "+2".
  EXPECT_EQ(art(0), "art 11 (M0 one, M1 two, M2 three +2)");  // every batch lies on it
  EXPECT_EQ(art(1), "art 5 (M0 one, M1 two)");
  EXPECT_EQ(art(2), "art 5 (M0 one, M1 two, M2 three +2)");
  // C3 starts at y 100 while the art near it in plan lies at y 5 or below, so height counts as
  // well as the position on the map.
  EXPECT_EQ(art(3), "art 0");
}

TEST(DiagDumpLines, PropBriefsAndMaterials) {
  testing::Room r = testing::sample_room();
  // With a first level set, the brief counts only that level's meshes: 6 triangles, where the
  // sample's own line for R0 counts 18.
  r.level.props.models[0].lods = {{1, 2, 0}};  // the first level: meshes 1 and 2
  const testing::Inputs in(r, false);
  const W w = in.writer();
  // The placed size is the model's 32 times the scale 2.00. The quaternion is a quarter turn about
  // z: it takes up from 0,1,0 to -1,0,0 and forward from 1,0,0 to 0,1,0, so the tilt from upright
  // is 90.
  EXPECT_EQ(w.prop_brief(in.built->lv, 0),
            "R0  m0 models/props/crate  E1  at -100,0,-100  64x64x64 placed (32x32x32 model)  scale 2.00  tilt 90  up "
            "-1.00,0.00,0.00  forward 0.00,1.00,0.00  quat 0.000,0.000,0.707,0.707  Dynamic Debris  tris 6  lods 1  "
            "collider C8");
  // Model 99 does not exist: its name becomes "?", the model size stays blank, and sizes and
  // counts are zero. The three scales are written out because they differ, where R0 prints one.
  EXPECT_EQ(w.prop_brief(in.built->lv, 1),
            "R1  m99 ?  static  at 10,0,10  0x0x0 placed ( model)  scale 1.00,2.00,1.00  tilt 0  up 0.00,1.00,0.00  "
            "forward 1.00,0.00,0.00  quat 0.000,0.000,0.000,1.000  Fixed Solid  tris 0  lods 0  collider -");
  EXPECT_EQ(w.prop_brief(in.built->lv, 2), "R2  (no such prop)");
  EXPECT_EQ(w.prop_materials(r.level.props, 0), (std::vector<uint32_t>{0, 2}));
  // A prop whose model does not exist and an index past the prop table both give an empty list and
  // do not throw.
  EXPECT_TRUE(w.prop_materials(r.level.props, 1).empty());
  EXPECT_TRUE(w.prop_materials(r.level.props, 2).empty());
}

TEST(DiagDumpLines, NeighboursOfElements) {
  const testing::Inputs in(testing::sample_room(), false);
  const W w = in.writer();
  using Lists = std::pair<std::vector<uint32_t>, std::vector<uint32_t>>;
  // An element is left out of its own list, as S7 is, but the pieces of a breakable or door are
  // listed: B0 gives C6 and S7, D0 gives C7. What has no place in the level, such as a texture, an
  // index past the table or a prop without a model, gives two empty lists.
  const std::pair<Ref, Lists> cases[] = {
      {{RefKind::Collider, 6}, {{0}, {7}}},  // the pane, not itself; its own glass
      {{RefKind::Surface, 7}, {{0, 6}, {}}},
      {{RefKind::Breakable, 0}, {{0, 6}, {7}}},
      {{RefKind::Door, 0}, {{0, 7}, {}}},
      {{RefKind::Spawn, 1}, {{0, 6}, {6, 7}}},
      {{RefKind::Texture, 0}, {}},
      {{RefKind::Collider, 99}, {}},
      {{RefKind::Prop, 1}, {}},  // no model, no box
  };
  for (const auto& [ref, want] : cases) EXPECT_EQ(w.neighbours_of(ref), want) << ref.text();
}

TEST(DiagDumpLines, MaterialTable) {
  testing::Room r = testing::sample_room();
  // Out of range on purpose, with one bad value for each colour channel. NaN matters because it
  // compares false with both ends of a range and has no defined conversion to an integer.
  r.level.materials[1].water->fog_color = {-0.5f, 2, NAN};
  const testing::Inputs in(r, false);
  W w = in.writer();
  // Past the sample's three materials, so the table is a heading and column names alone, with no
  // padding because there are no cells to align.
  const uint32_t none[] = {7};
  w.material_table("none", none);
  EXPECT_EQ(w.out,
            "## Materials (none)\n"
            "M#  tris  batches  tex  WxH  enc  kind  parms  maps  water  falloff  name  verdict\n");
  w.out.clear();
  // Rows keep the order asked for, M2 before M1, and 40 gives none. Each column is as wide as its
  // widest cell, so M1's water text sets the spacing of the heading too. The verdicts are "ok"
  // because the checks did not run here.
  const uint32_t some[] = {2, 1, 40};
  w.material_table("listed", some);
  // Fog components below 0, above 1 and NaN give 0, 255 and 0.
  EXPECT_EQ(w.out,
            "## Materials (listed)\n"
            "M#  tris  batches  tex  WxH  enc    kind                 parms             maps  water                                                                          falloff                        name                   verdict\n"
            "M2  2     1        T0   2x2  rgba8  opaque sort3         -                 -     -                                                                              -                              glass                  ok\n"
            "M1  2     1        T9   -    -      alpha sort8 nodepth  nolightmap water  nBmg  fog=0,255,0 64..512 reflect=0.50 refract=0.25 scroll=0.010,0.020/-0.030,0.000  255,128,0..0,0,0 x0.750-0.250  textures/liquids/pool  ok\n");
}

}  // namespace
}  // namespace tesk_diag::dump
