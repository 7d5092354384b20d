/*
 * Checks how collision data is read from kv3 values: token hashes, hulls and meshes, the rules
 * that decide what an attribute blocks, and surface flags. The inputs are small trees built in
 * memory, where raw arrays become blobs, blobs become hulls or meshes, and these are wrapped in a
 * part for phys::from_value. Many are damaged on purpose, and the expectations state what is
 * dropped and what survives. The hash test runs a Python script as an independent reference, and
 * the surface test also loads from a scratch directory.
 */
#include "engines/source2/resources/phys/phys.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engines/source2/resources/vfs/vfs.h"
#include "engines/source2/support/resource_writer.h"
#include "readers/pk3/scratch.h"
#include "support/command.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using kv3::Value;
using phys::Attribute;

const std::vector<std::string> TOKENS = {
    "default", "solid", "nonsolid", "conditionallysolid", "trigger", "debris", "player", "csgo_player",
    "csgo_player_movement", "playerclip", "csgo_opaque_player_clip", "npc", "npcclip", "grenadeclip",
    "csgo_grenadeclip", "csgo_thrown_grenade", "passbullets", "bullet", "weapon", "projectile", "sky", "water",
    "ladder", "ladderclip", "invisibleladder", "navignore", "nav", "hitbox", "blocklight", "csgo_blocklight",
    "blocklos", "csgo_blocklos", "smokeclip", "blocksmoke", "csgo_blocksmoke", "csgo_smoke_clip", "csgo_team1_clip",
    "csgo_team2_clip", "csgo_hostage_clip", "csgo_drone_clip", "drone", "csgo_movement", "csgo_bullet_clip",
    "blockbullets", "csgo_blockbullets", "csgo_opaque_bullet_clip", "physicsprop", "prop", "world", "static",
    "dynamic", "vehicle", "csgo_grenade_clip", "window", "blocklight", "blocklos", "blocksound", "citadel_ability",
    "citadel_bullet", "citadel_projectile", "citadel_foliage", "citadel_blockcamera", "citadel_obscured",
    "citadel_camera_can_pass_through", "citadel_skyclip"};

TEST(Phys, MurmurHashAgreesWithPython) {
  std::string cmd = std::string(TESK_PYTHON) + " " + testing::shell_quoted(std::string(TESK_SOURCE2_SUPPORT) + "/murmur2.py");
  // The tokens hold just letters, digits and underscores, so they need no shell quoting. The
  // script has to print one hash per argument in the same order, as the results are matched by
  // position.
  for (const auto& t : TOKENS) cmd += " " + t;
  // Lengths 3, 2 and 1 leave the hash nothing but its tail bytes, since it consumes 4 at a time.
  // The last one is compared below.
  cmd += " abc ab a";
  auto lines = testing::capture_lines(cmd);
  ASSERT_EQ(lines.size(), TOKENS.size() + 3);
  for (size_t i = 0; i < TOKENS.size(); ++i) {
    EXPECT_EQ(std::to_string(phys::murmur2(TOKENS[i])), lines[i]) << TOKENS[i];
    // Looking the name up by its hash also shows that no other token has taken the same key.
    EXPECT_EQ(phys::token_names().at(phys::murmur2(TOKENS[i])), TOKENS[i]);
  }
  EXPECT_EQ(std::to_string(phys::murmur2("a")), lines.back());
  // TOKENS has 65 entries, but blocklight and blocklos appear twice, which leaves 63 distinct
  // names.
  EXPECT_EQ(phys::token_names().size(), 63u);
}

// n counts bytes, not elements. The bytes are copied in the host's own order, so the source array
// may go out of scope afterwards.
Value blob(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return Value{kv3::Blob{std::vector<uint8_t>(b, b + n)}};
}

