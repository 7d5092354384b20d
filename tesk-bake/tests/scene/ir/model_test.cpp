/*
 * Checks the in-memory scene containers with small hand-built values. The model tests mix direct
 * appends with the push calls and expect the row lists to stay index-aligned with the items. The
 * hull test writes faces into one flat count-prefixed list, reads them back as loops and reverses
 * them in place. The provenance test sends rows through two contexts that share one name cache and
 * one string table, so later rows depend on the names earlier ones left there. The last test pins
 * scene defaults and the ordering of owners.
 */
#include "scene/ir/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/error.h"
#include "scene/ir/scene.h"

namespace {

using namespace tesk_bake::ir;
constexpr uint32_t N = NONE;
using U = std::vector<uint32_t>;

TEST(SceneModel, PushesPadSideListsAfterDirectAppends) {
  SceneModel m;
  m.faces.resize(3);  // appended directly, no rows
  // The push first fills the rows of the three bare faces with NONE and then adds its own 7, so
  // index 3 means the same face in both lists. An absent fog is stored as NONE too, which keeps
  // the fog list as long as the face list.
  m.push_face_fog(SceneFace{}, 7, std::nullopt);
  EXPECT_EQ(m.faces.size(), 4u);
  EXPECT_EQ(m.face_rows, (U{N, N, N, 7}));
  EXPECT_EQ(m.face_fog, (U{N, N, N, N}));
  m.faces.emplace_back();
  m.push_face_fog(SceneFace{}, 2, 5u);
  EXPECT_EQ(m.face_rows, (U{N, N, N, 7, N, 2}));
  EXPECT_EQ(m.face_fog, (U{N, N, N, N, N, 5}));

  SceneModel e;
  e.push_face_fog(SceneFace{}, 2, 5u);
  EXPECT_EQ(e.face_rows, (U{2}));
  EXPECT_EQ(e.face_fog, (U{5}));

  SceneModel b;
  b.brushes.resize(2);
  b.push_brush(SceneBrush{}, 4);
  b.prisms.resize(1);
  b.push_prism(Prism{}, 9);
  b.push_prism(Prism{}, 10);
  b.hulls.resize(1);
  b.push_hull(Hull{}, 3);
  EXPECT_EQ(b.brush_rows, (U{N, N, 4}));
  EXPECT_EQ(b.prism_rows, (U{N, 9, 10}));
  EXPECT_EQ(b.hull_rows, (U{N, 3}));

  SceneModel h;
  // Extending by nothing must not create a row, or the next hull would be paired with row 1.
  h.extend_hulls({}, 1);
  EXPECT_TRUE(h.hulls.empty());
  EXPECT_TRUE(h.hull_rows.empty());
  h.hulls.resize(1);
  Hull one;
  one.flags = 8;
  // One bare hull is padded with NONE first, then row 6 is repeated for each of the three added
  // hulls.
  h.extend_hulls({one, one, one}, 6);
  EXPECT_EQ(h.hulls.size(), 4u);
  EXPECT_EQ(h.hull_rows, (U{N, 6, 6, 6}));
  EXPECT_EQ(h.hulls[3].flags, 8u);
}

// Faces written in each form read back as written, in order, empty ones included; a
// list whose last count runs past its end reads (and turns round) only what is there.
TEST(Hull, FacesReadBackAsWrittenAndTurnRound) {
  using Loops = std::vector<std::vector<uint32_t>>;
  auto loops = [](const Hull& h) {
    Loops out;
    for (const auto f : h.faces()) out.emplace_back(f.begin(), f.end());
    return out;
  };
  Hull h;
  EXPECT_TRUE(h.faces().empty());
  EXPECT_EQ(h.face_count(), 0u);
  h.add_face({0, 1, 2});
  h.add_face(std::vector<size_t>{4, 3});
  h.add_face(std::vector<uint32_t>{});
  h.add_faces(std::vector<std::vector<size_t>>{{7}, {0xffffffffu, 5, 6, 8}});
  h.add_faces({{9, 10, 11, 12, 13}});
  const Loops want{{0, 1, 2}, {4, 3}, {}, {7}, {0xffffffffu, 5, 6, 8}, {9, 10, 11, 12, 13}};
  EXPECT_EQ(loops(h), want);
  EXPECT_EQ(h.face_count(), want.size());
  // Each face is stored as its index count followed by its indices: {0, 1, 2} becomes 3, 0, 1, 2
  // and the empty face is a lone 0. An index of 0xffffffff is plain data here and does not end a
  // face.
  EXPECT_EQ(h.face_list, (U{3, 0, 1, 2, 2, 4, 3, 0, 1, 7, 4, 0xffffffffu, 5, 6, 8, 5, 9, 10, 11, 12, 13}));
  Hull copy = h;
  EXPECT_EQ(copy, h);

  h.reverse_faces();
  Loops turned = want;
  for (auto& l : turned) std::reverse(l.begin(), l.end());
  EXPECT_EQ(loops(h), turned);
  EXPECT_NE(copy, h);
  h.reverse_faces();
  EXPECT_EQ(copy, h);

  // The second index is one past what 32 bits hold. The valid 1 before it must not remain either,
  // since a half-written face would shift every count read after it.
  EXPECT_THROW(h.add_face(std::vector<size_t>{1, size_t{1} << 32}), tesk::Fault);
  EXPECT_EQ(copy, h) << "nothing of the refused face is kept";

  Hull cut;
  // The second count claims nine indices but only 4 and 5 follow, so that face is read as two
  // long.
  cut.face_list = {2, 0, 1, 9, 4, 5};
  EXPECT_EQ(loops(cut), (Loops{{0, 1}, {4, 5}}));
  EXPECT_EQ(cut.face_count(), 2u);
  // Only indices swap places; the count of 9 stays as written.
  cut.reverse_faces();
  EXPECT_EQ(cut.face_list, (U{2, 1, 0, 9, 5, 4}));
}

TEST(Provenance, RowsAndNames) {
  Provenance p;
  EXPECT_EQ(p.push({}), 0u);
  EXPECT_EQ(p.push({}), 1u);

  Provenance prov;
  NameCache cache;
  std::vector<std::pair<uint32_t, uint32_t>> asked;
  // Logs each request, so the size of `asked` shows how often the cache had to ask for a name.
  auto name_of = [&](uint32_t a, uint32_t b) {
    asked.emplace_back(a, b);
    return a == 9 ? std::string("shared") : (b == 3 ? std::string("shared") : std::string("n").append(std::to_string(a)));
  };
  SymCtx ctx{prov, cache, name_of, 2, 11};
  // The arguments are kind, index, sub, material, key_a and key_b; model 2 and entity 11 come from
  // the context.
  uint32_t r0 = ctx.row(1, 10, 0, 4, 5, 6);
  uint32_t r1 = ctx.row(2, 20, 1, 4, 5, 6);  // same key: named once
  EXPECT_EQ(r0, 0u);
  EXPECT_EQ(r1, 1u);
  EXPECT_EQ(asked.size(), 1u);
  ASSERT_EQ(prov.sources.size(), 2u);
  EXPECT_EQ(prov.sources[0].name, prov.sources[1].name);
  const auto& s = prov.sources[1];
  EXPECT_EQ(s.kind, 2);
  EXPECT_EQ(s.model, 2u);
  EXPECT_EQ(s.index, 20u);
  EXPECT_EQ(s.sub, 1u);
  EXPECT_EQ(s.entity, 11u);
  EXPECT_EQ(s.material, 4u);
  EXPECT_EQ(s.key_a, 5u);
  EXPECT_EQ(s.key_b, 6u);
  EXPECT_EQ(s.extra, NONE);
  EXPECT_EQ(prov.strings[s.name], "n5");

  // Two keys whose names are equal texts share one string; a second context on the
  // same cache does not name a key again.
  uint32_t r2 = ctx.row(1, 0, 0, N, 9, 1);
  SymCtx other{prov, cache, name_of, 3, N};
  uint32_t r3 = other.row(1, 0, 0, N, 1, 3);
  uint32_t r4 = other.row(1, 0, 0, N, 5, 6);
  // The three requests are (5, 6), (9, 1) and (1, 3). The last two both yield "shared", and r4
  // finds (5, 6) already cached by the first context.
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_EQ(prov.sources[r2].name, prov.sources[r3].name);
  EXPECT_EQ(prov.sources[r4].name, prov.sources[r0].name);
  EXPECT_EQ(prov.strings.size(), 2u);

  prov.lookup["x"] = 1;
  auto parts = std::move(prov).into_parts();
  // Strings keep the order of first use, and the entry put into `lookup` by hand adds none.
  EXPECT_EQ(parts.strings, (std::vector<std::string>{"n5", "shared"}));
  EXPECT_EQ(parts.sources.size(), 5u);
}

TEST(Scene, Defaults) {
  Scene s;
  EXPECT_EQ(s.lightmap_factor, 2.2f);
  EXPECT_FALSE(s.post);
  EXPECT_FALSE(s.sky);
  EXPECT_FALSE(s.lightmap_gamma);
  EXPECT_EQ(s.fog_mode, tesk::FogMode::Exp);
  EXPECT_EQ(s.sun_units, tesk::SunUnits::Legacy);
  EXPECT_TRUE(s.provenance.sources.empty());
  // Owners order absent before present, field by field.
  Owner world, door{std::nullopt, 0u, std::nullopt, std::nullopt}, breakable{0u, std::nullopt, std::nullopt, std::nullopt};
  // The door wins on its second field, as both first fields are absent. The breakable wins on its
  // first field, so its absent second one is never compared.
  EXPECT_LT(world, door);
  EXPECT_LT(door, breakable);
}

}  // namespace
