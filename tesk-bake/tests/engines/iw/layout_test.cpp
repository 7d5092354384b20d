// The layout dump prints the rows the fixtures and readers depend on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engines/iw/layout/iw3.h"
#include "engines/iw/layout/iw4.h"
#include "engines/iw/layout/t5.h"
#include "engines/iw/layout/walkers.h"
#include "support/command.h"

namespace {

namespace L = tesk_bake::iw::layout;

// Works on the printed text of the dump, not on the tables, so it covers both the values and the
// JSON spelling. The tests below read the tables directly.
TEST(IwLayout, DumpHoldsTheRowsTheReadersUse) {
  auto lines = tesk_bake::testing::capture_lines(IW_LAYOUT_DUMP);
  // Looks for the piece inside a single line, at any position. A row below can therefore start
  // mid-line, but its keys must follow each other exactly as the dump prints them.
  auto has = [&](const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  };
  // A lower bound that a dump cut off early would miss. Which rows are present is settled by the
  // pieces below.
  EXPECT_GT(lines.size(), 119u);  // 33 + 43 + 43 asset types and the record fields
  // Raw strings keep the JSON quotes readable. Each piece pins neighbouring values together: the
  // RawFile one ties offset 16 and size 8 to a record size of 24, so the field ends exactly at the
  // end of the record. A missing piece is printed and the loop goes on to the next.
  for (const char* row : {
           R"("game":"iw4","table":"abi","name":"iw4","kinds":[0,2,1,2,2,2,2,2],"ptr_size":8,"shift":28)",
           R"("stop_mask":"0x4cf29820000")",
           R"("stop_mask":"0x54fc8080000")",
           R"("game":"iw4","table":"asset_types","number":14,"name":"col_map_sp","reader":"clipmap")",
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
  // The order here gives the meaning of g below: 0 is IW3, 1 is IW4, 2 is T5. The three-number
  // groups in the rows use the same order, so the two must change together.
  const L::Game* games[] = {&L::iw3::GAME, &L::iw4::GAME, &L::t5::GAME};
  // One expected record: its size in each game, and for each field name its offset in each game.
  // There is no way to mark something as absent, so a record or field belongs here only if all
  // three games have it.
  struct Row {
    const char* record;
    uint32_t size[3];
    std::vector<std::pair<const char*, std::array<uint32_t, 3>>> fields;
  };
  // Read each group as IW3, IW4, T5: the Material field techset sits at 64, 88 and 176 in records
  // of 80, 120 and 192 bytes. In MaterialTextureDef, image and water have the same offset in each
  // game, because the two names cover the same bytes.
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
    // The traces add the game name, and further in the record name, to any failure message, as the
    // checks themselves print just numbers and a field name.
    SCOPED_TRACE(games[g]->abi.name);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.record);
      // Found by scanning the rows, not through record_index, so this test's record lookup does
      // not lean on the index that NameIndexesMatchAScan checks. The loop does not stop at a hit,
      // so with repeated names the last row would count.
      const L::Record* rec = nullptr;
      for (const L::Record& r : games[g]->records)
        if (r.name == row.record) rec = &r;
      // An ASSERT because rec is dereferenced right after. It returns from the test body, so the
      // remaining records and games are not checked once a record is missing.
      ASSERT_TRUE(rec);
      EXPECT_EQ(rec->size, row.size[g]);
      // L::field returns a reference, so the name must exist in the record. Sizes and offsets use
      // EXPECT, which lets one run report several wrong numbers.
      for (const auto& [name, offsets] : row.fields) EXPECT_EQ(L::field(*rec, std::string_view(name)).offset, offsets[g]) << name;
    }
  }
}

