/*
 * Builds collision chunks in memory and checks how they are read, turned into points and placed in
 * a scene as hulls. The first tests pass payloads straight to the mesh and primitive readers and
 * compare what is kept or dropped. The placement tests write the chunks into a temporary map
 * folder, load it as a level and place classes by name, then look at the hulls, their flags and
 * the provenance rows. The last test hashes the result of many placements, so a change in its
 * geometry, order or flags shows up.
 */
#include "engines/swbf2/collision/collision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../ucfb_writer.h"

using namespace tesk_bake::swbf2;
using namespace swbf2_test;

namespace {

// A view without ownership; the string has to stay alive while the reader uses it.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Copies the bit pattern through memcpy, so the values reach the reader exactly.
std::string floats(std::initializer_list<float> fs) {
  std::string s;
  for (float f : fs) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    s += u32(v);
  }
  return s;
}

// A leaf is a count byte, six zero bytes and 16-bit indices with the low byte first, 2n + 7 bytes
// in all. The cut shortens the payload but not the count: three indices with cut 1 leave 12 bytes
// where 13 are needed.
std::string leaf(std::vector<uint16_t> is, size_t cut = 0) {
  std::string p(1, static_cast<char>(is.size()));
  p += std::string(6, '\0');
  for (auto i : is) p += std::string{static_cast<char>(i & 0xFF), static_cast<char>(i >> 8)};
  p.resize(p.size() - cut);
  return chunk("LEAF", p);
}

// The points lie on the x axis at 0, 1, 2 and so on; the mesh cases check leaf indices and counts,
// not shape.
std::string posi(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += floats({float(i), 0, 0});
  return chunk("POSI", s);
}

// Takes the contents of a coll chunk without its header.
std::optional<collision::Mesh> mesh(const std::string& payload) {
  return collision::mesh({bytes(payload), 0, ucfb::kind_of("coll")});
}

// A TREE holding `depth` nested NODEs with the leaf innermost: the innermost is walked at `depth`.
std::string nested(unsigned depth, const std::string& inner) {
  // Each pass wraps one more NODE around the leaf. Depths 64 and 65 in the cases below are the
  // last one read and the first one ignored.
  std::string s = inner;
  for (unsigned i = 0; i < depth; ++i) s = chunk("NODE", s);
  return chunk("TREE", s);
}

}  // namespace

TEST(Swbf2Collision, Meshes) {
  // Four positions make 0 to 3 the valid indices, so the case with index 4 is just past the end.
  const std::string head = chunk("NAME", "m") + chunk("INFO", u32(4)) + posi(4);
  const std::string quad = leaf({0, 1, 2, 3});
  struct Case {
    const char* what;
    std::string payload;
    size_t leaves;  // 0: no mesh
    uint8_t mask;
  };
  // Several cases pair a bad leaf with a good quad: a count of 1 shows that only the bad leaf is
  // dropped and that reading goes on after it. Without a MASK, or with an empty one, the mask is
  // 255.
  const Case cases[] = {
      {"a quad leaf, no MASK", head + chunk("TREE", quad), 1, 255},
      {"MASK 0x10", head + chunk("MASK", "\x10") + chunk("TREE", quad), 1, 0x10},
      {"an empty MASK", head + chunk("MASK", "") + chunk("TREE", quad), 1, 255},
      {"n = 2 dropped", head + chunk("TREE", leaf({0, 1}) + quad), 1, 255},
      {"2n + 6 bytes dropped", head + chunk("TREE", leaf({0, 1, 2}, 1) + quad), 1, 255},
      {"an index past the positions", head + chunk("TREE", leaf({0, 1, 4}) + quad), 1, 255},
      {"depth first through NODE and TREE",
       head + chunk("TREE", chunk("NODE", quad + chunk("TREE", leaf({2, 1, 0}))) + leaf({3, 2, 1})), 3, 255},
      {"a leaf at depth 64 is read", head + nested(64, quad), 1, 255},
      {"a leaf at depth 65 is not", head + nested(65, quad), 0, 0},
      {"no leaves", head + chunk("TREE", ""), 0, 0},
      {"no NAME", chunk("INFO", u32(4)) + posi(4) + chunk("TREE", quad), 0, 0},
      {"INFO under 4 bytes", chunk("NAME", "m") + chunk("INFO", "abc") + posi(4) + chunk("TREE", quad), 0, 0},
      {"no POSI", chunk("NAME", "m") + chunk("INFO", u32(4)) + chunk("TREE", quad), 0, 0},
  };
  for (const auto& c : cases) {
    auto m = mesh(c.payload);
    ASSERT_EQ(m.has_value(), c.leaves != 0) << c.what;
    if (!m) continue;
    EXPECT_EQ(m->leaves.size(), c.leaves) << c.what;
    EXPECT_EQ(m->mask, c.mask) << c.what;
  }
  // The order matters here as well as the count: the quad, then the TREE nested in the same NODE,
  // then the leaf after that NODE.
  auto m = mesh(head + chunk("TREE", chunk("NODE", quad + chunk("TREE", leaf({2, 1, 0}))) + leaf({3, 2, 1})));
  EXPECT_EQ(m->leaves, (std::vector<std::vector<uint16_t>>{{0, 1, 2, 3}, {2, 1, 0}, {3, 2, 1}}));
  EXPECT_EQ(m->name, "m");

  // POSI of 40 bytes with a count of 5 holds 3 positions; leaves may use 0..2 only.
  std::string forty = chunk("NAME", "m") + chunk("INFO", u32(5)) + chunk("POSI", floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 9}));
  auto f = mesh(forty + chunk("TREE", leaf({0, 1, 2}) + leaf({0, 1, 3})));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->positions.size(), 3u);
  EXPECT_EQ(f->leaves.size(), 1u);
}

