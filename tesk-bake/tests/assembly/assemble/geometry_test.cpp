// The geometry builder: triangles into keyed runs, runs into batches and triangle runs,
// the placement loop and the limits of the level's u32 lists.
#include <gtest/gtest.h>

#include <mutex>

#include "assembly/assemble/geometry.h"
#include "core/error.h"
#include "core/pool.h"
#include "scene/report/report.h"

namespace tesk_bake::assemble {
namespace {

using tesk::Vec3;

// Returns the message of the tesk::Error that f throws, or an empty string when f returns
// normally. Other exception types pass through and fail the test, so a wrong kind of error is not
// mistaken for the expected one.
std::string error_of(auto&& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "";
}

// Only the position matters to these tests; the other vertex fields keep their defaults.
tesk::Vertex vertex(Vec3 p) {
  tesk::Vertex v;
  v.pos = p;
  return v;
}

// A face of triangles around the given points: each point c gives the triangle
// c - (1, 0, 0), c + (1, 0, 0), c + (0, 1, 0), whose centroid is c + (0, 1/3, 0).
Converted face_at(std::vector<Vec3> centres, uint32_t material = 0, uint32_t fog = ir::NONE, Vec3 normal = {0, 0, 1}) {
  Converted f;
  for (Vec3 c : centres) {
    // The indices count from the face's own first vertex. push_face adds the level's vertex base,
    // so the second centre of a face fed at base 10 has b = 3 here and ends up at 13.
    auto b = uint32_t(f.vertices.size());
    f.vertices.push_back(vertex(c - Vec3{1, 0, 0}));
    f.vertices.push_back(vertex(c + Vec3{1, 0, 0}));
    f.vertices.push_back(vertex(c + Vec3{0, 1, 0}));
    f.triangles.push_back({b, b + 1, b + 2});
  }
  f.material = material;
  f.fog = fog;
  f.normal = normal;
  return f;
}

// Vertices without triangles: such a face moves the vertex base on, or fills the vertex list up to
// a limit, without adding a batch or a triangle run.
Converted bare(size_t vertices) {
  Converted f;
  f.vertices.resize(vertices);
  return f;
}

// The arguments of one push_face call. A row left at ir::NONE stands for a face that has no row.
struct Fed {
  ir::Owner owner;
  Converted face;
  uint32_t row = ir::NONE;
};

// The batch fields that the table compares. The bounds are left out and have their own test below;
// an empty optional means the batch carries no such reference.
struct BatchSummary {
  uint32_t material = 0, first = 0, count = 0;
  std::optional<uint32_t> door = {}, fog = {}, gametypes = {};
  bool operator==(const BatchSummary&) const = default;
};

std::ostream& operator<<(std::ostream& o, const BatchSummary& b) {
  // An absent reference prints as 99. This affects the failure text only, since the comparison
  // works on the optionals themselves.
  return o << "{m" << b.material << " " << b.first << "+" << b.count << " door " << b.door.value_or(99) << " fog "
           << b.fog.value_or(99) << " gt " << b.gametypes.value_or(99) << "}";
}

// Batches are ordered by kind.sort before the material index, so it is the one field the tests
// set.
tesk::Material material(uint8_t sort) {
  tesk::Material m;
  m.kind.sort = sort;
  return m;
}

// Each case is fed through push_face in order and emitted once into empty lists. A triangle (0, 1,
// 2) is stored as (0, 2, 1), which is why the expected indices swap the last two of each three.
// Vertices keep the order of feeding, while the indices follow the sorted batches.
TEST(GeometryBuilder, RunsBatchesAndTriangleRuns) {
  // The Owner fields are filled by position: the second comes out as the batch's door, the fourth
  // as its gametypes, and the third picks a mover in a later test.
  const ir::Owner world, door{std::nullopt, 0u, std::nullopt, std::nullopt};
  const ir::Owner mask{std::nullopt, std::nullopt, std::nullopt, 6u};
  // Both triangles straddle the boundary, spanning 1022.5 to 1024.5 and 1023.5 to 1025.5 in x. The
  // centroid therefore has to decide the cell; a test on a corner or on the extent could not tell
  // them apart.
  const Vec3 below{1023.5f, 0, 0}, above{1024.5f, 0, 0};
  struct Case {
    const char* what;
    std::vector<Fed> faces;
    std::vector<uint32_t> indices;
    std::vector<BatchSummary> batches;
    // A run is {first triangle, triangle count, row}, counted in triangles of the emitted order,
    // not in indices. In the last case the first batch holds triangles 0 to 2 and the second
    // starts with triangle 3, also row 7, so one run {0, 4, 7} covers both.
    std::vector<tesk::symbols::TriRun> runs;
  } cases[] = {
      {"reversed winding at vertex base 10", {{world, bare(10)}, {world, face_at({{0, 0, 0}}), 4}},
       {10, 12, 11}, {{0, 0, 3}}, {{0, 1, 4}}},
      {"world cells split at x = 1024", {{world, face_at({below, above}), 1}},
       {0, 2, 1, 3, 5, 4}, {{0, 0, 3}, {0, 3, 3}}, {{0, 2, 1}}},
      {"a face that goes back to a cell it left", {{world, face_at({below, above, below}), 1}},
       {0, 2, 1, 6, 8, 7, 3, 5, 4}, {{0, 0, 6}, {0, 6, 3}}, {{0, 3, 1}}},
      {"cells split on every axis, negative ones first", {{world, face_at({{0, 0, 0}, {0, -2000, 0}, {0, 0, 5000}})}},
       {3, 5, 4, 0, 2, 1, 6, 8, 7}, {{0, 0, 3}, {0, 3, 3}, {0, 6, 3}}, {{0, 3, ir::NONE}}},
      {"entity geometry is one run per owner", {{door, face_at({below, above}), 1}},
       {0, 2, 1, 3, 5, 4}, {{0, 0, 6, 0u}}, {{0, 2, 1}}},
      // Material 1's kind sorts first although its index is higher.
      {"kind before material index", {{world, face_at({{0, 0, 0}}, 0), 1}, {world, face_at({{0, 0, 0}}, 1), 2}},
       {3, 5, 4, 0, 2, 1}, {{1, 0, 3}, {0, 3, 3}}, {{0, 1, 2}, {1, 1, 1}}},
      {"owners, fog and the fourth reference", {{mask, face_at({{0, 0, 0}}, 0, 2), 1}, {world, face_at({{0, 0, 0}}, 0, 2), 1}},
       {3, 5, 4, 0, 2, 1}, {{0, 0, 3, {}, 2u}, {0, 3, 3, {}, 2u, 6u}}, {{0, 2, 1}}},
      // One face's triangles share a row entry, two faces of one row merge, and the
      // level's triangle run goes on into the next batch with the same row.
      {"rows merge within and across batches",
       {{world, face_at({{0, 0, 0}, {1, 0, 0}}), 7}, {world, face_at({{2, 0, 0}}), 7}, {world, face_at({{0, 0, 0}}, 2), 7},
        {world, face_at({{0, 0, 0}}, 2), 8}, {world, face_at({{0, 0, 0}}, 2), 7}},
       {0, 2, 1, 3, 5, 4, 6, 8, 7, 9, 11, 10, 12, 14, 13, 15, 17, 16},
       {{0, 0, 9}, {2, 9, 9}},
       {{0, 4, 7}, {4, 1, 8}, {5, 1, 7}}},
  };
  // Sorted by kind the order is material 1, then 0, then 2, which differs from index order and so
  // shows which key is compared first.
  const std::vector<tesk::Material> materials = {material(5), material(3), material(7)};
  for (const Case& c : cases) {
    Geometry g;
    for (const Fed& f : c.faces) {
      // push_face takes the face over, and the table is const, so each case feeds a copy.
      Converted copy = f.face;
      g.push_face(f.owner, std::move(copy), f.row);
    }
    std::vector<uint32_t> indices;
    std::vector<tesk::Batch> batches;
    std::vector<tesk::BakedMover> movers;
    std::vector<tesk::symbols::TriRun> runs;
    g.emit(materials, {indices, batches, movers, runs});
    EXPECT_EQ(indices, c.indices) << c.what;
    std::vector<BatchSummary> got;
    for (const tesk::Batch& b : batches) got.push_back({b.material, b.first_index, b.index_count, b.door, b.fog, b.gametypes});
    EXPECT_EQ(got, c.batches) << c.what;
    EXPECT_EQ(runs, c.runs) << c.what;
    // emit uses up the runs it writes, so the same triangles cannot be emitted twice.
    EXPECT_TRUE(g.runs.empty()) << c.what;
  }
}

// The run cache follows the runs when a builder is moved; the one left behind starts
// afresh.
TEST(GeometryBuilder, MovedBuilders) {
  Geometry a;
  a.push_face({}, face_at({{0, 0, 0}}), 1);
  Geometry b = std::move(a);
  // Same owner, material, fog and cell as the first face, so it must extend the run that came over
  // with the move: 3 + 3 = 6 indices.
  b.push_face({}, face_at({{1, 0, 0}}), 1);
  // If a still remembered the run now held by b, this triangle would land there. It has to open a
  // new run in a instead, whose only row entry is one triangle with row 2.
  a.push_face({}, face_at({{2, 0, 0}}), 2);
  ASSERT_EQ(b.runs.size(), 1u);
  EXPECT_EQ(b.runs.begin()->second.indices.size(), 6u);
  ASSERT_EQ(a.runs.size(), 1u);
  EXPECT_EQ(a.runs.begin()->second.rows, (std::vector<Run::Rows>{{1, 2}}));
}

// winding() is the share of tested triangles whose stored winding agrees with the face normal,
// (tested - opposed) / tested. With 4 tested and 3 opposed that is 0.25. With nothing tested it is
// 1, which avoids dividing by zero.
TEST(GeometryBuilder, WindingShare) {
  struct Case {
    const char* what;
    // The lengths vary on purpose: {0, 0, 2} and {0, 0, -3} count the same as unit normals, so
    // only the direction matters.
    std::vector<Vec3> normals;  // one face of one triangle each
    uint64_t tested, opposed;
    float winding;
  } cases[] = {
      {"nothing tested", {}, 0, 0, 1.0f},
      {"a zero normal is not tested", {{0, 0, 0}}, 0, 0, 1.0f},
      // The stored triangle (0, 2, 1) faces -z: three of four oppose their normal.
      {"against and along", {{0, 0, 1}, {0, 0, -1}, {0, 0, 2}, {0, 0, 1}}, 4, 3, 0.25f},
      {"all along", {{0, 0, -1}, {0, 0, -3}}, 2, 0, 1.0f},
      {"all against", {{0, 0, 1}}, 1, 1, 0.0f},
  };
  for (const Case& c : cases) {
    Geometry g;
    for (Vec3 n : c.normals) {
      Converted f;
      f.vertices = {vertex({0, 0, 0}), vertex({1, 0, 0}), vertex({0, 1, 0})};
      f.triangles = {{0, 1, 2}};
      f.normal = n;
      g.push_face({}, std::move(f), ir::NONE);
    }
    Converted flat;  // a degenerate triangle is not tested either
    flat.vertices = {vertex({0, 0, 0}), vertex({1, 0, 0}), vertex({2, 0, 0})};
    flat.triangles = {{0, 1, 2}};
    flat.normal = {0, 0, 1};
    // Fed in every case, so the expected counts hold only if this triangle adds to neither tested
    // nor opposed.
    g.push_face({}, std::move(flat), ir::NONE);
    EXPECT_EQ(g.tested, c.tested) << c.what;
    EXPECT_EQ(g.opposed, c.opposed) << c.what;
    // Exact comparison works here because 0, 0.25 and 1 are all represented exactly in a float.
    EXPECT_EQ(g.winding(), c.winding) << c.what;
  }
}

TEST(GeometryBuilder, BoundsMoversAndExistingLists) {
  Geometry g;
  const ir::Owner on1{std::nullopt, std::nullopt, 1u, std::nullopt}, on9{std::nullopt, std::nullopt, 9u, std::nullopt};
  // The two triangles lie far apart but share one run, because geometry with an owner is not split
  // into cells. Its bounds cover both: x from -5 - 1 to 10 + 1, y from 0 to 20 + 1, z from 2 to
  // 30.
  g.push_face(on1, face_at({{10, 20, 30}, {-5, 0, 2}}), 3);
  g.push_face(on9, face_at({{0, 0, 0}}), 3);  // names a mover the level does not have
  g.push_face(on1, face_at({{0, 0, 0}}, 1), 3);
  // The lists already hold one triangle, two batches and a run with row 3, so emit has to append
  // and offset its numbers instead of starting at zero.
  std::vector<uint32_t> indices = {0, 0, 0};
  std::vector<tesk::Batch> batches(2);
  std::vector<tesk::BakedMover> movers(2);
  std::vector<tesk::symbols::TriRun> runs = {{0, 1, 3}};
  g.emit(std::vector{material(3), material(4)}, {indices, batches, movers, runs});
  // Two batches were there and three are added: mover 1 and mover 9 with material 0, then mover 1
  // with material 1.
  ASSERT_EQ(batches.size(), 5u);
  EXPECT_EQ(batches[2].bounds, (tesk::Box3{{-6, 0, 2}, {11, 21, 30}}));
  EXPECT_EQ(batches[2].first_index, 3u);
  // Batch numbers count from the start of the level's list. Batch 3 belongs to mover 9, which has
  // no entry to be listed in; it is emitted all the same.
  EXPECT_EQ(movers[1].batches, (std::vector<uint32_t>{2, 4}));
  EXPECT_TRUE(movers[0].batches.empty());
  // The run that was already there grows over the four new triangles, since they carry the same
  // row: 1 + 4 = 5.
  EXPECT_EQ(runs, (std::vector<tesk::symbols::TriRun>{{0, 5, 3}}));
  EXPECT_EQ(indices.size(), 3u + 4 * 3);
}

// The u32 lists stop at their limits with an error, never wrap; lowered limits stand in
// for four billion entries.
TEST(GeometryBuilder, Limits) {
  // Three vertices fit under the limit of 5, and three more would make 6. The refused face leaves
  // the list at 3, so two bare vertices can still fill it to exactly 5: the limit itself is
  // allowed.
  Geometry g;
  g.vertex_limit = 5;
  g.push_face({}, face_at({{0, 0, 0}}), ir::NONE);
  EXPECT_EQ(error_of([&] { g.push_face({}, face_at({{0, 0, 0}}), ir::NONE); }), "a level cannot hold more than 5 vertices");
  EXPECT_EQ(g.vertices.size(), 3u);
  g.push_face({}, bare(2), ir::NONE);
  EXPECT_EQ(error_of([&] { g.push_face({}, bare(1), ir::NONE); }), "a level cannot hold more than 5 vertices");
  EXPECT_EQ(Geometry().vertex_limit, 4294967295u);
  EXPECT_EQ(error_of([] {
              Geometry h;
              h.vertex_limit = 0xFFFFFFFFu;
              h.vertices.resize(2);  // as if 2^32 + 1 were held: the count is not wrapped
              // The builder now holds more than its limit. An unsigned limit - count would be 1 -
              // 2, wrap to a huge number and let anything in, so even a face without vertices must
              // be refused here.
              h.vertex_limit = 1;
              h.push_face({}, bare(0), ir::NONE);
            }),
            "a level cannot hold more than 1 vertices");

  Geometry e;
  // Three indices are already in the list and the two triangles add six, so the total of 9 passes
  // the limit by one. The existing entries count too.
  e.index_limit = 8;
  e.push_face({}, face_at({{0, 0, 0}, {3000, 0, 0}}), ir::NONE);
  std::vector<uint32_t> indices = {0, 0, 0};
  std::vector<tesk::Batch> batches;
  std::vector<tesk::BakedMover> movers;
  std::vector<tesk::symbols::TriRun> runs;
  EXPECT_EQ(error_of([&] { e.emit(std::vector{material(3)}, {indices, batches, movers, runs}); }),
            "a level cannot hold more than 8 indices");
  // A refused emit changes nothing: the lists keep their contents and the builder keeps both runs.
  // That is what lets the second emit below succeed with the same builder.
  EXPECT_EQ(indices.size(), 3u);
  EXPECT_TRUE(batches.empty() && runs.empty());
  EXPECT_EQ(e.runs.size(), 2u);
  indices.clear();
  e.index_limit = 9;
  e.emit(std::vector{material(3)}, {indices, batches, movers, runs});
  EXPECT_EQ(batches.size(), 2u);
}

// A converter that keeps positions and indices, counting its calls.
struct FakeConvert {
  // place_all may call the converter from several pool threads at once, so the list of calls needs
  // a lock. Only the push is locked; the conversion itself uses local data.
  std::mutex m;
  std::vector<std::pair<uint32_t, uint32_t>> calls;  // (material, fog)
  std::optional<Converted> operator()(const ir::SceneFace& f, uint32_t fog, const ir::Job& job) {
    {
      std::lock_guard<std::mutex> g(m);
      calls.push_back({f.material, fog});
    }
    // The call is recorded before the face is dropped, so the call count includes faces that give
    // no geometry.
    if (f.indices.empty()) return std::nullopt;
    Converted c;
    for (const auto& v : f.vertices) c.vertices.push_back(vertex(v.position + job.translation));
    for (size_t i = 0; i + 2 < f.indices.size(); i += 3) c.triangles.push_back({f.indices[i], f.indices[i + 1], f.indices[i + 2]});
    c.material = f.material;
    c.fog = fog;
    c.normal = {0, 0, 1};
    // One for each converted face, so the report's sum tells how many faces came through.
    c.tangents_derived = 1;
    return c;
  }
};

ir::SceneFace scene_face(uint32_t material, Vec3 at) {
  ir::SceneFace f;
  for (Vec3 d : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}}) {
    ir::SceneVertex v;
    v.position = at + d;
    f.vertices.push_back(v);
  }
  f.indices = {0, 1, 2};
  f.material = material;
  return f;
}

