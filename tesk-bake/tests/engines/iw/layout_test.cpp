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

// The model and collision brush records, from the games' tables; a game without a record or field has no
// entry (-1) for it.
TEST(IwLayout, ModelRecords) {
  const L::Game* games[] = {&L::iw3::GAME, &L::iw4::GAME, &L::t5::GAME};
  constexpr int64_t N = -1;
  struct Row {
    const char* record;
    int64_t size[3];
    std::vector<std::pair<const char*, std::array<int64_t, 3>>> fields;
  };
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
  for (size_t g = 0; g < 3; ++g) {
    SCOPED_TRACE(games[g]->abi.name);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.record);
      const L::Record* rec = nullptr;
      for (const L::Record& r : games[g]->records)
        if (r.name == row.record) rec = &r;
      ASSERT_EQ(rec != nullptr, row.size[g] != N);
      if (!rec) continue;
      EXPECT_EQ(rec->size, row.size[g]);
      for (const auto& [name, offsets] : row.fields) {
        const L::Field* f = nullptr;
        for (const L::Field& x : rec->fields)
          if (x.name == name) f = &x;
        EXPECT_EQ(f ? int64_t{f->offset} : N, offsets[g]) << name;
      }
    }
  }
}

// The world records of the three games, from the games' tables (FxWorld is IW4 only).
TEST(IwLayout, WorldRecords) {
  const L::Game* games[] = {&L::iw3::GAME, &L::iw4::GAME, &L::t5::GAME};
  constexpr int64_t N = -1;
  struct Row {
    const char* record;
    int64_t size[3];
    std::vector<std::pair<const char*, std::array<int64_t, 3>>> fields;
  };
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
  for (size_t g = 0; g < 3; ++g) {
    SCOPED_TRACE(games[g]->abi.name);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.record);
      const L::Record* rec = nullptr;
      for (const L::Record& r : games[g]->records)
        if (r.name == row.record) rec = &r;
      ASSERT_EQ(rec != nullptr, row.size[g] != N);
      if (!rec) continue;
      EXPECT_EQ(rec->size, row.size[g]);
      for (const auto& [name, offsets] : row.fields) {
        const L::Field* f = nullptr;
        for (const L::Field& x : rec->fields)
          if (x.name == name) f = &x;
        EXPECT_EQ(f ? int64_t{f->offset} : N, offsets[g]) << name;
      }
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
