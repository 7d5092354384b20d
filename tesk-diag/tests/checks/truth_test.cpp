// The shapes of real maps that once made the checks cry wolf: long drawn triangles over
// never-drawn patch prisms, faces lit by vertex colour or by a one-texel lightmap,
// floors over liquids, walk-through source faces and sloped brush tops, duplicated
// source objects, and placeholders that draw nothing. Each case keeps its true finding.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "checks/ids.h"
#include "checks/room.h"

namespace tesk_diag::checks {
namespace {

using testing::add_batch;
using testing::add_floor;
using testing::add_quad;
using testing::box_collider;
using testing::Room;

std::vector<const Finding*> of(const Findings& f, std::string_view check) {
  std::vector<const Finding*> out;
  for (const Finding& x : f.findings)
    if (x.check == check) out.push_back(&x);
  return out;
}

std::string listed(const Findings& f) {
  std::string s;
  for (const Finding& x : f.findings)
    s += std::string(x.check) + " " + std::string(severity_text(x.severity)) + " " + x.message + "\n";
  return s;
}

// A 512-unit pipe drawn as one long vertical sliver in the z = 0 plane, its vertices
// far beyond both ends, over 32 prisms of 16 units that carry `flags`.
void pipe(Room& r, uint32_t flags) {
  add_batch(r.level, {{-200, 96, 0}, {1400, 96, 0}, {1400, 104, 0}});
  for (int k = 0; k < 32; ++k) {
    const float x = -160 + float(k) * 10;
    r.add(box_collider({x, 94, -2}, {x + 16, 106, 2}, flags));
  }
}

TEST(DiagTruth, LongTrianglesAreArtForThePrismsTheyCross) {
  for (const uint32_t flags : {uint32_t(0), tesk::COLLIDER_NODRAW}) {
    SCOPED_TRACE(flags);
    Room r;
    pipe(r, flags);
    const Findings f = r.run();
    EXPECT_TRUE(of(f, COLLIDER_INVISIBLE).empty()) << listed(f);
    EXPECT_TRUE(of(f, COLLIDER_CLIP_NO_ART).empty()) << listed(f);
    // The prisms the pipe crosses are drawn by it; those past its end at x = -200 are not.
    if (flags == 0) {
      EXPECT_TRUE(of(f, COLLIDER_FAT).empty()) << listed(f);
    } else {
      EXPECT_EQ(of(f, COLLIDER_CLIP).size(), 32u) << listed(f);
    }
  }
}

TEST(DiagTruth, ASolidWithNothingDrawnInsideStillWarns) {
  // A box standing on the drawn floor, beside nothing: the floor under it faces into it
  // and is not its art. A drawn pillar has its own faces.
  Room r;
  const uint32_t bare = r.add(box_collider({100, 0, 100}, {132, 32, 132}));
  const uint32_t pillar = r.add(box_collider({-100, 0, -100}, {-68, 200, -68}));
  add_quad(r.level, {-100, 0, -100}, {-100, 200, -100}, {-68, 200, -100}, {-68, 0, -100});  // -z face, front out
  // Just behind a drawn face that looks away from it: the compiler never had a face of
  // it to draw, and the player cannot reach it.
  add_quad(r.level, {100, 0, -100}, {100, 200, -100}, {100, 200, 90}, {100, 0, 90});  // facing +x
  r.add(box_collider({80, 20, -40}, {96, 80, 40}));
  // Out past the room's +x wall, whose back it sees, with a drawn panel far beyond: out
  // of the drawn world, where the player never goes.
  add_quad(r.level, {600, 0, -100}, {600, 0, 100}, {600, 200, 100}, {600, 200, -100});
  r.add(box_collider({400, 20, -8}, {416, 36, 8}));
  const Findings f = r.run();
  const auto inv = of(f, COLLIDER_INVISIBLE);
  ASSERT_EQ(inv.size(), 1u) << listed(f);
  EXPECT_EQ(inv[0]->items, (std::vector<Ref>{Ref::of(RefKind::Collider, bare)}));
  for (const Finding* x : of(f, COLLIDER_FAT))
    EXPECT_NE(x->items.front(), Ref::of(RefKind::Collider, pillar)) << x->message;
}

TEST(DiagTruth, FacesLitByVertexColourOrOneTexelAreLit) {
  Room r;
  r.level.lightmaps[0].color.width = 256;
  r.level.lightmaps[0].color.height = 256;
  struct Face {
    const char* name;
    std::array<float, 2> uv;  // of every vertex
    bool varied;          // vertex colours differ
    bool warn;
  };
  const std::vector<Face> faces = {
      {"vertex lit on the white block", {200.0f / 256, 40.0f / 256}, true, false},
      {"one-texel lightmap", {100.5f / 256, 60.5f / 256}, false, false},
      {"no lightmap coordinates", {0.5f / 256, 0.5f / 256}, true, true},
      {"fullbright on the white block", {200.0f / 256, 40.0f / 256}, false, true},
      {"one dark vertex colour on the white block", {200.0f / 256, 40.0f / 256}, false, false},
  };
  std::vector<uint32_t> batches;
  for (size_t i = 0; i < faces.size(); ++i) {
    const float x = -200 + 60 * float(i);
    const uint32_t b = add_quad(r.level, {x, 20, 200}, {x, 60, 200}, {x + 40, 60, 200}, {x + 40, 20, 200});
    batches.push_back(b);
    const tesk::Batch& batch = r.level.batches[b];
    for (uint32_t k = batch.first_index; k < batch.first_index + batch.index_count; ++k) {
      tesk::Vertex& v = r.level.vertices[r.level.indices[k]];
      v.lm_uv = {faces[i].uv[0], faces[i].uv[1]};
      const uint8_t one = i == 4 ? 63 : 255;
      v.color = faces[i].varied ? tesk_diag::view::Rgba{uint8_t(40 * (k % 4)), 128, 128, 255}
                                : tesk_diag::view::Rgba{one, one, one, 255};
    }
  }
  const Findings f = r.run();
  const auto unlit = of(f, SURFACE_NO_LIGHTMAP);
  for (size_t i = 0; i < faces.size(); ++i) {
    SCOPED_TRACE(faces[i].name);
    const bool found = std::any_of(unlit.begin(), unlit.end(), [&](const Finding* x) {
      return x->items.front() == Ref::of(RefKind::Surface, batches[i]) && x->severity == Severity::Warn;
    });
    EXPECT_EQ(found, faces[i].warn) << listed(f);
  }
  EXPECT_EQ(unlit.size(), 2u) << listed(f);
}

TEST(DiagTruth, FloorsOverLiquidsAndWalkThroughFacesAreInfoAndSlopesAreHeld) {
  Room r;
  // A lava surface (its material's bit), a pool over a walk-through water volume, a
  // light beam whose source face is not solid in the map, a floor on the low end of a
  // sloped brush top, and a real gap.
  tesk::Material lava;
  lava.name = "textures/liquids/lava";
  lava.pbr.parms = tesk::PARM_LAVA;
  r.level.materials.push_back(lava);
  tesk::Material beam;
  beam.name = "textures/effects/beam";
  r.level.materials.push_back(beam);
  add_floor(r.level, 100, -200, 200, -100, 40, 1);
  add_floor(r.level, -200, -200, -100, -100, 50, 0);
  r.add(box_collider({-200, 0, -200}, {-100, 48, -100}, tesk::COLLIDER_WATER | tesk::COLLIDER_PLAYERTHROUGH));
  const uint32_t beam_batch = add_floor(r.level, -200, 100, -100, 200, 60, 2);
  // The ramp rises one in two along x, 8 thick, from y 100 at x 100.
  tesk::BakedCollider ramp = box_collider({100, 100, 0}, {300, 208, 64}, 0, tesk::ColliderKind::Volume);
  const float s = 1 / std::sqrt(1.25f);
  std::get<tesk::ColliderPlanes>(ramp.shape).planes = {
      {{1, 0, 0}, 300},       {{-1, 0, 0}, -100},       {{0, 0, 1}, 64},
      {{0, 0, -1}, 0},        {{-0.5f * s, s, 0}, 58 * s}, {{0.5f * s, -s, 0}, -50 * s}};
  r.add(ramp);
  add_batch(r.level, {{100.5f, 108.25f, 10}, {100.5f, 108.25f, 50}, {120.5f, 118.25f, 30}});
  const uint32_t gap = add_floor(r.level, 10, -250, 110, -150, 80);

  tesk::symbols::Symbols& sy = *r.symbols;
  sy.bake.kind = uint8_t(tesk::MapKind::Q3);
  sy.materials.resize(3);
  sy.materials[0].contents_flags = 0x1;
  sy.materials[2].name = "textures/effects/beam";
  sy.materials[2].contents_flags = 0x20000000;  // translucent, not solid
  tesk::symbols::Source face;
  face.kind = uint8_t(tesk::symbols::SourceKind::Face);
  face.material = 2;
  sy.sources.push_back(face);
  const tesk::Batch& bb = r.level.batches[beam_batch];
  sy.tri_runs.push_back({bb.first_index / 3, bb.index_count / 3, 0});

  const Findings f = r.run();
  const auto floors = of(f, SURFACE_FLOOR_NO_COLLIDER);
  std::vector<std::string> warns, infos;
  for (const Finding* x : floors) (x->severity == Severity::Warn ? warns : infos).push_back(x->message);
  ASSERT_EQ(warns.size(), 1u) << listed(f);
  for (const Finding* x : floors)
    if (x->severity == Severity::Warn) EXPECT_EQ(x->items.front(), Ref::of(RefKind::Surface, gap));
  ASSERT_EQ(infos.size(), 3u) << listed(f);
  std::sort(infos.begin(), infos.end());
  EXPECT_EQ(infos[0], "10000 u^2 of walkable-height art (textures/effects/beam) with nothing to stand on, not solid in "
                      "the map, usually intended");
  EXPECT_EQ(infos[1], "10000 u^2 of walkable-height liquid (textures/base/floor) with nothing to stand on, usually "
                      "intended");
  EXPECT_EQ(infos[2], "10000 u^2 of walkable-height liquid (textures/liquids/lava) with nothing to stand on, usually "
                      "intended");
}

TEST(DiagTruth, DuplicatedSourceObjectsGiveOneFinding) {
  // Two patches of three prisms each, the second a copy of the first, and a pair of
  // colliders with no source row.
  Room r;
  std::vector<uint32_t> a, b;
  for (int k = 0; k < 3; ++k) {
    const float x = float(k) * 20;
    a.push_back(r.add(box_collider({x, 10, 0}, {x + 16, 20, 16})));
    b.push_back(r.add(box_collider({x, 10, 0}, {x + 16, 20, 16})));
  }
  const uint32_t c = r.add(box_collider({-100, 10, 0}, {-90, 20, 10}));
  const uint32_t d = r.add(box_collider({-100, 10, 0}, {-90, 20, 10}));
  tesk::symbols::Symbols& sy = *r.symbols;
  sy.colliders.resize(r.level.colliders.size());
  for (int k = 0; k < 2; ++k) {
    tesk::symbols::Source p;
    p.kind = uint8_t(tesk::symbols::SourceKind::Patch);
    p.index = uint32_t(10 + k);
    sy.sources.push_back(p);
  }
  for (uint32_t i : a) sy.colliders[i].source = 0;
  for (uint32_t i : b) sy.colliders[i].source = 1;
  const Findings f = r.run();
  const auto dup = of(f, COLLIDER_DUPLICATE);
  ASSERT_EQ(dup.size(), 2u) << listed(f);
  std::vector<const Finding*> sorted = dup;
  std::sort(sorted.begin(), sorted.end(), [](auto* l, auto* m) { return l->items.size() > m->items.size(); });
  std::vector<Ref> want;
  for (int k = 0; k < 3; ++k)
    want.insert(want.end(), {Ref::of(RefKind::Collider, a[k]), Ref::of(RefKind::Collider, b[k])});
  EXPECT_EQ(sorted[0]->items, want);
  EXPECT_EQ(sorted[0]->message.substr(0, 31), "6 colliders of 2 source objects");
  EXPECT_EQ(sorted[1]->items, (std::vector<Ref>{Ref::of(RefKind::Collider, c), Ref::of(RefKind::Collider, d)}));
}

TEST(DiagTruth, PlaceholdersThatDrawNothingAreNotReported) {
  Room r;
  tesk::Material none;
  none.name = "noshader";
  r.level.materials.push_back(none);
  tesk::Material statue;
  statue.name = "models/statue";
  r.level.materials.push_back(statue);
  add_quad(r.level, {0, 10, 100}, {0, 50, 100}, {40, 50, 100}, {40, 10, 100}, 2);
  r.symbols->report.unresolved = {"noshader (wanted noshader)", "models/statue (wanted models/statue.tga)"};
  const Findings f = r.run();
  const auto un = of(f, MATERIAL_UNRESOLVED);
  ASSERT_EQ(un.size(), 1u) << listed(f);
  EXPECT_EQ(un[0]->items.front(), Ref::of(RefKind::Material, 2));
}

}  // namespace
}  // namespace tesk_diag::checks
