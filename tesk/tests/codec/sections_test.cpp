/*
 * Tests the codecs for minimaps, skies, cameras, shots, sites, entities and acoustics, section by
 * section in much the same way. A round trip compares decoded values with the input, a golden test
 * pins the encoder's exact bytes, and further tests feed the decoder payloads that break a rule or
 * leave fields out. The payload helpers build those with the generated flatbuffers code, because
 * it takes absent fields and raw codes; the acoustics rules instead encode broken graphs, which
 * the plain structs can express. Where an input has two faults, the expected message also pins the
 * order of the checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "acoustics_generated.h"
#include "cameras_generated.h"
#include "codec/acoustics.h"
#include "codec/cameras.h"
#include "codec/entities.h"
#include "codec/image_table.h"
#include "codec/minimap.h"
#include "codec/shots.h"
#include "codec/sites.h"
#include "codec/skies.h"
#include "entities_generated.h"
#include "expect_error.h"
#include "minimap_generated.h"
#include "shots_generated.h"
#include "sites_generated.h"
#include "skies_generated.h"

namespace tesk::codec {
namespace {

using tesk::testing::bytes_of;
using tesk::testing::expect_error;
using tesk::testing::hex;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// The encoding stays at its default, which the minimap overlay check takes as PNG. The two default
// bytes are no complete image file, so the tests using them rest on the decoders not parsing the
// image.
BakedImage png(uint32_t w, uint32_t h, std::vector<uint8_t> bytes = {0x89, 0x50}) {
  BakedImage im;
  im.width = w;
  im.height = h;
  im.bytes = std::move(bytes);
  return im;
}

// Generated getters return the default for an absent field, so CheckField on the Table is needed
// to see whether a field was written. The argument must point to a flatbuffers table; the void
// pointer lets the compiler check nothing.
const flatbuffers::Table* table_of(const void* t) { return reinterpret_cast<const flatbuffers::Table*>(t); }

// ---- Minimap ---------------------------------------------------------------------

TEST(Minimap, RoundTrip) {
  BakedMinimap m;
  m.bounds = {-100.5f, -20.0f, 300.0f, 40.25f};
  m.image = png(64, 32);
  EXPECT_EQ(minimap_decode(minimap_encode(m)), m);  // no overlays
  m.overlays.push_back({{0, 3}, 0, 0, png(64, 32)});
  // On the 64x32 plan, 60 + 4 = 64 and 30 + 2 = 32, so an overlay may touch the right and bottom
  // limits.
  m.overlays.push_back({{7}, 60, 30, png(4, 2)});  // ends exactly on the edges
  EXPECT_EQ(minimap_decode(minimap_encode(m)), m);
}

TEST(Minimap, GoldenBytes) {
  BakedMinimap m;
  m.bounds = {1, 2, 3, 4};
  m.image = png(2, 2, {});
  m.overlays.push_back({{5}, 1, 0, png(1, 1, {})});
  EXPECT_EQ(hex(minimap_encode(m)),
            "1000000000000a001c000400140018000a0000000000803f000000400000404000008040600000000400000001000000"
            "100000000c0010000400080000000c000c000000240000000100000004000000deffffff000001010100000001000000"
            "0400000000000000010000000500000000001200140008000c0000000000060007001000120000000000010102000000"
            "020000000400000000000000");
}

// overlay_kind picks one overlay or none: 0 adds none, 1 gives an empty site list, 2 leaves out
// the mask, 3 leaves out the site list, and 4 is complete. The plan is 8x8 and the mask 4 high at
// y 0, so x and mask_w alone decide whether the overlay fits.
std::vector<uint8_t> minimap_payload(bool bounds, bool image, int overlay_kind, uint32_t x = 0,
                                     uint32_t mask_w = 4, ImageEncoding mask_enc = ImageEncoding::Png) {
  flatbuffers::FlatBufferBuilder b;
  flatbuffers::Offset<fb::Image> plan = image ? image_out(b, png(8, 8)) : 0;
  std::vector<flatbuffers::Offset<fb::MinimapOverlay>> overlays;
  if (overlay_kind) {
    std::vector<uint32_t> sites = overlay_kind == 1 ? std::vector<uint32_t>{} : std::vector<uint32_t>{0};
    // A null offset makes the generated code leave the field out, which is stored differently from
    // the empty vector of kind 1; both must be refused with the same message.
    auto sv = overlay_kind == 3 ? 0 : b.CreateVector(sites);
    BakedImage mask = png(mask_w, 4);
    mask.encoding = mask_enc;
    auto mv = overlay_kind == 2 ? 0 : image_out(b, mask);
    overlays.push_back(fb::CreateMinimapOverlay(b, sv, x, 0, mv));
  }
  auto ov = b.CreateVector(overlays);
  // A struct is stored inside its table, so the bounds go in by pointer and null leaves them out.
  // The vector and the plan are offsets and had to be finished before CreateMinimap opens its
  // table.
  fb::MinimapBounds bb(0, 0, 1, 1);
  b.Finish(fb::CreateMinimap(b, bounds ? &bb : nullptr, plan, ov));
  return bytes_of(b);
}

TEST(Minimap, Refusals) {
  struct Case {
    std::vector<uint8_t> payload;
    const char* message;
  };
  // The second row lacks both bounds and image and shows that bounds are checked first. Against
  // the plan width of 8, x 5 with a mask of 4 ends at 9, as does x 1 with a mask of 8. For x
  // 0xFFFFFFFE the sum with 4 wraps to 2 in 32 bits and would seem to fit, so a plain 32-bit
  // addition would miss it.
  const Case cases[] = {
      {minimap_payload(false, true, 0), "a minimap without bounds"},
      {minimap_payload(false, false, 0), "a minimap without bounds"},
      {minimap_payload(true, false, 0), "a minimap without its image"},
      {minimap_payload(true, true, 1), "minimap overlay 0 names no site"},
      {minimap_payload(true, true, 3), "minimap overlay 0 names no site"},
      {minimap_payload(true, true, 2), "minimap overlay 0 without its mask"},
      {minimap_payload(true, true, 4, 0, 4, ImageEncoding::Jpeg), "minimap overlay 0 is not a PNG"},
      {minimap_payload(true, true, 4, 5, 4), "minimap overlay 0 runs past the plan"},
      {minimap_payload(true, true, 4, 0xFFFFFFFEu, 4), "minimap overlay 0 runs past the plan"},
      {minimap_payload(true, true, 4, 1, 8), "minimap overlay 0 runs past the plan"},
  };
  for (const Case& c : cases) expect_error([&] { minimap_decode(c.payload); }, c.message);
  EXPECT_EQ(minimap_decode(minimap_payload(true, true, 4, 0, 8)).overlays.size(), 1u);
  EXPECT_EQ(minimap_decode(minimap_payload(true, true, 4, 4, 4)).overlays[0].x, 4u);
  EXPECT_THROW(minimap_decode(std::vector<uint8_t>{0, 0, 0}), Error);
}

// ---- Skies -----------------------------------------------------------------------

TEST(Skies, RefsRoundTrip) {
  std::vector<SkyRef> skies(3);
  skies[0].name = "sunset";
  skies[0].cube.blob = krin::BlobRef{krin::Key{}, 77};
  skies[0].cube.width = skies[0].cube.height = 256;
  skies[0].cube.layers = 6;
  skies[0].cube.encoding = ImageEncoding::Bc6h;
  skies[0].cube.color = ColorSpace::Linear;
  skies[0].cloud_height = 512.5f;
  skies[1].cube.width = skies[1].cube.height = 1;  // no blob, empty name
  skies[2] = skies[0];
  skies[2].cloud_height = -0.0f;
  auto back = sky_refs_decode(sky_refs_encode(skies));
  // Holds for skies[2] too, because -0.0f == 0.0f; the sign has to be looked at on its own.
  EXPECT_EQ(back, skies);
  EXPECT_FALSE(std::signbit(back[2].cloud_height));  // -0.0 is left out, reads as +0.0
  EXPECT_TRUE(sky_refs_decode(sky_refs_encode({})).empty());

  // NaN compares unequal to itself, so the list cannot be compared whole here. Cloud height is
  // passed through even when it is NaN, whereas the camera, shot and site decoders refuse such
  // values.
  skies[1].cloud_height = NaN;
  EXPECT_TRUE(std::isnan(sky_refs_decode(sky_refs_encode(skies))[1].cloud_height));
}

TEST(Skies, GoldenBytes) {
  std::vector<SkyRef> skies(1);
  skies[0].name = "s";
  skies[0].cube.width = skies[0].cube.height = 1;
  skies[0].cloud_height = 1.0f;
  EXPECT_EQ(hex(sky_refs_encode(skies)),
            "0c00000000000600080004000600000004000000010000001000000000000a001000040008000c000a0000002c000000"
            "180000000000803f1000100008000c000000000006000700100000000000010101000000010000000100000073000000");
}

// A `Skies` payload holding one sky with the given cube.
std::vector<uint8_t> sky_payload(int cube_kind) {
  // cube_kind 0 leaves the cube out, 1 stores the bytes inline, 2 names a blob, and 3 writes
  // encoding 12, a raw number the generated call takes unchecked.
  flatbuffers::FlatBufferBuilder b;
  auto name = b.CreateString("sky");
  flatbuffers::Offset<fb::Image> cube = 0;
  if (cube_kind == 1) cube = image_out(b, png(4, 4));  // inline
  if (cube_kind == 2) {
    ImageRef r;
    r.width = r.height = 4;
    r.blob = krin::BlobRef{};
    cube = image_ref_out(b, r);
  }
  if (cube_kind == 3) cube = fb::CreateImage(b, 4, 4, 12, fb::ColorSpace::Srgb, 1, 1);
  std::vector<flatbuffers::Offset<fb::Sky>> items = {fb::CreateSky(b, name, cube, 0)};
  b.Finish(fb::CreateSkies(b, b.CreateVector(items)));
  return bytes_of(b);
}

// Both decoders read the same Skies layout but want different cubes: skies_decode takes bytes
// inside the image, sky_refs_decode an optional blob name. A payload made for the one must fail in
// the other with the same messages the image tables give.
TEST(Skies, Decoders) {
  auto inline_sky = skies_decode(sky_payload(1));
  ASSERT_EQ(inline_sky.size(), 1u);
  EXPECT_EQ(inline_sky[0].name, "sky");
  EXPECT_EQ(inline_sky[0].cube, png(4, 4));
  EXPECT_EQ(sky_refs_decode(sky_payload(2))[0].cube.blob, krin::BlobRef{});
  expect_error([] { skies_decode(sky_payload(0)); }, "a sky without its cube");
  expect_error([] { sky_refs_decode(sky_payload(0)); }, "a sky without its cube");
  expect_error([] { sky_refs_decode(sky_payload(1)); }, "an image carries its bytes where a thin level names a blob");
  expect_error([] { skies_decode(sky_payload(2)); }, "an image names a blob in a section that carries its bytes");
  expect_error([] { skies_decode(sky_payload(3)); }, "unknown image encoding 12");
  flatbuffers::FlatBufferBuilder b;
  fb::SkiesBuilder sb(b);
  b.Finish(sb.Finish());
  EXPECT_TRUE(skies_decode(bytes_of(b)).empty());
  EXPECT_TRUE(sky_refs_decode(bytes_of(b)).empty());
  EXPECT_THROW(skies_decode(std::vector<uint8_t>{1, 0, 0}), Error);
}

// ---- Cameras ---------------------------------------------------------------------

TEST(Cameras, RoundTrip) {
  std::vector<BakedCamera> cams(3);
  cams[0] = {"thumb \"one\"", CameraPurpose::Thumbnail, {1.5f, -2.0f, 3.25f}, 90.0f, -10.0f, 0.5f, 100.0f};
  cams[1].name = std::string(256, 'n');  // every optional field at its default
  cams[2] = {"menu", CameraPurpose::Menu, {0, 0, 0}, -0.0f, 0, 0, 75.0f};
  auto bytes = cameras_encode(cams);
  auto back = cameras_decode(bytes);
  EXPECT_EQ(back, cams);
  EXPECT_FALSE(std::signbit(back[2].yaw));
  EXPECT_EQ(cameras_encode(cams), bytes);  // the same list gives the same bytes
  EXPECT_TRUE(cameras_decode(cameras_encode({})).empty());

  auto* root = flatbuffers::GetRoot<fb::Cameras>(bytes.data());
  auto* t = table_of(root->cameras()->Get(1));
  // pos is a struct, and flatbuffers has no default to compare a struct with, so it is written
  // even when zero. Scalars equal to their default are dropped, and so is a yaw of -0.0f, which
  // equals 0.
  EXPECT_TRUE(t->CheckField(fb::Camera::VT_POS));
  EXPECT_TRUE(t->CheckField(fb::Camera::VT_NAME));
  EXPECT_FALSE(t->CheckField(fb::Camera::VT_PURPOSE));
  EXPECT_FALSE(t->CheckField(fb::Camera::VT_YAW));
  EXPECT_FALSE(table_of(root->cameras()->Get(2))->CheckField(fb::Camera::VT_YAW));
}

TEST(Cameras, GoldenBytes) {
  std::vector<BakedCamera> cams = {{"c", CameraPurpose::Overview, {1, 2, 3}, 4, 0, 0, 90}};
  EXPECT_EQ(hex(cameras_encode(cams)),
            "0c000000000006000800040006000000040000000100000018000000000012002000080007000c001800000000001c00"
            "1200000000000002180000000000803f0000004000004040000080400000b4420100000063000000");
}

// purpose is a raw byte, so values beyond the enum can be stored. Arguments after yaw are not
// given and keep the generated defaults; with_pos false leaves the struct out.
std::vector<uint8_t> camera_payload(const std::string& name, uint8_t purpose, float yaw, bool with_pos = true) {
  flatbuffers::FlatBufferBuilder b;
  auto n = b.CreateString(name);
  fb::Vec3 pos(1, 2, 3);
  std::vector<flatbuffers::Offset<fb::Camera>> items = {
      fb::CreateCamera(b, n, purpose, with_pos ? &pos : nullptr, yaw)};
  b.Finish(fb::CreateCameras(b, b.CreateVector(items)));
  return bytes_of(b);
}

TEST(Cameras, DecoderRules) {
  expect_error([] { cameras_decode(camera_payload(std::string(257, 'x'), 0, 0)); }, "a camera name of 257 bytes");
  // The name is quoted in the message with its quote mark and newline escaped, so the message
  // stays on one line.
  expect_error([] { cameras_decode(camera_payload("a\"b\n", 0, NaN)); }, "camera \"a\\\"b\\n\" has a non-finite value");
  expect_error([] { cameras_decode(camera_payload("c", 0, -Inf)); }, "camera \"c\" has a non-finite value");
  // Codes 4 and 200 both read as Other and raise no error, unlike unknown image encodings, which
  // are refused.
  EXPECT_EQ(cameras_decode(camera_payload("c", 4, 0))[0].purpose, CameraPurpose::Other);
  EXPECT_EQ(cameras_decode(camera_payload("c", 200, 0))[0].purpose, CameraPurpose::Other);
  EXPECT_EQ(cameras_decode(camera_payload("c", 3, 0))[0].purpose, CameraPurpose::Menu);
  auto bare = cameras_decode(camera_payload("only", 0, 0, false))[0];
  EXPECT_EQ(bare, (BakedCamera{"only", CameraPurpose::Other, {0, 0, 0}, 0, 0, 0, 0}));
  flatbuffers::FlatBufferBuilder b;
  fb::CamerasBuilder cb(b);
  b.Finish(cb.Finish());
  EXPECT_TRUE(cameras_decode(bytes_of(b)).empty());
  // A payload of no bytes is an error, while a table with no cameras, just above, is an empty
  // list.
  EXPECT_THROW(cameras_decode(std::vector<uint8_t>{}), Error);
}

// ---- Shots -----------------------------------------------------------------------

TEST(Shots, RoundTrip) {
  std::vector<BakedShot> shots(2);
  shots[0] = {"wide", ShotPreset::Wide, CameraPurpose::Thumbnail, 0, {1, 2, 3}, 10, 20, 30, 90, png(16, 9)};
  shots[0].image.encoding = ImageEncoding::Jpeg;
  shots[1].name = std::string(256, 's');
  shots[1].image = png(1, 1, {});
  auto bytes = shots_encode(shots);
  EXPECT_EQ(shots_decode(bytes), shots);
  EXPECT_EQ(shots_encode(shots), bytes);
  auto* root = flatbuffers::GetRoot<fb::Shots>(bytes.data());
  // Because the default is -1, index 0 takes space in the table and cannot be mistaken for no
  // camera.
  EXPECT_TRUE(table_of(root->shots()->Get(0))->CheckField(fb::Shot::VT_CAMERA));  // camera 0 is written
  EXPECT_FALSE(table_of(root->shots()->Get(1))->CheckField(fb::Shot::VT_CAMERA));  // -1 is left out
  EXPECT_TRUE(shots_decode(shots_encode({})).empty());
  EXPECT_EQ(presets_display(std::vector<ShotPreset>{ShotPreset::Thumb, ShotPreset::Uhd}), "[Thumb, Uhd]");
  EXPECT_EQ(preset_word(ShotPreset::Uhd), "uhd");
  EXPECT_EQ(preset_from_word("wide"), ShotPreset::Wide);
  EXPECT_EQ(preset_from_word("Wide"), std::nullopt);
}

TEST(Shots, GoldenBytes) {
  std::vector<BakedShot> shots(1);
  shots[0].name = "t";
  shots[0].preset = ShotPreset::Thumb;
  shots[0].camera = 2;
  shots[0].fov_x = 60;
  shots[0].image = png(1, 1, {});
  EXPECT_EQ(hex(shots_encode(shots)),
            "0c00000000000600080004000600000004000000010000001c000000180026000800070000000c001000000000000000"
            "1c0020001800000000000001480000000200000000000000000000000000000000007042180000000000120014000800"
            "0c00000000000600070010001200000000000101010000000100000004000000000000000100000074000000");
}

// blob matters only when image is true: the image then names a blob, which shots_decode refuses,
// in place of inline bytes.
std::vector<uint8_t> shot_payload(const std::string& name, float fov, bool image, uint8_t preset = 0,
                                  bool blob = false) {
  flatbuffers::FlatBufferBuilder b;
  auto n = b.CreateString(name);
  flatbuffers::Offset<fb::Image> im = 0;
  if (image && !blob) im = image_out(b, png(2, 2));
  if (image && blob) {
    ImageRef r;
    r.width = r.height = 2;
    r.blob = krin::BlobRef{};
    im = image_ref_out(b, r);
  }
  std::vector<flatbuffers::Offset<fb::Shot>> items = {
      fb::CreateShot(b, n, preset, 9, -1, nullptr, 0, 0, 0, fov, im)};
  b.Finish(fb::CreateShots(b, b.CreateVector(items)));
  return bytes_of(b);
}

TEST(Shots, DecoderRules) {
  expect_error([] { shots_decode(shot_payload(std::string(257, 'x'), 0, true)); }, "a shot name of 257 bytes");
  expect_error([] { shots_decode(shot_payload("n", 0, false)); }, "shot \"n\" has no image");
  // This payload also lacks its image; the message shows that the numbers are checked first.
  expect_error([] { shots_decode(shot_payload("n", NaN, false)); }, "shot \"n\" has a non-finite value");
  expect_error([] { shots_decode(shot_payload("n", 0, true, 0, true)); },
               "an image names a blob in a section that carries its bytes");
  auto s = shots_decode(shot_payload("n", 0, true, 7))[0];
  EXPECT_EQ(s.preset, ShotPreset::Other);
  EXPECT_EQ(s.purpose, CameraPurpose::Other);
  EXPECT_EQ(s.camera, -1);
  EXPECT_EQ(s.pos, (Vec3{0, 0, 0}));
}

// ---- Sites -----------------------------------------------------------------------

TEST(Sites, RoundTripKeepsPresentZeroes) {
  std::vector<BakedSite> sites(3);
  sites[0] = {"A", SiteKind::Bombsite, {0, 0, 0}, {10, 5, 10}, std::string("CT"), 5u, 1u, 2u};
  // The empty team and the zero numbers are set, not absent, and must come back as set. The box is
  // flat, with y at 5 on both bounds, which is allowed: bounds count as crossed when the lower one
  // is above the upper.
  sites[1] = {std::string(64, 'b'), SiteKind::Place, {1, 5, 1}, {2, 5, 2}, std::string(), 0u, 0u, 0u};
  sites[2].name = "bare";
  auto bytes = sites_encode(sites);
  auto back = sites_decode(bytes);
  EXPECT_EQ(back, sites);
  EXPECT_TRUE(back[1].team.has_value());
  EXPECT_EQ(back[1].gametypes, 0u);
  EXPECT_FALSE(back[2].gametypes.has_value());
  EXPECT_FALSE(back[2].team.has_value());
  EXPECT_EQ(sites_encode(sites), bytes);
  EXPECT_TRUE(sites_decode(sites_encode({})).empty());
  EXPECT_EQ(site_kind_word(SiteKind::Buyzone), "buyzone");
}

TEST(Sites, GoldenBytes) {
  std::vector<BakedSite> sites = {{"s", SiteKind::Flag, {0, 0, 0}, {1, 1, 1}, std::nullopt, 0u, std::nullopt, 3u}};
  EXPECT_EQ(hex(sites_encode(sites)),
            "0c00000000000600080004000600000004000000010000001800000014002c00080007000c0018000000240000002800"
            "1400000000000004240000000000000000000000000000000000803f0000803f0000803f000000000300000001000000"
            "73000000");
}

// Both bounds are written on every call; team and the other optional fields are left to the
// generated defaults, which must read as absent.
std::vector<uint8_t> site_payload(const std::string& name, std::array<float, 3> lo, std::array<float, 3> hi,
                                  uint8_t kind = 0) {
  flatbuffers::FlatBufferBuilder b;
  auto n = b.CreateString(name);
  fb::Vec3 l(lo[0], lo[1], lo[2]), h(hi[0], hi[1], hi[2]);
  std::vector<flatbuffers::Offset<fb::Site>> items = {fb::CreateSite(b, n, kind, &l, &h)};
  b.Finish(fb::CreateSites(b, b.CreateVector(items)));
  return bytes_of(b);
}

TEST(Sites, DecoderRules) {
  expect_error([] { sites_decode(site_payload(std::string(65, 'x'), {0, 0, 0}, {0, 0, 0})); },
               "a site name of 65 bytes");
  expect_error([] { sites_decode(site_payload("z", {0, 0, 6}, {0, 0, 5})); }, "site \"z\" has its bounds crossed");
  // y is crossed as well, 9 over 0, yet the non-finite message is expected, so finiteness goes
  // first. Ordering comparisons with NaN are false, so a crossed test alone would let it through.
  expect_error([] { sites_decode(site_payload("n", {NaN, 9, 0}, {0, 0, 0})); }, "site \"n\" has a non-finite bound");
  expect_error([] { sites_decode(site_payload("i", {0, 0, 0}, {0, Inf, 0})); }, "site \"i\" has a non-finite bound");
  auto s = sites_decode(site_payload("k", {0, 0, 0}, {0, 0, 0}, 9))[0];
  EXPECT_EQ(s.kind, SiteKind::Other);
  EXPECT_FALSE(s.team.has_value());
  EXPECT_FALSE(s.variants.has_value());
}

// ---- Entities --------------------------------------------------------------------

TEST(Entities, RoundTrip) {
  // Keys are a list of pairs, not a map: message appears twice and an empty key with an empty
  // value is kept, all in the given order. An entity with neither a class name nor pairs is valid
  // too.
  std::vector<Entity> ents = {
      {"worldspawn", {{"message", "hi"}, {"message", "again"}, {"", ""}}},
      {"", {}},
      {"light", {{"origin", "0 0 0"}}},
  };
  auto bytes = entities_encode(ents);
  EXPECT_EQ(entities_decode(bytes), ents);
  EXPECT_EQ(entities_encode(ents), bytes);
  auto* root = flatbuffers::GetRoot<fb::Entities>(bytes.data());
  ASSERT_NE(root->items()->Get(1)->keys(), nullptr);  // an empty keys vector is written
  EXPECT_TRUE(entities_decode(entities_encode({})).empty());
  // A table without keys reads with no pairs.
  flatbuffers::FlatBufferBuilder b;
  auto cls = b.CreateString("x");
  std::vector<flatbuffers::Offset<fb::Entity>> items = {fb::CreateEntity(b, cls)};
  b.Finish(fb::CreateEntities(b, b.CreateVector(items)));
  EXPECT_EQ(entities_decode(bytes_of(b)), (std::vector<Entity>{{"x", {}}}));
  EXPECT_THROW(entities_decode(std::vector<uint8_t>{4, 0, 0}), Error);
}

TEST(Entities, GoldenBytes) {
  std::vector<Entity> ents = {{"e", {{"k", "v"}}}};
  EXPECT_EQ(hex(entities_encode(ents)),
            "0c000000000006000800040006000000040000000100000004000000ecffffff3400000004000000010000000c000000"
            "08000c00040008000800000010000000040000000100000076000000010000006b0000000100000065000000");
}

// ---- Acoustics -------------------------------------------------------------------

BakedAcoustics graph(std::vector<uint32_t> firsts, size_t edges, size_t rooms, uint16_t room = 0) {
  // firsts gives one probe per entry, holding the index where its edges start. Edges run to probe
  // 0 with no door, so a graph with edges needs at least one probe to decode. Room flags
  // alternate, on for room 0 and off for room 1.
  BakedAcoustics a;
  for (uint32_t f : firsts) a.probes.push_back({{1, 2, 3}, f, room, 200, 45});
  for (size_t j = 0; j < edges; ++j) a.edges.push_back({std::nullopt, 0, 1.0f, false});
  for (size_t r = 0; r < rooms; ++r) a.rooms.push_back({1, 0.5f, 3, 0.25f, r % 2 == 0});
  return a;
}

TEST(Acoustics, RoundTrip) {
  // Probes 1 and 2 both start at edge 1, so equal starts are allowed, and all three probes name
  // room 1, the last of two.
  BakedAcoustics a = graph({0, 1, 1}, 3, 2, 1);
  // 0xFFFF is stored for no door, as the hand-built edge below shows, which leaves 65534 as the
  // largest door number.
  a.edges[0].door = 65534;
  a.edges[1].blocked = true;
  a.edges[2].to = 2;
  a.edges[2].length = 12.5f;
  auto bytes = acoustics_encode(a);
  EXPECT_EQ(acoustics_decode(bytes), a);
  EXPECT_EQ(acoustics_encode(a), bytes);
  EXPECT_EQ(acoustics_decode(acoustics_encode({})), BakedAcoustics{});
  // A stored blocked byte of 7 reads as set and writes back as 1.
  flatbuffers::FlatBufferBuilder b;
  std::vector<fb::Probe> probes = {fb::Probe(fb::Vec3(0, 0, 0), 0, 0, 0, 0)};
  std::vector<fb::Edge> edges = {fb::Edge(0, 1.0f, 0xFFFF, true)};
  auto pv = b.CreateVectorOfStructs(probes);
  auto ev = b.CreateVectorOfStructs(edges);
  b.Finish(fb::CreateAcoustics(b, pv, ev));
  auto raw = bytes_of(b);
  auto* root = flatbuffers::GetRoot<fb::Acoustics>(raw.data());
  // Byte 10 of the stored edge is its blocked flag. fb::Edge is given a bool and so cannot write
  // 7; the byte is changed after building. raw must not be resized while root is in use, as root
  // points into it.
  const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(root->edges()->Get(0)))[10] = 7;
  auto back = acoustics_decode(raw);
  EXPECT_TRUE(back.edges[0].blocked);
  EXPECT_FALSE(back.edges[0].door.has_value());
  auto again = acoustics_encode(back);
  auto* r2 = flatbuffers::GetRoot<fb::Acoustics>(again.data());
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(r2->edges()->Get(0))[10], 1);
}

TEST(Acoustics, GoldenBytes) {
  BakedAcoustics a = graph({0}, 1, 1);
  EXPECT_EQ(hex(acoustics_encode(a)),
            "1000000000000a001000040008000c000a000000340000002000000004000000010000000000803f0000003f00004040"
            "0000803e0100000001000000000000000000803fffff0000010000000000803f00000040000040400000c82d00000000");
}

TEST(Acoustics, GraphRules) {
  // Starts may repeat and may equal the edge count: with 9 edges, probe 3 starting at 9 has none
  // of its own.
  EXPECT_NO_THROW(acoustics_decode(acoustics_encode(graph({0, 4, 4, 9}, 9, 1))));
  EXPECT_NO_THROW(acoustics_decode(acoustics_encode(graph({3}, 3, 0))));  // no rooms: room 0 is fine
  EXPECT_NO_THROW(acoustics_decode(acoustics_encode(graph({0}, 0, 3, 2))));
  struct Case {
    BakedAcoustics a;
    const char* message;
  };
  BakedAcoustics bad_edge = graph({0}, 2, 1);
  bad_edge.edges[1].to = 1;
  // Two faults at once: probe 1 starts at 5 in a list of 2 edges, and edge 0 runs to probe 9 of 2.
  // The expected message names the probe.
  BakedAcoustics both = graph({0, 5}, 2, 1);
  both.edges[0].to = 9;
  // A start of 4 is past 3 edges, though 3 would pass. In 0, 5, 3 the starts are all within 9
  // edges, but the third falls back below 5. Room 1 of 0 is refused although room 0 of 0 is let
  // through.
  const Case cases[] = {
      {graph({4}, 3, 1), "acoustic probe 0 starts past the end of the edge list"},
      {graph({0, 5, 3}, 9, 1), "acoustic probe 2 starts before the probe before it"},
      {graph({0}, 0, 0, 1), "acoustic probe 0 names room 1, of 0"},
      {graph({0}, 0, 3, 3), "acoustic probe 0 names room 3, of 3"},
      {bad_edge, "acoustic edge 1 runs to probe 1, of 1"},
      {both, "acoustic probe 1 starts past the end of the edge list"},  // probes before edges
      {graph({}, 1, 0), "acoustic edge 0 runs to probe 0, of 0"},
  };
  for (const Case& c : cases) expect_error([&] { acoustics_decode(acoustics_encode(c.a)); }, c.message);
}

}  // namespace
}  // namespace tesk::codec