// The model and collision brush records, from the games' tables; a game without a record or field has no
// entry (-1) for it.
TEST(IwLayout, ModelRecords) {
  // Same game order as in the image and material test: g is 0 for IW3, 1 for IW4 and 2 for T5.
  const L::Game* games[] = {&L::iw3::GAME, &L::iw4::GAME, &L::t5::GAME};
  // Zero cannot mark an absent field because it is a real offset, such as that of collTris in
  // XModelCollSurf. The type is 64-bit and signed so that -1 can never equal a 32-bit offset or
  // size.
  constexpr int64_t N = -1;
  // The size has two roles: a number is the expected record size, while N says that the game must
  // not have the record at all.
  struct Row {
    const char* record;
    int64_t size[3];
    std::vector<std::pair<const char*, std::array<int64_t, 3>>> fields;
  };
  // N is an expectation, not a gap: finding the field in that game fails the test. For example
  // XModel has mins and maxs in IW3 (172 and 184) and T5 (192 and 204), but boundsCentre and
  // boundsHalf in IW4 (356 and 368). A field that exists in a table and is not listed here goes
  // unnoticed, so a new field needs its own entry to be covered.
  const std::vector<Row> rows = {
      {"XModel", {220, 408, 252},
       {{"numBones", {4, 8, 4}}, {"numRootBones", {5, 9, 5}}, {"numSurfs", {6, 10, 6}}, {"lodInfo", {40, 96, 40}},
        {"numCollSurfs", {156, 336, 176}}, {"contents", {160, 340, 180}}, {"radius", {168, 352, 188}},
        {"mins", {172, N, 192}}, {"maxs", {184, N, 204}}, {"boundsCentre", {N, 356, N}}, {"boundsHalf", {N, 368, N}},
        {"numLods", {196, 321, 216}}, {"flags", {208, 323, 228}}, {"numCollmaps", {N, N, 240}},
        {"boneNames", {8, 40, 8}}, {"nonRootBytes", {12, 48, 12}}, {"nonRootShorts", {16, 56, 16}},
        {"nonRootFloats", {20, 64, 20}}, {"boneBytes", {24, 72, 24}}, {"boneBases", {28, 80, 28}},
        {"surfs", {32, N, 32}}, {"materialHandles", {36, 88, 36}}, {"collSurfs", {152, 328, 172}},
        {"boneInfos", {164, 344, 184}}, {"surfaceExtras", {N, N, 220}}, {"physPreset", {212, 392, 236}},
        {"physGeoms", {216, N, N}}, {"physCollmap", {N, 400, N}}, {"collmaps", {N, N, 244}},
        {"physConstraints", {N, N, 248}}}},
      {"XModelLodInfo", {28, 56, 32},
       {{"dist", {0, 0, 0}}, {"surfCount", {4, N, 4}}, {"firstSurf", {6, N, 6}}, {"modelSurfs", {N, 8, N}}}},
      {"XModelSurfs", {N, 48, N}, {{"surfs", {N, 8, N}}, {"numSurfs", {N, 16, N}}}},
      {"XSurface", {56, 88, 68},
       {{"vertListCount", {32, 48, 1}}, {"vertCount", {2, 2, 4}}, {"triCount", {4, 4, 6}},
        {"blendCounts", {16, 24, 16}}, {"blendVerts", {24, 32, 24}}, {"blendWords", {N, N, 28}},
        {"verts", {28, 40, 32}}, {"vertList", {36, 56, 40}}, {"triIndices", {12, 16, 12}}}},
      {"XRigidVertList", {12, 16, 12}, {{"boneOffset", {0, 0, 0}}, {"listWords", {2, 2, 2}}, {"collisionTree", {8, 8, 8}}}},
      {"XSurfaceCollisionTree", {40, 56, 40},
       {{"nodeCount", {24, 24, 24}}, {"leafCount", {32, 40, 32}}, {"nodes", {28, 32, 28}}, {"leafs", {36, 48, 36}}}},
      {"XModelCollSurf", {44, 48, 44},
       {{"numCollTris", {4, 8, 4}}, {"mins", {8, N, 8}}, {"maxs", {20, N, 20}}, {"boundsCentre", {N, 12, N}},
        {"boundsHalf", {N, 24, N}}, {"firstWord", {32, 36, 32}}, {"contents", {36, 40, 36}},
        {"surfaceFlags", {40, 44, 40}}, {"collTris", {0, 0, 0}}}},
      {"PhysGeomList", {44, N, N}, {{"count", {0, N, N}}, {"geoms", {4, N, N}}}},
      {"Collmap", {N, N, 12}, {{"count", {N, N, 0}}, {"geoms", {N, N, 4}}}},
      {"PhysGeomInfo", {68, N, 68}, {{"brush", {0, N, 0}}}},
      {"GeomBrush", {80, N, 96},
       {{"numSides", {28, N, 28}}, {"sides", {32, N, 32}}, {"sideBytes", {48, N, N}}, {"sideByteCount", {72, N, N}},
        {"brushWordCount", {N, N, 84}}, {"brushWords", {N, N, 88}}, {"planes", {76, N, 92}}}},
      {"BrushSide", {12, 16, 12}, {{"plane", {0, 0, 0}}, {"material", {4, 8, N}}, {"sideFlags", {N, N, 4}}}},
      {"CBrush", {80, 48, 96},
       {{"mins", {0, N, 0}}, {"contents", {12, N, 12}}, {"maxs", {16, N, 16}}, {"sideCount", {28, 0, 28}},
        {"sides", {32, N, 32}}, {"axialMaterials", {36, 24, N}}, {"axialFlags", {N, N, 36}},
        {"adjacentSides", {48, N, N}}, {"pointCount", {N, N, 84}}, {"points", {N, N, 88}}}},
      {"CLeafBrushNode", {20, 24, 20},
       {{"axis", {0, 0, 0}}, {"leafBrushCount", {2, 2, 2}}, {"contents", {4, 4, 4}}, {"leafBrushes", {8, 8, 8}},
        {"childOffsets", {16, 16, 16}}}},
      {"cmodel_t", {72, 68, 72},
       {{"mins", {0, N, 0}}, {"maxs", {12, N, 12}}, {"leafBrushRoot", {64, N, 64}}, {"boundsMid", {N, 0, N}},
        {"radius", {N, 24, N}}, {"leafWord", {N, 28, N}}, {"rootNode", {N, 64, N}}}},
      {"ClipMap", {284, 512, 332},
       {{"planeCount", {8, 12, 8}}, {"planes", {12, 16, 12}}, {"brushsides", {36, 64, 36}}, {"brushEdges", {44, 80, N}},
        {"nodes", {52, 96, 44}}, {"leafbrushNodeCount", {64, 120, 56}}, {"leafbrushes", {76, 144, 68}},
        {"verts", {92, 176, 84}}, {"extraIndices", {N, N, 100}}, {"triIndices", {100, 192, 108}},
        {"partitions", {120, 232, 128}}, {"aabbTrees", {128, 248, 136}}, {"cmodels", {136, 264, 144}},
        {"brushCount", {140, 272, 148}}, {"brushes", {144, 280, 152}}, {"brushBounds", {N, 288, N}},
        {"brushContents", {N, 296, N}}, {"visibility", {156, N, 164}}, {"mapEnts", {164, 304, 172}},
        {"smodelNodes", {N, 320, N}}, {"boxBrush", {168, N, 176}}, {"dynEntCounts", {244, 328, 254}},
        {"dynEntDefs", {248, 336, 264}}, {"dynEntRuntimeC", {272, 384, 288}}, {"dynEntRuntimeD", {N, N, 296}},
        {"constraints", {N, N, 316}}, {"extraRuntime", {N, N, 324}}}},
      {"CollisionPartition", {12, 16, 20}, {{"firstTri", {4, 4, 4}}, {"borders", {8, 8, 16}}}},
      {"DynEntityDef", {96, 112, 84},
       {{"xmodel", {32, 32, 32}}, {"destroyedXmodel", {N, N, 36}}, {"destroyFx", {40, 48, 44}},
        {"destroyPieces", {44, N, 52}}, {"physPreset", {48, 56, 56}}, {"health", {52, 64, 68}},
        {"contents", {92, 104, 76}}}},
      {"Plane", {20, N, 20}, {{"normal", {0, N, 0}}, {"dist", {12, N, 12}}}},
  };
  // Runs every row for every game, including rows whose record the game lacks, since the absence
  // is checked too.
  for (size_t g = 0; g < 3; ++g) {
    SCOPED_TRACE(games[g]->abi.name);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.record);
      // Stays null when the game has no record of this name, which is a valid outcome here and is
      // judged by the next check.
      const L::Record* rec = nullptr;
      for (const L::Record& r : games[g]->records)
        if (r.name == row.record) rec = &r;
      // Presence must match in both directions. Collmap has sizes {N, N, 12}: for IW3 and IW4 a
      // null rec gives false == false and passes, and a record found there would fail. For T5 a
      // null rec gives false == true, which ends the test before rec is used.
      ASSERT_EQ(rec != nullptr, row.size[g] != N);
      // Past the assertion a null rec means the absence was expected. There is nothing to measure,
      // so the field entries of this row are skipped for this game.
      if (!rec) continue;
      // The unsigned size is widened to 64 bits for the comparison, so no size can wrap round to
      // N.
      EXPECT_EQ(rec->size, row.size[g]);
      for (const auto& [name, offsets] : row.fields) {
        // A plain scan is used because a missing field is a legal result here. L::field hands back
        // a reference and could not express it.
        const L::Field* f = nullptr;
        for (const L::Field& x : rec->fields)
          if (x.name == name) f = &x;
        // Folds presence and offset into one comparison. With contents of BrushSide expected as N,
        // a missing field yields -1 and passes; if it were there at offset 4, the check would
        // compare 4 with -1 and fail. Braces widen the offset without narrowing, so both arms of
        // the conditional are int64_t.
        EXPECT_EQ(f ? int64_t{f->offset} : N, offsets[g]) << name;
      }
    }
  }
}