// Covers the irregular inputs of the placement loop: short row and fog lists, fog numbers out of
// range, a dropped face, a model placed twice and a job whose model does not exist.
ir::Scene placement_scene() {
  ir::Scene s;
  s.fog_volumes.resize(2);
  ir::SceneModel world;
  world.faces = {scene_face(0, {0, 0, 0}), scene_face(1, {5, 0, 0}), scene_face(0, {9, 0, 0})};
  world.faces[1].indices.clear();  // the converter drops it
  world.face_rows = {11, 12};      // short: the third face has no row
  world.face_fog = {1, 2};         // 2 is past the fog volumes
  ir::SceneModel door;
  door.faces = {scene_face(0, {0, 0, 0})};
  door.face_rows = {20};
  door.face_fog = {7};
  s.models = {world, door};
  ir::Owner d{std::nullopt, 0u, std::nullopt, std::nullopt};
  // A job is {owner, model, translation}. The third names model 5 of two and must add no geometry,
  // yet it still counts as a step of the progress.
  s.jobs = {{{}, 0, {}}, {d, 1, {0, 100, 0}}, {{}, 5, {}}, {d, 1, {0, 200, 0}}};
  return s;
}

TEST(GeometryPlacement, LoopFogRowsAndConsumption) {
  std::vector<std::vector<uint32_t>> results;
  for (size_t threads : {1, 4}) {
    tesk::pool::set_threads(threads);
    ir::Scene s = placement_scene();
    FakeConvert fake;
    // FakeConvert cannot be copied because of its mutex, so the converter is a lambda that refers
    // to it.
    ConvertFace convert = [&](const ir::SceneFace& f, uint32_t fog, const ir::Job& j) { return fake(f, fog, j); };
    Geometry g;
    bake::report::Report report;
    std::vector<std::pair<std::string, float>> progress;
    place_all(s, convert, g, report, [&](std::string_view st, float f) { progress.push_back({std::string(st), f}); });
    EXPECT_EQ(progress, (std::vector<std::pair<std::string, float>>{
                            {"assemble", 0.0f}, {"assemble", 0.25f}, {"assemble", 0.5f}, {"assemble", 0.75f}, {"assemble", 1.0f}}));
    // One world face names volume 2 of two, and the door's volume 7 is counted at each of its two
    // placements: 1 + 2 = 3.
    EXPECT_EQ(report.notes, std::vector<std::string>{"3 face(s) named a fog volume the map does not have"});
    EXPECT_EQ(fake.calls.size(), 5u);  // three world faces, the door model twice
    // With several threads the calls arrive in any order, so they are sorted before the
    // comparison. The geometry is not sorted, as its order must not depend on the threads.
    std::sort(fake.calls.begin(), fake.calls.end());
    EXPECT_EQ(fake.calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {0, ir::NONE}, {0, ir::NONE}, {0, ir::NONE}, {1, ir::NONE}}));
    EXPECT_TRUE(s.models[0].faces.empty());     // placed once: consumed
    EXPECT_EQ(s.models[1].faces.size(), 1u);    // placed twice: kept
    EXPECT_EQ(report.tangents_derived, 4u);
    EXPECT_EQ(report.winding, 0.0f);  // every stored triangle faces -z, against its +z normal
    // Four faces of three vertices. The dropped world face leaves no gap: the face at x = 9 starts
    // at vertex 3, directly after the first one.
    ASSERT_EQ(g.vertices.size(), 12u);
    EXPECT_EQ(g.vertices[3].pos, (Vec3{9, 0, 0}));
    EXPECT_EQ(g.vertices[6].pos, (Vec3{0, 100, 0}));
    std::vector<uint32_t> indices;
    std::vector<tesk::Batch> batches;
    std::vector<tesk::BakedMover> movers;
    std::vector<tesk::symbols::TriRun> runs;
    g.emit(std::vector{material(3), material(3)}, {indices, batches, movers, runs});
    ASSERT_EQ(batches.size(), 3u);  // world with fog 1, world without fog, the door
    EXPECT_EQ(runs, (std::vector<tesk::symbols::TriRun>{{0, 1, 11}, {1, 1, ir::NONE}, {2, 2, 20}}));
    results.push_back(indices);
  }
  tesk::pool::set_threads(0);
  EXPECT_EQ(results[0], results[1]);
}