TEST(Swbf2Collision, Primitives) {
  // Nine floats of rotation, here the identity, followed by the translation (5, 6, 7).
  std::string xfrm = chunk("XFRM", floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7}));
  // DATA, XFRM and MASK belong to the NAME before them. The leading MASK and DATA have no NAME, so
  // they must add no primitive and leave no trace in "a".
  std::string payload = chunk("MASK", "\x02") + chunk("DATA", u32(4) + floats({9, 9, 9})) +  // before any NAME
                        chunk("NAME", "a") + chunk("DATA", u32(4) + floats({1, 2, 3})) + xfrm + chunk("MASK", "\x11") +
                        chunk("NAME", "b") + chunk("DATA", u32(3) + floats({1, 1, 1})) +            // kind 3: size 0
                        chunk("NAME", "c") + chunk("DATA", u32(2) + floats({1})) + chunk("PRNT", "x") +  // cylinder r 1
                        chunk("NAME", "d") + chunk("DATA", u32(1) + floats({2, 0, 0})) + chunk("DATA", "ab") +
                        chunk("NAME", "e") + chunk("DATA", u32(1) + floats({0.5f})) + chunk("MASK", "");
  auto ps = collision::primitives({bytes(payload), 0, ucfb::kind_of("prim")});
  // Of the five names, "a", "c" and "e" remain: "b" has an unknown kind and "d" loses its data to
  // the second, 2-byte DATA.
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0].kind, collision::Primitive::Box);
  EXPECT_EQ(ps[0].size, (tesk::Vec3{1, 2, 3}));
  EXPECT_EQ(ps[0].position, (tesk::Vec3{5, 6, 7}));
  // Comes from the MASK after "a"'s own data, not from the 0x02 at the start.
  EXPECT_EQ(ps[0].mask, 0x11);
  EXPECT_EQ(ps[1].kind, collision::Primitive::Cylinder);
  // The cylinder's DATA carries one float, so the two sizes it lacks read as 0.
  EXPECT_EQ(ps[1].size, (tesk::Vec3{1, 0, 0}));
  EXPECT_EQ(ps[2].kind, collision::Primitive::Sphere);  // "d" was cleared by its short DATA; "e" stays
  EXPECT_EQ(ps[2].size.x, 0.5f);
  // An empty MASK leaves the default in place, as it does for a mesh.
  EXPECT_EQ(ps[2].mask, 255);
}