// The world records of the three games, from the games' tables (FxWorld is IW4 only).
TEST(IwLayout, WorldRecords) {
  // The order again decides which column of the rows g selects: IW3, IW4, T5.
  const L::Game* games[] = {&L::iw3::GAME, &L::iw4::GAME, &L::t5::GAME};
  // Marks a record or field that the game must not have, with the same meaning as in ModelRecords.
  constexpr int64_t N = -1;
  // Both arrays are 64-bit so that they can hold N next to 32-bit sizes and offsets.
  struct Row {
    const char* record;
    int64_t size[3];
    std::vector<std::pair<const char*, std::array<int64_t, 3>>> fields;
  };
  // Some data sits in different records from game to game, which explains many of the N entries.
  // IW3 and T5 keep skySurfaceCount, skyStartSurfaces and skyImage in GfxWorld, whereas IW4 has
  // skyCount and skies there and a GfxSky record of 32 bytes. Likewise the tree fields are in
  // GfxCell for IW3 and T5 but in GfxWorld for IW4. Equal sizes do not mean equal layouts: GfxCell
  // is 56 bytes in all three, yet portalCount is at 32, 24 and 32.
  const std::vector<Row> rows = {
      {"GfxWorld", {732, 944, 1084},
       {{"name", {0, 0, 0}}, {"baseName", {4, 8, 4}}, {"planeCount", {8, 16, 8}}, {"nodeCount", {12, 20, 12}},
        {"indexCount", {16, 248, 528}}, {"indices", {20, 256, 532}}, {"surfaceCount", {24, 24, 16}},
        {"skySurfaceCount", {32, N, 36}}, {"skyStartSurfaces", {36, N, 40}}, {"skyImage", {40, N, 44}},
        {"skyCount", {N, 28, N}}, {"skies", {N, 32, N}}, {"streamTrees", {N, N, 24}}, {"skyText", {N, N, 52}},
        {"vertexCount", {48, 200, 500}}, {"vertices", {52, 208, 504}}, {"layerByteCount", {60, 224, 512}},
        {"layerBytes", {64, 232, 516}}, {"lightingBlock", {72, N, 56}}, {"sunLight", {200, N, 236}},
        {"sunWords", {204, N, 240}}, {"sunPrimaryLight", {216, 40, 252}}, {"primaryLightCount", {220, 44, 256}},
        {"groupCount", {224, N, 260}}, {"listA", {N, N, 268}}, {"listE", {N, N, 300}},
        {"probeCount", {228, 120, 344}}, {"reflectionProbes", {232, N, 348}}, {"probeImages", {N, 128, N}},
        {"probeOrigins", {N, 136, N}}, {"probeTextures", {236, 144, 352}}, {"cellCount", {240, 64, 320}},
        {"planes", {244, 72, 324}}, {"nodes", {248, 80, 328}}, {"cellEntityBits", {252, 88, 332}},
        {"aabbTreeCounts", {N, 96, N}}, {"aabbTrees", {N, 104, N}}, {"cells", {260, 112, 340}},
        {"lightmapCount", {264, 152, 356}}, {"lightmaps", {268, 160, 360}}, {"lightmapTextures", {N, N, 364}},
        {"terrainScorchImages", {N, N, 376}}, {"gridMins", {280, 272, 544}}, {"gridMaxs", {286, 278, 550}},
        {"rowAxis", {292, 284, 556}}, {"colAxis", {296, 288, 560}}, {"hasLightRegions", {N, 264, 536}},
        {"sunLightIndex", {N, 268, N}}, {"rowDataStart", {300, 296, 564}}, {"rawRowDataSize", {304, 304, 568}},
        {"rawRowData", {308, 312, 572}}, {"entryCount", {312, 320, 576}}, {"entries", {316, 328, 580}},
        {"colorCount", {320, 336, 584}}, {"colors", {324, 344, 588}}, {"lightmapPrimaryTextures", {328, 168, N}},
        {"lightmapSecondaryTextures", {332, 176, N}}, {"drawImageA", {N, 184, N}}, {"drawImageB", {N, 192, N}},
        {"brushModelCount", {336, 352, 592}}, {"brushModels", {340, 360, 596}}, {"mins", {344, N, 600}},
        {"maxs", {356, N, 612}}, {"boundsCenter", {N, 368, N}}, {"boundsHalfSize", {N, 380, N}},
        {"materialMemoryCount", {372, 396, 628}}, {"materialMemory", {376, 400, 632}},
        {"sunMaterialA", {384, 416, 640}}, {"sunMaterialB", {388, 424, 644}}, {"outdoorImage", {540, 584, 796}},
        {"cellCasterBits", {544, 592, 800}}, {"cellSunBits", {N, 600, N}}, {"dynModels", {548, 608, 804}},
        {"dynBrushes", {552, 616, 808}}, {"lightShadowBits", {556, 624, 812}}, {"lightModelBits", {560, 632, 816}},
        {"lightBrushBits", {564, 640, 820}}, {"modelLights", {568, 648, 824}}, {"shadowGeom", {572, 656, 828}},
        {"lightRegion", {576, 664, 832}}, {"smodelCount", {580, 672, 836}}, {"staticSurfaceCount", {584, 676, 844}},
        {"sortedExtraCount", {588, 680, N}}, {"dpvsWords", {592, N, 848}}, {"dpvsWordsA", {N, 684, N}},
        {"dpvsWordsB", {N, 708, N}}, {"sunBitCount", {616, 720, 872}}, {"sunBitCount2", {620, N, 876}},
        {"smodelVisData", {624, 728, 880}}, {"surfaceVisData", {636, 752, 892}}, {"smodelVisExtra", {N, N, 904}},
        {"surfaceVisExtra", {N, N, 908}}, {"surfaceSunBits", {648, 824, 912}}, {"sortedSurfaces", {652, 776, 916}},
        {"modelInstances", {656, 784, 920}}, {"surfaces", {660, 792, 924}}, {"surfaceBounds", {N, 800, N}},
        {"groups", {664, N, 928}}, {"smodelDrawInsts", {668, 808, 932}}, {"surfaceMaterials", {672, 816, 936}},
        {"surfaceSunBits2", {676, N, 940}}, {"dynEntityCountA", {684, 840, 948}},
        {"dynEntityCountB", {688, 844, 952}}, {"dynModelCount", {692, 848, 956}}, {"dynBrushCount", {696, 852, 960}},
        {"dynCellBitsA", {700, 856, 964}}, {"dynCellBitsB", {704, 864, 968}}, {"dynVisDataA", {708, 872, 972}},
        {"dynVisDataB", {720, 896, 984}}, {"extraLightCount", {N, 924, N}}, {"extraLights", {N, 928, N}},
        {"lodA", {N, N, 1000}}, {"lodC", {N, N, 1016}}, {"blockASize", {N, N, 1024}}, {"blockA", {N, N, 1028}},
        {"blockB", {N, N, 1036}}, {"waterMaterial", {N, N, 1040}}, {"tailACount", {N, N, 1052}},
        {"tailA", {N, N, 1056}}, {"tailB", {N, N, 1064}}, {"tailCCount", {N, N, 1068}}, {"tailDCount", {N, N, 1072}},
        {"tailC", {N, N, 1076}}, {"tailD", {N, N, 1080}}}},
      {"GfxSunLight", {64, N, 368}, {{"color", {4, N, 4}}, {"direction", {16, N, 16}}, {"def", {60, N, 364}}}},
      {"GfxReflectionProbe", {16, N, 24},
       {{"origin", {0, N, 0}}, {"image", {12, N, 12}}, {"volumes", {N, N, 16}}, {"volumeCount", {N, N, 20}}}},
      {"GfxSky", {N, 32, N}, {{"surfaceCount", {N, 0, N}}, {"startSurfaces", {N, 8, N}}, {"image", {N, 16, N}}}},
      {"GfxCell", {56, 56, 56},
       {{"treeCount", {24, N, 24}}, {"trees", {28, N, 28}}, {"portalCount", {32, 24, 32}}, {"portals", {36, 32, 36}},
        {"groupCount", {40, N, 40}}, {"groups", {44, N, 44}}, {"probeIndexCount", {48, 40, 48}},
        {"probeIndexes", {52, 48, 52}}}},
      {"GfxAabbTree", {44, 56, 40}, {{"smodelIndexCount", {34, 34, 30}}, {"smodelIndexes", {36, 40, 32}}}},
      {"GfxPortal", {68, 80, 68}, {{"linked", {32, N, 32}}, {"vertices", {36, 40, 36}}, {"vertexCount", {40, 50, 40}}}},
      {"GfxLightmapArray", {8, 16, 12},
       {{"primary", {0, 0, 0}}, {"secondary", {4, 8, 4}}, {"tertiary", {N, N, 8}}}},
      {"GfxBrushModel", {56, 60, 60},
       {{"mins", {24, N, 24}}, {"maxs", {36, N, 36}}, {"center", {N, 24, N}}, {"halfSize", {N, 36, N}},
        {"surfaceWord", {48, 52, 48}}}},
      {"MaterialMemory", {8, 16, 8}, {{"material", {0, 0, 0}}}},
      {"GfxShadowGeometry", {12, 24, 12},
       {{"surfaceCount", {0, 0, 0}}, {"smodelCount", {2, 2, 2}}, {"surfaceIndexes", {4, 8, 4}},
        {"smodelIndexes", {8, 16, 8}}}},
      {"GfxLightRegion", {8, 16, 8}, {{"hullCount", {0, 0, 0}}, {"hulls", {4, 8, 4}}}},
      {"GfxLightRegionHull", {80, 88, 80}, {{"axisCount", {72, 72, 72}}, {"axes", {76, 80, 76}}}},
      {"GfxSurface", {48, 32, 80},
       {{"leadWord", {N, 0, N}}, {"firstVertex", {4, 4, 28}}, {"vertexCount", {8, 8, 32}}, {"triCount", {10, 10, 34}},
        {"baseIndex", {12, 12, 36}}, {"material", {16, 16, 48}}, {"lightmap", {20, 24, 52}},
        {"indexBytes", {21, 25, 53}}, {"bounds", {24, N, 56}}}},
      {"GfxStaticModelDrawInst", {76, 88, 76},
       {{"leadWord", {0, N, 0}}, {"origin", {4, 0, 4}}, {"axis", {16, 12, 16}}, {"scale", {52, 48, 52}},
        {"model", {56, 56, 56}}, {"byteA", {68, 68, 60}}, {"primaryLight", {69, 69, 75}}, {"byteB", {72, 70, 74}},
        {"groundLight", {N, 72, N}}}},
      {"FxWorld", {N, 176, N},
       {{"defCount", {N, 16, N}}, {"pieceLimit", {N, 20, N}}, {"cellCount", {N, 24, N}},
        {"pieceRecordCount", {N, 28, N}}, {"wordsPerCell", {N, 32, N}}, {"geoCount", {N, 44, N}},
        {"geoWordCount", {N, 52, N}}, {"glassDefs", {N, 56, N}}, {"runtimeA", {N, 64, N}}, {"runtimeI", {N, 128, N}},
        {"pieceShorts", {N, 136, N}}, {"pieceRecords", {N, 144, N}}, {"geoWords", {N, 152, N}}}},
      {"FxGlassDef", {N, 48, N},
       {{"lead", {N, 0, N}}, {"body", {N, 4, N}}, {"firstMaterial", {N, 24, N}}, {"secondMaterial", {N, 32, N}},
        {"physPreset", {N, 40, N}}}},
  };
  // The outer loop picks the column and the inner loop the record, so a failure reads as game,
  // then record, then field name.
  for (size_t g = 0; g < 3; ++g) {
    SCOPED_TRACE(games[g]->abi.name);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.record);
      // Left null for records the game does not have, such as FxWorld in IW3 and T5.
      const L::Record* rec = nullptr;
      for (const L::Record& r : games[g]->records)
        if (r.name == row.record) rec = &r;
      // GfxReflectionProbe, with sizes {16, N, 24}, must be found in IW3 and T5 and must not be
      // found in IW4. A mismatch stops the whole test here, which also guards the dereference of
      // rec below.
      ASSERT_EQ(rec != nullptr, row.size[g] != N);
      // Reached with null only if the row says N for this game, so skipping loses no check.
      if (!rec) continue;
      EXPECT_EQ(rec->size, row.size[g]);
      for (const auto& [name, offsets] : row.fields) {
        // Reset for each name, so a field found earlier cannot stand in for a missing one.
        const L::Field* f = nullptr;
        for (const L::Field& x : rec->fields)
          if (x.name == name) f = &x;
        // GfxCell in IW4 shows both outcomes: treeCount is absent, so f is null and -1 is compared
        // with N, while portals is found and its 32 is compared with 32.
        EXPECT_EQ(f ? int64_t{f->offset} : N, offsets[g]) << name;
      }
    }
  }
}

