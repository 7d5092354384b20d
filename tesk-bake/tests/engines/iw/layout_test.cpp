// The layout dump prints the rows the fixtures and readers depend on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>
#include <string>
#include <vector>

#include "engines/iw/layout/iw3.h"
#include "engines/iw/layout/iw4.h"
#include "engines/iw/layout/t5.h"
#include "support/command.h"

namespace {

namespace L = tesk_bake::iw::layout;

TEST(IwLayout, DumpHoldsTheRowsTheReadersUse) {
  auto lines = tesk_bake::testing::capture_lines(IW_LAYOUT_DUMP);
  auto has = [&](const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  };
  EXPECT_GT(lines.size(), 119u);  // 33 + 43 + 43 asset types and the record fields
  for (const char* row : {
           R"("game":"iw4","table":"abi","name":"iw4","kinds":[0,2,1,2,2,2,2,2],"ptr_size":8,"shift":28)",
           R"("stop_mask":"0x4cf29820000")",
           R"("stop_mask":"0x54fc8080000")",
           R"("game":"iw4","table":"asset_types","number":14,"name":"col_map_sp","reader":"later")",
           R"("number":24,"name":"font","reader":"none","reader_path":"","stop":true)",
           R"("game":"t5","table":"asset_types","number":25,"name":"weapondef","reader":"none","reader_path":"","stop":false)",
           R"("record":"MapEnts","type_path":"tesk_bake::mw2::zone::raw::MapEnts","record_size":88,"field":"stageCount","offset":80,"size":1)",
           R"("record":"RawFile","type_path":"tesk_bake::mw2::zone::raw::RawFile","record_size":24,"field":"buffer","offset":16,"size":8)",
           R"("record":"StringTable","type_path":"tesk_bake::bo1::zone::raw::StringTable","record_size":20,"field":"cellIndex","offset":16,"size":4,"follow":"array","elem_size":2)",
       })
    EXPECT_TRUE(has(row)) << row;
}

// Record sizes and the offsets of every field the image and material readers follow,
// written out from the games' record tables rather than from the layout records.
TEST(IwLayout, ImageAndMaterialRecords) {
  const L::Game* games[] = {&L::iw3::GAME, &L::iw4::GAME, &L::t5::GAME};
  struct Row {
    const char* record;
    uint32_t size[3];
    std::vector<std::pair<const char*, std::array<uint32_t, 3>>> fields;
  };
  const std::vector<Row> rows = {
      {"GfxImage", {36, 40, 52},
       {{"mapType", {0, 8, 4}}, {"texture", {4, 0, 0}}, {"flagB", {10, 14, 10}}, {"codeA", {11, 9, 5}},
        {"width", {24, 24, 20}}, {"height", {26, 26, 22}}, {"depth", {28, 28, 24}}, {"codeB", {30, 10, 6}},
        {"flagA", {31, 30, 7}}, {"name", {32, 32, 44}}}},
      {"GfxImageLoadDefHead", {16, 16, 12},
       {{"defByte", {0, 0, 0}}, {"defFlags", {1, 4, 1}}, {"format", {8, 8, 4}}, {"dataSize", {12, 12, 8}}}},
      {"Material", {80, 120, 192},
       {{"name", {0, 0, 0}}, {"gameFlags", {4, 8, 4}}, {"sort", {5, 9, 9}}, {"surfaceBits", {16, 24, 24}},
        {"techniqueStates", {24, 32, 40}}, {"textureCount", {58, 80, 170}}, {"constantCount", {59, 81, 171}},
        {"stateCount", {60, 82, 172}}, {"auxByte1", {61, 83, 173}}, {"auxByte2", {62, 84, 174}},
        {"techset", {64, 88, 176}}, {"textures", {68, 96, 180}}, {"constants", {72, 104, 184}},
        {"states", {76, 112, 188}}}},
      {"MaterialTextureDef", {12, 16, 16},
       {{"id", {0, 0, 0}}, {"aux", {4, 4, 4}}, {"usage", {7, 7, 7}}, {"image", {8, 8, 12}}, {"water", {8, 8, 12}}}},
      {"MaterialWater", {68, 96, 68},
       {{"arrayA", {4, 8, 4}}, {"arrayB", {8, 16, 8}}, {"countA", {12, 32, 12}}, {"countB", {16, 36, 16}},
        {"image", {64, 88, 64}}}},
      {"MaterialConstantDef", {32, 32, 32}, {{"id", {0, 0, 0}}, {"name", {4, 4, 4}}, {"value", {16, 16, 16}}}},
      {"GfxStateBits", {8, 8, 8}, {{"loadBits0", {0, 0, 0}}, {"loadBits1", {4, 4, 4}}}},
  };
  for (size_t g = 0; g < 3; ++g) {
    SCOPED_TRACE(games[g]->abi.name);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.record);
      const L::Record* rec = nullptr;
      for (const L::Record& r : games[g]->records)
        if (r.name == row.record) rec = &r;
      ASSERT_TRUE(rec);
      EXPECT_EQ(rec->size, row.size[g]);
      for (const auto& [name, offsets] : row.fields) EXPECT_EQ(L::field(*rec, name).offset, offsets[g]) << name;
    }
  }
}

TEST(IwLayout, TablesAreConsistent) {
  for (const L::Game* g : {&L::iw3::GAME, &L::iw4::GAME, &L::t5::GAME}) {
    SCOPED_TRACE(g->abi.name);
    EXPECT_EQ(g->types.size(), g->last_type + 1u);
    for (size_t i = 0; i < g->types.size(); ++i) {
      EXPECT_EQ(g->types[i].number, i);
      EXPECT_EQ(g->types[g->types[i].fold].fold, g->types[i].fold);  // folding takes one step
    }
    for (const L::Record& r : g->records)
      for (const L::Field& f : r.fields) EXPECT_LE(f.offset + f.width, r.size) << r.name << "." << f.name;
  }
}

}  // namespace