// A unit tetrahedron's points and its half-edge faces (or `faces` of them).
Value tetra_hull(size_t faces = 4, bool vertex_positions = true) {
  const float pts[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Edges: next, twin, origin, face; faces (0,2,1) (0,1,3) (1,2,3) (0,3,2).
  const uint8_t tri[4][3] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
  std::vector<uint8_t> edges, face_bytes;
  for (uint8_t f = 0; f < faces; ++f) {
    // An edge takes 4 bytes, so this is the index of the face's first edge: 0, 3, 6, 9. Face 1
    // holds edges 3, 4, 5, whose next links are 4, 5, 3, the modulo closing the loop. The twin
    // byte stays 0 throughout. faces must not exceed 4, the number of rows in tri.
    const uint8_t base = uint8_t(edges.size() / 4);
    for (uint8_t k = 0; k < 3; ++k) edges.insert(edges.end(), {uint8_t(base + (k + 1) % 3), 0, tri[f][k], f});
    face_bytes.push_back(base);
  }
  return obj({{vertex_positions ? "m_VertexPositions" : "m_Vertices", blob(pts, sizeof pts)},
              {"m_Edges", blob(edges.data(), edges.size())},
              {"m_Faces", blob(face_bytes.data(), face_bytes.size())}});
}

Value shape(kv3::Array hulls, kv3::Array meshes) {
  return obj({{"m_parts", arr({obj({{"m_rnShape", obj({{"m_hulls", arr(hulls)}, {"m_meshes", arr(meshes)}})}})})}});
}

// Three floats make a point and three indices a triangle. Both element types are 4 bytes wide,
// hence the * 4. Materials go in as a plain array of integers, not a blob, and are meant to match
// the triangles one to one.
Value mesh(std::vector<float> pts, std::vector<int32_t> tris, std::vector<int64_t> mats) {
  kv3::Array m;
  for (int64_t x : mats) m.push_back(i64(x));
  return obj({{"m_Mesh", obj({{"m_Vertices", blob(pts.data(), pts.size() * 4)},
                              {"m_Triangles", blob(tris.data(), tris.size() * 4)},
                              {"m_Materials", arr(m)}})},
              {"m_nSurfacePropertyIndex", i64(2)}});
}

TEST(Phys, HullsAndMeshes) {
  const std::vector<float> quad = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  // Of four hulls two survive: the third has an integer for positions and 16 bytes of vertices,
  // not a whole number of 12 byte points, and the fourth is no object. Of three meshes the last
  // goes, as its indices 4, 5, 6 all lie beyond the 4 points.
  Value v = shape({obj({{"m_Hull", tetra_hull()}, {"m_nCollisionAttributeIndex", i64(1)}}),
                   obj({{"m_Hull", tetra_hull(3)}}),
                   obj({{"m_Hull", obj({{"m_VertexPositions", i64(1)}, {"m_Vertices", blob("0123456789abcdef", 16)}})}}),
                   obj({{"m_Hull", i64(3)}})},
                  {mesh(quad, {0, 1, 2, 0, 2, 3, 0, 3, 9}, {5, 6}), mesh(quad, {0, 1, -1, 2, 3, 0}, {7, 8}),
                   mesh(quad, {4, 5, 6}, {})});
  phys::Phys p = phys::from_value(v);
  ASSERT_EQ(p.hulls.size(), 2u);  // stored faces, and faces recomputed from 3 stored ones
  EXPECT_EQ(p.hulls[0].attribute, 1u);
  EXPECT_EQ(p.hulls[0].faces[0], (std::vector<size_t>{0, 2, 1}));
  EXPECT_EQ(p.hulls[1].faces.size(), 4u);
  ASSERT_EQ(p.meshes.size(), 2u);
  // The third triangle refers to point 9 of 4 and is dropped on its own, without losing the mesh.
  EXPECT_EQ(p.meshes[0].triangles.size(), 2u);
  EXPECT_TRUE(p.meshes[0].materials.empty());  // 2 entries for 3 raw triangles
  EXPECT_EQ(p.meshes[1].triangles.size(), 1u);
  // Triangle 0 goes because of its index -1, and its material 7 goes with it, so the remaining
  // triangle keeps 8. Filtering one list alone would shift the materials.
  EXPECT_EQ(p.meshes[1].materials, (std::vector<size_t>{8}));
  EXPECT_EQ(p.meshes[1].surface, 2u);

  // Without parts the tables stay.
  Value tables = obj({{"m_collisionAttributes", arr({obj({{"m_CollisionGroupString", str("Default")}})})},
                      {"m_surfacePropertyHashes", arr({i64(5), str("x"), Value{uint64_t{0x1FFFFFFFF}}})}});
  phys::Phys t = phys::from_value(tables);
  EXPECT_TRUE(t.hulls.empty());
  EXPECT_EQ(t.attributes.at(0).group, "default");
  // The string entry is skipped, and the 33 bit number keeps its low 32 bits.
  EXPECT_EQ(t.surface_hashes, (std::vector<uint32_t>{5, 0xFFFFFFFF}));
  // A root that is not an object gives empty tables instead of an error.
  EXPECT_TRUE(phys::from_value(i64(3)).attributes.empty());
}

// Builds an attribute from names directly, bypassing the hash lookup. The last member is left
// empty.
Attribute attr(std::string group, std::vector<std::string> as, std::vector<std::string> with = {},
               std::vector<std::string> exclude = {}) {
  return Attribute{std::move(group), std::move(as), std::move(with), std::move(exclude), {}};
}

TEST(Phys, AttributeRules) {
  struct Case {
    Attribute a;
    bool solid, through, projectile;
  };
  // Expected flags are solid, through, projectile. Interacting with npc alone stops an attribute
  // from being solid, while empty lists leave it solid. The npcclip group overrides bullet, which
  // is solid by itself. Excluding the player lets the player through solid but not through
  // playerclip, which lets projectiles through instead.
  const std::vector<Case> cases = {
      {attr("trigger", {"solid"}), false, false, false},
      {attr("", {"solid"}, {}, {"player"}), false, true, false},
      {attr("", {"playerclip"}, {}, {"player"}), false, false, true},
      {attr("", {"solid"}, {"npc"}), false, false, false},
      {attr("npcclip", {}), false, false, false},
      {attr("", {}), true, false, false},
      {attr("", {"sky"}), false, false, false},
      {attr("npcclip", {"bullet"}), false, false, false},
      {attr("", {"bullet"}), true, false, false},
      {attr("", {"solid"}, {}, {"csgo_thrown_grenade"}), true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.label());
    EXPECT_EQ(c.a.player_solid(), c.solid);
    EXPECT_EQ(c.a.player_through(), c.through);
    EXPECT_EQ(c.a.projectile_through(), c.projectile);
  }
  // Strings win over hashes; an unlisted hash is recorded once.
  const uint32_t dflt = phys::murmur2("default"), unknown = 12345;
  // 12345 is used three times: as the group it shows as "?", in the with list it is left out
  // beside default, and in the exclude list it leaves "-". "Solid" is matched in lower case.
  Attribute a = Attribute::from_value(obj({{"m_CollisionGroup", i64(unknown)},
                                           {"m_InteractAsStrings", arr({str("Solid")})},
                                           {"m_InteractWith", arr({i64(unknown), i64(dflt)})},
                                           {"m_InteractExclude", arr({i64(unknown)})}}));
  EXPECT_TRUE(a.player_solid());
  EXPECT_EQ(a.label(), "? as solid with default not - unresolved 12345");
}

TEST(Phys, Surfaces) {
  phys::Surfaces none;
  EXPECT_EQ(none.flags(phys::murmur2("metal")), 2u);
  // 14 * 512 + 2 = 7170: the second number sits above the low nine bits, so the two parts cannot
  // overlap. With an empty table the known names still resolve, and hash 123 gives 0.
  EXPECT_EQ(none.flags(phys::murmur2("chainlink")), 14u * 512 + 2);
  EXPECT_EQ(none.flags(123), 0u);
  auto entry = [](std::string name, std::optional<uint32_t> hash, uint32_t base) {
    kv3::Object o{{"surfacePropertyName", str(name)}, {"m_baseNameHash", i64(base)}};
    // Without a stored hash the entry is keyed by the hash of its lower-case name, which is how
    // "Metal" is found below.
    if (hash) o.push_back({"m_nameHash", i64(*hash)});
    return obj(o);
  };
  const uint32_t a = 1000, b = 2000;
  // 1000 has no known name but its base is wood. 2000 and 3000 name each other as base, so
  // following them would never end without a limit. Hash 77 occurs twice, and the later entry
  // wins.
  phys::Surfaces s = phys::Surfaces::from_value(obj({{"SurfacePropertiesList",
      arr({entry("CustomThing", a, phys::murmur2("wood")), entry("loop1", b, 3000), entry("loop2", 3000, b),
           entry("first", 77, 0), entry("Second", 77, 0), entry("Metal", std::nullopt, 0)})}}));
  EXPECT_EQ(s.table.at(77).first, "second");
  EXPECT_EQ(s.table.at(phys::murmur2("metal")).first, "metal");
  EXPECT_EQ(s.flags(a), 4u);  // through its base, a candidate name
  EXPECT_EQ(s.flags(b), 0u);  // the loop ends after 16 rounds

  tesk_test::Scratch t;
  vfs::Source2Vfs v;
  v.add_path(t.dir("g"));
  // A missing table is not fatal: load still returns a Surfaces, plus a note giving the reason.
  auto [empty, note] = phys::Surfaces::load(v);
  EXPECT_EQ(note, "surfaceproperties/surfaceproperties.vsurf: missing, surfaces known by name alone");
  t.put("g/surfaceproperties/surfaceproperties.vsurf_c", "junk");
  // The directory's contents have changed, so a new Vfs is mounted and the result cannot depend on
  // what the earlier one saw.
  vfs::Source2Vfs v2;
  v2.add_path(t.path("g"));
  auto [empty2, note2] = phys::Surfaces::load(v2);
  // The note keeps the requested name in front of the reader's own error, which names the file
  // with its _c suffix. The junk is 4 bytes long, so reading breaks off at offset 4.
  EXPECT_EQ(note2, "surfaceproperties/surfaceproperties.vsurf: surfaceproperties/surfaceproperties.vsurf_c: "
                   "truncated: 2 bytes wanted at 4 of 4");
  // Replaces the junk with a well-formed resource whose DATA block holds one entry, so the load
  // succeeds and leaves no note.
  t.put("g/surfaceproperties/surfaceproperties.vsurf_c",
        resource_file({{"DATA", kv3_block(obj({{"SurfacePropertiesList", arr({entry("metal", std::nullopt, 0)})}}))}}));
  vfs::Source2Vfs v3;
  v3.add_path(t.path("g"));
  auto [full, note3] = phys::Surfaces::load(v3);
  EXPECT_FALSE(note3);
  EXPECT_EQ(full.table.size(), 1u);
}

}  // namespace
}  // namespace tesk_bake::source2