// Checks rules that hold within one table, with no expected numbers written out, so new rows are
// covered without touching this test.
TEST(IwLayout, TablesAreConsistent) {
  for (const L::Game* g : {&L::iw3::GAME, &L::iw4::GAME, &L::t5::GAME}) {
    SCOPED_TRACE(g->abi.name);
    // last_type is the highest valid number, not a count. Numbering starts at 0, so a table of 33
    // types must have a last_type of 32.
    EXPECT_EQ(g->types.size(), g->last_type + 1u);
    for (size_t i = 0; i < g->types.size(); ++i) {
      // The number must equal the position, which is what allows types[n] to be used as a direct
      // lookup. The fold check on the next line relies on it.
      EXPECT_EQ(g->types[i].number, i);
      // The target of a fold must fold to itself. If type 5 folded to 3, then types[3].fold has to
      // be 3; a chain from 5 to 3 to 2 would compare 2 with 3 and fail. The fold value is used as
      // an index, so it must be a row number of the same table.
      EXPECT_EQ(g->types[g->types[i].fold].fold, g->types[i].fold);  // folding takes one step
    }
    // A field may end exactly at the end of its record but not past it: offset 16 with width 8
    // fits a record of 24 bytes, while width 9 would fail. Overlapping fields are allowed, as with
    // image and water in MaterialTextureDef.
    for (const L::Record& r : g->records)
      for (const L::Field& f : r.fields) EXPECT_LE(f.offset + f.width, r.size) << r.name << "." << f.name;
  }
}

