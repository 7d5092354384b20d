// Modern Warfare 2 (IW4): memory blocks, asset types and zone record layouts.
#pragma once

#include <array>

#include "engines/iw/layout/layout.h"

namespace tesk_bake::mw2::zone {

// Eight blocks, again numbered by position. The order differs from IW3: kind 1 belongs to block 2
// alone, and block 1 has kind 2. Surface vertices and indices go to blocks 6 and 7 here, so block
// numbers cannot be carried over from one game to the other.
inline constexpr std::array<uint8_t, 8> IW4_KINDS{0, 2, 1, 2, 2, 2, 2, 2};
// Records for this ABI hold 8-byte pointers. That moves most offsets compared with IW3 and doubles
// the element size of pointer lists, while many of the pointed-to arrays still ask for 4-byte
// alignment.
inline constexpr iw::stream::Abi IW4_ABI{"iw4", IW4_KINDS, 8, 28, 3, 3, 2};

// Position is number here too, and the numbers are not those of IW3: Material is 5 and not 4,
// Image 10 and not 6. Model surfaces, both kinds of shader and the vertex declaration have become
// asset types of their own, which shifts the names behind them.
enum class AssetType : uint8_t {
  PhysPreset, PhysCollMap, XAnim, XModelSurfs, XModel, Material, PixelShader, VertexShader, VertexDecl,
  Techset, Image, Sound, SndCurve, LoadedSound, ColMapSp, ColMapMp, ComMap, GameMapSp, GameMapMp, MapEnts,
  FxMap, GfxMap, LightDef, UiMap, Font, MenuFile, Menu, Localize, Weapon, SndDriverGlobals, Fx, ImpactFx,
  AiType, MpType, Character, XModelAlias, RawFile, StringTable, LeaderboardDef, StructuredDataDef, Tracer,
  Vehicle, AddonMapEnts,
};

}  // namespace tesk_bake::mw2::zone

