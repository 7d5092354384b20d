// The layout dump prints the rows the fixtures and readers depend on.
#include <gtest/gtest.h>

#include <algorithm>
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