// Lookups by name through the hash indexes against a scan of the rows, for every record
// and field of the three games, at run time and in constant evaluation; names one
// character off, cut short or grown find nothing.
TEST(IwLayout, NameIndexesMatchAScan) {
  // Evaluated by the compiler, so a wrong result, or a lookup that stops being usable in a
  // constant expression, breaks the build. Comparing addresses shows that the lookup returns the
  // table's own row. It depends on assetCount being the third field of the first IW4 record, so
  // reordering those rows means changing the index here.
  static_assert(&L::field(L::iw4::GAME.records[0], "assetCount") == &L::iw4::GAME.records[0].fields[2]);
  for (const L::Game* g : {&L::iw3::GAME, &L::iw4::GAME, &L::t5::GAME}) {
    SCOPED_TRACE(g->abi.name);
    // Makes four near misses of a name. For "name" they are "namex", "nam", the empty string and
    // "namd". The name must not be empty, since back() needs a last character.
    auto misses = [](std::string_view n) {
      std::vector<std::string> out = {std::string(n) + "x", std::string(n.substr(0, n.size() - 1)), ""};
      std::string flipped(n);
      // Flipping the lowest bit always changes the character and keeps the length, so this variant
      // differs from the name in its last letter alone: 'e' (0x65) turns into 'd' (0x64).
      flipped.back() = static_cast<char>(flipped.back() ^ 1);
      out.push_back(flipped);
      return out;
    };
    for (const L::Record& r : g->records) {
      // Keeps the first match, through the !scanned test, so if a name occurred twice the index
      // would have to return the earlier row.
      const L::Record* scanned = nullptr;
      for (const L::Record& o : g->records)
        if (!scanned && o.name == r.name) scanned = &o;
      // Compares pointers, not contents: the index has to lead to the same row as the scan, and a
      // copy or a different row with equal values would not pass.
      EXPECT_EQ(L::find_name<L::Record>(g->records, g->record_index, r.name), scanned) << r.name;
      for (const std::string& m : misses(r.name)) {
        // A changed name may happen to be another real record, for which null would be the wrong
        // answer. Such variants are left out.
        const bool known = std::any_of(g->records.begin(), g->records.end(), [&](const L::Record& o) { return o.name == m; });
        if (!known) EXPECT_EQ(L::find_name<L::Record>(g->records, g->record_index, std::string_view(m)), nullptr) << m;
      }
      for (const L::Field& f : r.fields) {
        // The same first-match rule as for records, applied within this one record, because field
        // names repeat between records (name and mins, for example).
        const L::Field* first = nullptr;
        for (const L::Field& o : r.fields)
          if (!first && o.name == f.name) first = &o;
        // Uses L::field, the lookup that ImageAndMaterialRecords relies on, so its result is held
        // against a scan that needs no index.
        EXPECT_EQ(&L::field(r, f.name), first) << r.name << "." << f.name;
        for (const std::string& m : misses(f.name)) {
          // This guard is needed for real fields: flipping the last bit of loadBits0 in
          // GfxStateBits gives loadBits1, and cutting the last character off sunBitCount2 in
          // GfxWorld gives sunBitCount. Both exist, so expecting null for them would be wrong.
          const bool known = std::any_of(r.fields.begin(), r.fields.end(), [&](const L::Field& o) { return o.name == m; });
          // Misses go through find_name because it can return null, while L::field returns a
          // reference. The index belongs to the record, so r.fields and r.index must come from the
          // same r.
          if (!known) EXPECT_EQ(L::find_name<L::Field>(r.fields, r.index, std::string_view(m)), nullptr) << r.name << "." << m;
        }
      }
    }
  }
}

// The weapon tables against their description, row by row: each description row is its
// offsets as written there ("a, b, c" or "first ... last (n fields, k apart)") and the
// field kind, expanded here by text, not by the table's own run expansion.
std::vector<std::pair<uint32_t, std::string>> expand_rows(
    const std::vector<std::tuple<std::string, std::string, uint32_t>>& rows) {
  // Pairs are added in the order written and nothing is sorted. The callers compare whole vectors,
  // so the order of the description rows counts as well as their content.
  std::vector<std::pair<uint32_t, std::string>> out;
  for (const auto& [offsets, kind, n] : rows) {
    // A non-zero n is appended after a slash, giving "model_row/16", and zero leaves the bare
    // kind, "string". table_rows must build its tags in the same way or no row would match.
    const std::string tag = kind + (n ? "/" + std::to_string(n) : "");
    // A run such as "340 ... 516 (45 fields, 4 apart)" is told from a list by its dots. The
    // numbers are cut out by position, so the spaces, the bracket and the comma must be written
    // exactly like this.
    if (const size_t dots = offsets.find(" ... "); dots != std::string::npos) {
      const uint32_t first = static_cast<uint32_t>(std::stoul(offsets.substr(0, dots)));
      // Skips the five characters of the separator. std::stoul stops at the first character that
      // is not a digit, so "516 (45 fields, 4 apart)" gives 516.
      const uint32_t last = static_cast<uint32_t>(std::stoul(offsets.substr(dots + 5)));
      const size_t open = offsets.find('(');
      const uint32_t count = static_cast<uint32_t>(std::stoul(offsets.substr(open + 1)));
      // The search for the comma starts at the bracket, and + 2 steps over the comma and space to
      // reach the 4 of "4 apart)".
      const uint32_t step = static_cast<uint32_t>(std::stoul(offsets.substr(offsets.find(", ", open) + 2)));
      // The last offset is redundant and serves to catch a slip in the description itself: 340 +
      // 44 * 4 = 516 agrees with the end written in the row. The expansion then uses first, count
      // and step.
      EXPECT_EQ(first + (count - 1) * step, last) << offsets;
      for (uint32_t i = 0; i < count; ++i) out.push_back({first + i * step, tag});
    } else {
      // The cursor of the comma list; it stands at the start of the next number. A single offset
      // such as "12" takes this path too, as a list of one.
      size_t at = 0;
      while (at < offsets.size()) {
        size_t end = offsets.find(", ", at);
        // The last number has no separator after it, so its piece runs to the end of the text. For
        // "4, 8" the cursor goes from 0 to 3 and then to 6, which is past the length of 4 and ends
        // the loop.
        if (end == std::string::npos) end = offsets.size();
        out.push_back({static_cast<uint32_t>(std::stoul(offsets.substr(at, end - at))), tag});
        at = end + 2;
      }
    }
  }
  return out;
}
// A template because each weapon table is a std::array with its own length. It turns a table into
// the same offset and tag pairs that expand_rows makes, so that the two can be compared with ==.
template <size_t N>
std::vector<std::pair<uint32_t, std::string>> table_rows(const std::array<L::walkers::WeaponRow, N>& rows) {
  std::vector<std::pair<uint32_t, std::string>> out;
  for (const auto& r : rows) {
    std::string kind(L::walkers::weapon_field_name(r.kind));
    // One table row gives one pair, without any expansion: a run in the description must appear in
    // the table as that many separate rows.
    out.push_back({r.offset, kind + (r.n ? "/" + std::to_string(r.n) : "")});
  }
  return out;
}

