// The Outliner's rows, filter, rebuild triggers and framing over the debug data of a
// level written in code.
#include "panels/outliner/outliner.h"

#include <gtest/gtest.h>

#include <cmath>

#include "file/level_file.h"
#include "levels.h"

namespace {

using namespace tesk_app::ui::outliner;
using tesk_app::view::Item;
using tesk_app::view::data::DebugData;
using tesk_app::view::data::ItemKind;
namespace fs = std::filesystem;

// Checks the list logic of the Outliner without drawing a window. Tests that need a level get one
// from data(), change the copy or the inputs around it, and compare the rows that come out.
// build() makes the rows of one kind from the debug data and optional findings, filter() narrows
// them, and refresh() keeps an Outliner's rows in step with the viewport and returns whether it
// rebuilt them. The last two tests write straight into the loaded mesh to reach lighting cases the
// sample level does not hold.
struct OutlinerTest : ::testing::Test {
  tesk::fixture::TempDir tmp;
  // Members are initialised in the order they are declared, so tmp has to stand before the path
  // taken from it.
  fs::path root{tmp.path()};

  // The sample level with ten more small brushes (C4..C13), C5 nodraw, and a spawn
  // without a team.
  std::shared_ptr<DebugData> data() {
    tesk::BakedLevel l = panels_test::level_of({});
    for (int i = 0; i < 10; ++i) {
      tesk::BakedCollider c;
      c.shape = tesk::ColliderPlanes{};
      c.lo = {float(i), 0, 0};
      c.hi = {float(i) + 1, 1, 1};
      // The sample level already has C0 to C3, so i == 1 lands on C5.
      c.flags = i == 1 ? tesk::COLLIDER_NODRAW : 0;
      l.colliders.push_back(c);
    }
    l.spawns[0].team.reset();
    const fs::path p = root / "o.tesk";
    // The level goes through a real file, so the rows come from what the loader reads back and not
    // from the structs above.
    tesk::file::write(p.string(), l);
    auto lf = tesk::file::LevelFile::read(p.string());
    return std::make_shared<DebugData>(DebugData::load(p, lf));
  }
};

// Keeps the order of the rows, so comparing the result checks their order as well as which ones
// are there.
std::vector<std::string> tags_of(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.item.tag());
  return out;
}

TEST_F(OutlinerTest, RowsPerKind) {
  const auto d = data();
  struct Expect {
    OutlinerKind kind;
    size_t index;
    const char* name;
    const char* detail;
    std::vector<std::string> tags;
  };
  const Expect rows[] = {
      {OutlinerKind::Colliders, 0, "brush ladder concrete", "brushes", {"ladder", "breakable"}},
      {OutlinerKind::Colliders, 2, "mesh concrete", "", {"mesh"}},
      {OutlinerKind::Colliders, 5, "brush concrete nodraw", "", {"clip"}},
      {OutlinerKind::Surfaces, 0, "wall", "1 tris", {"unlit"}},
      {OutlinerKind::Materials, 0, "wall", "", {}},
      {OutlinerKind::Spawns, 0, "Team ", "0,0,0", {}},
      {OutlinerKind::Triggers, 0, "teleport to P0", "", {}},
      {OutlinerKind::Entities, 0, "worldspawn", "", {}},
      {OutlinerKind::Sites, 0, "bombsite A", "red", {}},
  };
  for (const auto& e : rows) {
    SCOPED_TRACE(std::string(KIND_LABELS[size_t(e.kind)]) + " " + std::to_string(e.index));
    const auto built = build(*d, nullptr, e.kind);
    // Ends the test on a short list, before the index below could run past its end.
    ASSERT_GT(built.size(), e.index);
    const auto& r = built[e.index];
    EXPECT_EQ(r.row.name, e.name);
    // Details are compared for the other kinds only; the materials' detail gets a prefix check
    // after the loop.
    if (e.kind != OutlinerKind::Materials && e.kind != OutlinerKind::Triggers && e.kind != OutlinerKind::Spawns)
      EXPECT_EQ(r.row.detail, e.detail);
    EXPECT_EQ(r.tags, e.tags);
    EXPECT_EQ(r.row.item.number(), e.index);
  }
  const auto mats = build(*d, nullptr, OutlinerKind::Materials);
  // rfind with position 0 can match only at the start, so this is a starts-with test and the text
  // after the separator is left open.
  EXPECT_EQ(mats[0].row.detail.rfind("1 surfaces · ", 0), 0u) << mats[0].row.detail;
  // Four colliders of the sample plus the ten added by data().
  EXPECT_EQ(build(*d, nullptr, OutlinerKind::Colliders).size(), 14u);
}

