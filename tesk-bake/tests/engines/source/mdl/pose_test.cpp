// The first-frame pose: the packed decoders, bone chains, the choice of animation, the
// record chain in every encoding, skinning, the warning of a skeleton that cannot be
// read, and an independent numpy pose of an animated three-bone model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "engines/source/mdl/mdl.h"
#include "engines/source/mdl/model_writer.h"
#include "readers/pk3/scratch.h"
#include "support/pillow.h"

#include <fcntl.h>

namespace {

namespace mdl = tesk_bake::source::mdl;
using namespace tesk_test::mdlw;
using tesk_bake::source::Vec3;

// Packs the words low byte first, as the record fields need them.
Bytes u16s(std::initializer_list<uint16_t> v) {
  Buf f;
  for (uint16_t x : v) f.u16(f.grow(2), x);
  return f.b;
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// frexp gives a mantissa in [0.5, 1), so doubling it takes one off the exponent, and with the bias
// of 15 that leaves e + 14. For -1.25, m is 0.625 and e is 1: exponent 15 gives 0x3C00, the
// fraction 0.25 gives 0x100, and the sign makes 0xBD00. It builds normal halves, so tiny or huge
// inputs do not fit.
uint16_t half_bits(float f) {  // exact for the values used here
  if (f == 0) return 0;
  int e;
  const float m = std::frexp(std::fabs(f), &e);  // f = m * 2^e, m in [0.5, 1)
  const uint16_t bits = uint16_t((e + 14) << 10 | uint16_t(std::lround((m * 2 - 1) * 1024)));
  return f < 0 ? uint16_t(bits | 0x8000) : bits;
}

// Checks the packed formats at their centres and ends, where a wrong bias, divisor or sign bit
// shows. The first two words of a 48-bit rotation are centred on 32768, the third on 16384, and
// its top bit is the sign of w.
TEST(Pose, Decoders) {
  EXPECT_EQ(mdl::quat48(32768, 32768, 16384), (mdl::Quat{0, 0, 0, 1}));
  EXPECT_EQ(mdl::quat48(32768, 32768, 16384 + 32768), (mdl::Quat{0, 0, 0, -1}));
  EXPECT_EQ(mdl::quat48(65535, 32768, 16384)[0], 32767.0f / 32768.0f);
  EXPECT_EQ(mdl::quat48(0, 32768, 16384)[3], 0.0f);  // x = -1: w is 0
  // The centre of a 21-bit field, 2^20. The three fields start at bits 0, 21 and 42, and bit 63 is
  // the sign of w.
  const uint64_t mid = 1048576;
  EXPECT_EQ(mdl::quat64(mid | mid << 21 | mid << 42), (mdl::Quat{0, 0, 0, 1}));
  EXPECT_EQ(mdl::quat64(mid | mid << 21 | mid << 42 | uint64_t(1) << 63), (mdl::Quat{0, 0, 0, -1}));
  // The largest field value, 2097151, is 1048575 above the centre, and the divisor is 1048576.5,
  // so the result stays below 1.
  EXPECT_EQ(mdl::quat64(0x1FFFFF)[0], float(1048575.0 / 1048576.5));
  // Exponent 31 is an ordinary exponent in this decoder: 0x7C00 is 65536 and not infinity, and
  // 0x7FFF is a number and not a NaN. 0x0001 covers the subnormals.
  const struct {
    uint16_t bits;
    float value;
  } halves[] = {{0x3C00, 1.0f}, {0xC000, -2.0f}, {0x0001, std::ldexp(1.0f, -24)}, {0x7C00, 65536.0f},
                {0x7FFF, std::ldexp(2047.0f / 1024.0f, 16)}, {0x8000, -0.0f}, {0x3555, 0.333251953125f}};
  for (const auto& h : halves) EXPECT_EQ(mdl::half(h.bits), h.value) << h.bits;
  // Z then Y then X: a quarter turn about x after one about z.
  const mdl::Quat q = mdl::euler_quat({float(M_PI / 2), 0, float(M_PI / 2)});
  EXPECT_NEAR(q[0], 0.5f, 1e-6);
  EXPECT_NEAR(q[1], 0.5f, 1e-6);
  EXPECT_NEAR(q[2], 0.5f, 1e-6);
  EXPECT_NEAR(q[3], 0.5f, 1e-6);
}

// The pointers start at offset 4, behind filler, so that offsets taken from the start of the file
// instead of the pointer would read the wrong bytes. Counts of zero must give 0 although a 5 is
// stored behind them.
TEST(Pose, ValuePointers) {
  Bytes file(4, 0xEE);
  const Bytes vp = value_pointers({{std::nullopt, int16_t(-7), int16_t(300)}});
  file = cat(file, vp);
  EXPECT_EQ(mdl::anim_values(file, 4), (Vec3{0, -7, 300}));
  Bytes zero = cat(Bytes(4, 0), value_pointers({{int16_t(5), int16_t(5), int16_t(5)}}, true));
  EXPECT_EQ(mdl::anim_values(zero, 4), (Vec3{0, 0, 0}));
  EXPECT_EQ(tesk_test::message_of([&] { mdl::anim_values(file, 99); }),
            "animation values: offset 99 past end of " + std::to_string(file.size()) + " bytes");
}

// A model of bones with the fixture's mesh, vertices given.
struct Rig {
  MdlDesc m;
  VvdDesc v;
  VtxDesc x;
  explicit Rig(std::vector<VertexDesc> verts) {
    MeshDesc mesh;
    mesh.lod_vertices[0] = int32_t(verts.size());
    m.bodyparts = {{{mesh}}};
    v.counts[0] = int32_t(verts.size());
    v.vertices = std::move(verts);
    // The ids are filled up with 0 to whole triangles, so one vertex becomes the degenerate
    // triangle 0, 0, 0 and still gets loaded.
    std::vector<uint16_t> ids;
    for (size_t i = 0; i < v.vertices.size(); ++i) ids.push_back(uint16_t(i));
    while (ids.size() % 3) ids.push_back(0);
    x.bodyparts = {{{LodDesc{0, {VtxMeshDesc{{trilist(ids)}}}}}}};
  }
  mdl::Model load() const {
    // Named locals keep the three images alive until load_lod has returned.
    const Bytes a = m.build(), b = v.build(), c = x.build();
    return mdl::load_lod({a, b, c}, 0);
  }
};

// Sets the first bone slot; the default weights {1, 0, 0} and bone count 1 then bind the vertex
// wholly to that bone.
VertexDesc at(Vec3 p, uint8_t bone = 0, Vec3 n = {0, 0, 1}) {
  VertexDesc v;
  v.position = p;
  v.normal = n;
  v.bones = {bone, 0, 0};
  return v;
}

BoneDesc bone(int32_t parent, Vec3 pos, std::string name = "Bone") {
  BoneDesc b;
  b.parent = parent;
  b.position = pos;
  b.name = std::move(name);
  return b;
}

// A 48-bit quarter turn about z.
const Bytes QUARTER_Z = u16s({32768, 32768, uint16_t(16384 + std::lround(16384 * std::sqrt(0.5)))});

// Each bone is offset along a different axis, so the third one's matrix must gather 1, 2 and 3 in
// its last column if the parents are followed. The upper-case names also show that names come out
// in lower case.
TEST(Pose, ParentChainsAndBindPose) {
  Rig r({at({1, 0, 0})});
  r.m.bones = {bone(-1, {1, 0, 0}, "Root"), bone(0, {0, 2, 0}, "ARM"), bone(1, {0, 0, 3}), bone(-5, {7, 0, 0})};
  const mdl::Model m = r.load();
  ASSERT_EQ(m.bones.size(), 4u);
  EXPECT_EQ(m.bones[0].first, "root");
  EXPECT_EQ(m.bones[1].first, "arm");
  EXPECT_EQ(m.bones[2].second[0][3], 1);
  EXPECT_EQ(m.bones[2].second[1][3], 2);
  EXPECT_EQ(m.bones[2].second[2][3], 3);
  EXPECT_EQ(m.bones[3].second[0][3], 7);  // -5 is a root like -1
  // No sequence: bind pose, vertices as stored.
  EXPECT_EQ(m.meshes[0].positions[0], (Vec3{1, 0, 0}));
}

// The vertex at (1, 0, 0) is a probe: the turn brings its x to 0, and an animation that does not
// apply leaves it at 1.
TEST(Pose, WhichAnimationApplies) {
  auto rig = [] {
    Rig r({at({1, 0, 0})});
    r.m.bones = {bone(-1, {0, 0, 0})};
    AnimationDesc a;
    a.records = {{0, 0x02, QUARTER_Z}};
    r.m.animations = {a};
    return r;
  };
  auto x_of = [](const Rig& r) { return r.load().meshes[0].positions[0][0]; };
  EXPECT_NEAR(x_of(rig()), 0.0f, 1e-4);  // turned
  // Each change alone must stop the turn. These are ordinary states and not errors, so nothing may
  // be logged. In "0x10 first" a turning record still follows, which shows that the first record
  // ends the reading.
  const struct {
    const char* what;
    std::function<void(Rig&)> change;
  } still[] = {
      {"block", [](Rig& r) { r.m.animations[0].block = 1; }},
      {"flag 0x40", [](Rig& r) { r.m.animations[0].flags = 0x40; }},
      {"data offset 0", [](Rig& r) { r.m.animations[0].zero_data_offset = true; }},
      {"0x10 first", [](Rig& r) { r.m.animations[0].records = {{0, 0x10, {}}, {0, 0x02, QUARTER_Z}}; }},
      {"section block", [](Rig& r) { r.m.animations[0].section = true, r.m.animations[0].section_block = 2; }},
      {"no sequences", [](Rig& r) { r.m.sequences = 0; }},
  };
  for (const auto& c : still) {
    Rig r = rig();
    c.change(r);
    // Must exist before x_of runs, since that is where the model is loaded.
    tesk::log::Capture log;
    EXPECT_EQ(x_of(r), 1.0f) << c.what;
    EXPECT_TRUE(log.lines().empty()) << c.what;
  }
  Rig sec = rig();
  // The writer now gives the animation itself block 7 and offset 0, so the turn can come from the
  // section entry alone.
  sec.m.animations[0].section = true;
  EXPECT_NEAR(x_of(sec), 0.0f, 1e-4) << "a section overrides the record's block";
}

// Each case breaks one rule of the skeleton. The mesh must still load with its stored positions,
// the bone list must be empty, and exactly one warning must name the model and the reason.
TEST(Pose, UnreadableSkeletonsWarnAndKeepTheBindPose) {
  const struct {
    std::string message;
    std::function<void(Rig&)> change;
  } cases[] = {
      {"bone 0 has parent 0", [](Rig& r) { r.m.bones[0].parent = 0; }},
      {"sequence 0 plays animation 3 of 3",
       [](Rig& r) {
         r.m.animations.assign(3, r.m.animations[0]);
         // Indices run from 0 to 2, so 3 is the first one out of range.
         r.m.sequence_plays = 3;
       }},
      {"animation record for bone 1 of 1", [](Rig& r) { r.m.animations[0].records[0].bone = 1; }},
      {"animation records run past 1 bones",
       [](Rig& r) { r.m.animations[0].records.assign(3, {0, 0x02, QUARTER_Z}); }},
  };
  for (const auto& c : cases) {
    Rig r({at({1, 0, 0})});
    r.m.name = "props\\Bad.mdl";
    r.m.bones = {bone(-1, {0, 0, 0})};
    AnimationDesc a;
    a.records = {{0, 0x02, QUARTER_Z}};
    r.m.animations = {a};
    c.change(r);
    tesk::log::Capture log;
    const mdl::Model m = r.load();
    EXPECT_TRUE(m.bones.empty()) << c.message;
    EXPECT_EQ(m.meshes[0].positions[0], (Vec3{1, 0, 0})) << c.message;
    ASSERT_EQ(log.lines().size(), 1u) << c.message;
    EXPECT_EQ(log.lines()[0],
              "WARN tesk_bake::source::mdl: props\\Bad.mdl: skeleton not read, left in its bind pose: " + c.message);
  }
  // Bone count + 1 records whose last ends the chain are read.
  Rig r({at({1, 0, 0})});
  r.m.bones = {bone(-1, {0, 0, 0})};
  AnimationDesc a;
  a.records.assign(2, {0, 0x02, QUARTER_Z});
  r.m.animations = {a};
  EXPECT_EQ(r.load().bones.size(), 1u);
  // Flags 0x10 on the model: no skeleton at all, vertices as stored.
  r.m.flags = 0x10;
  const mdl::Model m = r.load();
  EXPECT_TRUE(m.bones.empty());
  EXPECT_EQ(m.meshes[0].positions[0], (Vec3{1, 0, 0}));
}

TEST(Pose, RecordEncodingsAndSkinning) {
  // 0x22: the 64-bit rotation wins, the position starts 8 bytes in.
  const uint64_t mid = 1048576;
  // x and y sit at the centre and z holds the sine of 45 degrees, with bit 63 clear: a quarter
  // turn about z in the 64-bit form.
  const uint64_t turn = mid | mid << 21 | uint64_t(1048576 + std::llround(1048576.5 * std::sqrt(0.5))) << 42;
  Bytes q64(8);
  for (int i = 0; i < 8; ++i) q64[i] = uint8_t(turn >> (8 * i));
  // Three vertices for three edge cases: no bones and no weights, a bone id of 9 in a skeleton of
  // one bone, and a zero normal.
  Rig r({at({1, 0, 0}), at({1, 0, 0}, 9), at({0, 0, 0}, 0, {0, 0, 0})});
  r.v.vertices[0].bone_count = 0, r.v.vertices[0].weights = {0, 0, 0};
  r.v.vertices[1].bone_count = 0;
  r.m.bones = {bone(-1, {0, 0, 0})};
  AnimationDesc a;
  // Both rotation bits are set but just the 8-byte rotation is present, so a reader that took 6
  // bytes would misplace the position too. The turn takes (1, 0, 0) to (0, 1, 0), and the position
  // 2 along x makes it (2, 1, 0).
  a.records = {{0, 0x22 | 0x01, cat(q64, u16s({half_bits(2), 0, 0}))}};
  r.m.animations = {a};
  const mdl::Model m = r.load();
  const auto& p = m.meshes[0].positions;
  // Bone count 0 and zero weights: the full matrix of the first bone.
  EXPECT_NEAR(p[0][0], 2.0f, 1e-5);
  EXPECT_NEAR(p[0][1], 1.0f, 1e-5);
  // A bone id past the skin: identity.
  EXPECT_EQ(p[1], (Vec3{1, 0, 0}));
  // A zero normal stays zero.
  EXPECT_EQ(m.meshes[0].normals[2], (Vec3{0, 0, 0}));
}

// Skinned vertices are read several at a time; each must come out as it does alone:
// every bone count, a bone past the skin, zero and long normals.
TEST(Pose, SkinnedVerticesLoadAsTheyDoAlone) {
  std::vector<VertexDesc> verts;
  // Eleven is prime, so reading in groups of any size from 2 to 10 leaves a remainder to handle.
  // Bone counts run from 0 to 4, past the three slots, and the second slot reaches bone 3, which
  // does not exist.
  for (int i = 0; i < 11; ++i) {
    VertexDesc v = at({float(i) - 4, float(i % 3) * 2.5f, 0.75f * float(i)}, uint8_t(i % 3), {0.3f, -0.4f * float(i), 0.866f});
    v.bone_count = uint8_t(i % 5);
    v.bones = {uint8_t(i % 3), uint8_t((i + 1) % 4), uint8_t((i + 2) % 3)};
    v.weights = {0.55f, 0.3f, 0.15f};
    verts.push_back(v);
  }
  verts[3].normal = {0, 0, 0};
  // The squared length, 2e60, overflows a float, so both ways of reading have to treat the
  // overflow alike.
  verts[6].normal = {1e30f, 1e30f, 0};
  auto rig = [](std::vector<VertexDesc> vs) {
    Rig r(std::move(vs));
    BoneDesc b0 = bone(-1, {1, 2, 3}), b1 = bone(0, {0, 4, 0}), b2 = bone(1, {0, 0, 5});
    b1.rotation = {0.1f, 0.2f, 0.3f, 0.927f};
    b2.pose_to_bone = {0, -1, 0, 0.5f, 1, 0, 0, 0.25f, 0, 0, 1, -1};
    r.m.bones = {b0, b1, b2};
    AnimationDesc a;
    a.records = {{2, 0x02, u16s({40000, 30000, 16384 + 2000 + 32768})}};
    r.m.animations = {a};
    return r.load();
  };
  const mdl::Model all = rig(verts);
  ASSERT_EQ(all.meshes[0].positions.size(), verts.size());
  for (size_t i = 0; i < verts.size(); ++i) {
    const mdl::Model one = rig({verts[i]});
    // Compares bits, not values: a NaN would differ from itself under EXPECT_EQ, and 0 would equal
    // -0.
    EXPECT_EQ(std::memcmp(&all.meshes[0].positions[i], &one.meshes[0].positions[0], sizeof(Vec3)), 0) << i;
    EXPECT_EQ(std::memcmp(&all.meshes[0].normals[i], &one.meshes[0].normals[0], sizeof(Vec3)), 0) << i;
  }
  EXPECT_EQ(all.meshes[0].normals[3], (Vec3{0, 0, 0}));
}

// Three bones, every rotation and position encoding, blended vertices: against numpy.
TEST(Pose, MatchesAnIndependentPose) {
  std::vector<VertexDesc> verts;
  for (int i = 0; i < 9; ++i) {
    VertexDesc v = at({float(i), float(i % 3) - 1, 0.5f * float(i)}, uint8_t(i % 3), {0.3f, -0.4f, 0.866f});
    v.bone_count = uint8_t(i % 4);
    v.bones = {uint8_t(i % 3), uint8_t((i + 1) % 3), uint8_t((i + 2) % 3)};
    v.weights = {0.5f, 0.3f, 0.2f};
    verts.push_back(v);
  }
  Rig r(verts);
  BoneDesc b0 = bone(-1, {1, 2, 3}), b1 = bone(0, {0, 4, 0}), b2 = bone(1, {0, 0, 5});
  b1.rotation = {0.1f, 0.2f, 0.3f, 0.927f};
  b1.euler = {0.1f, -0.2f, 0.3f};
  b1.rotation_scale = {0.001f, 0.002f, 0.0015f};
  b2.position_scale = {0.01f, 0.02f, 0.03f};
  b0.pose_to_bone = {1, 0, 0, -1, 0, 1, 0, -2, 0, 0, 1, -3};
  b2.pose_to_bone = {0, -1, 0, 0.5f, 1, 0, 0, 0.25f, 0, 0, 1, -1};
  r.m.bones = {b0, b1, b2};
  // Fields 200000 above, 300000 below and 100000 above the centre, so that swapped or wrongly
  // signed components show.
  const uint64_t q64v = uint64_t(1048576 + 200000) | uint64_t(1048576 - 300000) << 21 | uint64_t(1048576 + 100000) << 42;
  Bytes q64(8);
  for (int i = 0; i < 8; ++i) q64[i] = uint8_t(q64v >> (8 * i));
  AnimationDesc a;
  // The JSON below repeats these values by hand. Nothing links the two, so a change here has to be
  // made there as well.
  a.records = {
      {0, 0x20 | 0x01, cat(q64, u16s({half_bits(0.5f), half_bits(-1.25f), half_bits(3)}))},
      {1, 0x08, value_pointers({{int16_t(300), int16_t(-200), int16_t(500)}})},
      {2, 0x02 | 0x04, cat(u16s({40000, 30000, 16384 + 2000 + 32768}), value_pointers({{int16_t(100), std::nullopt, int16_t(-50)}}))},
  };
  r.m.animations = {a};
  const mdl::Model m = r.load();

  std::ostringstream js;
  js << "{\"bones\":[";
  for (size_t i = 0; i < r.m.bones.size(); ++i) {
    const BoneDesc& b = r.m.bones[i];
    auto arr = [&](auto const& v) {
      std::string s = "[";
      // Nine significant digits are enough to restore a float exactly, so the script starts from
      // the same values.
      for (size_t k = 0; k < v.size(); ++k) s += (k ? "," : "") + fmt::format("{:.9g}", v[k]);
      return s + "]";
    };
    js << (i ? "," : "") << "{\"parent\":" << b.parent << ",\"pos\":" << arr(b.position) << ",\"quat\":" << arr(b.rotation)
       << ",\"euler\":" << arr(b.euler) << ",\"pos_scale\":" << arr(b.position_scale)
       << ",\"rot_scale\":" << arr(b.rotation_scale) << ",\"pose_to_bone\":" << arr(b.pose_to_bone) << "}";
  }
  // Rotations and positions go over in packed form, so the script does its own decoding. The
  // 64-bit rotation is split into two 32-bit numbers, low half first.
  js << "],\"anim\":[{\"bone\":0,\"rot\":[\"q64\"," << (q64v & 0xFFFFFFFF) << "," << (q64v >> 32) << "],\"pos\":[\"half\","
     << half_bits(0.5f) << "," << half_bits(-1.25f) << "," << half_bits(3) << "]},"
     << "{\"bone\":1,\"rot\":[\"euler\",300,-200,500]},"
     << "{\"bone\":2,\"rot\":[\"q48\",40000,30000," << (16384 + 2000 + 32768) << "],\"pos\":[\"vp\",100,0,-50]}],\"vertices\":[";
  for (size_t i = 0; i < verts.size(); ++i) {
    const VertexDesc& v = verts[i];
    // Doubled braces are fmt's escape for the literal braces of the JSON.
    js << (i ? "," : "") << fmt::format("{{\"w\":[{},{},{}],\"b\":[{},{},{}],\"n\":{},\"p\":[{},{},{}],\"nrm\":[{:.9g},{:.9g},{:.9g}]}}",
                                        v.weights[0], v.weights[1], v.weights[2], v.bones[0], v.bones[1], v.bones[2],
                                        v.bone_count, v.position[0], v.position[1], v.position[2], v.normal[0],
                                        v.normal[1], v.normal[2]);
  }
  js << "]}";
  const auto in = tesk_bake::testing::temp_path("pose-in"), out = tesk_bake::testing::temp_path("pose-out");
  // The stream is a temporary that is flushed and closed at the end of this statement, so the
  // input is complete before Python starts.
  std::ofstream(in) << js.str();
  ASSERT_EQ(tesk_bake::testing::run_python({tesk_bake::testing::PYTHON, TESK_POSE_ORACLE_PY, in.string()},
                                           ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)),
            0);
  std::ifstream got(out);
  ASSERT_EQ(m.meshes[0].positions.size(), verts.size());
  for (size_t i = 0; i < verts.size(); ++i) {
    double want[6];
    // Six numbers for each vertex, position then normal. Output that ends early fails here instead
    // of being compared as stale values.
    for (double& w : want) ASSERT_TRUE(got >> w);
    for (int k = 0; k < 3; ++k) {
      // Relative above 1 and absolute below: a coordinate of 50 may be off by 0.0005, one of 0.2
      // by 0.00001.
      EXPECT_NEAR(m.meshes[0].positions[i][k], want[k], 1e-5 * std::max(1.0, std::fabs(want[k]))) << i << " " << k;
      EXPECT_NEAR(m.meshes[0].normals[i][k], want[3 + k], 1e-5) << i << " " << k;
    }
  }
  // An ASSERT that fails above returns from the test first, which leaves both files in place.
  std::filesystem::remove(in);
  std::filesystem::remove(out);
}

}  // namespace