TEST(GeometryPlacement, ConverterErrorsEndTheLoop) {
  ir::Scene s = placement_scene();
  Geometry g;
  bake::report::Report report;
  ConvertFace convert = [](const ir::SceneFace& f, uint32_t, const ir::Job&) -> std::optional<Converted> {
    // Thrown inside the converter, possibly on a pool thread, the error has to reach the caller of
    // place_all with its message unchanged. The empty progress callback must be accepted as well.
    if (f.material == 1) tesk::fail("bad face");
    return std::nullopt;
  };
  EXPECT_EQ(error_of([&] { place_all(s, convert, g, report, {}); }), "bad face");
}

// A model of several thousand faces converts in blocks: the geometry is what appending
// every face in order gives, at any thread count, and a conversion failure in a late
// block wins over an append failure in an early one.
TEST(GeometryPlacement, ManyFacesInOrderAndTheirErrors) {
  auto scene = [] {
    ir::Scene s;
    ir::SceneModel world;
    // The x steps spread the faces over many 1024-unit cells and bring them back again, and the
    // material changes with each face. y is different for each face, which lets the failing
    // converter below pick out a single one.
    for (uint32_t f = 0; f < 5000; ++f) world.faces.push_back(scene_face(f % 3, {float(f % 97) * 300, float(f) * 2, 0}));
    for (uint32_t f = 0; f < 5000; ++f) world.face_rows.push_back(f / 7);
    s.models = {world};
    s.jobs = {{{}, 0, {}}};
    return s;
  };
  // Indices and triangle runs are compared in full, vertices and batches by count only.
  struct Out {
    std::vector<uint32_t> indices;
    std::vector<tesk::symbols::TriRun> runs;
    size_t vertices = 0, batches = 0;
    bool operator==(const Out&) const = default;
  };
  auto emitted = [](Geometry& g) {
    Out o;
    o.vertices = g.vertices.size();
    std::vector<tesk::Batch> batches;
    std::vector<tesk::BakedMover> movers;
    g.emit(std::vector{material(3), material(1), material(2)}, {o.indices, batches, movers, o.runs});
    o.batches = batches.size();
    return o;
  };
  Geometry one_by_one;
  {
    ir::Scene s = scene();
    FakeConvert fake;
    for (size_t f = 0; f < s.models[0].faces.size(); ++f)
      one_by_one.push_face({}, *fake(s.models[0].faces[f], ir::NONE, s.jobs[0]), s.models[0].face_rows[f]);
  }
  const Out want = emitted(one_by_one);
  // Three materials alone would give three batches; more of them proves that the cell split takes
  // part in the comparison.
  EXPECT_GT(want.batches, 3u);
  for (size_t threads : {1, 3, 8}) {
    tesk::pool::set_threads(threads);
    // The scene is built anew for each run, since place_all consumes the faces of a model that is
    // placed once.
    ir::Scene s = scene();
    FakeConvert fake;
    ConvertFace convert = [&](const ir::SceneFace& f, uint32_t fog, const ir::Job& j) { return fake(f, fog, j); };
    Geometry g;
    bake::report::Report report;
    place_all(s, convert, g, report, {});
    EXPECT_EQ(emitted(g), want) << threads << " threads";

    ConvertFace late_failure = [&](const ir::SceneFace& f, uint32_t fog, const ir::Job& j) {
      // Matches face 4500 alone. The value 9000 is exact in a float, so the equality is reliable.
      if (f.vertices[0].position.y == 2 * 4500) tesk::fail("bad face");
      return fake(f, fog, j);
    };
    for (bool fails : {true, false}) {
      ir::Scene again = scene();
      Geometry small;
      // Room for ten faces, so appending fails at the eleventh, long before face 4500 in scene
      // order.
      small.vertex_limit = 30;
      EXPECT_EQ(error_of([&] { place_all(again, fails ? late_failure : convert, small, report, {}); }),
                fails ? "bad face" : "a level cannot hold more than 30 vertices")
          << threads << " threads";
    }
  }
  tesk::pool::set_threads(0);
}

}  // namespace
}  // namespace tesk_bake::assemble