TEST(IwLayout, WeaponTables) {
  using Rows = std::vector<std::tuple<std::string, std::string, uint32_t>>;
  // The rows follow the order of the table, which is not sorted by offset: 1908 and 1916 come
  // before 1904. Putting them in numeric order would make the comparison fail. Each entry holds
  // the offsets, the kind and n.
  const Rows iw3 = {
      {"0", "string", 0}, {"4, 8", "string", 0}, {"12", "model_row", 16}, {"76", "model", 0},
      {"80", "string_row", 33}, {"212", "string", 0}, {"332, 336", "fx", 0},
      {"340 ... 516 (45 fields, 4 apart)", "sound_alias", 0}, {"520", "sound_alias_list", 29},
      {"524, 528, 532, 536", "fx", 0}, {"540, 544", "material", 0}, {"700", "model_row", 16},
      {"764, 768, 772, 776", "model", 0}, {"780, 788", "material", 0}, {"804, 812, 832", "string", 0},
      {"1072, 1076, 1304, 1316", "material", 0}, {"1340", "string", 0}, {"1412", "model", 0},
      {"1420, 1428", "fx", 0}, {"1432, 1436", "sound_alias", 0}, {"1704, 1732", "fx", 0},
      {"1736", "sound_alias", 0}, {"1900", "string", 0}, {"1908, 1916", "pair_array_at", 1924},
      {"1904", "string", 0}, {"1912, 1920", "pair_array_at", 1928},
      {"2012, 2016, 2036, 2152, 2156", "string", 0}};
  const Rows iw4_header = {{"16", "string", 0}, {"24", "short_array", 32}, {"32", "string_list", 37},
                           {"80", "string", 0}, {"96, 104", "material", 0}, {"136", "pair_array_a", 0},
                           {"144", "pair_array_b", 0}};
  // Here too the order is part of the expectation, with 1712 listed before 1704. The run from 128
  // to 496 stands for 47 rows, as 128 + 46 * 8 = 496.
  const Rows iw4_def = {
      {"0", "string", 0}, {"8", "model_list", 16}, {"16", "model", 0}, {"24", "string_list", 37},
      {"32", "string_list", 37}, {"40", "string", 0}, {"48, 56, 64, 72", "short_array", 16}, {"112, 120", "fx", 0},
      {"128 ... 496 (47 fields, 8 apart)", "sound_alias", 0}, {"504", "sound_alias_list", 31},
      {"512, 520, 528, 536", "fx", 0}, {"544, 552", "material", 0}, {"736", "model_list", 16},
      {"744, 752, 760, 768", "model", 0}, {"776, 792, 808", "material", 0}, {"832, 848, 872", "string", 0},
      {"1104, 1112, 1120, 1128", "material", 0}, {"1312", "collmap", 0}, {"1408", "model", 0},
      {"1424, 1432", "fx", 0}, {"1440, 1448", "sound_alias", 0}, {"1472, 1480", "word_array", 31},
      {"1488, 1496, 1528", "fx", 0}, {"1536", "sound_alias", 0}, {"1696", "string", 0},
      {"1712", "pair_array_a", 0}, {"1704", "string", 0}, {"1720", "pair_array_b", 0},
      {"1808, 1816, 1856", "string", 0}, {"1904", "word_array", 20}, {"1912, 1920", "string", 0},
      {"1928", "tracer", 0}, {"1960", "sound_alias", 0}, {"1968", "fx", 0}, {"1976", "string", 0},
      {"2000 ... 2080 (11 fields, 8 apart)", "sound_alias", 0}};
  const Rows iw4_vehicle = {
      {"16", "string", 0}, {"192", "string", 0}, {"200", "physpreset", 0}, {"208", "string", 0},
      {"448", "string", 0}, {"456", "weapon", 0}, {"488, 496", "sound_alias", 0}, {"536, 544", "material", 0},
      {"560, 568, 576, 584, 600, 616, 624, 632, 640, 656, 672, 688, 704, 720", "sound_alias", 0},
      {"736", "string", 0}, {"744", "sound_alias", 0}};
  const Rows t5_variant = {{"12", "string", 0}, {"20", "string", 0}, {"16", "string_list", 66},
                           {"24", "short_array", 32}, {"64, 72", "string", 0}, {"140, 144, 148", "material", 0}};
  // 808 is listed after 1400, again in table order. The longest run covers 62 string rows from 124
  // to 368, since 124 + 61 * 4 = 368.
  const Rows t5_def = {
      {"0", "string", 0}, {"4", "model_list", 16}, {"8", "model", 0}, {"12", "string", 0},
      {"16, 20", "short_array", 20}, {"60", "string", 0}, {"116, 120", "fx", 0},
      {"124 ... 368 (62 fields, 4 apart)", "string", 0}, {"372", "string_list", 31},
      {"376, 380, 384", "string", 0}, {"400, 404, 408, 412", "fx", 0}, {"416, 420", "material", 0},
      {"780", "model_list", 16}, {"784, 788, 792, 796", "model", 0}, {"800, 816", "material", 0},
      {"844", "string", 0}, {"916 ... 936 (6 fields, 4 apart)", "string", 0}, {"1164", "string", 0},
      {"1400", "material", 0}, {"808", "material", 0}, {"1420, 1424", "string", 0}, {"1512", "model", 0},
      {"1520 ... 1560 (6 fields, 8 apart)", "fx", 0}, {"1564 ... 1576 (4 fields, 4 apart)", "string", 0},
      {"1616, 1620", "word_array", 31}, {"1624, 1652", "fx", 0}, {"1656", "string", 0},
      {"1836", "pair_count_a", 0}, {"1840", "pair_count_b", 0}, {"1812", "string", 0},
      {"1820, 1828", "pair_array_a", 0}, {"1816", "string", 0}, {"1824, 1832", "pair_array_b", 0},
      {"1924, 1928, 1948", "string", 0}, {"1980", "word_array", 19}, {"1984, 1988, 1992", "string", 0},
      {"2024, 2028", "string", 0}, {"2032, 2036", "flame_table", 0}, {"2040, 2044", "fx", 0}};
  // Three rows that expand to 13 pairs: one string, eight materials and four strings.
  const Rows t5_flame = {{"424", "string", 0},
                         {"428 ... 456 (8 fields, 4 apart)", "material", 0},
                         {"460 ... 472 (4 fields, 4 apart)", "string", 0}};
  namespace W = L::walkers;
  // The 27 description rows above expand to 95 offsets, 45 of them from the one run. A separate
  // count tells a table of the wrong length apart from one with a wrong value.
  EXPECT_EQ(W::IW3_WEAPON.size(), 95u);
  // Vector equality covers length, order, offset, kind and n at once, so a row that is missing,
  // extra or swapped fails.
  EXPECT_EQ(table_rows(W::IW3_WEAPON), expand_rows(iw3));
  EXPECT_EQ(table_rows(W::IW4_WEAPON_HEADER), expand_rows(iw4_header));
  EXPECT_EQ(table_rows(W::IW4_WEAPON_DEF), expand_rows(iw4_def));
  EXPECT_EQ(table_rows(W::IW4_VEHICLE), expand_rows(iw4_vehicle));
  EXPECT_EQ(table_rows(W::T5_WEAPON_VARIANT), expand_rows(t5_variant));
  EXPECT_EQ(table_rows(W::T5_WEAPON_DEF), expand_rows(t5_def));
  EXPECT_EQ(table_rows(W::T5_FLAME_TABLE), expand_rows(t5_flame));
  // Written with + 1 and LT, this means offset + 8 <= size: one 8-byte pointer must fit at each
  // offset. The highest offset here is 2080, so the size has to be at least 2088. The two checks
  // below use 4, the pointer width of those games, and need at least 2048 for T5 and 2160 for IW3.
  for (const auto& r : W::IW4_WEAPON_DEF) EXPECT_LT(r.offset + 8u, W::IW4_WEAPON_DEF_SIZE + 1u);
  for (const auto& r : W::T5_WEAPON_DEF) EXPECT_LT(r.offset + 4u, W::T5_WEAPON_DEF_SIZE + 1u);
  for (const auto& r : W::IW3_WEAPON) EXPECT_LT(r.offset + 4u, W::IW3_WEAPON_SIZE + 1u);
}