TEST_F(OutlinerTest, FilterTable) {
  const auto d = data();
  tesk_diag::Findings found;
  found.findings.push_back(tesk_diag::Finding("collider.tiny", tesk_diag::Severity::Warn, "x")
                               .item(tesk_diag::Ref::of(tesk_diag::RefKind::Collider, 7)));
  struct Row {
    const char* filter;
    OutlinerKind kind;
    // Whether the finding on C7 is handed to build(); without it no row counts as a problem.
    bool findings;
    std::vector<std::string> want;  // tags; "*" for every row
  };
  const std::vector<std::string> all = {"C0", "C1", "C2", "C3", "C4", "C5", "C6",
                                        "C7", "C8", "C9", "C10", "C11", "C12", "C13"};
  std::vector<std::string> not_clip = all;
  // Entry i is "Ci", so this takes out C5, the one collider tagged clip.
  not_clip.erase(not_clip.begin() + 5);
  // Words are joined by "and", and a leading "-" negates one. "c1" keeps C1 but not C10 to C13, so
  // a row's tag must match whole, while "RUSHE" may sit inside a detail. "-breakable" still keeps
  // C0, which carries that tag: a plain word does not look at the tags that "is:" asks for.
  const Row rows[] = {
      {"is:clip", OutlinerKind::Colliders, false, {"C5"}},
      {"-is:clip", OutlinerKind::Colliders, false, not_clip},
      {"c1", OutlinerKind::Colliders, false, {"C1"}},
      {"C1", OutlinerKind::Colliders, false, {"C1"}},
      {"is:", OutlinerKind::Colliders, false, {}},
      {"-is:", OutlinerKind::Colliders, false, all},
      {"-", OutlinerKind::Colliders, false, {}},
      {"", OutlinerKind::Colliders, false, all},
      {"is:problem", OutlinerKind::Colliders, false, {}},
      {"is:problem", OutlinerKind::Colliders, true, {"C7"}},
      {"is:problem", OutlinerKind::Sites, true, {}},
      {"NODRAW brush", OutlinerKind::Colliders, false, {"C5"}},
      {"is:ladder -breakable", OutlinerKind::Colliders, false, {"C0"}},
      {"RUSHE", OutlinerKind::Colliders, false, {"C0"}},  // inside the detail "brushes"
      {"c13", OutlinerKind::Colliders, false, {"C13"}},
      {"TEAM", OutlinerKind::Spawns, false, {"W0"}},  // the name "Team " folded
      {"-c1 -c2 is:clip", OutlinerKind::Colliders, false, {"C5"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.filter);
    EXPECT_EQ(tags_of(filter(build(*d, r.findings ? &found : nullptr, r.kind), r.filter)), r.want);
  }
}

TEST_F(OutlinerTest, RebuildsOnlyOnItsFourTriggers) {
  tesk_app::view::Viewport v;
  Outliner o;
  EXPECT_FALSE(refresh(o, v));  // no debug data: nothing
  v.data = data();
  EXPECT_TRUE(refresh(o, v));
  EXPECT_FALSE(refresh(o, v));
  o.filter = "is:problem";
  EXPECT_TRUE(refresh(o, v));
  // With no findings yet, "is:problem" matches nothing, which leaves room for C3 to appear below.
  EXPECT_TRUE(o.rows.empty());
  auto found = std::make_shared<tesk_diag::Findings>();
  found->findings.push_back(tesk_diag::Finding("collider.tiny", tesk_diag::Severity::Warn, "x")
                                .item(tesk_diag::Ref::of(tesk_diag::RefKind::Collider, 3)));
  v.findings = found;
  EXPECT_TRUE(refresh(o, v));
  EXPECT_EQ(tags_of(o.rows), std::vector<std::string>{"C3"});
  // New content with findings still present: no rebuild.
  auto other = std::make_shared<tesk_diag::Findings>();
  // Going from no findings to some caused the rebuild above; swapping one set for another does
  // not, even though this one is empty.
  v.findings = other;
  EXPECT_FALSE(refresh(o, v));
  o.kind = OutlinerKind::Surfaces;
  EXPECT_TRUE(refresh(o, v));
  v.data = std::make_shared<DebugData>(*v.data);  // same content, another instance
  EXPECT_TRUE(refresh(o, v));
  // One build each for the first data, the filter, the arrival of findings, the kind and the new
  // data instance; the calls that returned false add none.
  EXPECT_EQ(o.builds, 5u);
}

TEST_F(OutlinerTest, RowCountText) {
  EXPECT_EQ(rows_text(0), "0 rows");
  EXPECT_EQ(rows_text(1), "1 row");
  EXPECT_EQ(rows_text(2), "2 rows");
}

TEST_F(OutlinerTest, FramingATinyBoxBacksOffItsMinimum) {
  tesk_app::view::Camera c;
  c.yaw = 30, c.pitch = -20;
  // Starts non-zero so that the check for zero below proves framing stops the camera's motion.
  c.velocity = {1, 2, 3};
  frame_box(c, {10, 20, 30}, {11, 21, 31});
  // The box's centre is halfway between its corners, (10 + 11) / 2 = 10.5 on the first axis. Only
  // the distance to it is measured, so the test does not depend on which way the angles point.
  const double dx = c.position[0] - 10.5, dy = c.position[1] - 20.5, dz = c.position[2] - 30.5;
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 140.8, 1e-9);
  EXPECT_EQ(c.velocity, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(c.yaw, 30);
  EXPECT_EQ(c.pitch, -20);
}

// The Surfaces list calls a batch lit exactly as the level checks do: one lightmap point
// inside a tile is lit (a vertex-lit face, a one-texel lightmap), one in the page's
// gutter is not.
TEST_F(OutlinerTest, SurfacesAreLitAsTheChecksSay) {
  struct Case {
    const char* what;
    std::array<float, 2> uv;  // every vertex's, in texels of a 64 by 64 page
    const char* tag;
  } cases[] = {
      {"a one-texel lightmap", {10.5f, 20.5f}, "lit"},
      {"a vertex-lit face on the white block with coloured vertices", {8, 8}, "lit"},
      {"a face given no coordinates", {1, 1}, "unlit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, as the lines below overwrite its lightmap size, coordinates and
    // colours.
    auto d = std::make_shared<DebugData>(*data());
    auto& r = d->retained;
    ASSERT_FALSE(r.batches.empty());
    r.lighting.lightmaps.resize(1);
    r.lighting.lightmaps[0].width = r.lighting.lightmaps[0].height = 64;
    // Turns texels into page fractions, 8 / 64 = 0.125, so the page must be 64 wide and high as
    // set above. Every vertex gets the same point, which leaves the batch no area on the lightmap.
    for (auto& uv : r.lightmap_uvs) uv = {c.uv[0] / 64, c.uv[1] / 64};
    // One colour per vertex in every case, so the "unlit" case also shows that colours alone do
    // not make a batch lit.
    r.colors.assign(r.lightmap_uvs.size(), {200, 120, 40, 255});
    const auto rows = build(*d, nullptr, OutlinerKind::Surfaces);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].tags.front(), c.tag);
    // Asks the mesh directly as well, so the list and the mesh cannot drift apart unnoticed.
    EXPECT_EQ(r.mesh().batch_is_lit(r.batches[0]), std::string(c.tag) == "lit");
  }
}

// Batches that each claim the whole index list share one bound on their lit walks.
TEST_F(OutlinerTest, HostileBatchesStayWithinTheWalkBound) {
  auto d = std::make_shared<DebugData>(*data());
  auto& r = d->retained;
  // Every index is 0, which stays valid with the single coordinate set below.
  r.indices.assign(200000, 0);
  r.lightmap_uvs.assign(1, {0.5f, 0.5f});
  tesk::Batch b;
  b.first_index = 0;
  b.index_count = uint32_t(r.indices.size());
  // Walking each batch in full would visit 20000 × 200000 = 4 billion indices, which is what the
  // shared bound has to prevent.
  r.batches.assign(20000, b);
  const auto rows = build(*d, nullptr, OutlinerKind::Surfaces);
  // The bound limits the walks and not the list: each batch still gets its row.
  ASSERT_EQ(rows.size(), 20000u);
  EXPECT_EQ(rows[19999].tags.front(), "unlit");
}

}  // namespace
