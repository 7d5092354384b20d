// The Source cursors at their edges: the messages of each format, the position after a
// failed or part-read step, and the fixed-size name field.
#include <gtest/gtest.h>

#include <vector>

#include "engines/source/readers/cursors.h"
#include "readers/pk3/scratch.h"

namespace {

using namespace tesk_bake::source;
using tesk_test::message_of;

// The bsp and mdl readers report a position, nav the number of missing bytes, and vtf one fixed
// text.
TEST(SourceCursors, EmptyRangesFailTheFirstRead) {
  bsp::Reader b{{}, 0};
  mdl::Reader m{{}, 0};
  nav::Reader n{{}, 0};
  vtf::Reader v{{}, 0};
  EXPECT_EQ(message_of([&] { b.u8(); }), "ran out at byte 0 of 0");
  EXPECT_EQ(message_of([&] { m.u32(); }), "ran out at byte 0 of 0");
  EXPECT_EQ(message_of([&] { n.u32(); }), "the nav file ends 4 bytes early");
  EXPECT_EQ(message_of([&] { v.take(1); }), "vtf header is truncated");
  EXPECT_EQ(message_of([&] { v.u16(); }), "vtf header is truncated");
}

TEST(SourceCursors, CompositesKeepTheComponentsRead) {
  const std::vector<uint8_t> hundred(100, 0);
  bsp::Reader b{hundred, 90};
  // The floats at 90 and 94 are read; the third would need bytes 98 to 101, so the cursor stays at
  // 98.
  EXPECT_EQ(message_of([&] { b.vec3(); }), "ran out at byte 98 of 100");
  EXPECT_EQ(b.pos, 98u);
  const std::vector<uint8_t> six(6, 0);
  nav::Reader n{six, 0};
  EXPECT_EQ(message_of([&] { n.vec3(); }), "the nav file ends 2 bytes early");
  EXPECT_EQ(n.pos, 4u);
  const std::vector<uint8_t> four(4, 0);
  nav::Reader s{four, 0};
  // A skip is a single step, unlike vec3: it is 10 - 4 = 6 bytes short and moves nothing.
  EXPECT_EQ(message_of([&] { s.skip(10); }), "the nav file ends 6 bytes early");
  EXPECT_EQ(s.pos, 0u);
  mdl::Reader m{four, 2};
  EXPECT_EQ(message_of([&] { m.i32(); }), "ran out at byte 2 of 4");
  // The failed i32 consumed nothing, so the last two bytes can still be read.
  EXPECT_EQ(m.u16(), 0);
}

TEST(SourceCursors, LittleEndianValues) {
  const std::vector<uint8_t> b = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x80, 0x3F, 0xFF, 0xFF};
  bsp::Reader r{b, 0};
  EXPECT_EQ(r.i32(), 0x04030201);
  EXPECT_EQ(r.f32(), 1.0f);
  EXPECT_EQ(r.u16(), 0xFFFF);
  vtf::Reader v{b, 0};
  EXPECT_EQ(v.u32(), 0x04030201u);
  EXPECT_EQ(v.take(4).data(), b.data() + 4);  // a view, not a copy
  bsp::Reader s{b, 8};
  // The first i16 takes bytes 8 and 9, and the second fails at the end.
  EXPECT_EQ(message_of([&] { s.i16x3(); }), "ran out at byte 10 of 10");
  EXPECT_EQ(s.pos, 10u);
}

TEST(SourceCursors, NameFieldsAreAlways128Bytes) {
  std::vector<uint8_t> full(128, 'a');
  bsp::Reader r{full, 0};
  // A name that fills the field needs no terminator.
  EXPECT_EQ(r.cstr(), std::string(128, 'a'));
  EXPECT_EQ(r.pos, 128u);
  bsp::Reader short_one{full, 1};
  // Only 127 bytes remain, so the field is refused whole.
  EXPECT_EQ(message_of([&] { short_one.cstr(); }), "ran out at byte 1 of 128");
  EXPECT_EQ(short_one.pos, 1u);
  std::vector<uint8_t> named(130, 0);
  named[1] = 'x';
  bsp::Reader empty{named, 0};
  // The name stops at the first zero, which hides the 'x', yet the cursor still passes the whole
  // field.
  EXPECT_EQ(empty.cstr(), "");
  EXPECT_EQ(empty.pos, 128u);
  named[2] = 'm';
  named[3] = 0xFF;
  bsp::Reader bad{named, 2};
  // 0xFF is not valid UTF-8 and becomes U+FFFD, three bytes long.
  EXPECT_EQ(bad.cstr(), "m\xEF\xBF\xBD");
}

TEST(SourceCursors, ModelOffsetsStringsAndVertices) {
  const std::vector<uint8_t> b = {'a', 'b', 0, 'c'};
  // An offset equal to the size is accepted and fails only on reading; one past it fails at once.
  EXPECT_EQ(message_of([&] { mdl::Reader::at(b, 4).u8(); }), "ran out at byte 4 of 4");
  EXPECT_EQ(message_of([&] { mdl::Reader::at(b, 5); }), "offset 5 past end of 4 bytes");
  EXPECT_EQ(mdl::cstr_at(b, 0), "ab");
  EXPECT_EQ(mdl::cstr_at(b, 3), "c");
  EXPECT_EQ(mdl::cstr_at(b, 4), "");
  EXPECT_EQ(message_of([&] { mdl::cstr_at(b, 5); }), "string offset 5 past end of 4 bytes");

  std::vector<uint8_t> vvd(8 + 48 * 2, 0);
  // A vertex takes 48 bytes, with the bone count at byte 15, after three float weights and three
  // bone indices.
  vvd[8 + 48 + 15] = 3;  // the second vertex's bone count
  EXPECT_EQ(mdl::vvd_vertex(vvd, 8, 2, 1).bone_count, 3);
  // The index is checked against the count before the data is touched, so empty data gives the
  // same message.
  EXPECT_EQ(message_of([&] { mdl::vvd_vertex({}, 8, 2, 2); }), "vvd vertex 2 of 2");
  // 8 + 3 * 48 = 152.
  EXPECT_EQ(message_of([&] { mdl::vvd_vertex(vvd, 8, 9, 3); }), "offset 152 past end of 104 bytes");
  // The vertex starts at 16 + 48 = 64 and would end at 112, so reading stops at 104.
  EXPECT_EQ(message_of([&] { mdl::vvd_vertex(vvd, 16, 9, 1); }), "ran out at byte 104 of 104");
}

}  // namespace
