/*
 * Checks the section that stores placed props and the models they use. Whole values go through
 * props_encode and props_decode, and read_prop feeds the decoder single props with chosen fields.
 * Other tests look at the raw tables to see what the writer stores or leaves out. A model's hulls
 * travel inside its table, so hull data is compared here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common.h"
#include "geometry/props.h"
#include "hex.h"
#include "props_generated.h"
#include "random.h"

namespace tesk {
namespace {

namespace p = fb::props;
using testing::error_of;

// Builds one prop and returns it decoded. The prop's table is open while fill runs, so fill may
// add scalars and structs but must not create strings, vectors or other tables in the same
// builder.
BakedProp read_prop(const std::function<void(p::PropBuilder&)>& fill) {
  flatbuffers::FlatBufferBuilder fbb;
  p::PropBuilder b(fbb);
  fill(b);
  auto prop = b.Finish();
  auto pv = fbb.CreateVector(std::vector<flatbuffers::Offset<p::Prop>>{prop});
  fbb.Finish(p::CreateProps(fbb, 0, 0, 0, pv));
  return codec::props_decode(testing::bytes_of(fbb)).props.at(0);
}

// The generated floats may be NaN, so this loop compares bytes and memory instead of using ==. The
// hulls are walked field by field for the same reason.
TEST(Props, RandomRoundTripsAreBitExact) {
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    testing::Gen gen(seed);
    BakedProps props = gen.props();
    auto bytes = codec::props_encode(props);
    BakedProps back = codec::props_decode(bytes);
    ASSERT_EQ(codec::props_encode(back), bytes) << "seed " << seed;
    ASSERT_EQ(back.props.size(), props.props.size());
    for (size_t i = 0; i < props.props.size(); ++i) {
      // scale3 is stored whole, so the three components come back bit for bit.
      ASSERT_EQ(std::memcmp(&back.props[i].scale, &props.props[i].scale, 12), 0);
    }
    ASSERT_EQ(back.models.size(), props.models.size());
    for (size_t i = 0; i < props.models.size(); ++i) {
      const auto &a = props.models[i].hulls, &b = back.models[i].hulls;
      ASSERT_EQ(a.size(), b.size());
      for (size_t j = 0; j < a.size(); ++j) {
        ASSERT_EQ(a[j].points.size(), b[j].points.size());
        // An empty vector may return a null data pointer, which memcmp must not be given even for
        // a length of 0. The length otherwise is 12 bytes per point.
        if (!a[j].points.empty()) {
          ASSERT_EQ(std::memcmp(a[j].points.data(), b[j].points.data(), 12 * a[j].points.size()), 0);
        }
        ASSERT_EQ(a[j].loops, b[j].loops);
        ASSERT_EQ(a[j].sizes, b[j].sizes);
      }
    }
  }
  // Without NaNs, whole values can be compared, which covers the fields that the loop above does
  // not look at one by one.
  for (uint64_t seed = 1; seed <= 50; ++seed) {
    testing::Gen gen(seed, /*nans=*/false);
    BakedProps props = gen.props();
    ASSERT_EQ(codec::props_decode(codec::props_encode(props)), props) << "seed " << seed;
  }
}

// The four zero words at the end are the lengths of four empty vectors: the writer stores them
// even when there is nothing in them.
TEST(Props, EmptyGoldenBytes) {
  auto bytes = codec::props_encode(BakedProps{});
  EXPECT_EQ(testing::hex(bytes),
            "10000000 0c001400 04000800 0c001000 0c000000 1c000000 14000000 0c000000 "
            "04000000 00000000 00000000 00000000 00000000");
  EXPECT_EQ(codec::props_decode(bytes), BakedProps{});
}

TEST(Props, SmallModelGoldenBytes) {
  BakedProps props;
  BakedPropModel m;
  m.name = "m";
  m.meshes.push_back({1, 0, 3});
  m.hulls.push_back({});
  props.models.push_back(m);
  BakedProp x;
  x.scale = {1, 3, 2};
  // Entity 0 is a value and must be stored, which is why it takes a slot in the bytes below.
  x.entity = 0;
  props.props.push_back(x);
  auto bytes = codec::props_encode(props);
  // Root; the prop (pos, rot, entity 0, scale 3, scale3); the model (name, meshes, lo,
  // hi, hulls; no lods field) with its empty hull and its mesh (material 1, count 3),
  // and the name, which was created first.
  EXPECT_EQ(testing::hex(bytes),
            "10000000 0c001400 04000800 0c001000 0c000000 6c000000 64000000 5c000000 "
            "04000000 01000000 1c000000 18003400 00000400 10000000 00002000 24000000 "
            "00002800 18000000 00000000 00000000 00000000 00000000 00000000 00000000 "
            "0000803f 00000000 00004040 0000803f 00004040 00000040 00000000 00000000 "
            "01000000 14000000 00000e00 28000400 08000c00 18002400 0e000000 74000000 "
            "50000000 00000000 00000000 00000000 00000000 00000000 00000000 04000000 "
            "01000000 10000000 00000a00 10000400 08000c00 0a000000 14000000 0c000000 "
            "04000000 00000000 00000000 00000000 01000000 10000000 00000a00 0c000400 "
            "00000800 0a000000 01000000 03000000 01000000 6d000000");
  EXPECT_EQ(codec::props_decode(bytes), props);
}