namespace tesk_bake::iw::layout::iw4 {

using R = Reader;
// The fifth column is true for the twelve rows whose reader is R::None and false for the others;
// GAME turns it into the stop mask. Adding a reader for a type therefore means changing reader,
// loader name, this flag and the asserted mask together. Row 14 gives 15 in its last column and
// shares the clip map reader, so here the single-player number maps onto the multiplayer one.
inline constexpr std::array<TypeRow, 43> TYPES{{
    {0, "physpreset", R::PhysPreset, "misc::load_physpreset", false, 0},
    {1, "phys_collmap", R::PhysCollMap, "misc::load_physcollmap", false, 1},
    {2, "xanim", R::XAnim, "misc::load_xanim", false, 2},
    {3, "xmodelsurfs", R::XModelSurfs, "xmodel::load_xmodelsurfs", false, 3},
    {4, "xmodel", R::XModel, "xmodel::load_xmodel", false, 4},
    {5, "material", R::Material, "material::load_material", false, 5},
    {6, "pixelshader", R::PixelShader, "techset::load_pixelshader", false, 6},
    {7, "vertexshader", R::VertexShader, "techset::load_vertexshader", false, 7},
    {8, "vertexdecl", R::VertexDecl, "techset::load_vertexdecl", false, 8},
    {9, "techset", R::Techset, "techset::load_techset", false, 9},
    {10, "image", R::Image, "image::load_image", false, 10},
    {11, "sound", R::Sound, "sound::load_sound", false, 11},
    {12, "sndcurve", R::SndCurve, "sound::load_sndcurve", false, 12},
    {13, "loaded_sound", R::LoadedSound, "sound::load_loaded_sound", false, 13},
    {14, "col_map_sp", R::ClipMap, "clipmap::load_clipmap", false, 15},
    {15, "col_map_mp", R::ClipMap, "clipmap::load_clipmap", false, 15},
    {16, "com_map", R::ComWorld, "world::load_comworld", false, 16},
    {17, "game_map_sp", R::None, "", true, 17},
    {18, "game_map_mp", R::GameWorldMp, "world::load_gameworld_mp", false, 18},
    {19, "map_ents", R::MapEnts, "clipmap::load_mapents", false, 19},
    {20, "fx_map", R::FxWorld, "world::load_fxworld", false, 20},
    {21, "gfx_map", R::GfxWorld, "world::load_gfxworld", false, 21},
    {22, "lightdef", R::LightDef, "world::load_lightdef", false, 22},
    {23, "ui_map", R::None, "", true, 23},
    {24, "font", R::None, "", true, 24},
    {25, "menufile", R::MenuList, "menu::load_menulist", false, 25},
    {26, "menu", R::Menu, "menu::load_menu", false, 26},
    {27, "localize", R::None, "", true, 27},
    {28, "weapon", R::Weapon, "weapon::load_weapon", false, 28},
    {29, "snddriverglobals", R::None, "", true, 29},
    {30, "fx", R::Fx, "fx::load_fx", false, 30},
    {31, "impactfx", R::ImpactFx, "fx::load_impactfx", false, 31},
    {32, "aitype", R::None, "", true, 32},
    {33, "mptype", R::None, "", true, 33},
    {34, "character", R::None, "", true, 34},
    {35, "xmodelalias", R::None, "", true, 35},
    {36, "rawfile", R::RawFile, "misc::load_rawfile", false, 36},
    {37, "stringtable", R::StringTable, "misc::load_stringtable", false, 37},
    {38, "leaderboarddef", R::None, "", true, 38},
    {39, "structureddatadef", R::None, "", true, 39},
    {40, "tracer", R::Tracer, "weapon::load_tracer", false, 40},
    {41, "vehicle", R::Vehicle, "weapon::load_vehicle", false, 41},
    {42, "addon_map_ents", R::None, "", true, 42},
}};

using F = Follow;
// Each 4-byte count is followed by four bytes without a row so that the pointer starts on a
// multiple of 8. An entry is now 16 bytes: 100 assets take 1600.
inline constexpr std::array<Field, 4> LIST_HEADER{{
    {"stringCount", 0, 4},
    {"strings", 8, 8, F::Array, 8, "stringCount", 4},
    {"assetCount", 16, 4},
    {"assets", 24, 8, F::Array, 16, "assetCount", 4},
}};
// The type is still 4 bytes, but the pointer sits at 8, not 4. Type 5 leads to the material row of
// TYPES. A type whose row is flagged, such as 27, has no reader, so its entry cannot be followed.
inline constexpr std::array<Field, 2> ENTRY{{
    {"type", 0, 4},
    {"header", 8, 8, F::Asset},
}};
// Row order is reading order: the entity text, then trigger models, hulls and slabs, then the
// stages. The stage count is a single byte at 80, behind its pointer at 72. Two models, 3 hulls
// and 10 slabs take 16, 96 and 200 bytes.
inline constexpr std::array<Field, 11> MAPENTS{{
    {"name", 0, 8, F::Name},
    {"entityString", 8, 8, F::Array, 1, "max(entityLength, 0)", 1},
    {"entityLength", 16, 4},
    {"triggerModelCount", 24, 4},
    {"triggerModels", 32, 8, F::Array, 8, "triggerModelCount", 4},
    {"triggerHullCount", 40, 4},
    {"triggerHulls", 48, 8, F::Array, 32, "triggerHullCount", 4},
    {"triggerSlabCount", 56, 4},
    {"triggerSlabs", 64, 8, F::Array, 20, "triggerSlabCount", 4},
    {"stages", 72, 8, F::Array, 24, "stageCount", 4},
    {"stageCount", 80, 1},
}};
// The stage's name is a string of its own, and the 16 bytes behind the pointer have no row. Two
// stages take 48 bytes, plus their names.
inline constexpr std::array<Field, 1> STAGE{{
    {"stageName", 0, 8, F::String},
}};
// compressedLen wins when it is positive, and then no byte is added: compressedLen 300 with len
// 1000 reads 300 bytes. With compressedLen 0, len 10 reads 11 bytes, and len 0 or below reads 1.
// Using len in the first case would run 701 bytes past the buffer.
inline constexpr std::array<Field, 4> RAWFILE{{
    {"name", 0, 8, F::Name},
    {"compressedLen", 8, 4},
    {"len", 12, 4},
    {"buffer", 16, 8, F::Array, 1, "compressedLen if > 0 else max(len, 0) + 1", 1},
}};
// Three columns by 100 rows make 300 cells, 4800 bytes. The product is taken in 64 bits because
// 65536 x 65536 would wrap to 0 in 32 bits and make a huge table look empty; saturating keeps an
// even larger result from wrapping.
inline constexpr std::array<Field, 4> STRINGTABLE{{
    {"name", 0, 8, F::Name},
    {"columnCount", 8, 4},
    {"rowCount", 12, 4},
    {"values", 16, 8, F::Array, 16, "columnCount x rowCount (u64, saturating)", 4},
}};
// A cell is 16 bytes, but only its first 8, the string pointer, have a row. The string is reached
// through that pointer, so cells keep a fixed size whatever their text.
inline constexpr std::array<Field, 1> CELL{{
    {"string", 0, 8, F::String},
}};

// The texture field names one load definition head, followed by dataSize pixel bytes.
inline constexpr std::array<Field, 10> IMAGE{{
    {"texture", 0, 8, F::Array, 16, "1, then dataSize bytes", 4, true, 0},
    {"mapType", 8, 1},
    {"codeA", 9, 1},
    {"codeB", 10, 1},
    {"flagB", 14, 1},
    {"width", 24, 2},
    {"height", 26, 2},
    {"depth", 28, 2},
    {"flagA", 30, 1},
    {"name", 32, 8, F::Name},
}};
// defFlags is 4 bytes at 4 here, where IW3 has one byte at 1; format and dataSize keep their
// places. As dataSize is signed, a negative value has to be caught before it is used as a byte
// count.
inline constexpr std::array<Field, 5> LOADDEF{{
    {"defByte", 0, 1},
    {"defFlags", 4, 4},
    {"format", 8, 4},
    {"dataSize", 12, 4},  // signed
    {"data", 16, 0, F::Array, 1, "dataSize", 1},
}};

// Material header and the records its arrays hold; the arrays are followed in header
// order (techset, textures, constants, states), the order the game wrote them.
inline constexpr std::array<Field, 14> MATERIAL{{
    {"name", 0, 8, F::Name},
    {"gameFlags", 8, 1},
    {"sort", 9, 1},
    {"surfaceBits", 24, 4},
    {"techniqueStates", 32, 48},
    {"textureCount", 80, 1},
    {"constantCount", 81, 1},
    {"stateCount", 82, 1},
    {"auxByte1", 83, 1},
    {"auxByte2", 84, 1},
    {"techset", 88, 8, F::Asset, 0, {}, 0, true, -1, 9},
    {"textures", 96, 8, F::Array, 16, "textureCount", 4, true},
    {"constants", 104, 8, F::Array, 32, "constantCount", 16, true},
    {"states", 112, 8, F::Array, 8, "stateCount", 4, true},
}};
// The pointer at 8/8/12 is the water record for usage 11, an image otherwise.
inline constexpr std::array<Field, 5> TEXDEF{{
    {"id", 0, 4},
    {"aux", 4, 3},
    {"usage", 7, 1},
    {"image", 8, 8, F::Asset, 0, {}, 0, true, -1, 10},
    {"water", 8, 8, F::Array, 96, "1", 4, true},
}};
// The clamped product works as in IW3: 32 by 16 gives 512 elements, 4096 bytes for arrayA and 2048
// for arrayB, while a negative factor gives none. The image pointer fills the last 8 of the 96
// bytes.
inline constexpr std::array<Field, 5> WATER{{
    {"arrayA", 8, 8, F::Array, 8, "max(countA, 0) x max(countB, 0)", 4},
    {"arrayB", 16, 8, F::Array, 4, "max(countA, 0) x max(countB, 0)", 4},
    {"countA", 32, 4},
    {"countB", 36, 4},
    {"image", 88, 8, F::Asset, 0, {}, 0, true, -1, 10},
}};
// This record holds no pointer, so it keeps the same 32 bytes as in IW3 although the material
// around it has grown. The material still asks for 16-byte alignment for the array.
inline constexpr std::array<Field, 3> CONSTANT{{
    {"id", 0, 4},
    {"name", 4, 12},
    {"value", 16, 16},
}};
// Again 8 bytes without a pointer. The material's techniqueStates is 48 bytes long, one for each
// of the 48 technique slots in a set (384 / 8).
inline constexpr std::array<Field, 2> STATEBITS{{
    {"loadBits0", 0, 4},
    {"loadBits1", 4, 4},
}};

// A technique set: slot i of `techniques` at its offset + i x 8. A technique holds its
// first pass and is directly followed by max(passCount, 1) - 1 further passes.
inline constexpr std::array<Field, 3> TECHSET{{
    {"name", 0, 8, F::Name},
    {"headerByte", 8, 1},
    {"techniques", 24, 384, F::Array, 56, "per slot: 1 technique", 4},
}};
// The first pass is part of the record, at 16, so 56 bytes are read even when passCount is 0. With
// passCount 3 two more passes of 40 bytes follow directly, 136 bytes in all. Reading passCount
// passes behind the record would count the first one twice.
inline constexpr std::array<Field, 3> TECHNIQUE{{
    {"name", 0, 8, F::String},
    {"passCount", 10, 2},
    {"pass", 16, 40},
}};
// Declaration and shaders are assets of types 8, 7 and 6 here, so the pass stores pointers to them
// and their layouts stand in tables of their own. Counts of 3, 2 and 1 give 6 arguments of 16
// bytes, 96 in all.
inline constexpr std::array<Field, 7> PASS{{
    {"vertexDecl", 0, 8, F::Asset, 0, {}, 0, true, -1, 8},
    {"vertexShader", 8, 8, F::Asset, 0, {}, 0, true, -1, 7},
    {"pixelShader", 16, 8, F::Asset, 0, {}, 0, true, -1, 6},
    {"argCount1", 24, 1},
    {"argCount2", 25, 1},
    {"argCount3", 26, 1},
    {"args", 32, 8, F::Array, 16, "argCount1 + argCount2 + argCount3", 4},
}};
// The type again decides whether the 8 bytes at offset 8 are followed: for 1 and 7 they lead to 16
// bytes, otherwise nothing is read for them. Bytes 2 to 7 have no row.
inline constexpr std::array<Field, 2> SHADER_ARG{{
    {"type", 0, 2},
    {"value", 8, 8, F::Array, 16, "1 when type is 1 or 7", 4, true},
}};
// The vertex and pixel shader assets share one layout.
inline constexpr std::array<Field, 3> SHADER{{
    {"name", 0, 8, F::Name},
    {"program", 16, 8, F::Array, 4, "programSize", 4},
    {"programSize", 24, 2},
}};
// Only the name is followed. The other 168 of the 176 bytes belong to the record and have to be
// passed over in full to reach what comes next.
inline constexpr std::array<Field, 1> VERTEXDECL{{
    {"name", 0, 8, F::Name},
}};

// A light definition names its image; only the image's read matters.
inline constexpr std::array<Field, 2> LIGHTDEF{{
    {"name", 0, 8, F::Name},
    {"lightImage", 8, 8, F::Asset, 0, {}, 0, true, -1, 10},
}};

// A physics preset: its name and one further string; nothing else is read.
inline constexpr std::array<Field, 2> PHYSPRESET{{
    {"name", 0, 8, F::Name},
    {"extraString", 32, 8, F::String},
}};

// The comworld: its primary lights, whose names follow the whole light array.
inline constexpr std::array<Field, 3> COMWORLD{{
    {"name", 0, 8, F::Name},
    {"primaryLightCount", 12, 4},
    {"primaryLights", 16, 8, F::Array, 72, "primaryLightCount", 4},
}};
// The name pointer ends the record at 72 bytes, so the first name of a two-light world begins
// after 144. Compared with IW3 the byte at 1 has a row here.
inline constexpr std::array<Field, 10> PRIMARY_LIGHT{{
    {"byte0", 0, 1},
    {"byte1", 1, 1},
    {"byte2", 2, 1},
    {"vec0", 4, 12},
    {"vec1", 16, 12},
    {"vec2", 28, 12},
    {"value0", 40, 4},
    {"value1", 44, 4},
    {"value2", 48, 4},
    {"lightName", 64, 8, F::String},
}};

// The multiplayer game world: glass data, followed further only when read fresh and whole.
inline constexpr std::array<Field, 2> GAMEWORLD_MP{{
    {"name", 0, 8, F::Name},
    {"glassData", 8, 8, F::Array, 144, "1", 4},
}};
// The pieces come first, then the named groups: 40 pieces take 480 bytes and 3 names 72. The
// record is 144 bytes, far longer than its last row, so its size must come from RECORDS and not
// from the rows.
inline constexpr std::array<Field, 4> GLASS_DATA{{
    {"pieces", 0, 8, F::Array, 12, "pieceCount", 4},
    {"pieceCount", 8, 4},
    {"nameCount", 16, 4},
    {"glassNames", 24, 8, F::Array, 24, "nameCount", 4},
}};
// A group's name is followed before its indices. The count is two bytes at 10, so 4 indices take 8
// bytes; bytes 8 and 9 have no row.
inline constexpr std::array<Field, 3> GLASS_NAME{{
    {"name", 0, 8, F::String},
    {"pieceIndexCount", 10, 2},
    {"pieceIndices", 16, 8, F::Array, 2, "pieceIndexCount", 2},
}};

// A model: count and value fields, then the pointers in the order they are followed;
// the surfaces live in model-surfaces assets, one per level of detail.
inline constexpr std::array<Field, 23> XMODEL{{
    {"name", 0, 8, F::Name},
    {"numBones", 8, 1},
    {"numRootBones", 9, 1},
    {"numSurfs", 10, 1},
    {"lodInfo", 96, 224},
    {"numLods", 321, 1},
    {"flags", 323, 1},
    {"numCollSurfs", 336, 4},
    {"contents", 340, 4},
    {"radius", 352, 4},
    {"boundsCentre", 356, 12},
    {"boundsHalf", 368, 12},
    {"boneNames", 40, 8, F::Array, 2, "numBones", 2, true},
    {"nonRootBytes", 48, 8, F::Array, 1, "nonRoot", 1, true},
    {"nonRootShorts", 56, 8, F::Array, 8, "nonRoot", 2, true},
    {"nonRootFloats", 64, 8, F::Array, 4, "3 * nonRoot", 4, true},
    {"boneBytes", 72, 8, F::Array, 1, "numBones", 1, true},
    {"boneBases", 80, 8, F::Array, 32, "numBones", 4, true},
    {"materialHandles", 88, 8, F::Array, 8, "numSurfs", 4, false, -1, 5},
    {"collSurfs", 328, 8, F::Array, 48, "max(numCollSurfs, 0)", 4},
    {"boneInfos", 344, 8, F::Array, 28, "numBones", 4},
    {"physPreset", 392, 8, F::Asset, 0, {}, 0, true, -1, 0},
    {"physCollmap", 400, 8, F::Asset, 0, {}, 0, true, -1, 1},
}};
// The model header holds four of these 56-byte records inline, 224 bytes. Each leads to a type 3
// asset for its surfaces, where IW3 instead picks a run from one shared list.
inline constexpr std::array<Field, 2> LODINFO{{
    {"dist", 0, 4},
    {"modelSurfs", 8, 8, F::Asset, 0, {}, 0, true, -1, 3},
}};
// numSurfs is 2 bytes and lies behind its pointer, so the record must be read first. Six surfaces
// take 528 bytes.
inline constexpr std::array<Field, 3> XMODELSURFS{{
    {"name", 0, 8, F::Name},
    {"surfs", 8, 8, F::Array, 88, "numSurfs", 4},
    {"numSurfs", 16, 2},
}};
// The walk keeps the order blend data, vertices, rigid lists, indices, although the index pointer
// at 16 has the lowest offset of the four. With blend counts 6, 0, 2 and 0 there are 6 + 10 = 16
// elements, 32 bytes. Vertices stay 32 bytes and triangles 6, both aligned to 16, in blocks 6 and
// 7.
inline constexpr std::array<Field, 8> XSURFACE{{
    {"vertListCount", 48, 4},
    {"vertCount", 2, 2},
    {"triCount", 4, 2},
    {"blendCounts", 24, 8},
    {"blendVerts", 32, 8, F::Array, 2, "c0 + 3c1 + 5c2 + 7c3", 2, true},
    {"verts", 40, 8, F::Array, 32, "vertCount", 16, true, 6},
    {"vertList", 56, 8, F::Array, 16, "vertListCount", 4, true},
    {"triIndices", 16, 8, F::Array, 6, "triCount", 16, true, 7},
}};
// With an 8-byte pointer the record grows to 16 bytes and the tree it leads to to 56; the bone
// offset and the six list bytes keep their places.
inline constexpr std::array<Field, 3> RIGIDVERTS{{
    {"boneOffset", 0, 2},
    {"listWords", 2, 6},
    {"collisionTree", 8, 8, F::Array, 56, "1", 4, true},
}};
// Each count is followed by four bytes without a row before its pointer. Nodes are 16 bytes on a
// 16-byte boundary and leafs 2 bytes, so 5 nodes and 7 leafs take 80 and 14 bytes.
inline constexpr std::array<Field, 4> COLLTREE{{
    {"nodeCount", 24, 4},
    {"nodes", 32, 8, F::Array, 16, "nodeCount", 16, true},
    {"leafCount", 40, 4},
    {"leafs", 48, 8, F::Array, 2, "leafCount", 2, true},
}};
// The box is a centre and half sizes here, where IW3 stores corners. A centre of 10 and a half
// size of 4 on one axis mean 6 to 14; reading the pair as corners would give a wrong box without
// any error.
inline constexpr std::array<Field, 7> COLLSURF{{
    {"collTris", 0, 8, F::Array, 48, "max(numCollTris, 0)", 4},
    {"numCollTris", 8, 4},
    {"boundsCentre", 12, 12},
    {"boundsHalf", 24, 12},
    {"firstWord", 36, 4},
    {"contents", 40, 4},
    {"surfaceFlags", 44, 4},
}};

// The collision map header, rows in reading order; each count and pointer pair is
// read in its own context.
inline constexpr std::array<Field, 46> CLIPMAP{{
    {"name", 0, 8, F::Name},
    {"planeCount", 12, 4},
    {"planes", 16, 8, F::Array, 20, "max(planeCount, 0)", 4, true},
    {"staticModelCount", 24, 4},
    {"staticModels", 32, 8, F::Array, 80, "staticModelCount", 4},
    {"materialCount", 40, 4},
    {"materials", 48, 8, F::Array, 16, "materialCount", 4},
    {"brushsideCount", 56, 4},
    {"brushsides", 64, 8, F::Array, 16, "brushsideCount", 4},
    {"brushEdgeCount", 72, 4},
    {"brushEdges", 80, 8, F::Array, 1, "brushEdgeCount", 1},
    {"nodeCount", 88, 4},
    {"nodes", 96, 8, F::Array, 16, "nodeCount", 4},
    {"leafCount", 104, 4},
    {"leafs", 112, 8, F::Array, 40, "leafCount", 4},
    {"leafbrushCount", 136, 4},
    {"leafbrushes", 144, 8, F::Array, 2, "leafbrushCount", 2},
    {"leafbrushNodeCount", 120, 4},
    {"leafbrushNodes", 128, 8, F::Array, 24, "leafbrushNodeCount", 4},
    {"leafsurfaceCount", 152, 4},
    {"leafsurfaces", 160, 8, F::Array, 4, "leafsurfaceCount", 4},
    {"vertCount", 168, 4},
    {"verts", 176, 8, F::Array, 12, "vertCount", 4},
    {"triCount", 184, 4},
    {"triIndices", 192, 8, F::Array, 2, "3 max(triCount, 0)", 2},
    {"triEdgeIsWalkable", 200, 8, F::Array, 1, "(3 max(triCount, 0) + 31) / 32 * 4", 1},
    {"borderCount", 208, 4},
    {"borders", 216, 8, F::Array, 28, "max(borderCount, 0)", 4},
    {"partitionCount", 224, 4},
    {"partitions", 232, 8, F::Array, 16, "max(partitionCount, 0)", 4},
    {"aabbTreeCount", 240, 4},
    {"aabbTrees", 248, 8, F::Array, 32, "max(aabbTreeCount, 0)", 16},
    {"cmodelCount", 256, 4},
    {"cmodels", 264, 8, F::Array, 68, "cmodelCount", 4},
    {"brushCount", 272, 2},
    {"brushes", 280, 8, F::Array, 48, "brushCount", 128},
    {"brushBounds", 288, 8, F::Array, 24, "brushCount", 128},
    {"brushContents", 296, 8, F::Array, 4, "brushCount", 4},
    {"smodelNodeCount", 312, 2},
    {"smodelNodes", 320, 8, F::Array, 28, "smodelNodeCount", 4},
    {"mapEnts", 304, 8, F::Asset, 0, {}, 0, true, -1, 19},
    {"dynEntCounts", 328, 4},
    {"dynEntDefs", 336, 16, F::Array, 112, "dynEntCounts[i]", 4},
    {"dynEntRuntimeA", 352, 16, F::Runtime, 32, "dynEntCounts[i]", 4},
    {"dynEntRuntimeB", 368, 16, F::Runtime, 12, "dynEntCounts[i]", 4},
    {"dynEntRuntimeC", 384, 16, F::Runtime, 20, "dynEntCounts[i]", 4},
}};
// The model pointer moves to offset 0, but origin and axis keep their IW3 offsets and the record
// stays at 80 bytes. The last 24 bytes hold a middle and half sizes, not two corners.
inline constexpr std::array<Field, 5> STATICMODEL{{
    {"xmodel", 0, 8, F::Asset, 0, {}, 0, false, -1, 4},
    {"origin", 8, 12},
    {"invScaledAxis", 20, 36},
    {"boundsMid", 56, 12},
    {"boundsHalf", 68, 12},
}};
// The name is a string pointer, so a material is 16 bytes and not 72. The text is therefore no
// longer bounded by the record and has to be followed separately.
inline constexpr std::array<Field, 3> CLIPMATERIAL{{
    {"name", 0, 8, F::String},
    {"surfaceFlags", 8, 4},
    {"contents", 12, 4},
}};
// The material is 2 bytes at 8, where IW3 has 4 bytes at 4, so reading four would take in bytes
// that have no row. Six sides take 96 bytes, besides any planes that are followed.
inline constexpr std::array<Field, 2> BRUSHSIDE{{
    {"plane", 0, 8, F::Array, 20, "1", 4, true},
    {"material", 8, 2},
}};
// A node doubles to 16 bytes, 8 for the plane pointer and 8 without a row. The plane behind it is
// still 20 bytes.
inline constexpr std::array<Field, 1> CNODE{{
    {"plane", 0, 8, F::Array, 20, "1", 4, true},
}};
// The pointer takes bytes 8 to 15, directly up against childOffsets at 16, so the two views of a
// node do not overlap. Five leaf brushes take 10 bytes.
inline constexpr std::array<Field, 5> LEAFBRUSHNODE{{
    {"axis", 0, 1},
    {"leafBrushCount", 2, 2},
    {"contents", 4, 4},
    {"leafBrushes", 8, 8, F::Array, 2, "leafBrushCount", 2, true},
    {"childOffsets", 16, 4},
}};
// The first 8 bytes match IW3; only the pointer is wider, which makes the record 16 bytes. Three
// borders take 84 bytes.
inline constexpr std::array<Field, 4> PARTITION{{
    {"triCount", 0, 1},
    {"borderCount", 1, 1},
    {"firstTri", 4, 4},
    {"borders", 8, 8, F::Array, 28, "borderCount", 4, true},
}};
// The record ends with rootNode at 64, so elements are 68 bytes apart where IW3 has 72. The box is
// a middle and half sizes, with the radius behind it.
inline constexpr std::array<Field, 5> CMODEL{{
    {"boundsMid", 0, 12},
    {"boundsHalf", 12, 12},
    {"radius", 24, 4},
    {"leafWord", 28, 4},
    {"rootNode", 64, 4},
}};
// The brush has no box or contents of its own. The clip map keeps them in brushBounds and
// brushContents, both sized by the same brushCount, so brush i must be joined with entry i of
// each. Twenty brushes take 960, 480 and 80 bytes, the first two arrays aligned to 128.
inline constexpr std::array<Field, 2> CBRUSH{{
    {"sideCount", 0, 2},
    {"axialMaterials", 24, 12},
}};
// This 24-byte box is the element of brushBounds. The corners are middle minus half and middle
// plus half.
inline constexpr std::array<Field, 2> BOUNDS{{
    {"boundsMid", 0, 12},
    {"boundsHalf", 12, 12},
}};
// The clip map header again holds two lists, now with two 8-byte pointers in the 16 bytes of
// dynEntDefs. Counts of 5 and 2 take 560 and 224 bytes. The asset types are 4, 30 and 0, and there
// is no row for pieces as in IW3.
inline constexpr std::array<Field, 7> DYNENTDEF{{
    {"quat", 4, 16},
    {"origin", 20, 12},
    {"xmodel", 32, 8, F::Asset, 0, {}, 0, false, -1, 4},
    {"destroyFx", 48, 8, F::Asset, 0, {}, 0, false, -1, 30},
    {"physPreset", 56, 8, F::Asset, 0, {}, 0, false, -1, 0},
    {"health", 64, 4},
    {"contents", 104, 4},
}};

// A physics collision map: shapes, each one brush with its sides, side data and planes.
inline constexpr std::array<Field, 3> PHYSCOLLMAP{{
    {"name", 0, 8, F::Name},
    {"shapeCount", 8, 4},
    {"shapes", 16, 8, F::Array, 72, "shapeCount", 4},
}};
// A shape is 72 bytes, of which the brush pointer is the part that is followed. It leads to one
// 88-byte PHYSBRUSH record, not to the 48-byte brush of the clip map.
inline constexpr std::array<Field, 1> PHYSSHAPE{{
    {"brush", 0, 8, F::Array, 88, "1", 4},
}};
// sideCount sizes the sides and the planes, with the side data between them: 6 sides take 96
// bytes, then come the side data, then 120 bytes of planes. sideDataCount is separate and signed,
// and a negative value reads nothing.
inline constexpr std::array<Field, 5> PHYSBRUSH{{
    {"sideCount", 24, 2},
    {"sides", 32, 8, F::Array, 16, "sideCount", 4},
    {"sideData", 40, 8, F::Array, 1, "max(sideDataCount, 0)", 1},
    {"sideDataCount", 72, 4},
    {"planes", 80, 8, F::Array, 20, "sideCount", 4, true},
}};

// The effects world: counts, glass definitions, nine runtime reservations, then the
// piece and geometry arrays.
inline constexpr std::array<Field, 21> FXWORLD{{
    {"name", 0, 8, F::Name},
    {"defCount", 16, 4},
    {"pieceLimit", 20, 4},
    {"cellCount", 24, 4},
    {"pieceRecordCount", 28, 4},
    {"wordsPerCell", 32, 4},
    {"geoCount", 44, 4},
    {"geoWordCount", 52, 4},
    {"glassDefs", 56, 8, F::Array, 48, "defCount", 4},
    {"runtimeA", 64, 8, F::Runtime, 32, "pieceLimit", 4},
    {"runtimeB", 72, 8, F::Runtime, 32, "pieceLimit", 4},
    {"runtimeC", 80, 8, F::Runtime, 36, "pieceLimit", 4},
    {"runtimeD", 88, 8, F::Runtime, 4, "geoCount", 4},
    {"runtimeE", 96, 8, F::Runtime, 4, "cellCount", 4},
    {"runtimeF", 104, 8, F::Runtime, 4, "wordsPerCell x cellCount", 4},
    {"runtimeG", 112, 8, F::Runtime, 1, "pieceLimit rounded up to 16", 16},
    {"runtimeH", 120, 8, F::Runtime, 12, "pieceLimit", 4},
    {"runtimeI", 128, 8, F::Runtime, 4, "pieceLimit rounded up to 4", 16},
    {"pieceShorts", 136, 8, F::Array, 2, "pieceRecordCount", 2},
    {"pieceRecords", 144, 8, F::Array, 52, "pieceRecordCount", 4},
    {"geoWords", 152, 8, F::Array, 4, "geoWordCount", 4},
}};
// A glass definition's pointers are followed physPreset first, then the two materials.
inline constexpr std::array<Field, 5> FXGLASSDEF{{
    {"lead", 0, 4},
    {"body", 4, 16},
    {"physPreset", 40, 8, F::Asset, 0, {}, 0, false, -1, 0},
    {"firstMaterial", 24, 8, F::Asset, 0, {}, 0, false, -1, 5},
    {"secondMaterial", 32, 8, F::Asset, 0, {}, 0, false, -1, 5},
}};

// The graphics world header, rows in reading order. C is max(cellCount, 0), W =
// ceil(C / 32), L the shadowed primary lights (primaryLightCount - sunPrimaryLight - 1,
// at least 0).
inline constexpr std::array<Field, 89> GFXWORLD{{
    {"name", 0, 8, F::Name},
    {"baseName", 8, 8, F::String},
    {"skyCount", 28, 4},
    {"skies", 32, 8, F::Array, 32, "max(skyCount, 0)", 4},
    {"planeCount", 16, 4},
    {"planes", 72, 8, F::Array, 20, "max(planeCount, 0)", 4, true},
    {"nodeCount", 20, 4},
    {"nodes", 80, 8, F::Array, 2, "max(nodeCount, 0)", 2},
    {"cellCount", 64, 4},
    {"cellEntityBits", 88, 8, F::Runtime, 4, "C x 512", 4},
    {"aabbTreeCounts", 96, 8, F::Array, 4, "C", 4},
    {"aabbTrees", 104, 8, F::Array, 8, "C", 128},
    {"cells", 112, 8, F::Array, 56, "C", 4},
    {"probeCount", 120, 4},
    {"probeImages", 128, 8, F::Array, 8, "probeCount", 4},
    {"probeOrigins", 136, 8, F::Array, 12, "probeCount", 4},
    {"probeTextures", 144, 8, F::Runtime, 8, "probeCount", 4},
    {"lightmapCount", 152, 4},
    {"lightmaps", 160, 8, F::Array, 16, "max(lightmapCount, 0)", 4},
    {"lightmapPrimaryTextures", 168, 8, F::Runtime, 8, "max(lightmapCount, 0)", 4},
    {"lightmapSecondaryTextures", 176, 8, F::Runtime, 8, "max(lightmapCount, 0)", 4},
    {"drawImageA", 184, 8, F::Asset, 0, {}, 0, false, -1, 10},
    {"drawImageB", 192, 8, F::Asset, 0, {}, 0, false, -1, 10},
    {"vertexCount", 200, 4},
    {"vertices", 208, 8, F::Array, 44, "vertexCount", 4},
    {"layerByteCount", 224, 4},
    {"layerBytes", 232, 8, F::Array, 1, "layerByteCount", 1},
    {"indexCount", 248, 4},
    {"indices", 256, 8, F::Array, 2, "indexCount", 2},
    {"rowDataStart", 296, 8, F::Array, 2, "rows", 2},
    {"rawRowDataSize", 304, 4},
    {"rawRowData", 312, 8, F::Array, 1, "rawRowDataSize", 1},
    {"entryCount", 320, 4},
    {"entries", 328, 8, F::Array, 4, "entryCount", 4},
    {"colorCount", 336, 4},
    {"colors", 344, 8, F::Array, 168, "colorCount", 4},
    {"hasLightRegions", 264, 1},
    {"sunLightIndex", 268, 4},
    {"gridMins", 272, 6},
    {"gridMaxs", 278, 6},
    {"rowAxis", 284, 4},
    {"colAxis", 288, 4},
    {"brushModelCount", 352, 4},
    {"brushModels", 360, 8, F::Array, 60, "max(brushModelCount, 0)", 4},
    {"materialMemoryCount", 396, 4},
    {"materialMemory", 400, 8, F::Array, 16, "max(materialMemoryCount, 0)", 4},
    {"sunMaterialA", 416, 8, F::Asset, 0, {}, 0, false, -1, 5},
    {"sunMaterialB", 424, 8, F::Asset, 0, {}, 0, false, -1, 5},
    {"outdoorImage", 584, 8, F::Asset, 0, {}, 0, false, -1, 10},
    {"cellCasterBits", 592, 8, F::Runtime, 4, "W x C", 4},
    {"cellSunBits", 600, 8, F::Runtime, 4, "W", 4},
    {"dynModels", 608, 8, F::Runtime, 6, "dynModelCount", 4},
    {"dynBrushes", 616, 8, F::Runtime, 4, "dynBrushCount", 4},
    {"lightShadowBits", 624, 8, F::Runtime, 4, "L x 8192", 4},
    {"lightModelBits", 632, 8, F::Runtime, 4, "dynModelCount x L", 4},
    {"lightBrushBits", 640, 8, F::Runtime, 4, "dynBrushCount x L", 4},
    {"modelLights", 648, 8, F::Runtime, 1, "dynModelCount", 1},
    {"sunPrimaryLight", 40, 4},
    {"primaryLightCount", 44, 4},
    {"shadowGeom", 656, 8, F::Array, 24, "primaryLightCount", 4},
    {"lightRegion", 664, 8, F::Array, 16, "primaryLightCount", 4},
    {"smodelCount", 672, 4},
    {"staticSurfaceCount", 676, 4},
    {"smodelVisData", 728, 24, F::Runtime, 1, "smodelCount", 16},
    {"surfaceVisData", 752, 24, F::Runtime, 1, "staticSurfaceCount", 16},
    {"sortedExtraCount", 680, 4},
    {"sortedSurfaces", 776, 8, F::Array, 2, "staticSurfaceCount + sortedExtraCount", 2},
    {"modelInstances", 784, 8, F::Array, 36, "smodelCount", 4},
    {"surfaceCount", 24, 4},
    {"surfaces", 792, 8, F::Array, 32, "surfaceCount", 4},
    {"surfaceBounds", 800, 8, F::Array, 24, "surfaceCount", 4},
    {"smodelDrawInsts", 808, 8, F::Array, 88, "smodelCount", 4},
    {"surfaceMaterials", 816, 8, F::Runtime, 8, "surfaceCount", 4},
    {"sunBitCount", 720, 4},
    {"surfaceSunBits", 824, 8, F::Runtime, 4, "sunBitCount", 128},
    {"dpvsWordsA", 684, 16},
    {"dpvsWordsB", 708, 8},
    {"dynEntityCountA", 840, 4},
    {"dynEntityCountB", 844, 4},
    {"dynModelCount", 848, 4},
    {"dynBrushCount", 852, 4},
    {"dynCellBitsA", 856, 8, F::Runtime, 4, "dynEntityCountA x C", 4},
    {"dynCellBitsB", 864, 8, F::Runtime, 4, "dynEntityCountB x C", 4},
    {"dynVisDataA", 872, 24, F::Runtime, 1, "dynEntityCountA x 32", 16},
    {"dynVisDataB", 896, 24, F::Runtime, 1, "dynEntityCountB x 32", 16},
    {"extraLightCount", 924, 4},
    {"extraLights", 928, 8, F::Array, 56, "extraLightCount", 4},
    {"boundsCenter", 368, 12},
    {"boundsHalfSize", 380, 12},
}};
// A world can have several skies, each with its own surface list and image, where IW3 keeps one
// set in the world header. A signed surfaceCount of 5 takes 20 bytes, read before the image.
inline constexpr std::array<Field, 3> GFXSKY{{
    {"surfaceCount", 0, 4},
    {"startSurfaces", 8, 8, F::Array, 4, "max(surfaceCount, 0)", 4},
    {"image", 16, 8, F::Asset, 0, {}, 0, false, -1, 10},
}};
// Trees are reached from the world and not from a cell: aabbTreeCounts holds one 4-byte count per
// cell and aabbTrees one 8-byte pointer per cell. With 40 cells that is 160 and 320 bytes, and the
// pointer list is aligned to 128. The index count stays at 34, but the pointer has moved to 40.
inline constexpr std::array<Field, 2> AABBTREE{{
    {"smodelIndexCount", 34, 2},
    {"smodelIndexes", 40, 8, F::Array, 2, "smodelIndexCount", 2, true},
}};
// Only portals and probe indexes are left in the cell. The portal count is signed and clamped, the
// probe count is a single byte.
inline constexpr std::array<Field, 4> GFXCELL{{
    {"portalCount", 24, 4},
    {"portals", 32, 8, F::Array, 80, "max(portalCount, 0)", 4},
    {"probeIndexCount", 40, 1},
    {"probeIndexes", 48, 8, F::Array, 1, "probeIndexCount", 1},
}};
// vertexCount is one byte at 50, behind the pointer, so the 80-byte record is needed first. Four
// vertices take 48 bytes. Unlike in IW3 no row leads on to another cell.
inline constexpr std::array<Field, 2> PORTAL{{
    {"vertices", 40, 8, F::Array, 12, "vertexCount", 4},
    {"vertexCount", 50, 1},
}};
// The element is just a pointer. Origins stand in the separate probeOrigins array with the same
// probeCount, so image i and origin i belong together.
inline constexpr std::array<Field, 1> PROBEIMAGE{{
    {"image", 0, 8, F::Asset, 0, {}, 0, false, -1, 10},
}};
inline constexpr std::array<Field, 2> LIGHTMAP{{
    {"primary", 0, 8, F::Asset, 0, {}, 0, false, -1, 10},
    {"secondary", 8, 8, F::Asset, 0, {}, 0, false, -1, 10},
}};
// Centre and half size replace the corners of IW3, and surfaceWord moves from 48 to 52. Elements
// are 60 bytes apart.
inline constexpr std::array<Field, 3> BRUSHMODEL{{
    {"center", 24, 12},
    {"halfSize", 36, 12},
    {"surfaceWord", 52, 4},
}};
inline constexpr std::array<Field, 1> MATERIALMEMORY{{
    {"material", 0, 8, F::Asset, 0, {}, 0, false, -1, 5},
}};
// The counts are 2 bytes each and stay at 0 and 2; the pointers start at 8. A light with 12
// surfaces and 5 models takes 24 bytes, then 10.
inline constexpr std::array<Field, 4> SHADOWGEOM{{
    {"surfaceCount", 0, 2},
    {"smodelCount", 2, 2},
    {"surfaceIndexes", 8, 8, F::Array, 2, "surfaceCount", 2},
    {"smodelIndexes", 16, 8, F::Array, 2, "smodelCount", 2},
}};
// One region per primary light, sharing the index of its shadow geometry. Two hulls take 176
// bytes.
inline constexpr std::array<Field, 2> LIGHTREGION{{
    {"hullCount", 0, 4},
    {"hulls", 8, 8, F::Array, 88, "hullCount", 4},
}};
// The axis count stays at 72, and four bytes without a row bring the pointer to 80. An axis is
// still 20 bytes.
inline constexpr std::array<Field, 2> LIGHTREGIONHULL{{
    {"axisCount", 72, 4},
    {"axes", 80, 8, F::Array, 20, "axisCount", 4},
}};
// The surface has no box; the world keeps 24-byte boxes in surfaceBounds with the same
// surfaceCount, so both arrays must be indexed alike. That brings the record down to 32 bytes.
inline constexpr std::array<Field, 8> GFXSURFACE{{
    {"leadWord", 0, 4},
    {"firstVertex", 4, 4},
    {"vertexCount", 8, 2},
    {"triCount", 10, 2},
    {"baseIndex", 12, 4},
    {"material", 16, 8, F::Asset, 0, {}, 0, false, -1, 5},
    {"lightmap", 24, 1},
    {"indexBytes", 25, 3},
}};
// Without the leading word of IW3 the origin, axis and scale each start 4 bytes earlier, while the
// model pointer stays at 56. Using the IW3 offsets would read each vector shifted by one value.
inline constexpr std::array<Field, 8> SMODELDRAWINST{{
    {"origin", 0, 12},
    {"axis", 12, 36},
    {"scale", 48, 4},
    {"model", 56, 8, F::Asset, 0, {}, 0, false, -1, 4},
    {"byteA", 68, 1},
    {"primaryLight", 69, 1},
    {"byteB", 70, 1},
    {"groundLight", 72, 4},
}};

// The sizes here have to match the array rows above: FXGLASSDEF is 48 bytes and so is the element
// of glassDefs. The two shader records share one field table but name different structs, so a
// change to SHADER affects both.
inline constexpr std::array<Record, 65> RECORDS{{
    {"XAssetList", "tesk_bake::mw2::zone::raw::XAssetList", 32, LIST_HEADER},
    {"XAsset", "tesk_bake::mw2::zone::raw::XAsset", 16, ENTRY},
    {"MapEnts", "tesk_bake::mw2::zone::raw::MapEnts", 88, MAPENTS},
    {"Stage", "tesk_bake::mw2::zone::raw::Stage", 24, STAGE},
    {"RawFile", "tesk_bake::mw2::zone::raw::RawFile", 24, RAWFILE},
    {"StringTable", "tesk_bake::mw2::zone::raw::StringTable", 24, STRINGTABLE},
    {"StringTableCell", "tesk_bake::mw2::zone::raw::StringTableCell", 16, CELL},
    {"GfxImage", "tesk_bake::mw2::zone::raw::GfxImage", 40, IMAGE},
    {"GfxImageLoadDefHead", "tesk_bake::mw2::zone::raw::GfxImageLoadDefHead", 16, LOADDEF},
    {"Material", "tesk_bake::mw2::zone::raw::Material", 120, MATERIAL},
    {"MaterialTextureDef", "tesk_bake::mw2::zone::raw::MaterialTextureDef", 16, TEXDEF},
    {"MaterialWater", "tesk_bake::mw2::zone::raw::water_t", 96, WATER},
    {"MaterialConstantDef", "tesk_bake::mw2::zone::raw::MaterialConstantDef", 32, CONSTANT},
    {"GfxStateBits", "tesk_bake::mw2::zone::raw::GfxStateBits", 8, STATEBITS},
    {"MaterialTechniqueSet", "tesk_bake::mw2::zone::raw::MaterialTechniqueSet", 408, TECHSET},
    {"MaterialTechnique", "tesk_bake::mw2::zone::raw::MaterialTechnique", 56, TECHNIQUE},
    {"MaterialPass", "tesk_bake::mw2::zone::raw::MaterialPass", 40, PASS},
    {"MaterialShaderArgument", "tesk_bake::mw2::zone::raw::MaterialShaderArgument", 16, SHADER_ARG},
    {"MaterialVertexShader", "tesk_bake::mw2::zone::raw::MaterialVertexShader", 32, SHADER},
    {"MaterialPixelShader", "tesk_bake::mw2::zone::raw::MaterialPixelShader", 32, SHADER},
    {"MaterialVertexDeclaration", "tesk_bake::mw2::zone::raw::MaterialVertexDeclaration", 176, VERTEXDECL},
    {"GfxLightDef", "tesk_bake::mw2::zone::raw::GfxLightDef", 32, LIGHTDEF},
    {"PhysPreset", "tesk_bake::mw2::zone::raw::PhysPreset", 56, PHYSPRESET},
    {"ComWorld", "tesk_bake::mw2::zone::raw::ComWorld", 24, COMWORLD},
    {"ComPrimaryLight", "tesk_bake::mw2::zone::raw::ComPrimaryLight", 72, PRIMARY_LIGHT},
    {"GameWorldMp", "tesk_bake::mw2::zone::raw::GameWorldMp", 16, GAMEWORLD_MP},
    {"G_GlassData", "tesk_bake::mw2::zone::raw::G_GlassData", 144, GLASS_DATA},
    {"G_GlassName", "tesk_bake::mw2::zone::raw::G_GlassName", 24, GLASS_NAME},
    {"FxWorld", "tesk_bake::mw2::zone::raw::FxWorld", 176, FXWORLD},
    {"FxGlassDef", "tesk_bake::mw2::zone::raw::FxGlassDef", 48, FXGLASSDEF},
    {"GfxWorld", "tesk_bake::mw2::zone::raw::GfxWorld", 944, GFXWORLD},
    {"GfxSky", "tesk_bake::mw2::zone::raw::GfxSky", 32, GFXSKY},
    {"GfxAabbTree", "tesk_bake::mw2::zone::raw::GfxAabbTree", 56, AABBTREE},
    {"GfxCell", "tesk_bake::mw2::zone::raw::GfxCell", 56, GFXCELL},
    {"GfxPortal", "tesk_bake::mw2::zone::raw::GfxPortal", 80, PORTAL},
    {"GfxProbeImage", "tesk_bake::mw2::zone::raw::GfxImagePtr", 8, PROBEIMAGE},
    {"GfxLightmapArray", "tesk_bake::mw2::zone::raw::GfxLightmapArray", 16, LIGHTMAP},
    {"GfxBrushModel", "tesk_bake::mw2::zone::raw::GfxBrushModel", 60, BRUSHMODEL},
    {"MaterialMemory", "tesk_bake::mw2::zone::raw::MaterialMemory", 16, MATERIALMEMORY},
    {"GfxShadowGeometry", "tesk_bake::mw2::zone::raw::GfxShadowGeometry", 24, SHADOWGEOM},
    {"GfxLightRegion", "tesk_bake::mw2::zone::raw::GfxLightRegion", 16, LIGHTREGION},
    {"GfxLightRegionHull", "tesk_bake::mw2::zone::raw::GfxLightRegionHull", 88, LIGHTREGIONHULL},
    {"GfxSurface", "tesk_bake::mw2::zone::raw::GfxSurface", 32, GFXSURFACE},
    {"GfxStaticModelDrawInst", "tesk_bake::mw2::zone::raw::GfxStaticModelDrawInst", 88, SMODELDRAWINST},
    {"XModel", "tesk_bake::mw2::zone::raw::XModel", 408, XMODEL},
    {"XModelLodInfo", "tesk_bake::mw2::zone::raw::XModelLodInfo", 56, LODINFO},
    {"XModelSurfs", "tesk_bake::mw2::zone::raw::XModelSurfs", 48, XMODELSURFS},
    {"XSurface", "tesk_bake::mw2::zone::raw::XSurface", 88, XSURFACE},
    {"XRigidVertList", "tesk_bake::mw2::zone::raw::XRigidVertList", 16, RIGIDVERTS},
    {"XSurfaceCollisionTree", "tesk_bake::mw2::zone::raw::XSurfaceCollisionTree", 56, COLLTREE},
    {"XModelCollSurf", "tesk_bake::mw2::zone::raw::XModelCollSurf", 48, COLLSURF},
    {"ClipMap", "tesk_bake::mw2::zone::raw::ClipMap", 512, CLIPMAP},
    {"cStaticModel_t", "tesk_bake::mw2::zone::raw::cStaticModel_t", 80, STATICMODEL},
    {"ClipMaterial", "tesk_bake::mw2::zone::raw::ClipMaterial", 16, CLIPMATERIAL},
    {"BrushSide", "tesk_bake::mw2::zone::raw::cbrushside_t", 16, BRUSHSIDE},
    {"cNode_t", "tesk_bake::mw2::zone::raw::cNode_t", 16, CNODE},
    {"CLeafBrushNode", "tesk_bake::mw2::zone::raw::cLeafBrushNode_s", 24, LEAFBRUSHNODE},
    {"CollisionPartition", "tesk_bake::mw2::zone::raw::CollisionPartition", 16, PARTITION},
    {"cmodel_t", "tesk_bake::mw2::zone::raw::cmodel_t", 68, CMODEL},
    {"CBrush", "tesk_bake::mw2::zone::raw::cbrush_t", 48, CBRUSH},
    {"Bounds", "tesk_bake::mw2::zone::raw::Bounds", 24, BOUNDS},
    {"DynEntityDef", "tesk_bake::mw2::zone::raw::DynEntityDef", 112, DYNENTDEF},
    {"PhysCollmap", "tesk_bake::mw2::zone::raw::PhysCollmap", 88, PHYSCOLLMAP},
    {"PhysGeomShape", "tesk_bake::mw2::zone::raw::PhysGeomInfo", 72, PHYSSHAPE},
    {"PhysBrush", "tesk_bake::mw2::zone::raw::BrushWrapper", 88, PHYSBRUSH},
}};

// 32 and 16 are the XAssetList and XAsset sizes and 42 is the last type number, each following the
// tables above. GAME is a constant expression, so the mask is worked out while compiling and can
// be checked below.
inline constexpr Game GAME{mw2::zone::IW4_ABI, 40, 32, 16, 42, TYPES, stop_mask_of(TYPES), true,
                           "asset type {} is not supported by this reader (only multiplayer map zones are)", RECORDS};
// Bit i stands for type i, so the value spells out the flagged rows: bits 17, 23, 24, 27, 29, 32
// to 35, 38, 39 and 42. Flipping one flag in TYPES stops the build until this number is changed as
// well. Bit 42 also shows that the mask needs more than 32 bits.
static_assert(GAME.stop_mask == 0x4cf29820000);

}  // namespace tesk_bake::iw::layout::iw4