TEST(Swbf2Collision, PrimitivePoints) {
  collision::Primitive box;
  box.size = {1, 2, 3};
  auto pts = collision::primitive_points(box, collision::PRIMITIVE_SIDES);
  ASSERT_EQ(pts.size(), 8u);
  // Corner i takes its signs from the bits of i: bit 0 for x, bit 1 for y and bit 2 for z, so
  // corner 1 is positive in x only and corner 7 in all three.
  EXPECT_EQ(pts[0], (tesk::Vec3{-1, -2, -3}));
  EXPECT_EQ(pts[1], (tesk::Vec3{1, -2, -3}));
  EXPECT_EQ(pts[2], (tesk::Vec3{-1, 2, -3}));
  EXPECT_EQ(pts[7], (tesk::Vec3{1, 2, 3}));
  // In scene axes (s = 1): x ±1, z ±2, y ±3.
  for (auto& p : pts) {
    // The conversion to scene axes exchanges y and z, so the half size 2 along game y is found on
    // scene z.
    tesk::Vec3 q = world::scene_point(p, 1);
    EXPECT_EQ(std::fabs(q.x), 1.0f);
    EXPECT_EQ(std::fabs(q.y), 3.0f);
    EXPECT_EQ(std::fabs(q.z), 2.0f);
  }

  collision::Primitive cyl;
  cyl.kind = collision::Primitive::Cylinder;
  // Radius 1 and height 0; the zero height is there to show the minimum half height of 0.001.
  cyl.size = {1, 0, 0};
  cyl.position = {10, 0, 0};
  auto c = collision::primitive_points(cyl, 8);
  ASSERT_EQ(c.size(), 16u);
  for (size_t j = 0; j < 8; ++j) {
    // Points come in pairs, the lower at 2j and the upper at 2j + 1. The radius 1.0824 is 1 /
    // cos(pi / 8), which puts the polygon's corners outside the circle so that its sides touch it.
    double a = j * 2 * M_PI / 8;
    EXPECT_NEAR(c[2 * j].x, 10 + 1.0824 * std::cos(a), 1e-4) << j;
    EXPECT_NEAR(c[2 * j].z, 1.0824 * std::sin(a), 1e-4) << j;
    EXPECT_FLOAT_EQ(c[2 * j].y, -0.001f);
    EXPECT_FLOAT_EQ(c[2 * j + 1].y, 0.001f);
  }
  // Fewer than 5 sides gives a square prism; a sphere's half height is its radius.
  collision::Primitive sph;
  sph.kind = collision::Primitive::Sphere;
  sph.size = {2, 0, 0};
  // Three sides are raised to four, giving 2 * 4 = 8 points, and the corner distance is 2 / cos(pi
  // / 4) = 2 * sqrt(2).
  auto s = collision::primitive_points(sph, 3);
  ASSERT_EQ(s.size(), 8u);
  EXPECT_FLOAT_EQ(s[1].y, 2.0f);
  EXPECT_NEAR(s[0].x, 2 * std::sqrt(2.0), 1e-5);
}

