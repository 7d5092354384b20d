// The selection scope over the sample level and small levels made for one case each.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dump/sample.h"

namespace tesk_diag::dump {
namespace {

using testing::add_batch;
using testing::box_collider;
using testing::line_with;
using testing::lines_with;

// The sample with a collider of 33 planes (C9), a hull of 24 faces (C10), sidecar runs
// over S1 that stop at a gap, and an entity aiming at another (E3).
testing::Room chosen_room() {
  // The sample ends at C8 and E2, so the additions below become C9, C10 and E3. The expected texts
  // name them by those numbers, which makes the order of the calls matter.
  testing::Room room = testing::sample_room();
  tesk::BakedCollider many = box_collider({200, 0, 200}, {220, 20, 220});
  auto& planes = std::get<tesk::ColliderPlanes>(many.shape).planes;
  // Growing to 33 keeps the six box planes and fills the other 27 with one slanted plane. The list
  // shows 32 planes, so one is left over for "... and 1 more". The distance 1.25 prints as 1.2.
  planes.resize(33, tesk::Plane{{0, 0.70710677f, 0.70710677f}, 1.25f});
  // This takes the place of the box's +x plane. Its normal is slightly off the axis and is still
  // written as +y, so the printed list starts with +y 20.0 and has no +x.
  planes[0] = {{0.0005f, 0.9996f, 0}, 20};
  room.add(many);
  tesk::BakedCollider hull = box_collider({-220, 0, 200}, {-200, 20, 220});
  tesk::BakedHull h;
  // The ten points are all the same default value, so the hull encloses nothing and the check
  // reports it as degenerate.
  h.points.resize(10);
  h.sizes.assign(24, 3);
  // One face differs from the rest so that the printed sizes, 3,4,3 and so on, show that they keep
  // their order.
  h.sizes[1] = 4;
  hull.shape = h;
  room.add(hull);
  // The sidecar holds one row per collider, by index. The sample sized it for nine, and the new
  // rows stay at their defaults, which is why C9 and C10 print "sym -".
  room.symbols->colliders.resize(room.level.colliders.size());
  // The numbers are first triangle, count and source row. S1 owns triangles 2 and 3 and the second
  // run covers just 2, so its listing ends at 2..3, with the end not included. The third run
  // starts S2 but names row 7, which does not exist, so S2 prints "run -".
  room.symbols->tri_runs = {{0, 2, 0}, {2, 1, 0}, {4, 2, 7}};
  // The target t1 is the targetname of the sample's E2, which gives the entity's detail a link to
  // resolve.
  room.level.entities.push_back({"trigger_multiple", {{"target", "t1"}, {"wait", "1"}}});
  return room;
}

// Checks are on by default here, unlike in the near tests, because the detail of an element
// includes its problems. The last two parameters serve the budget test.
std::string selection_of(const testing::Room& room, const std::vector<Ref>& refs, bool with_findings = true,
                         size_t max_bytes = Limits{}.max_bytes, uint64_t* dropped = nullptr) {
  testing::Inputs in(room, with_findings);
  // The limit is set before in.writer() is called, since the limits are handed over in that call.
  in.limits.max_bytes = max_bytes;
  W w = in.writer();
  w.selection(refs);
  // The count is read after the selection has been written, when it is final.
  if (dropped) *dropped = w.budget.dropped;
  return w.out;
}

// The number is not compared with any level, so the same helper also names elements that do not
// exist, such as C(99).
Ref C(uint32_t n) { return Ref::of(RefKind::Collider, n); }
Ref S(uint32_t n) { return Ref::of(RefKind::Surface, n); }

TEST(DiagDumpSelection, EveryKindOfTheSample) {
  // C9 stands first and last: a repeated element gets a second block, but its finding appears once
  // in the closing problem list. C99 does not exist and gets one line in its place in the order,
  // without stopping the elements after it.
  const std::vector<Ref> refs = {C(9),
                                 C(10),
                                 C(8),
                                 S(1),
                                 Ref::of(RefKind::Material, 1),
                                 Ref::of(RefKind::Breakable, 0),
                                 Ref::of(RefKind::Entity, 3),
                                 Ref::of(RefKind::Prop, 0),
                                 C(99),
                                 C(0),
                                 C(9)};
  // The neighbour lists follow from the boxes grown by 16. C9 ends at x 220, so it reaches 236,
  // short of the wall C3 at 256, but downwards it reaches y -16 and meets C0. For C0 the ceiling
  // C1 and its surface S1 are missing, because 16 is far below 256. Adjacent literals are joined,
  // so a break inside a word is not part of the text.
  const std::string want =
      "## Selection 1: C9\n"
      "C9  planes33  20x20x20 at 210,10,210  aabb 200..220 0..20 200..220  flags concrete [0x0]  owner -  s"
      "rc room  sym -  art 0  INVISIBLE\n"
      "   planes: +y 20.0  -x -200.0  +y 20.0  -y -0.0  +z 220.0  -z -200.0  (0.00,0.71,0.71) 1.2  (0.00,0."
      "71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2"
      "  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71"
      ",0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  "
      "(0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0"
      ".71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0"
      ".00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  ... and 1 more\n"
      "   problem: collider.invisible WARN \"20x20x20 has no drawn art inside it: a wall the player cannot s"
      "ee\"\n"
      "   neighbours (colliders overlapping +16u): 1\n"
      "   C0  planes6  512x16x512 at 0,-8,0  aabb -256..256 -16..0 -256..256  flags concrete [0x0]  owner -"
      "  src room  sym brush 4  floor  part 2  art 7 (M0 floor, M1 pool, M2 glass)  ok\n"
      "\n"
      "## Selection 2: C10\n"
      "C10  hull f24/p10  20x20x20 at -210,10,210  aabb -220..-200 0..20 200..220  flags concrete [0x0]  ow"
      "ner -  src room  sym -  art 0  DEGENERATE\n"
      "   hull: 10 points, 24 faces (sizes 3,4,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3)\n"
      "   problem: collider.degenerate ERROR \"20x20x20 with 24 planes cannot bound a volume\"\n"
      "   neighbours (colliders overlapping +16u): 2\n"
      "   C0  planes6  512x16x512 at 0,-8,0  aabb -256..256 -16..0 -256..256  flags concrete [0x0]  owner -"
      "  src room  sym brush 4  floor  part 2  art 7 (M0 floor, M1 pool, M2 glass)  ok\n"
      "   C7  planes6  64x128x8 at -168,64,204  aabb -200..-136 0..128 200..208  flags concrete [0x0]  owne"
      "r D0  modes free for all, last man standing  src room  sym -  art 0  NO-BATCH\n"
      "\n"
      "## Selection 3: C8\n"
      "C8  inst 0 crate x2.00  64x64x64 at -100,0,-100  aabb -132..-68 -32..32 -132..-68  flags concrete [0"
      "x0]  owner -  src room  sym -  art 1 (M1 pool)  OUTSIDE-BOUNDS\n"
      "   instance: collision model 0 models/props/crate (1 triangles) at -100,0,-100 scale 2.00 rot [0.000"
      " 0.000 0.707 0.707]\n"
      "   problem: collider.outside_bounds WARN \"64x64x64 reaches outside the level bounds\"\n"
      "   neighbours (colliders overlapping +16u): 1\n"
      "   C0  planes6  512x16x512 at 0,-8,0  aabb -256..256 -16..0 -256..256  flags concrete [0x0]  owner -"
      "  src room  sym brush 4  floor  part 2  art 7 (M0 floor, M1 pool, M2 glass)  ok\n"
      "   neighbours (surfaces with vertices inside +16u): 1\n"
      "   S6  M1 textures/liquids/pool  alpha sort8 nodepth  parms nolightmap water  tris 2  aabb -64..64 -"
      "8..-8 -64..64  owner -  lightmap yes  run -  under C0 top 0.0 (d -8.0)  ok\n"
      "\n"
      "## Selection 4: S1\n"
      "S1  M0 textures/base/floor  opaque sort3  parms -  tris 2  aabb -256..256 256..256 -256..256  owner "
      "-  lightmap yes  run brush 4  floor  under -  SMALL-TEXTURE\n"
      "   run tris 2..3: brush 4  floor\n"
      "   sym material: textures/base/floor  baked M0\n"
      "   problem: material.small_texture INFO \"textures/base/floor draws 12 triangles with a small 2x2 tex"
      "ture\"\n"
      "   neighbours (colliders overlapping +16u): 5\n"
      "   C1  planes6  512x16x512 at 0,264,0  aabb -256..256 256..272 -256..256  flags concrete [0x0]  owne"
      "r -  src room  sym -  art 5 (M0 floor)  ok\n"
      "   C2  planes6  16x288x544 at -264,128,0  aabb -272..-256 -16..272 -272..272  flags concrete [0x0]  "
      "owner -  src room  sym -  art 5 (M0 floor)  ok\n"
      "   C3  planes6  16x288x544 at 264,128,0  aabb 256..272 -16..272 -272..272  flags concrete [0x0]  own"
      "er -  src room  sym -  art 5 (M0 floor)  ok\n"
      "   C4  planes6  512x288x16 at 0,128,-264  aabb -256..256 -16..272 -272..-256  flags concrete [0x0]  "
      "owner -  src room  sym -  art 5 (M0 floor)  ok\n"
      "   C5  planes6  512x288x16 at 0,128,264  aabb -256..256 -16..272 256..272  flags concrete [0x0]  own"
      "er -  src room  sym -  art 5 (M0 floor)  ok\n"
      "   neighbours (surfaces with vertices inside +16u): 4\n"
      "   S2  M0 textures/base/floor  opaque sort3  parms -  tris 2  aabb -256..-256 0..256 -256..256  owne"
      "r -  lightmap yes  run -  under -  SMALL-TEXTURE\n"
      "   S3  M0 textures/base/floor  opaque sort3  parms -  tris 2  aabb 256..256 0..256 -256..256  owner "
      "-  lightmap yes  run -  under -  SMALL-TEXTURE\n"
      "   S4  M0 textures/base/floor  opaque sort3  parms -  tris 2  aabb -256..256 0..256 -256..-256  owne"
      "r -  lightmap yes  run -  under -  SMALL-TEXTURE\n"
      "   S5  M0 textures/base/floor  opaque sort3  parms -  tris 2  aabb -256..256 0..256 256..256  owner "
      "-  lightmap yes  run -  under -  SMALL-TEXTURE\n"
      "\n"
      "## Selection 5: M1\n"
      "M1  2  1  T9  -  -  alpha sort8 nodepth  nolightmap water  nBmg  fog=51,128,255 64..512 reflect=0.50"
      " refract=0.25 scroll=0.010,0.020/-0.030,0.000  255,128,0..0,0,0 x0.750-0.250  textures/liquids/pool "
      " INVALID\n"
      "   batches: 1\n"
      "   S6  M1 textures/liquids/pool  alpha sort8 nodepth  parms nolightmap water  tris 2  aabb -64..64 -"
      "8..-8 -64..64  owner -  lightmap yes  run -  under C0 top 0.0 (d -8.0)  ok\n"
      "   problem: level.invalid ERROR \"material textures/liquids/pool wants texture 9 of 1\"\n"
      "\n"
      "## Selection 6: B0\n"
      "B0  Glass health 50  aabb 98..102 0..64 0..32  colliders C6  batches S7  ok\n"
      "   C6  planes6  4x64x32 at 100,32,16  aabb 98..102 0..64 0..32  flags concrete [0x0]  owner B0  mat "
      "M2  src room  sym -  art 1 (M2 glass)  ok\n"
      "   S7  M2 glass  opaque sort3  parms -  tris 2  aabb 100..100 0..64 0..32  owner B0  lightmap yes  r"
      "un -  under -  SMALL-TEXTURE\n"
      "   problems: none\n"
      "   neighbours (colliders overlapping +16u): 2\n"
      "   C0  planes6  512x16x512 at 0,-8,0  aabb -256..256 -16..0 -256..256  flags concrete [0x0]  owner -"
      "  src room  sym brush 4  floor  part 2  art 7 (M0 floor, M1 pool, M2 glass)  ok\n"
      "   C6  planes6  4x64x32 at 100,32,16  aabb 98..102 0..64 0..32  flags concrete [0x0]  owner B0  mat "
      "M2  src room  sym -  art 1 (M2 glass)  ok\n"
      "   neighbours (surfaces with vertices inside +16u): 1\n"
      "   S7  M2 glass  opaque sort3  parms -  tris 2  aabb 100..100 0..64 0..32  owner B0  lightmap yes  r"
      "un -  under -  SMALL-TEXTURE\n"
      "\n"
      "## Selection 7: E3\n"
      "E3  trigger_multiple  target=t1 wait=1\n"
      "   target = t1\n"
      "   wait = 1\n"
      "   target `t1` -> E2 target_speaker\n"
      "   problem: entity.unhandled INFO \"1 trigger_multiple entities are kept as text and do nothing in pl"
      "ay\"\n"
      "\n"
      "## Selection 8: R0\n"
      "R0  crate  32x32x32 at -100,0,-100  Dynamic Debris  mass 20.0  hulls 1  tris 18\n"
      "   R0  m0 models/props/crate  E1  at -100,0,-100  64x64x64 placed (32x32x32 model)  scale 2.00  tilt"
      " 90  up -1.00,0.00,0.00  forward 0.00,1.00,0.00  quat 0.000,0.000,0.707,0.707  Dynamic Debris  tris "
      "18  lods 1  collider C8\n"
      "   problems: none\n"
      "   neighbours (colliders overlapping +16u): 2\n"
      "   C0  planes6  512x16x512 at 0,-8,0  aabb -256..256 -16..0 -256..256  flags concrete [0x0]  owner -"
      "  src room  sym brush 4  floor  part 2  art 7 (M0 floor, M1 pool, M2 glass)  ok\n"
      "   C8  inst 0 crate x2.00  64x64x64 at -100,0,-100  aabb -132..-68 -32..32 -132..-68  flags concrete"
      " [0x0]  owner -  src room  sym -  art 1 (M1 pool)  OUTSIDE-BOUNDS\n"
      "\n"
      "## Selection 9: C99\n"
      "C99  (no such collider)\n"
      "\n"
      "## Selection 10: C0\n"
      "C0  planes6  512x16x512 at 0,-8,0  aabb -256..256 -16..0 -256..256  flags concrete [0x0]  owner -  s"
      "rc room  sym brush 4  floor  part 2  art 7 (M0 floor, M1 pool, M2 glass)  ok\n"
      "   planes: +x 256.0  -x 256.0  +y 0.0  -y 16.0  +z 256.0  -z 256.0\n"
      "   sym: brush 4  floor  part 2  surface_flags 0x0 contents_flags 0x0\n"
      "   sym material: textures/base/floor  baked M0\n"
      "   problems: none\n"
      "   neighbours (colliders overlapping +16u): 9\n"
      "   C2  planes6  16x288x544 at -264,128,0  aabb -272..-256 -16..272 -272..272  flags concrete [0x0]  "
      "owner -  src room  sym -  art 5 (M0 floor)  ok\n"
      "   C3  planes6  16x288x544 at 264,128,0  aabb 256..272 -16..272 -272..272  flags concrete [0x0]  own"
      "er -  src room  sym -  art 5 (M0 floor)  ok\n"
      "   C4  planes6  512x288x16 at 0,128,-264  aabb -256..256 -16..272 -272..-256  flags concrete [0x0]  "
      "owner -  src room  sym -  art 5 (M0 floor)  ok\n"
      "   C5  planes6  512x288x16 at 0,128,264  aabb -256..256 -16..272 256..272  flags concrete [0x0]  own"
      "er -  src room  sym -  art 5 (M0 floor)  ok\n"
      "   C6  planes6  4x64x32 at 100,32,16  aabb 98..102 0..64 0..32  flags concrete [0x0]  owner B0  mat "
      "M2  src room  sym -  art 1 (M2 glass)  ok\n"
      "   C7  planes6  64x128x8 at -168,64,204  aabb -200..-136 0..128 200..208  flags concrete [0x0]  owne"
      "r D0  modes free for all, last man standing  src room  sym -  art 0  NO-BATCH\n"
      "   C8  inst 0 crate x2.00  64x64x64 at -100,0,-100  aabb -132..-68 -32..32 -132..-68  flags concrete"
      " [0x0]  owner -  src room  sym -  art 1 (M1 pool)  OUTSIDE-BOUNDS\n"
      "   C9  planes33  20x20x20 at 210,10,210  aabb 200..220 0..20 200..220  flags concrete [0x0]  owner -"
      "  src room  sym -  art 0  INVISIBLE\n"
      "   C10  hull f24/p10  20x20x20 at -210,10,210  aabb -220..-200 0..20 200..220  flags concrete [0x0] "
      " owner -  src room  sym -  art 0  DEGENERATE\n"
      "   neighbours (surfaces with vertices inside +16u): 7\n"
      "   S0  M0 textures/base/floor  opaque sort3  parms -  tris 2  aabb -256..256 0..0 -256..256  owner -"
      "  lightmap yes  run brush 4  floor  under C0 top 0.0 (d 0.0)  SMALL-TEXTURE\n"
      "   S2  M0 textures/base/floor  opaque sort3  parms -  tris 2  aabb -256..-256 0..256 -256..256  owne"
      "r -  lightmap yes  run -  under -  SMALL-TEXTURE\n"
      "   S3  M0 textures/base/floor  opaque sort3  parms -  tris 2  aabb 256..256 0..256 -256..256  owner "
      "-  lightmap yes  run -  under -  SMALL-TEXTURE\n"
      "   S4  M0 textures/base/floor  opaque sort3  parms -  tris 2  aabb -256..256 0..256 -256..-256  owne"
      "r -  lightmap yes  run -  under -  SMALL-TEXTURE\n"
      "   S5  M0 textures/base/floor  opaque sort3  parms -  tris 2  aabb -256..256 0..256 256..256  owner "
      "-  lightmap yes  run -  under -  SMALL-TEXTURE\n"
      "   S6  M1 textures/liquids/pool  alpha sort8 nodepth  parms nolightmap water  tris 2  aabb -64..64 -"
      "8..-8 -64..64  owner -  lightmap yes  run -  under C0 top 0.0 (d -8.0)  ok\n"
      "   S7  M2 glass  opaque sort3  parms -  tris 2  aabb 100..100 0..64 0..32  owner B0  lightmap yes  r"
      "un -  under -  SMALL-TEXTURE\n"
      "\n"
      "## Selection 11: C9\n"
      "C9  planes33  20x20x20 at 210,10,210  aabb 200..220 0..20 200..220  flags concrete [0x0]  owner -  s"
      "rc room  sym -  art 0  INVISIBLE\n"
      "   planes: +y 20.0  -x -200.0  +y 20.0  -y -0.0  +z 220.0  -z -200.0  (0.00,0.71,0.71) 1.2  (0.00,0."
      "71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2"
      "  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71"
      ",0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  "
      "(0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0"
      ".71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  (0"
      ".00,0.71,0.71) 1.2  (0.00,0.71,0.71) 1.2  ... and 1 more\n"
      "   problem: collider.invisible WARN \"20x20x20 has no drawn art inside it: a wall the player cannot s"
      "ee\"\n"
      "   neighbours (colliders overlapping +16u): 1\n"
      "   C0  planes6  512x16x512 at 0,-8,0  aabb -256..256 -16..0 -256..256  flags concrete [0x0]  owner -"
      "  src room  sym brush 4  floor  part 2  art 7 (M0 floor, M1 pool, M2 glass)  ok\n"
      "\n"
      "## Materials (3 mentioned)\n"
      "M#  tris  batches  tex  WxH  enc    kind                 parms             maps  water              "
      "                                                               falloff                        name  "
      "                 verdict\n"
      "M0  12    6        T0   2x2  rgba8  opaque sort3         -                 -     -                  "
      "                                                               -                              textur"
      "es/base/floor    SMALL-TEXTURE\n"
      "M1  2     1        T9   -    -      alpha sort8 nodepth  nolightmap water  nBmg  fog=51,128,255 64.."
      "512 reflect=0.50 refract=0.25 scroll=0.010,0.020/-0.030,0.000  255,128,0..0,0,0 x0.750-0.250  textur"
      "es/liquids/pool  INVALID\n"
      "M2  2     1        T0   2x2  rgba8  opaque sort3         -                 -     -                  "
      "                                                               -                              glass "
      "                 SMALL-TEXTURE\n"
      "\n"
      "## Problems in selection: 6 findings (2 ERROR, 2 WARN, 2 INFO)\n"
      "### collider.degenerate  ERROR  1\n"
      "  at -210,10,210  C10  20x20x20 with 24 planes cannot bound a volume\n"
      "### level.invalid  ERROR  1\n"
      "  at 0,0,0  M1  material textures/liquids/pool wants texture 9 of 1\n"
      "### collider.invisible  WARN  1  8k u^3 in all\n"
      "  8k u^3  at 210,10,210  C9  20x20x20 has no drawn art inside it: a wall the player cannot see\n"
      "### collider.outside_bounds  WARN  1\n"
      "  at -100,0,-100  C8  64x64x64 reaches outside the level bounds\n"
      "### entity.unhandled  INFO  1\n"
      "  1.0  at 0,0,0  E3  1 trigger_multiple entities are kept as text and do nothing in play\n"
      "### material.small_texture  INFO  1\n"
      "  12.0  at 0,0,0  M0 S0 S1 S2 S3 S4 S5  textures/base/floor draws 12 triangles with a small 2x2 text"
      "ure\n"
      "\n"
      "## Problems on neighbours: 2 findings (0 ERROR, 1 WARN, 1 INFO)\n"
      "### door.no_batch  WARN  1\n"
      "  at -168,64,204  D0 C7  door 64x128x8 moves nothing drawn\n"
      "### material.small_texture  INFO  1\n"
      "  2.0  at 100,32,16  M2 S7  glass draws 2 triangles with a small 2x2 texture\n"
      "\n";

  // The closing blocks split the findings: six concern a selected element, and two, on D0 with C7
  // and on M2 with S7, are reached through neighbours. The material table has three rows because
  // M0 and M2 are mentioned by the surfaces listed along the way.
  EXPECT_EQ(selection_of(chosen_room(), refs), want);
}

TEST(DiagDumpSelection, AnEmptyListWritesTheTwoBlocks) {
  // Checks have run and the room does have findings, such as the missing texture of M1, so the
  // zeros show that nothing is credited to an empty selection. There are no numbered blocks and no
  // material table either.
  EXPECT_EQ(selection_of(chosen_room(), {}),
            "## Problems in selection: 0 findings (0 ERROR, 0 WARN, 0 INFO)\n"
            "\n"
            "## Problems on neighbours: 0 findings (0 ERROR, 0 WARN, 0 INFO)\n"
            "\n");
}

// An index past its table must give a short answer and not a failure. The number 99 is beyond the
// tables this room fills, and each kind is asked for alone in a fresh room.
TEST(DiagDumpSelection, MissingElementsByKind) {
  // Missing colliders, surfaces and entities get no problem lines; the others do.
  const struct {
    Ref ref;
    // This tells whether "problems: none" is expected for the missing element.
    bool problems;
  } cases[] = {{C(99), false},
               {S(99), false},
               {Ref::of(RefKind::Entity, 99), false},
               {Ref::of(RefKind::Material, 99), true},
               {Ref::of(RefKind::Texture, 99), true},
               {Ref::of(RefKind::Breakable, 99), true},
               {Ref::of(RefKind::Door, 99), true},
               {Ref::of(RefKind::Trigger, 99), true},
               {Ref::of(RefKind::Teleport, 99), true},
               {Ref::of(RefKind::Spawn, 99), true},
               {Ref::of(RefKind::Light, 99), true},
               {Ref::of(RefKind::Section, 99), true},
               {Ref::of(RefKind::Prop, 99), true}};
  for (const auto& c : cases) {
    const std::string out = selection_of(chosen_room(), {c.ref});
    // Checks are on, so the line means that the findings were searched and none matched. Counting
    // the lines also catches one printed twice.
    EXPECT_EQ(lines_with(out, "   problems: none").size(), c.problems ? 1u : 0u) << c.ref.text();
    // A missing element has no box to grow, so no neighbour heading may appear for any kind.
    EXPECT_EQ(lines_with(out, "   neighbours").size(), 0u) << c.ref.text();
  }
}

// A plane is written as an axis word when its normal is close enough to that axis. The accepted
// cases are off by at most 0.001 in a component, and -0.998, off by 0.002, is written out in full
// even though it rounds to -1.00.
TEST(DiagDumpSelection, PlaneWordsHullSizesAndScales) {
  const struct {
    Vec3 normal;
    const char* want;
  } planes[] = {{{0.0005f, 0.9996f, 0}, "+y 1.0"},
                {{0, 0.7071f, 0.7071f}, "(0.00,0.71,0.71) 1.0"},
                {{-1, 0.001f, 0}, "-x 1.0"},
                {{0, 0, -0.998f}, "(0.00,0.00,-1.00) 1.0"},
                {{0.001f, 0, 1.0005f}, "+z 1.0"}};
  for (const auto& p : planes) {
    testing::Room room = testing::sample_room();
    // A single plane is left so that the line holds just the word under test. It bounds no volume,
    // which is why the checks are switched off in the calls of this test.
    std::get<tesk::ColliderPlanes>(room.level.colliders[0].shape).planes = {{p.normal, 1}};
    EXPECT_EQ(line_with(selection_of(room, {C(0)}, false), "   planes: "), std::string("   planes: ") + p.want);
  }
  // The sizes of 24 faces are printed in full, and the 25th turns the end of the list into "...".
  for (const size_t faces : {24u, 25u}) {
    testing::Room room = testing::sample_room();
    tesk::BakedHull h;
    // The hull gets sizes but no points, so the line has to be built without touching a point.
    h.sizes.assign(faces, 3);
    room.level.colliders[0].shape = h;
    const std::string l = line_with(selection_of(room, {C(0)}, false), "   hull: ");
    // The comparison of two booleans covers both sides of the cap: the ending must be there for 25
    // faces and must be absent for 24.
    EXPECT_EQ(l.ends_with(",3,...)"), faces == 25) << l;
  }
  // An equal scale on the three axes is shortened to one number, and a single differing axis
  // brings back all three.
  const struct {
    Vec3 scale;
    const char* want;
  } scales[] = {{{2, 2, 2}, "scale 2.00 rot"}, {{2, 2, 1}, "scale 2.00,2.00,1.00 rot"}};
  for (const auto& s : scales) {
    testing::Room room = testing::sample_room();
    // C8 is the sample's crate instance. If the order of colliders in sample_room changed,
    // std::get would throw here.
    std::get<tesk::ColliderInstance>(room.level.colliders[8].shape).scale = s.scale;
    EXPECT_NE(line_with(selection_of(room, {C(8)}, false), "   instance: ").find(s.want), std::string::npos) << s.want;
  }
  testing::Room room = testing::sample_room();
  // An empty mesh has no vertices to take an extent from, and the size must come out as 0x0x0. The
  // collider's own box is not touched here, so the printed size belongs to the mesh.
  room.level.colliders[0].shape = tesk::BakedMesh{};
  EXPECT_EQ(line_with(selection_of(room, {C(0)}, false), "   mesh: "), "   mesh: 0 triangles, 0 vertices, 0x0x0");
}

// C0 leads to source row 0, and that row leads to material symbol 0. The flags sit at the end of
// this chain, so the test changes them there and then cuts the chain.
TEST(DiagDumpSelection, TheSidecarFlagsComeFromTheMaterialSymbol) {
  testing::Room room = testing::sample_room();
  room.symbols->materials[0].surface_flags = 0x40;
  room.symbols->materials[0].contents_flags = 0x10001;
  EXPECT_EQ(line_with(selection_of(room, {C(0)}, false), "   sym: "),
            "   sym: brush 4  floor  part 2  surface_flags 0x40 contents_flags 0x10001");
  // Without a material the flags fall back to zero and the material line disappears, while the
  // brush number, label and part count stay, since they come from the source row and the
  // collider's entry.
  room.symbols->sources[0].material = tesk::symbols::NONE;
  const std::string out = selection_of(room, {C(0)}, false);
  EXPECT_EQ(line_with(out, "   sym: "), "   sym: brush 4  floor  part 2  surface_flags 0x0 contents_flags 0x0");
  EXPECT_EQ(line_with(out, "   sym material"), "(none)");
  // The row now also names an entity, and its line repeats that entity's keys so that the reader
  // need not select E2.
  room.symbols->sources[0].entity = 2;
  EXPECT_EQ(line_with(selection_of(room, {C(0)}, false), "   sym entity: "),
            "   sym entity: E2 noise=sound/a.wav targetname=t1");
}

// Runs are followed from the batch's first triangle for as long as each starts where the last one
// ended. A run is cut at the end of the batch: 100 triangles over a batch of 4 print as 0..4, and
// the largest 32-bit count over 2 prints as 0..2.
TEST(DiagDumpSelection, RunsStopAtAGapOrAfterEight) {
  const struct {
    const char* what;
    // A run that names row 9, which the sidecar lacks, prints "-" and the listing goes on. An
    // uncovered triangle ends it instead: with runs at 0 and 2, triangle 1 is the gap and just
    // 0..1 is shown.
    std::vector<tesk::symbols::TriRun> runs;
    uint32_t tris;  // of the one batch
    // Ten runs of one triangle give eight lines, so the cap is on the number of runs and not on
    // the triangles.
    std::vector<std::string> want;
  } cases[] = {
      {"one run covers it", {{0, 100, 0}}, 4, {"   run tris 0..4: brush 4  floor"}},
      {"a gap", {{0, 1, 0}, {2, 5, 0}}, 4, {"   run tris 0..1: brush 4  floor"}},
      {"a missing row", {{0, 1, 9}, {1, 3, 0}}, 4, {"   run tris 0..1: -", "   run tris 1..4: brush 4  floor"}},
      {"ten runs", {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {4, 1, 0}, {5, 1, 0}, {6, 1, 0}, {7, 1, 0}, {8, 1, 0}, {9, 1, 0}},
       10,
       {"   run tris 0..1: brush 4  floor", "   run tris 1..2: brush 4  floor", "   run tris 2..3: brush 4  floor",
        "   run tris 3..4: brush 4  floor", "   run tris 4..5: brush 4  floor", "   run tris 5..6: brush 4  floor",
        "   run tris 6..7: brush 4  floor", "   run tris 7..8: brush 4  floor"}},
      {"the largest count", {{0, 0xffffffffu, 0}}, 2, {"   run tris 0..2: brush 4  floor"}},
      {"fewer than 3 indices", {{0, 1, 0}}, 0, {}},
  };
  for (const auto& c : cases) {
    testing::Room room = testing::sample_room();
    tesk::BakedLevel& l = room.level;
    // One batch is kept, starting at index 0, so the triangle numbers in the table are those of
    // the batch and of the level alike.
    l.batches.resize(1);
    l.batches[0].first_index = 0;
    // The case with no triangles gets 2 indices and not 0, so the batch is not empty but still
    // holds no full triangle.
    l.batches[0].index_count = c.tris ? 3 * c.tris : 2;
    while (l.indices.size() < 3 * c.tris) l.indices.push_back(0);
    room.symbols->tri_runs = c.runs;
    const std::string out = selection_of(room, {S(0)}, false);
    // The prefix ends in a space after "run", so it picks the run lines and leaves out the sym
    // material line, which is compared separately below.
    EXPECT_EQ(lines_with(out, "   run "), c.want) << c.what;
    // The run holding the first triangle names the material whatever the batch's size.
    EXPECT_EQ(line_with(out, "   sym material: "),
              c.runs[0].source == 0 ? "   sym material: textures/base/floor  baked M0" : "(none)")
        << c.what;
  }
}

TEST(DiagDumpSelection, TargetsAndProblemBlocks) {
  testing::Room room = chosen_room();
  // The key targetname occurs twice here. The link to t1 must be found among the repeated keys,
  // and the entity must be listed once.
  room.level.entities.push_back({"target_relay", {{"targetname", "t1"}, {"targetname", "other"}}});  // E4
  // No entity carries this name, so the line has to say "nothing" and not be left out.
  room.level.entities.push_back({"func_wall", {{"target", "nobody"}}});                               // E5
  // Matches are listed by entity number, E2 before E4, each with its class name.
  const std::string out = selection_of(room, {Ref::of(RefKind::Entity, 3), Ref::of(RefKind::Entity, 5)}, false);
  EXPECT_EQ(lines_with(out, "   target `"),
            (std::vector<std::string>{"   target `t1` -> E2 target_speaker, E4 target_relay", "   target `nobody` -> nothing"}));
  // A finding naming a selected element and a neighbour is listed once, in the
  // selection; one without references in neither.
  testing::Inputs in(chosen_room(), false);
  // These findings have no place set, because the two blocks are sorted by reference alone.
  auto f = [](std::string_view check, std::vector<Ref> refs) {
    Finding x(check, Severity::Warn, std::string(check));
    x.items = std::move(refs);
    return x;
  };
  // C0 is the one neighbour of C9. The first finding names both and goes to the selection, the
  // second goes to the neighbours, and the third has no references. The fourth names C7, which is
  // neither selected nor next to C9.
  in.findings.findings = {f("a.both", {C(9), C(0)}), f("b.neighbour", {C(0)}), f("c.nothing", {}),
                          f("d.elsewhere", {C(7)})};
  W w = in.writer();
  const std::vector<Ref> nine = {C(9)};
  w.selection(nine);
  // The prefix "##" also matches the "###" lines, so one list checks the headings, their counts
  // and their order.
  EXPECT_EQ(lines_with(w.out, "##"),
            (std::vector<std::string>{"## Selection 1: C9", "## Problems in selection: 1 findings (0 ERROR, 1 WARN, 0 INFO)",
                                      "### a.both  WARN  1",
                                      "## Problems on neighbours: 1 findings (0 ERROR, 1 WARN, 0 INFO)",
                                      "### b.neighbour  WARN  1"}));
}

// Every line is judged on its own, and lines past a full budget are counted without
// being made: the kept lines plus the dropped ones are the lines of the whole text.
TEST(DiagDumpSelection, ASmallBudgetDropsWholeLines) {
  // The many pieces belong to B0, so its block lists hundreds of colliders and the text grows well
  // past the small budgets tried below.
  testing::Room room = chosen_room();
  for (int i = 0; i < 300; ++i) {
    tesk::BakedCollider piece = box_collider({float(i), 0, 0}, {float(i) + 1, 1, 1});
    piece.breakable = 0;
    room.add(piece);
  }
  // The breakable gives long lists, C9 a single very long line of planes, and M0 a list of
  // batches, so the cut falls among lines of different lengths.
  const std::vector<Ref> refs = {Ref::of(RefKind::Breakable, 0), C(9), Ref::of(RefKind::Material, 0)};
  // Ten million bytes are meant to hold the full text, which makes its line count the reference
  // for the runs below. Nothing may be dropped in this run, or the sums would no longer match.
  const std::string whole = selection_of(room, refs, true, 10000000);
  const size_t lines = std::count(whole.begin(), whole.end(), '\n');
  // With a budget of 0 or 1 nothing useful fits, and the dropped count has to make up nearly the
  // full number of lines. The larger budgets cut somewhere inside the text.
  for (const size_t budget : {0u, 1u, 2000u, 5000u, 40000u}) {
    uint64_t dropped = 0;
    const std::string cut = selection_of(room, refs, true, budget, &dropped);
    EXPECT_LE(cut.size(), budget);
    // If a line were cut in the middle, or skipped without being counted, the sum would be off.
    // The same holds if the count changed with the budget.
    EXPECT_EQ(size_t(std::count(cut.begin(), cut.end(), '\n')) + dropped, lines) << budget;
  }
}

}  // namespace
}  // namespace tesk_diag::dump