// A prop may carry one uniform scale, three components, or neither. Neither reads as 1 on each
// axis, a lone 2.5 spreads to all three, and with both present the components win.
TEST(Props, PropDefaultsAndScale) {
  BakedProp only_model = read_prop([](auto& b) { b.add_model(4); });
  BakedProp want;
  want.model = 4;
  EXPECT_EQ(only_model, want);
  EXPECT_EQ(only_model.rot, (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(only_model.scale, (Vec3f{1, 1, 1}));

  EXPECT_EQ(read_prop([](auto& b) { b.add_scale(2.5f); }).scale, (Vec3f{2.5f, 2.5f, 2.5f}));
  fb::Vec3 s3(1, 2, 3);
  EXPECT_EQ(read_prop([&](auto& b) {
              b.add_scale(2.5f);
              b.add_scale3(&s3);
            }).scale,
            (Vec3f{1, 2, 3}));
}

// Besides the three components, the writer stores their largest as the single scale. It skips
// NaNs, so NaN, 0.5 and 2 give 2, and leaves the field out when the result is 1, the value a
// reader assumes anyway.
TEST(Props, WriterStoresTheLargestScaleAndPresentZeros) {
  auto encode_one = [](const BakedProp& x) {
    BakedProps props;
    props.props.push_back(x);
    return codec::props_encode(props);
  };
  struct Case {
    Vec3f scale;
    std::optional<float> stored;  // none: left out
  } cases[] = {
      {{1, 3, 2}, 3.0f},
      {{1, 1, 1}, std::nullopt},
      {{NAN, 0.5f, 2}, 2.0f},
      {{0.5f, NAN, 0.25f}, 0.5f},
      // Ties of signed zeros keep the first of them, in every build.
      {{-0.0f, 0.0f, -0.0f}, -0.0f},
      {{0.0f, -0.0f, -0.0f}, 0.0f},
  };
  for (const auto& c : cases) {
    BakedProp x;
    x.scale = c.scale;
    auto bytes = encode_one(x);
    const auto* t = flatbuffers::GetRoot<p::Props>(bytes.data())->props()->Get(0);
    EXPECT_TRUE(testing::has(t, p::Prop::VT_SCALE3));
    EXPECT_EQ(testing::has(t, p::Prop::VT_SCALE), c.stored.has_value());
    if (c.stored) {
      EXPECT_EQ(t->scale(), *c.stored);
      // Since -0 equals 0, the comparison above cannot tell them apart, and the sign has to be
      // checked separately.
      EXPECT_EQ(std::signbit(t->scale()), std::signbit(*c.stored));
    }
  }
  // For these three fields zero differs from unset, so the writer must store it although
  // FlatBuffers often drops zeros as defaults.
  BakedProp z;
  z.entity = 0;
  z.variants = 0;
  z.variants_not = 0;
  BakedProp back = codec::props_decode(encode_one(z)).props.at(0);
  EXPECT_EQ(back.entity, std::optional<uint32_t>(0));
  EXPECT_EQ(back.variants, std::optional<uint32_t>(0));
  EXPECT_EQ(back.variants_not, std::optional<uint32_t>(0));
}

TEST(Props, MotionAndSolidityCodes) {
  // Returns the decoder's message for a pair of raw codes. The casts carry numbers that have no
  // enumerator into the table.
  auto with = [](uint8_t motion, uint8_t solidity) {
    return error_of([=] {
      read_prop([=](auto& b) {
        b.add_motion(static_cast<p::Motion>(motion));
        b.add_solidity(static_cast<p::Solidity>(solidity));
      });
    });
  };
  struct Case {
    uint8_t motion, solidity;
    std::string error;
  } cases[] = {
      {1, 2, "no error"},
      {2, 0, "unknown prop motion 2"},
      {0, 3, "unknown prop solidity 3"},
      {5, 7, "unknown prop motion 5"},  // motion is looked at first
  };
  // The highest accepted codes are 1 for motion and 2 for solidity. With 5 and 7 both are out of
  // range, and the message must name the motion.
  for (const auto& c : cases) EXPECT_EQ(with(c.motion, c.solidity), c.error);
  BakedProp d = read_prop([](auto& b) {
    b.add_motion(p::Motion::Dynamic);
    b.add_solidity(p::Solidity::Debris);
  });
  EXPECT_EQ(d.motion, PropMotion::Dynamic);
  EXPECT_EQ(d.solidity, PropSolidity::Debris);
  EXPECT_EQ(prop_solidity_name(PropSolidity::PushAway), "PushAway");
}

// The codec carries structure without judging it. A lod that covers meshes 2 to 4 of a model with
// four, a hull loop naming point 9 where there are no points, and a prop with a model index out of
// range must come back unchanged.
TEST(Props, ModelTables) {
  BakedProps props;
  BakedPropModel m;  // no meshes, hulls or lods
  props.models.push_back(m);
  BakedPropModel n;
  n.meshes = {{0, 0, 0}, {1, 2, 3}, {}, {}};
  n.lods = {{2, 3, 0.0f}};  // runs past the meshes: carried, validation's to refuse
  n.hulls = {BakedHull{{{1, 2, 3}}, {0, 0, 0}, {3}}, BakedHull{}, BakedHull{{}, {9}, {1}}};
  // Infinity equals itself, unlike NaN, so the == on the whole value further down still works.
  n.mass = INFINITY;
  props.models.push_back(n);
  BakedProp x;
  x.model = 7;  // names a model that is not there
  props.props.push_back(x);
  auto bytes = codec::props_encode(props);
  const auto* root = flatbuffers::GetRoot<p::Props>(bytes.data());
  const auto* t0 = root->models()->Get(0);
  // The writer treats the lists differently: without lods the field is left out, while empty
  // meshes and hulls are stored as vectors of length 0.
  EXPECT_FALSE(testing::has(t0, p::Model::VT_LODS));
  EXPECT_EQ(t0->meshes()->size(), 0u);
  EXPECT_EQ(t0->hulls()->size(), 0u);
  const auto* mesh0 = root->models()->Get(1)->meshes()->Get(0);
  EXPECT_FALSE(testing::has(mesh0, p::Mesh::VT_INDEX_COUNT));
  EXPECT_FALSE(testing::has(root->models()->Get(1)->lods()->Get(0), p::Lod::VT_DISTANCE));
  EXPECT_EQ(codec::props_decode(bytes), props);

  // A model table with no fields.
  flatbuffers::FlatBufferBuilder fbb;
  // Here meshes and hulls are absent instead of empty, and the result must still equal a default
  // model.
  auto empty = p::ModelBuilder(fbb).Finish();
  auto mv = fbb.CreateVector(std::vector<flatbuffers::Offset<p::Model>>{empty});
  fbb.Finish(p::CreateProps(fbb, mv));
  EXPECT_EQ(codec::props_decode(testing::bytes_of(fbb)).models.at(0), BakedPropModel{});
}

// Covers a buffer too short to hold a root and one whose vector length points beyond its end. The
// second must be refused with a message that names the field.
TEST(Props, BadBuffersFail) {
  EXPECT_NE(error_of([] { codec::props_decode(std::vector<uint8_t>{0, 0, 0}); }).find("invalid flatbuffer"),
            std::string::npos);
  BakedProps props;
  props.models.push_back({});
  props.models[0].hulls.push_back(BakedHull{{{1, 2, 3}}, {}, {}});
  auto bytes = codec::props_encode(props);
  // Grow the hull's points count past the payload.
  uint8_t one[4] = {1, 0, 0, 0};
  auto it = std::search(bytes.begin(), bytes.end(), one, one + 4);
  // The byte pattern of a count of 1 also matches other places, such as the length of the models
  // vector. So each match is damaged in a fresh copy until an error mentions points. Setting the
  // top byte turns 1 into 0x7f000001, far more than the buffer can hold.
  for (; it != bytes.end(); it = std::search(it + 1, bytes.end(), one, one + 4)) {
    auto copy = bytes;
    copy[it - bytes.begin() + 3] = 0x7f;
    std::string e = error_of([&] { codec::props_decode(copy); });
    if (e.find("points") != std::string::npos) return;
  }
  // Reached when no damaged copy produced an error naming the points, so the test cannot pass by
  // finding nothing to damage.
  ADD_FAILURE() << "no corruption of the points count was refused by name";
}

}  // namespace
}  // namespace tesk