namespace {

// A loaded map holding the collision chunks given, for the classes they name.
struct Map {
  std::filesystem::path dir;
  vfs::Level level;
  explicit Map(const std::string& body) {
    // Must be a writable array, because mkdtemp replaces the X characters in place with the name
    // it made.
    char tmpl[] = "/tmp/tesk-swbf2-coll-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    std::ofstream(dir / "common.lvl", std::ios::binary) << container("");
    std::filesystem::create_directories(dir / "m");
    std::ofstream(dir / "m/map.lvl", std::ios::binary) << container(body);
    // Fills the file with zeros up to the minimum size for a map. The stream above is a temporary
    // that closes at the end of its statement, so the contents are on file before the resize; a
    // body larger than the minimum would be cut here.
    std::filesystem::resize_file(dir / "m/map.lvl", vfs::MIN_MAP_BYTES);
    level = vfs::Swbf2Vfs::open(dir.string()).load("map");
  }
  // Removes the folder with everything in it, so two Map objects must never share one.
  ~Map() { std::filesystem::remove_all(dir); }
};

// The unit cube as a collision mesh: eight corners, six quad leaves.
std::string cube(const std::string& name, const std::string& mask) {
  std::string pos;
  // Corner i has bit 0 as x, bit 1 as y and bit 2 as z, so corner 5 is (1, 0, 1).
  for (int i = 0; i < 8; ++i) pos += floats({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
  // The faces are wound so that their normals point outwards: 0, 2, 3, 1 is the z = 0 side, and
  // its first two edges, y then x, give a normal along -z.
  std::string tree = leaf({0, 2, 3, 1}) + leaf({4, 5, 7, 6}) + leaf({0, 1, 5, 4}) + leaf({2, 6, 7, 3}) +
                     leaf({0, 4, 6, 2}) + leaf({1, 3, 7, 5});
  // The mask argument is a whole MASK chunk or an empty string, and it follows the TREE, whereas
  // the mesh cases above put MASK before it.
  return chunk("coll", chunk("NAME", name) + chunk("INFO", u32(8)) + chunk("POSI", pos) + chunk("TREE", tree) + mask);
}

// The context works on the two members declared before it, so they must stay ahead of ctx to be
// constructed first. Tests read provenance after a placement to see the rows it added.
struct Ctx {
  tesk_bake::ir::Provenance provenance;
  tesk_bake::ir::NameCache names;
  tesk_bake::ir::SymCtx ctx{provenance, names, [](uint32_t, uint32_t) { return std::string("solid"); }};
};

const world::Rows IDENTITY{1, 0, 0, 0, 1, 0, 0, 0, 1};

}  // namespace

TEST(Swbf2Collision, PlacementMeshMasks) {
  struct Case {
    const char* cls;
    bool hulls;
    uint32_t flags;
  };
  // Mask 0x02 gives no hulls at all, and 0x10 alone gives hulls with flag 0x80. With 0x11 the
  // other bit is set as well and the flag goes away, as it does for a class without MASK, whose
  // mask is 255.
  const Case cases[] = {{"c02", false, 0}, {"c10", true, 0x80}, {"c11", true, 0}, {"cnone", true, 0}};
  Map map(cube("c02", chunk("MASK", "\x02")) + cube("c10", chunk("MASK", "\x10")) + cube("c11", chunk("MASK", "\x11")) +
          cube("cnone", ""));
  for (const auto& c : cases) {
    // A fresh context and scene for each case make the expected row index 0 and the source count
    // 1.
    Ctx x;
    tesk_bake::ir::SceneModel w;
    size_t n = collision::place(map.level, std::nullopt, c.cls, IDENTITY, {}, 7, 32, w, x.ctx);
    EXPECT_EQ(n > 0, c.hulls) << c.cls;
    EXPECT_EQ(w.hulls.size(), n) << c.cls;
    // The source row is added even when the mask leaves no hulls, as for c02.
    ASSERT_EQ(x.provenance.sources.size(), 1u) << c.cls;
    EXPECT_EQ(x.provenance.sources[0].kind, 5);
    EXPECT_EQ(x.provenance.sources[0].index, 7u);
    // The hulls reach the cube's scaled corners: they stand in world position.
    tesk::Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    for (const auto& h : w.hulls) {
      EXPECT_EQ(h.flags, c.flags) << c.cls;
      EXPECT_EQ(h.kind, 4) << c.cls;
      for (const auto& p : h.points)
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
    }
    if (n)
      for (int k = 0; k < 3; ++k) {
        // The unit cube at scale 32 spans 0 to 32. The hulls must cover that range and may reach
        // beyond it, but their whole extent must stay under 96.
        EXPECT_LE(lo[k], 0.001f) << c.cls;
        EXPECT_GE(hi[k], 31.999f) << c.cls;
        EXPECT_LT(hi[k] - lo[k], 96.0f) << c.cls;
      }
    // One entry per hull, each naming source row 0, the only row this placement made.
    EXPECT_EQ(w.hull_rows, std::vector<uint32_t>(n, 0u)) << c.cls;
  }
}

TEST(Swbf2Collision, PlacementPrimitivesAndNothing) {
  // Two boxes, of which "off" with mask 0x02 must give no hull, so a single hull is expected.
  std::string box = chunk("prim", chunk("NAME", "b") + chunk("DATA", u32(4) + floats({1, 2, 3})) + chunk("MASK", "\x10") +
                                      chunk("NAME", "off") + chunk("DATA", u32(4) + floats({1, 1, 1})) + chunk("MASK", "\x02"));
  // Drops the 8-byte header of the chunk built above, so that INFO with the class name and the
  // boxes share one prim payload.
  Map map(chunk("prim", chunk("INFO", std::string("boxy\0", 5)) + box.substr(8)));
  Ctx x;
  tesk_bake::ir::SceneModel w;
  // Placed at game (10, 20, 30), s = 2: scene (20, 60, 40); x ±1, z ±2, y ±3 before scaling.
  EXPECT_EQ(collision::place(map.level, std::nullopt, "boxy", IDENTITY, {10, 20, 30}, 3, 2, w, x.ctx), 1u);
  ASSERT_EQ(w.hulls.size(), 1u);
  const auto& h = w.hulls[0];
  // Hulls from primitives have kind 3, those from meshes kind 4.
  EXPECT_EQ(h.kind, 3);
  EXPECT_EQ(h.flags, 0x80u);
  EXPECT_GE(h.face_count(), 6u);
  ASSERT_EQ(h.points.size(), 8u);
  for (const auto& p : h.points) {
    // Half sizes 1, 2 and 3 in game x, y and z become 2, 6 and 4 in scene x, y and z after the
    // axis exchange and the scale of 2.
    EXPECT_FLOAT_EQ(std::fabs(p.x - 20), 2);
    EXPECT_FLOAT_EQ(std::fabs(p.y - 60), 6);
    EXPECT_FLOAT_EQ(std::fabs(p.z - 40), 4);
  }
  // A class without collision still gets its row.
  Ctx y;
  tesk_bake::ir::SceneModel v;
  EXPECT_EQ(collision::place(map.level, std::nullopt, "nothing", IDENTITY, {}, 9, 32, v, y.ctx), 0u);
  EXPECT_EQ(y.provenance.sources.size(), 1u);
  EXPECT_TRUE(v.hulls.empty());
}

TEST(Swbf2Collision, PlacementsKeepTheirStoredResults) {
  // Meshes and all three primitive kinds placed with turned, stretched and fractional
  // transforms; the value was taken before the hull tools got their small-soup paths.
  std::mt19937 rng(73);
  // The stored hash depends on the exact sequence of draws, so adding, removing or reordering a
  // call to u changes every later placement. The draws sit in braced lists, which are evaluated
  // from left to right.
  std::uniform_real_distribution<float> u(-1, 1);
  std::string pos;
  std::vector<std::array<float, 3>> pts;
  // Points 0 to 7 are the corners of a 3 by 2 by 5 box, numbered by bits like the cube. The next
  // nine form a slightly uneven 3 by 3 sheet beside it.
  for (int i = 0; i < 8; ++i) pts.push_back({i & 1 ? 3.0f : 0.0f, i & 2 ? 2.0f : 0.0f, i & 4 ? 5.0f : 0.0f});
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) pts.push_back({6 + x + 0.05f * u(rng), 1 + 0.05f * u(rng), y + 0.05f * u(rng)});
  for (const auto& q : pts) pos += floats({q[0], q[1], q[2]});
  std::string tree = leaf({0, 2, 3, 1}) + leaf({4, 5, 7, 6}) + leaf({0, 1, 5, 4}) + leaf({2, 6, 7, 3}) +
                     leaf({0, 4, 6, 2}) + leaf({1, 3, 7, 5});
  for (uint16_t y = 0; y < 2; ++y)
    for (uint16_t x = 0; x < 2; ++x) {
      // The sheet starts at point 8 with three points to a row. For x = 1 and y = 1, a is 12 and
      // the quad is 12, 15, 16, 13, ending at the last point.
      const uint16_t a = uint16_t(8 + 3 * y + x);
      tree += leaf({a, uint16_t(a + 3), uint16_t(a + 4), uint16_t(a + 1)});
    }
  const std::string mesh_class =
      chunk("coll", chunk("NAME", "m") + chunk("INFO", u32(uint32_t(pts.size()))) + chunk("POSI", pos) +
                        chunk("TREE", chunk("NODE", tree)) + chunk("MASK", "\x01"));
  std::string prims = chunk("INFO", std::string("m\0", 2));
  // Box, cylinder and sphere in this order; only the cylinder gets mask 0x10, so both flag values
  // enter the hash.
  const uint32_t kinds[] = {4, 2, 1};
  for (uint32_t k : kinds)
    prims += chunk("NAME", "p") + chunk("MASK", k == 2 ? "\x10" : "\x01") +
             chunk("XFRM", floats({0.8f, 0.6f, 0, -0.6f, 0.8f, 0, 0, 0, 1, 1.5f * float(k), 0.25f, -2})) +
             chunk("DATA", u32(k) + floats({0.7f + float(k), 1.3f, 0.45f}));
  Map map(mesh_class + chunk("prim", prims) + cube("c", chunk("MASK", "\x11")));
  // The shapes are read once per class and then placed many times through the overload that takes
  // shapes instead of a level and a name.
  const collision::ClassShapes shapes[] = {collision::class_shapes(map.level, std::nullopt, "m"),
                                           collision::class_shapes(map.level, std::nullopt, "c")};
  ASSERT_TRUE(shapes[0].mesh && shapes[1].mesh);
  ASSERT_EQ(shapes[0].primitives.size(), 3u);
  Ctx x;
  tesk_bake::ir::SceneModel w;
  for (uint32_t i = 0; i < 300; ++i) {
    world::Rows r = IDENTITY;
    if (i % 3 != 0) {
      // A unit quaternion's rows, now and then stretched along one axis.
      float q[4] = {u(rng), u(rng), u(rng), u(rng)};
      // Without dividing by the length the matrix below would not be a pure rotation.
      const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
      for (float& c : q) c /= n;
      const float a = q[0], b = q[1], c = q[2], d = q[3];
      r = {1 - 2 * (c * c + d * d), 2 * (b * c - a * d), 2 * (b * d + a * c),
           2 * (b * c + a * d), 1 - 2 * (b * b + d * d), 2 * (c * d - a * b),
           2 * (b * d - a * c), 2 * (c * d + a * b), 1 - 2 * (b * b + c * c)};
      // Entries 0, 3 and 6 are the first column, so the stretch acts along one axis before the
      // turn.
      if (i % 7 == 0)
        for (int k = 0; k < 3; ++k) r[3 * k] *= 1.75f;
    }
    const tesk::Vec3 at = i % 5 == 0 ? tesk::Vec3{float(i), 0, float(i % 17)}
                                     : tesk::Vec3{300 * u(rng), 40 * u(rng), 300 * u(rng)};
    // Even i places "m" and odd i places "c". Scale 1 needs i to be a multiple of 4, so it is used
    // only with "m", while "c" is always at 32.
    collision::place(shapes[i % 2], r, at, i, i % 4 == 0 ? 1.0f : 32.0f, w, x.ctx);
  }
  // Start value and multiplier of the 64-bit FNV-1a hash, which mixes in one byte at a time and so
  // depends on the order of the data.
  uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&](const void* p, size_t n) {
    for (size_t k = 0; k < n; ++k) h = (h ^ static_cast<const uint8_t*>(p)[k]) * 0x100000001B3ull;
  };
  for (const auto& hl : w.hulls) {
    for (const auto& p : hl.points) mix(&p, sizeof p);
    for (const auto f : hl.faces()) {
      const uint64_t n = f.size();
      // The size goes in before the indices, so the same indices split into faces differently give
      // another hash. Both are widened to 64 bits, which keeps the hash independent of the index
      // type used in the hull.
      mix(&n, 8);
      for (const uint64_t i : f) mix(&i, 8);
    }
    mix(&hl.flags, 4);
    mix(&hl.kind, 1);
  }
  // Covers which source row each hull belongs to, in addition to its geometry.
  mix(w.hull_rows.data(), 4 * w.hull_rows.size());
  for (const auto& s : x.provenance.sources) mix(&s.index, 4);
  // The count is checked apart from the hash, so a failure shows whether hulls were gained or lost
  // or only changed.
  EXPECT_EQ(w.hulls.size(), 3455u);
  EXPECT_EQ(h, 2222978246242854432ull);
}
