/*
 * Builds small resource files in memory and checks how their block table is read and how blocks
 * are found by their four-letter kind. The table test patches raw header bytes to reach each
 * bounds check, and compares either the resolved offset and size or the exact error text. The
 * second test uses the shared writer to cover repeated, undecodable and absent blocks.
 */
#include "engines/source2/resources/resource/resource.h"

#include <gtest/gtest.h>

#include "engines/source2/support/resource_writer.h"
#include "readers/pk3/scratch.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using resource::Resource;
using tesk_test::message_of;

// Header, then one entry at 16 whose offset field (at 20) holds `field`, data `size`.
std::vector<uint8_t> one_entry(uint32_t field, uint32_t size, size_t file_size, const char* kind = "DATA",
                               uint8_t fill = 0xEE) {
  // The 8 stored at byte 8 is relative to its own position, so the table starts at 8 + 8 = 16. The
  // entry's offset works the same way: a field of 20 at byte 20 puts the data at 40.
  std::vector<uint8_t> f;
  put_u32(f, 0);
  put_u16(f, 12);
  put_u16(f, 3);
  put_u32(f, 8);
  put_u32(f, 1);
  f.insert(f.end(), kind, kind + 4);
  put_u32(f, field);
  put_u32(f, size);
  f.resize(file_size, fill);
  return f;
}

TEST(Resource, Table) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::string want;  // "offset+size" of the block, or the error
  };
  auto header11 = one_entry(20, 4, 64);
  header11[4] = 11;
  // A count of 65535 with zero fill makes the later entries empty and in range. Four 12-byte
  // entries fit between 16 and 64, so reading the fifth is what fails, at byte 64.
  auto huge_count = one_entry(20, 4, 64, "DATA", 0);
  huge_count[12] = 0xFF;
  huge_count[13] = 0xFF;
  // The end of a block may equal the file size: 40 + 24 = 64 passes and 25 does not. The far
  // offset must be summed in 64 bits, since 0xFFFFFFF0 + 20 would wrap to 4 in 32 bits and look
  // valid.
  const std::vector<Case> cases = {
      {"entry at 16, data at 40", one_entry(20, 8, 64), "40+8"},
      {"ends exactly at the end", one_entry(20, 24, 64), "40+24"},
      {"one byte over", one_entry(20, 25, 64), "block 0 DATA runs past the file (40+25 of 64)"},
      {"offset far past", one_entry(0xFFFFFFF0, 0, 64), "block 0 DATA runs past the file (4294967300+0 of 64)"},
      {"code shown as text", one_entry(20, 99, 64, "\xff" "ATA"), "block 0 \xEF\xBF\xBD" "ATA runs past the file (40+99 of 64)"},
      {"header version 11", header11, "not a Source 2 resource (header version 11)"},
      {"count past the file", huge_count, "truncated: 4 bytes wanted at 64 of 64"},
      {"header cut", std::vector<uint8_t>{0, 0, 0, 0, 12, 0, 0, 0, 8, 0}, "truncated: 4 bytes wanted at 8 of 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    try {
      Resource r = Resource::parse(c.file);
      got = std::to_string(r.table().at(0).offset) + "+" + std::to_string(r.table().at(0).size);
      EXPECT_EQ(r.version(), 3);
    } catch (const tesk::Error& e) {
      got = e.message();
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(Resource, BlocksByKind) {
  auto first = kv3_block(obj({{"which", str("first")}}));
  auto second = kv3_block(obj({{"which", str("second")}}));
  Resource r = Resource::parse(resource_file({{"DATA", first}, {"CTRL", {1, 2, 3}}, {"DATA", second}}));
  auto data = r.blocks("DATA");
  ASSERT_EQ(data.size(), 2u);
  // Repeated kinds are kept in file order, while kv3 takes the first of them.
  EXPECT_EQ(std::vector<uint8_t>(data[1].begin(), data[1].end()), second);
  EXPECT_EQ(*r.kv3("DATA").get("which")->string(), "first");
  EXPECT_TRUE(r.blocks("DAT").empty());
  EXPECT_TRUE(r.blocks("DATAS").empty());
  EXPECT_EQ(message_of([&] { r.kv3("DAT"); }), "no DAT block");
  EXPECT_EQ(message_of([&] { r.kv3("MDAT"); }), "no MDAT block");
  EXPECT_EQ(message_of([&] { r.kv3("CTRL"); }), "CTRL block: truncated: 4 bytes wanted at 0 of 3");

  Resource empty = Resource::parse(resource_file({}));
  EXPECT_TRUE(empty.table().empty());
  EXPECT_EQ(message_of([&] { empty.kv3("DATA"); }), "no DATA block");
}

}  // namespace
}  // namespace tesk_bake::source2
