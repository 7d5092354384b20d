// Brush sides and their planes (IW3, T5): the records models and clip maps share.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/iw/zone/zone.h"
#include "zone_writer.h"

namespace {

using tesk_test::iw::Bytes;
using tesk_test::iw::put_le;
namespace iwz = tesk_bake::iw::zone;
namespace L = tesk_bake::iw::layout;

Bytes plane_bytes(float nx, float d, uint32_t rest) {
  Bytes b(20, 0);
  std::memcpy(b.data(), &nx, 4);
  std::memcpy(b.data() + 12, &d, 4);
  put_le(b, 16, rest, 4);
  return b;
}

iwz::Plane plane_of(const Bytes& b) {
  iwz::Plane p;
  std::memcpy(p.bytes.data(), b.data(), 20);
  return p;
}

// The zone header, then two sides (inline plane; offset to that plane) and the plane.
template <typename Game>
void sides_and_planes() {
  const L::Game& g = Game::G;
  SCOPED_TRACE(g.abi.name);
  const uint8_t block = g.abi.default_block;
  auto ptr = [&](uint64_t off) { return ((uint64_t{block} << g.abi.shift) | off) + 1; };
  const Bytes p = plane_bytes(1.0f, 64.0f, 0xA1B2C3D4);
  Bytes z(g.header_size, 0), sides(24, 0);
  put_le(sides, 0, 0xFFFFFFFF, 4);
  put_le(sides, 12, ptr(24), 4);
  z.insert(z.end(), sides.begin(), sides.end());
  z.insert(z.end(), p.begin(), p.end());

  iwz::Zone<Game> zone(z);
  auto got = iwz::load_brush_sides(zone, 0xFFFFFFFF, 2);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->sides.fresh);
  EXPECT_EQ(got->sides.bytes.size(), 24u);
  EXPECT_EQ(got->planes, (std::vector<iwz::Plane>{plane_of(p), plane_of(p)}));
  EXPECT_EQ(got->planes[0].dist(), 64.0f);
  EXPECT_EQ(zone.stream.pos, z.size());

  // The same sides through an offset pointer: -1 gives a zero plane and reads nothing,
  // the offset plane is still copied.
  auto again = iwz::load_brush_sides(zone, ptr(0), 2);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->sides.fresh);
  EXPECT_EQ(again->planes, (std::vector<iwz::Plane>{iwz::Plane{}, plane_of(p)}));
  EXPECT_EQ(zone.stream.pos, z.size());

  EXPECT_FALSE(iwz::load_brush_sides(zone, 0, 5));
  EXPECT_EQ(iwz::load_plane(zone, 0, true), iwz::Plane{});
  EXPECT_EQ(iwz::load_plane(zone, 0xFFFFFFFE, false), iwz::Plane{});
  EXPECT_EQ(zone.stream.pos, z.size());
}

TEST(IwBrushSides, PlanesInlineZeroAndThroughOffsets) {
  sides_and_planes<iwz::Iw3>();
  sides_and_planes<iwz::T5>();
}

// A plane offset 4 bytes into a lone side: its 20 bytes run past the zone's end.
TEST(IwBrushSides, PlanePastTheZoneFails) {
  const L::Game& g = iwz::Iw3::G;
  Bytes z(g.header_size, 0), side(12, 0);
  put_le(side, 0, ((uint64_t{g.abi.default_block} << g.abi.shift) | 4) + 1, 4);
  z.insert(z.end(), side.begin(), side.end());
  iwz::Zone<iwz::Iw3> zone(z);
  try {
    iwz::load_brush_sides(zone, 0xFFFFFFFF, 1);
    FAIL() << "no error";
  } catch (const tesk::Error& e) {
    EXPECT_NE(std::string(e.what()).find("20 bytes at 0x30 run past the zone"), std::string::npos) << e.what();
  }
}

}  // namespace