// Effect, animation and sound layouts, and the visual and item-type tables, as the
// games' record descriptions give them.
TEST(IwLayout, WalkerLayouts) {
  namespace W = L::walkers;
  // The order of the layouts matches the three columns of want and the three strings in visuals
  // below.
  const W::FxLayout* fx[] = {&W::IW3_FX, &W::IW4_FX, &W::T5_FX};
  // Holds a pointer to a member, so one row can read the same field from all three layouts. The
  // text in field exists just for the failure message.
  struct FxRow {
    const char* field;
    uint32_t W::FxLayout::*member;
    std::array<uint32_t, 3> want;
  };
  // The columns are IW3, IW4, T5. To cover another member of FxLayout, add a row with its name,
  // its member pointer and the three values; the loop needs no change.
  const std::vector<FxRow> fx_rows = {
      {"def_size", &W::FxLayout::def_size, {32, 40, 60}},     {"count_a", &W::FxLayout::count_a, {16, 20, 16}},
      {"count_b", &W::FxLayout::count_b, {20, 24, 20}},       {"count_c", &W::FxLayout::count_c, {24, 28, 24}},
      {"elems", &W::FxLayout::elems, {28, 32, 28}},           {"elem_size", &W::FxLayout::elem_size, {252, 288, 292}},
      {"elem_type", &W::FxLayout::elem_type, {176, 176, 184}}, {"visual_count", &W::FxLayout::visual_count, {177, 177, 185}},
      {"records96_count", &W::FxLayout::records96_count, {178, 178, 186}},
      {"records48_count", &W::FxLayout::records48_count, {179, 179, 187}},
      {"records96", &W::FxLayout::records96, {180, 184, 188}}, {"records48", &W::FxLayout::records48, {184, 192, 192}},
      {"visuals", &W::FxLayout::visuals, {188, 200, 196}},     {"extension", &W::FxLayout::extension, {244, 272, 256}},
      {"last_string", &W::FxLayout::last_string, {0, 0, 280}}, {"pair_type", &W::FxLayout::pair_type, {9, 11, 11}},
      {"ext_size", &W::FxLayout::ext_size, {28, 48, 28}},      {"ext_count_a", &W::FxLayout::ext_count_a, {12, 20, 12}},
      {"ext_count_b", &W::FxLayout::ext_count_b, {20, 32, 20}}, {"ext_records", &W::FxLayout::ext_records, {16, 24, 16}},
      {"ext_shorts", &W::FxLayout::ext_shorts, {24, 40, 24}},  {"impact_size", &W::FxLayout::impact_size, {8, 16, 8}},
      {"impact_table", &W::FxLayout::impact_table, {4, 8, 4}}, {"impact_rows", &W::FxLayout::impact_rows, {12, 15, 21}},
      {"impact_row_size", &W::FxLayout::impact_row_size, {132, 280, 140}},
  };
  // fx[g]->*r.member reads the member that the row points to. There is no trace here, so the
  // message carries the game index and the member name.
  for (size_t g = 0; g < 3; ++g)
    for (const FxRow& r : fx_rows) EXPECT_EQ(fx[g]->*r.member, r.want[g]) << g << " " << r.field;
  // Ties the row count, the row size and the pointer width together as a number of pointers in the
  // whole table: 12 * 132 / 4 = 396, 15 * 280 / 8 = 525 and 21 * 140 / 4 = 735. IW4 divides by 8
  // because its pointers are 8 bytes wide.
  EXPECT_EQ(W::IW3_FX.impact_rows * W::IW3_FX.impact_row_size / 4, 396u);
  EXPECT_EQ(W::IW4_FX.impact_rows * W::IW4_FX.impact_row_size / 8, 525u);
  EXPECT_EQ(W::T5_FX.impact_rows * W::T5_FX.impact_row_size / 4, 735u);
  // Visual kinds by element type, one letter each: M material, X model, L lightdef,
  // S string, P pair, - nothing.
  const char* visuals[] = {"MMMMMX--SPS---", "MMMMMMMXLLSPS-", "MMMMMMMX--SPS-"};
  // Spells each visual table as text, so a mismatch shows the element type by its position: the X
  // is at 5 in IW3 and at 7 in IW4 and T5. Comparing whole strings also checks the number of
  // entries, 14 per game.
  for (size_t g = 0; g < 3; ++g) {
    std::string got;
    // The enumerator's number is the index into the letters, 0 giving '-' and 5 giving 'P'.
    // Reordering the Visual enumerators, or adding one, means changing this string as well.
    for (W::Visual v : fx[g]->visual) got += "-MXLSP"[static_cast<int>(v)];
    EXPECT_EQ(got, visuals[g]) << g;
  }
  // The order within the array counts, not just the set of offsets. IW4 must have 0 in the fourth
  // slot, where T5 has 252.
  EXPECT_EQ(W::IW4_FX.strings, (std::array<uint32_t, 4>{232, 240, 248, 0}));
  EXPECT_EQ(W::T5_FX.strings, (std::array<uint32_t, 4>{224, 228, 232, 252}));

  const W::XAnimLayout* xa[] = {&W::IW3_XANIM, &W::IW4_XANIM, &W::T5_XANIM};
  // Each row is one layout member, in the order of got below, and each column one game. Row 0 is
  // size with 88, 136 and 104, and row 21 is delta_part_size with 8, 24 and 8. The members are
  // matched by position alone.
  const std::vector<std::array<uint32_t, 3>> xanim = {
      {88, 136, 104}, {4, 8, 4},   {6, 10, 6},   {8, 12, 8},    {10, 14, 10}, {12, 16, 12}, {14, 18, 14},
      {27, 30, 33},   {28, 31, 34}, {32, 36, 40}, {36, 40, 44},  {48, 56, 64}, {80, 120, 96}, {84, 128, 100},
      {52, 64, 68},   {56, 72, 72}, {60, 80, 76}, {64, 88, 80},  {68, 96, 84}, {72, 104, 88}, {76, 112, 92},
      {8, 24, 8}};
  for (size_t g = 0; g < 3; ++g) {
    const W::XAnimLayout& x = *xa[g];
    // Must list the members in the order of the xanim rows. A new member goes at the same place in
    // both lists, because the loop runs over got and indexes xanim with the same i.
    const std::vector<uint32_t> got = {x.size, x.byte_count, x.short_count, x.int_count, x.extra_byte_count,
                                       x.extra_int_count, x.frame_count, x.part_count, x.note_count,
                                       x.extra_short_count, x.index_count, x.names, x.notes, x.delta_part,
                                       x.byte_data, x.short_data, x.int_data, x.extra_shorts, x.extra_bytes,
                                       x.extra_ints, x.indices, x.delta_part_size};
    // The message gives a row number, not a name; row 13, for instance, is delta_part, counting
    // from 0 in got.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], xanim[i][g]) << g << " row " << i;
  }
  // Just two layouts are compared, so the columns are IW3 and IW4 and the loop below stops at 2.
  const W::SoundLayout* so[] = {&W::IW3_SOUND, &W::IW4_SOUND};
  // Matched by position to the 16 members in got. The pair {408, 80} at row 10 is speaker_size and
  // is the one place where the IW4 value is the smaller of the two.
  const std::vector<std::array<uint32_t, 2>> sound = {{12, 24}, {4, 8},   {8, 16},  {92, 136}, {4, 5},   {16, 40},
                                                      {72, 104}, {88, 128}, {12, 24}, {4, 8},   {408, 80}, {4, 8},
                                                      {72, 144}, {44, 64},  {12, 32}, {40, 56}};
  for (size_t g = 0; g < 2; ++g) {
    const W::SoundLayout& x = *so[g];
    // Keep this list in step with the sound rows: the two are joined by index, so moving an entry
    // in one shifts each comparison after it.
    const std::vector<uint32_t> got = {x.list_size,    x.aliases,     x.alias_count,  x.alias_size,
                                       x.string_count, x.sound_file,  x.curve,        x.speaker_map,
                                       x.file_size,    x.file_loaded, x.speaker_size, x.speaker_string,
                                       x.curve_size,   x.loaded_size, x.loaded_length, x.loaded_data};
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], sound[i][g]) << g << " row " << i;
  }

  // Item types: IW3 and IW4 type data (size, or S for a string), T5 type data, focusRef
  // and focusData, for itemType 0 to 31.
  auto iw = [](const std::array<W::TypeDataRow, W::ITEM_TYPES>& t) {
    // Turns a table into one word per item type: empty for None, "S" for String, otherwise the
    // size in decimal. The size of a None or String row is ignored, so it has no effect on the
    // result.
    std::vector<std::string> out;
    for (const auto& r : t)
      out.push_back(r.kind == W::TypeData::None ? "" : r.kind == W::TypeData::String ? "S" : std::to_string(r.size));
    return out;
  };
  // Starts with 32 empty strings, so any item type not assigned below is expected to be None. A
  // type that gains data in the table then fails until it is listed here.
  std::vector<std::string> iw3(32), iw4(32);
  // These item types share one size; the ones with their own size, and the string type, are set on
  // the next line.
  for (int i : {0, 4, 9, 10, 11, 14, 16, 17, 18}) iw3[i] = "32";
  iw3[6] = "340", iw3[12] = "392", iw3[13] = "S";
  // The same set as IW3 plus 22 and 23; types 20 and 21 also have data in IW4 but none in IW3.
  for (int i : {0, 4, 9, 10, 11, 14, 16, 17, 18, 22, 23}) iw4[i] = "32";
  iw4[20] = "28", iw4[21] = "4", iw4[6] = "336", iw4[12] = "648", iw4[13] = "S";
  EXPECT_EQ(iw(W::IW3_TYPE_DATA), iw3);
  EXPECT_EQ(iw(W::IW4_TYPE_DATA), iw4);
  // Type 6 carries two further offsets. In both games the second is one pointer width before the
  // end of the data: 336 + 4 = 340 in IW3 and 328 + 8 = 336 in IW4, the sizes set above.
  EXPECT_EQ(W::IW3_TYPE_DATA[6].first, 288u);
  EXPECT_EQ(W::IW3_TYPE_DATA[6].second, 336u);
  EXPECT_EQ(W::IW4_TYPE_DATA[6].first, 288u);
  EXPECT_EQ(W::IW4_TYPE_DATA[6].second, 328u);
  // Three strings with one letter per item type, so the position in the string is the item type
  // number.
  std::string t5_type, t5_focus, t5_data;
  for (size_t i = 0; i < W::ITEM_TYPES; ++i) {
    // As with the visuals, the enumerator's number selects the letter and 0 gives '-'. The letters
    // depend on the order of the enumerators in each of the three types, and a new enumerator
    // needs a new letter here.
    t5_type += "-TEF"[static_cast<int>(W::T5_TYPE_DATA[i])];
    t5_focus += "-F8"[static_cast<int>(W::T5_FOCUS_REF[i])];
    t5_data += "-L3MS"[static_cast<int>(W::T5_FOCUS_DATA[i])];
  }
  // Read by position: in t5_focus the single '8' is at index 15, so T5_FOCUS_REF[15] must be the
  // enumerator numbered 2. The strings also fix ITEM_TYPES at 32, since a different count would
  // change their length.
  EXPECT_EQ(t5_type, "-TETTTETTTTTTTTTT-TFTFT---------");
  EXPECT_EQ(t5_focus, "---FFF-FFFFFFFF8F---F-F---------");
  EXPECT_EQ(t5_data, "----L3-333MS333-3-----3-------3-");
}

}  // namespace
