// Call of Duty 4 (IW3): memory blocks, asset types and zone record layouts.
#pragma once

#include <array>

#include "engines/iw/layout/layout.h"

namespace tesk_bake::cod4::zone {

namespace stream {
// The index is the block number and the value its kind, so the order of the nine entries matters:
// block 0 has kind 0, blocks 1 to 3 kind 1, blocks 4 to 8 kind 2. Rows further down name blocks by
// the same numbers, such as 7 for a surface's vertices and 8 for its triangle indices.
inline constexpr std::array<uint8_t, 9> IW3_KINDS{0, 1, 1, 1, 2, 2, 2, 2, 2};
// The kinds table travels inside this constant, so whoever is handed the ABI gets the block order
// with it. Records laid out for it hold 4-byte pointers, which is why a row for one stored pointer
// has width 4 in the tables below.
inline constexpr iw::stream::Abi IW3_ABI{"iw3", IW3_KINDS, 4, 28, 4, 4, 1};
}  // namespace stream

// The enumerators have no explicit values, so position is number: XModelPieces is 0, Material 4,
// StringTable 32. The same numbers index TYPES and close the asset rows of the record tables, so a
// name moved here alone would put them at odds. A type is stored in 4 bytes but this enum holds
// one, so check the range before casting: 256 would turn into 0.
enum class AssetType : uint8_t {
  XModelPieces, PhysPreset, XAnim, XModel, Material, Techset, Image, Sound, SndCurve, LoadedSound,
  ClipMap, ClipMapPvs, ComWorld, GameWorldSp, GameWorldMp, MapEnts, GfxWorld, LightDef, UiMap, Font,
  MenuList, Menu, Localize, Weapon, SndDriverGlobals, Fx, ImpactFx, AiType, MpType, Character,
  XModelAlias, RawFile, StringTable,
};

}  // namespace tesk_bake::cod4::zone

namespace tesk_bake::iw::layout::iw3 {

using R = Reader;
// Row i describes type i, so a row's position and first column must agree. A real reader goes with
// the qualified name of its load function, R::None with an empty name. The last column repeats the
// row's own number except for clipmap_pvs, 11, which gives 10 and shares the reader and loader of
// clipmap, so both are handled as one type.
inline constexpr std::array<TypeRow, 33> TYPES{{
    {0, "xmodelpieces", R::XModelPieces, "misc::load_xmodelpieces", false, 0},
    {1, "physpreset", R::PhysPreset, "misc::load_physpreset", false, 1},
    {2, "xanim", R::XAnim, "misc::load_xanim", false, 2},
    {3, "xmodel", R::XModel, "xmodel::load_xmodel", false, 3},
    {4, "material", R::Material, "material::load_material", false, 4},
    {5, "techset", R::Techset, "techset::load_techset", false, 5},
    {6, "image", R::Image, "image::load_image", false, 6},
    {7, "sound", R::Sound, "sound::load_sound", false, 7},
    {8, "sndcurve", R::SndCurve, "sound::load_sndcurve", false, 8},
    {9, "loaded_sound", R::LoadedSound, "sound::load_loaded_sound", false, 9},
    {10, "clipmap", R::ClipMap, "clipmap::load_clipmap", false, 10},
    {11, "clipmap_pvs", R::ClipMap, "clipmap::load_clipmap", false, 10},
    {12, "comworld", R::ComWorld, "world::load_comworld", false, 12},
    {13, "gameworld_sp", R::None, "", false, 13},
    {14, "gameworld_mp", R::GameWorldMp, "world::load_gameworld_mp", false, 14},
    {15, "mapents", R::MapEnts, "clipmap::load_mapents", false, 15},
    {16, "gfxworld", R::GfxWorld, "world::load_gfxworld", false, 16},
    {17, "lightdef", R::LightDef, "world::load_lightdef", false, 17},
    {18, "ui_map", R::None, "", false, 18},
    {19, "font", R::None, "", false, 19},
    {20, "menulist", R::MenuList, "menu::load_menulist", false, 20},
    {21, "menu", R::Menu, "menu::load_menu", false, 21},
    {22, "localize", R::None, "", false, 22},
    {23, "weapon", R::Weapon, "weapon::load_weapon", false, 23},
    {24, "snddriverglobals", R::None, "", false, 24},
    {25, "fx", R::Fx, "fx::load_fx", false, 25},
    {26, "impactfx", R::ImpactFx, "misc::load_impactfx", false, 26},
    {27, "aitype", R::None, "", false, 27},
    {28, "mptype", R::None, "", false, 28},
    {29, "character", R::None, "", false, 29},
    {30, "xmodelalias", R::None, "", false, 30},
    {31, "rawfile", R::RawFile, "misc::load_rawfile", false, 31},
    {32, "stringtable", R::None, "", false, 32},
}};

using F = Follow;
// A row gives name, offset and width; a followed one adds the element size, the count as text and
// the alignment. So `assets` is a 4-byte pointer at 12 to assetCount elements of 8 bytes: 100
// assets take 800 bytes. An element of `strings` is 4 bytes because that list holds pointers, not
// characters.
inline constexpr std::array<Field, 4> LIST_HEADER{{
    {"stringCount", 0, 4},
    {"strings", 4, 4, F::Array, 4, "stringCount", 4},
    {"assetCount", 8, 4},
    {"assets", 12, 4, F::Array, 8, "assetCount", 4},
}};
// The header row has no type number because the word at offset 0 decides it for each entry: type 4
// leads to the material row of TYPES, type 16 to gfxworld. The type therefore has to be read
// before the pointer can be followed.
inline constexpr std::array<Field, 2> ENTRY{{
    {"type", 0, 4},
    {"header", 4, 4, F::Asset},
}};
// The length is stored behind the pointer that needs it, so the whole 12-byte record must be in
// hand before the string is followed. It is signed: 500 gives 500 bytes, while -1 gives 0 and not
// a huge unsigned count.
inline constexpr std::array<Field, 3> MAPENTS{{
    {"name", 0, 4, F::Name},
    {"entityString", 4, 4, F::Array, 1, "max(entityLength, 0)", 1},
    {"entityLength", 8, 4},
}};
// The buffer is one byte longer than len says: len 10 takes 11 bytes, and a zero or negative len
// still takes 1. Without that extra byte the read would end early and everything after it in the
// stream would be misplaced.
inline constexpr std::array<Field, 3> RAWFILE{{
    {"name", 0, 4, F::Name},
    {"len", 4, 4},
    {"buffer", 8, 4, F::Array, 1, "max(len, 0) + 1", 1},
}};

// The texture field names one load definition head, followed by dataSize pixel bytes.
inline constexpr std::array<Field, 10> IMAGE{{
    {"mapType", 0, 1},
    {"texture", 4, 4, F::Array, 16, "1, then dataSize bytes", 4, true, 0},
    {"flagB", 10, 1},
    {"codeA", 11, 1},
    {"width", 24, 2},
    {"height", 26, 2},
    {"depth", 28, 2},
    {"codeB", 30, 1},
    {"flagA", 31, 1},
    {"name", 32, 4, F::Name},
}};
// The data row has width 0 because no pointer is stored for it; the bytes begin where the 16-byte
// head ends. A dataSize of 1024 makes 1040 bytes in all.
inline constexpr std::array<Field, 5> LOADDEF{{
    {"defByte", 0, 1},
    {"defFlags", 1, 1},
    {"format", 8, 4},
    {"dataSize", 12, 4},
    {"data", 16, 0, F::Array, 1, "dataSize", 1},
}};

// Material header and the records its arrays hold; the arrays are followed in header
// order (techset, textures, constants, states), the order the game wrote them.
inline constexpr std::array<Field, 14> MATERIAL{{
    {"name", 0, 4, F::Name},
    {"gameFlags", 4, 1},
    {"sort", 5, 1},
    {"surfaceBits", 16, 4},
    {"techniqueStates", 24, 34},
    {"textureCount", 58, 1},
    {"constantCount", 59, 1},
    {"stateCount", 60, 1},
    {"auxByte1", 61, 1},
    {"auxByte2", 62, 1},
    {"techset", 64, 4, F::Asset, 0, {}, 0, true, -1, 5},
    {"textures", 68, 4, F::Array, 12, "textureCount", 4, true},
    {"constants", 72, 4, F::Array, 32, "constantCount", 16, true},
    {"states", 76, 4, F::Array, 8, "stateCount", 4, true},
}};
// The pointer at 8/8/12 is the water record for usage 11, an image otherwise.
inline constexpr std::array<Field, 5> TEXDEF{{
    {"id", 0, 4},
    {"aux", 4, 3},
    {"usage", 7, 1},
    {"image", 8, 4, F::Asset, 0, {}, 0, true, -1, 6},
    {"water", 8, 4, F::Array, 68, "1", 4, true},
}};
// Both arrays share one count, and the factors are clamped before they are multiplied, since -2 x
// -3 would otherwise pass as 6. With 64 by 64 there are 4096 elements: 32768 bytes for arrayA,
// then 16384 for arrayB. The image comes after both.
inline constexpr std::array<Field, 5> WATER{{
    {"arrayA", 4, 4, F::Array, 8, "max(countA, 0) x max(countB, 0)", 4},
    {"arrayB", 8, 4, F::Array, 4, "max(countA, 0) x max(countB, 0)", 4},
    {"countA", 12, 4},
    {"countB", 16, 4},
    {"image", 64, 4, F::Asset, 0, {}, 0, true, -1, 6},
}};
// The name is 12 bytes inside the record, not a pointer, so 4 + 12 + 16 = 32 bytes complete a
// constant and nothing is followed. The material asks for 16-byte alignment for this array and 4
// for its neighbours; without that padding the read would start too early whenever the cursor is
// off a multiple of 16.
inline constexpr std::array<Field, 3> CONSTANT{{
    {"id", 0, 4},
    {"name", 4, 12},
    {"value", 16, 16},
}};
inline constexpr std::array<Field, 2> STATEBITS{{
    {"loadBits0", 0, 4},
    {"loadBits1", 4, 4},
}};

// A technique set: slot i of `techniques` at its offset + i x 4. A technique is its head
// directly followed by passCount passes; its name string comes after the passes.
inline constexpr std::array<Field, 3> TECHSET{{
    {"name", 0, 4, F::Name},
    {"headerByte", 4, 1},
    {"techniques", 12, 136, F::Array, 8, "per slot: 1 technique", 4},
}};
// passCount decides where the name string starts. Passes are 20 bytes, so with 2 of them 40 bytes
// lie between the 8-byte head and the name. Following the name first, as its offset 0 suggests,
// would read pass bytes as text.
inline constexpr std::array<Field, 2> TECHNIQUE{{
    {"name", 0, 4, F::String},
    {"passCount", 6, 2},
}};
// The three counts are added for a single args array: 3, 2 and 1 give 6 arguments, 48 bytes. Each
// count is one byte, so the sum can reach 765 and needs a wider type. The declaration and the
// shaders are plain records of the pass here, not assets with type numbers.
inline constexpr std::array<Field, 7> PASS{{
    {"vertexDecl", 0, 4, F::Array, 100, "1", 4, true},
    {"vertexShader", 4, 4, F::Array, 16, "1", 4, true},
    {"pixelShader", 8, 4, F::Array, 16, "1", 4, true},
    {"argCount1", 12, 1},
    {"argCount2", 13, 1},
    {"argCount3", 14, 1},
    {"args", 16, 4, F::Array, 8, "argCount1 + argCount2 + argCount3", 4},
}};
// The word at 4 is followed as a pointer for types 1 and 7 alone, where it leads to 16 bytes.
// Following it for another type would take 16 bytes from the stream that belong to the next item.
inline constexpr std::array<Field, 2> SHADER_ARG{{
    {"type", 0, 2},
    {"value", 4, 4, F::Array, 16, "1 when type is 1 or 7", 4, true},
}};
// programSize counts 4-byte words, not bytes: 200 means 800 bytes of program. The name is a String
// row rather than a Name row, as a shader is reached through its pass and has no row in TYPES.
inline constexpr std::array<Field, 3> SHADER{{
    {"name", 0, 4, F::String},
    {"program", 8, 4, F::Array, 4, "programSize", 4},
    {"programSize", 12, 2},
}};

// A light definition names its image; only the image's read matters.
inline constexpr std::array<Field, 2> LIGHTDEF{{
    {"name", 0, 4, F::Name},
    {"lightImage", 4, 4, F::Asset, 0, {}, 0, true, -1, 6},
}};

// A physics preset: its name and one further string; nothing else is read.
inline constexpr std::array<Field, 2> PHYSPRESET{{
    {"name", 0, 4, F::Name},
    {"extraString", 28, 4, F::String},
}};

// Model pieces, an asset and a record inside a clip map: each piece names a model.
inline constexpr std::array<Field, 3> XMODELPIECES{{
    {"name", 0, 4, F::Name},
    {"pieceCount", 4, 4},
    {"pieces", 8, 4, F::Array, 16, "max(pieceCount, 0)", 4},
}};
inline constexpr std::array<Field, 1> XMODELPIECE{{
    {"model", 0, 4, F::Asset, 0, {}, 0, true, -1, 3},
}};

// The comworld: its primary lights, whose names follow the whole light array.
inline constexpr std::array<Field, 3> COMWORLD{{
    {"name", 0, 4, F::Name},
    {"primaryLightCount", 8, 4},
    {"primaryLights", 12, 4, F::Array, 68, "primaryLightCount", 4},
}};
// Two lights fill 136 bytes before the first name begins, so the walk takes two rounds: the whole
// array, then the lightName pointers. Byte 1, byte 3 and bytes 52 to 63 have no row but still
// count in the 68-byte stride.
inline constexpr std::array<Field, 9> PRIMARY_LIGHT{{
    {"byte0", 0, 1},
    {"byte2", 2, 1},
    {"vec0", 4, 12},
    {"vec1", 16, 12},
    {"vec2", 28, 12},
    {"value0", 40, 4},
    {"value1", 44, 4},
    {"value2", 48, 4},
    {"lightName", 64, 4, F::String},
}};

// A brush side names its plane first; the other 8 bytes stay with the caller. A plane
// is copied whole as it stands.
inline constexpr std::array<Field, 2> BRUSHSIDE{{
    {"plane", 0, 4, F::Array, 20, "1", 4, true},
    {"material", 4, 4},
}};
// `rest` keeps the last four bytes together so that a copied plane stays complete at 12 + 4 + 4 =
// 20 bytes. Clip map planes, brush sides, nodes, physics brushes and the graphics world all use
// this element size.
inline constexpr std::array<Field, 3> PLANE{{
    {"normal", 0, 12},
    {"dist", 12, 4},
    {"rest", 16, 4},
}};

// A model: count and value fields, then the pointers in the order they are followed.
inline constexpr std::array<Field, 24> XMODEL{{
    {"name", 0, 4, F::Name},
    {"numBones", 4, 1},
    {"numRootBones", 5, 1},
    {"numSurfs", 6, 1},
    {"lodInfo", 40, 112},
    {"numCollSurfs", 156, 4},
    {"contents", 160, 4},
    {"radius", 168, 4},
    {"mins", 172, 12},
    {"maxs", 184, 12},
    {"numLods", 196, 2},
    {"flags", 208, 1},
    {"boneNames", 8, 4, F::Array, 2, "numBones", 2, true},
    {"nonRootBytes", 12, 4, F::Array, 1, "nonRoot", 1, true},
    {"nonRootShorts", 16, 4, F::Array, 8, "nonRoot", 2, true},
    {"nonRootFloats", 20, 4, F::Array, 4, "4 * nonRoot", 4, true},
    {"boneBytes", 24, 4, F::Array, 1, "numBones", 1, true},
    {"boneBases", 28, 4, F::Array, 32, "numBones", 4, true},
    {"surfs", 32, 4, F::Array, 56, "numSurfs", 4},
    {"materialHandles", 36, 4, F::Array, 4, "numSurfs", 4, false, -1, 4},
    {"collSurfs", 152, 4, F::Array, 44, "max(numCollSurfs, 0)", 4},
    {"boneInfos", 164, 4, F::Array, 40, "numBones", 4},
    {"physPreset", 212, 4, F::Asset, 0, {}, 0, false, -1, 1},
    {"physGeoms", 216, 4, F::Array, 44, "1", 4, true},
}};
// The model header stores four of these 28-byte records inline, 112 bytes, whatever numLods says.
// firstSurf and surfCount select a run in the model's one surfs array: 3 and 2 mean surfaces 3 and
// 4.
inline constexpr std::array<Field, 3> LODINFO{{
    {"dist", 0, 4},
    {"surfCount", 4, 2},
    {"firstSurf", 6, 2},
}};
// Rows stand in reading order, so triIndices comes last although its pointer is at 12. blendCounts
// holds four 2-byte counts weighted 1, 3, 5 and 7: 10, 4, 2 and 1 give 10 + 12 + 10 + 7 = 39
// elements, 78 bytes. A triangle is 6 bytes, three 2-byte indices. Vertices and indices name
// blocks 7 and 8, so their bytes count there and not in the block in use around them.
inline constexpr std::array<Field, 8> XSURFACE{{
    {"vertListCount", 32, 4},
    {"vertCount", 2, 2},
    {"triCount", 4, 2},
    {"blendCounts", 16, 8},
    {"blendVerts", 24, 4, F::Array, 2, "c0 + 3c1 + 5c2 + 7c3", 2, true},
    {"verts", 28, 4, F::Array, 32, "vertCount", 16, true, 7},
    {"vertList", 36, 4, F::Array, 12, "vertListCount", 4, true},
    {"triIndices", 12, 4, F::Array, 6, "triCount", 16, true, 8},
}};
// The surface's vertListCount says how many of these 12-byte records there are. The count of 1 on
// collisionTree means one 40-byte tree for a followed pointer, whose own arrays come from
// COLLTREE.
inline constexpr std::array<Field, 3> RIGIDVERTS{{
    {"boneOffset", 0, 2},
    {"listWords", 2, 6},
    {"collisionTree", 8, 4, F::Array, 40, "1", 4, true},
}};
// Five nodes take 80 bytes and seven leafs 14. The nodes need 16-byte alignment and the leafs 2,
// so padding may precede the first array but not normally the second.
inline constexpr std::array<Field, 4> COLLTREE{{
    {"nodeCount", 24, 4},
    {"nodes", 28, 4, F::Array, 16, "nodeCount", 16},
    {"leafCount", 32, 4},
    {"leafs", 36, 4, F::Array, 2, "leafCount", 2},
}};
// The triangle count is signed and clamped: 10 gives 480 bytes, -1 gives none. The box, bytes 8 to
// 31, is stored as two corners.
inline constexpr std::array<Field, 7> COLLSURF{{
    {"collTris", 0, 4, F::Array, 48, "max(numCollTris, 0)", 4},
    {"numCollTris", 4, 4},
    {"mins", 8, 12},
    {"maxs", 20, 12},
    {"firstWord", 32, 4},
    {"contents", 36, 4},
    {"surfaceFlags", 40, 4},
}};
// Physics geometry: a list of geometries, each with an optional brush.
inline constexpr std::array<Field, 2> PHYSGEOMLIST{{
    {"count", 0, 4},
    {"geoms", 4, 4, F::Array, 68, "count", 4, true},
}};
// The brush has the GEOMBRUSH layout, not CBRUSH. Both are 80 bytes with a side count at 28 and
// sides at 32, so a mix-up would pass a size check, yet they differ from offset 48 on.
inline constexpr std::array<Field, 1> PHYSGEOMINFO{{
    {"brush", 0, 4, F::Array, 80, "1", 4},
}};
// numSides drives two arrays with sideBytes between them: 6 sides mean 72 bytes of sides, then the
// side bytes, then 120 bytes of planes. The side byte count has its own signed field at 72, behind
// the pointer at 48 that uses it.
inline constexpr std::array<Field, 5> GEOMBRUSH{{
    {"numSides", 28, 4},
    {"sides", 32, 4, F::Array, 12, "numSides", 4, true},
    {"sideBytes", 48, 4, F::Array, 1, "max(sideByteCount, 0)", 1},
    {"sideByteCount", 72, 4},
    {"planes", 76, 4, F::Array, 20, "numSides", 4, true},
}};

// A collision brush: box, contents and sides (see load_brush), then the game's extras.
inline constexpr std::array<Field, 7> CBRUSH{{
    {"mins", 0, 12},
    {"contents", 12, 4},
    {"maxs", 16, 12},
    {"sideCount", 28, 4},
    {"sides", 32, 4, F::Array, 12, "sideCount", 4, true},
    {"axialMaterials", 36, 12},
    {"adjacentSides", 48, 4, F::Array, 1, "1", 1, true},
}};
// A leaf-brush node: a leaf lists brushes, an inner node gives its children's offsets.
inline constexpr std::array<Field, 5> LEAFBRUSHNODE{{
    {"axis", 0, 1},
    {"leafBrushCount", 2, 2},
    {"contents", 4, 4},
    {"leafBrushes", 8, 4, F::Array, 2, "leafBrushCount", 2, true},
    {"childOffsets", 16, 4},
}};
// Bytes 24 to 63 and the last four have no row, but the elements are 72 bytes apart and the stride
// must stay so, or the second model would be read from inside the first.
inline constexpr std::array<Field, 3> CMODEL{{
    {"mins", 0, 12},
    {"maxs", 12, 12},
    {"leafBrushRoot", 64, 4},
}};

// The collision map header, rows in reading order.
inline constexpr std::array<Field, 46> CLIPMAP{{
    {"name", 0, 4, F::Name},
    {"planeCount", 8, 4},
    {"planes", 12, 4, F::Array, 20, "max(planeCount, 0)", 4, true},
    {"staticModelCount", 16, 4},
    {"staticModels", 20, 4, F::Array, 80, "staticModelCount", 4},
    {"materialCount", 24, 4},
    {"materials", 28, 4, F::Array, 72, "materialCount", 4},
    {"brushsideCount", 32, 4},
    {"brushsides", 36, 4, F::Array, 12, "brushsideCount", 4, true},
    {"brushEdgeCount", 40, 4},
    {"brushEdges", 44, 4, F::Array, 1, "brushEdgeCount", 1},
    {"nodeCount", 48, 4},
    {"nodes", 52, 4, F::Array, 8, "nodeCount", 4},
    {"leafCount", 56, 4},
    {"leafs", 60, 4, F::Array, 44, "leafCount", 4},
    {"leafbrushCount", 72, 4},
    {"leafbrushes", 76, 4, F::Array, 2, "leafbrushCount", 2},
    {"leafbrushNodeCount", 64, 4},
    {"leafbrushNodes", 68, 4, F::Array, 20, "leafbrushNodeCount", 4},
    {"leafsurfaceCount", 80, 4},
    {"leafsurfaces", 84, 4, F::Array, 4, "leafsurfaceCount", 4},
    {"vertCount", 88, 4},
    {"verts", 92, 4, F::Array, 12, "vertCount", 4},
    {"triCount", 96, 4},
    {"triIndices", 100, 4, F::Array, 2, "3 max(triCount, 0)", 2},
    {"triEdgeIsWalkable", 104, 4, F::Array, 1, "(3 max(triCount, 0) + 31) / 32 * 4", 1},
    {"borderCount", 108, 4},
    {"borders", 112, 4, F::Array, 28, "max(borderCount, 0)", 4},
    {"partitionCount", 116, 4},
    {"partitions", 120, 4, F::Array, 12, "max(partitionCount, 0)", 4},
    {"aabbTreeCount", 124, 4},
    {"aabbTrees", 128, 4, F::Array, 32, "max(aabbTreeCount, 0)", 4},
    {"cmodelCount", 132, 4},
    {"cmodels", 136, 4, F::Array, 72, "cmodelCount", 4},
    {"brushCount", 140, 2},
    {"brushes", 144, 4, F::Array, 80, "brushCount", 16},
    {"visRowCount", 148, 4},
    {"visRowBytes", 152, 4},
    {"visibility", 156, 4, F::Array, 1, "max(visRowCount, 0) * max(visRowBytes, 0)", 1},
    {"mapEnts", 164, 4, F::Asset, 0, {}, 0, true, -1, 15},
    {"boxBrush", 168, 4, F::Array, 80, "1", 16, true},
    {"dynEntCounts", 244, 4},
    {"dynEntDefs", 248, 8, F::Array, 96, "dynEntCounts[i]", 4},
    {"dynEntRuntimeA", 256, 8, F::Runtime, 32, "dynEntCounts[i]", 4},
    {"dynEntRuntimeB", 264, 8, F::Runtime, 12, "dynEntCounts[i]", 4},
    {"dynEntRuntimeC", 272, 8, F::Runtime, 20, "dynEntCounts[i]", 4},
}};
// The clip map reads staticModelCount of these, 80 bytes each. The 36 bytes of invScaledAxis are
// nine 4-byte values, and the box that ends the record is stored as its low and high corners.
inline constexpr std::array<Field, 5> STATICMODEL{{
    {"xmodel", 4, 4, F::Asset, 0, {}, 0, false, -1, 3},
    {"origin", 8, 12},
    {"invScaledAxis", 20, 36},
    {"absmin", 56, 12},
    {"absmax", 68, 12},
}};
// The name fills 64 bytes of the record itself, so nothing is followed and ten materials take 720
// bytes. A reader of the name must stop at 64 bytes even when it meets no zero byte.
inline constexpr std::array<Field, 3> CLIPMATERIAL{{
    {"name", 0, 64},
    {"surfaceFlags", 64, 4},
    {"contents", 68, 4},
}};
// The four bytes behind the pointer have no row but belong to the stride: 300 nodes take 2400
// bytes, besides any planes that are followed.
inline constexpr std::array<Field, 1> CNODE{{
    {"plane", 0, 4, F::Array, 20, "1", 4, true},
}};
// Both counts are single bytes, so a partition has at most 255 triangles and 255 borders. firstTri
// 120 with triCount 8 means triangles 120 to 127. A border is 28 bytes, the same element the clip
// map's own border array holds.
inline constexpr std::array<Field, 4> PARTITION{{
    {"triCount", 0, 1},
    {"borderCount", 1, 1},
    {"firstTri", 4, 4},
    {"borders", 8, 4, F::Array, 28, "borderCount", 4, true},
}};
// The clip map stores two lists of these: its dynEntCounts row is two 2-byte counts and its
// dynEntDefs row two 4-byte pointers. Counts of 5 and 2 take 480 and 192 bytes. destroyPieces
// leads to 12 bytes, the size of an XModelPieces record, held directly and without a type number,
// unlike the model, effect and preset pointers around it.
inline constexpr std::array<Field, 10> DYNENTDEF{{
    {"kindWord", 0, 4},
    {"quat", 4, 16},
    {"origin", 20, 12},
    {"xmodel", 32, 4, F::Asset, 0, {}, 0, false, -1, 3},
    {"brushModels", 36, 4},
    {"destroyFx", 40, 4, F::Asset, 0, {}, 0, false, -1, 25},
    {"destroyPieces", 44, 4, F::Array, 12, "1", 4, true},
    {"physPreset", 48, 4, F::Asset, 0, {}, 0, false, -1, 1},
    {"health", 52, 4},
    {"contents", 92, 4},
}};

// The graphics world header, rows in reading order (not offset order). Counts named
// "max(x, 0)" are signed; C is max(cellCount, 0), W = ceil(C / 32), L the shadowed
// primary lights (primaryLightCount - sunPrimaryLight - 1, at least 0).
inline constexpr std::array<Field, 85> GFXWORLD{{
    {"name", 0, 4, F::Name},
    {"baseName", 4, 4, F::String},
    {"indexCount", 16, 4},
    {"indices", 20, 4, F::Array, 2, "max(indexCount, 0)", 2},
    {"skySurfaceCount", 32, 4},
    {"skyStartSurfaces", 36, 4, F::Array, 4, "max(skySurfaceCount, 0)", 4},
    {"skyImage", 40, 4, F::Asset, 0, {}, 0, false, -1, 6},
    {"sunLight", 200, 4, F::Array, 64, "1", 4, true},
    {"probeCount", 228, 4},
    {"reflectionProbes", 232, 4, F::Array, 16, "probeCount", 4},
    {"probeTextures", 236, 4, F::Runtime, 4, "probeCount", 4},
    {"cellCount", 240, 4},
    {"planeCount", 8, 4},
    {"planes", 244, 4, F::Array, 20, "max(planeCount, 0)", 4, true},
    {"nodeCount", 12, 4},
    {"nodes", 248, 4, F::Array, 2, "max(nodeCount, 0)", 2},
    {"cellEntityBits", 252, 4, F::Runtime, 4, "C x 256", 4},
    {"cells", 260, 4, F::Array, 56, "C", 4},
    {"lightmapCount", 264, 4},
    {"lightmaps", 268, 4, F::Array, 8, "max(lightmapCount, 0)", 4},
    {"rowDataStart", 300, 4, F::Array, 2, "rows", 2},
    {"rawRowDataSize", 304, 4},
    {"rawRowData", 308, 4, F::Array, 1, "rawRowDataSize", 1},
    {"entryCount", 312, 4},
    {"entries", 316, 4, F::Array, 4, "entryCount", 4},
    {"colorCount", 320, 4},
    {"colors", 324, 4, F::Array, 168, "colorCount", 4},
    {"gridMins", 280, 6},
    {"gridMaxs", 286, 6},
    {"rowAxis", 292, 4},
    {"colAxis", 296, 4},
    {"lightmapPrimaryTextures", 328, 4, F::Runtime, 4, "max(lightmapCount, 0)", 4},
    {"lightmapSecondaryTextures", 332, 4, F::Runtime, 4, "max(lightmapCount, 0)", 4},
    {"brushModelCount", 336, 4},
    {"brushModels", 340, 4, F::Array, 56, "max(brushModelCount, 0)", 4},
    {"materialMemoryCount", 372, 4},
    {"materialMemory", 376, 4, F::Array, 8, "max(materialMemoryCount, 0)", 4},
    {"vertexCount", 48, 4},
    {"vertices", 52, 4, F::Array, 44, "vertexCount", 4},
    {"layerByteCount", 60, 4},
    {"layerBytes", 64, 4, F::Array, 1, "layerByteCount", 1},
    {"sunMaterialA", 384, 4, F::Asset, 0, {}, 0, false, -1, 4},
    {"sunMaterialB", 388, 4, F::Asset, 0, {}, 0, false, -1, 4},
    {"outdoorImage", 540, 4, F::Asset, 0, {}, 0, false, -1, 6},
    {"cellCasterBits", 544, 4, F::Runtime, 4, "W x C", 4},
    {"dynModels", 548, 4, F::Runtime, 6, "dynModelCount", 4},
    {"dynBrushes", 552, 4, F::Runtime, 4, "dynBrushCount", 4},
    {"lightShadowBits", 556, 4, F::Runtime, 4, "L x 4096", 4},
    {"lightModelBits", 560, 4, F::Runtime, 4, "dynModelCount x L", 4},
    {"lightBrushBits", 564, 4, F::Runtime, 4, "dynBrushCount x L", 4},
    {"modelLights", 568, 4, F::Runtime, 1, "dynModelCount", 1},
    {"sunPrimaryLight", 216, 4},
    {"primaryLightCount", 220, 4},
    {"shadowGeom", 572, 4, F::Array, 12, "primaryLightCount", 4},
    {"lightRegion", 576, 4, F::Array, 8, "primaryLightCount", 4},
    {"smodelCount", 580, 4},
    {"staticSurfaceCount", 584, 4},
    {"smodelVisData", 624, 12, F::Runtime, 1, "smodelCount", 1},
    {"surfaceVisData", 636, 12, F::Runtime, 1, "staticSurfaceCount", 1},
    {"sunBitCount", 616, 4},
    {"surfaceSunBits", 648, 4, F::Runtime, 4, "2 x sunBitCount", 128},
    {"sortedExtraCount", 588, 4},
    {"sortedSurfaces", 652, 4, F::Array, 2, "sortedExtraCount + staticSurfaceCount", 2},
    {"modelInstances", 656, 4, F::Array, 28, "smodelCount", 4},
    {"surfaceCount", 24, 4},
    {"surfaces", 660, 4, F::Array, 48, "max(surfaceCount, 0)", 4},
    {"groupCount", 224, 4},
    {"groups", 664, 4, F::Array, 32, "max(groupCount, 0)", 4},
    {"smodelDrawInsts", 668, 4, F::Array, 76, "smodelCount", 4},
    {"surfaceMaterials", 672, 4, F::Runtime, 8, "staticSurfaceCount", 4},
    {"sunBitCount2", 620, 4},
    {"surfaceSunBits2", 676, 4, F::Runtime, 4, "sunBitCount2", 128},
    {"dynEntityCountA", 684, 4},
    {"dynEntityCountB", 688, 4},
    {"dynModelCount", 692, 4},
    {"dynBrushCount", 696, 4},
    {"dynCellBitsA", 700, 4, F::Runtime, 4, "dynEntityCountA x C", 4},
    {"dynCellBitsB", 704, 4, F::Runtime, 4, "dynEntityCountB x C", 4},
    {"dynVisDataA", 708, 12, F::Runtime, 1, "dynEntityCountA x 32", 16},
    {"dynVisDataB", 720, 12, F::Runtime, 1, "dynEntityCountB x 32", 16},
    {"lightingBlock", 72, 128},
    {"sunWords", 204, 12},
    {"mins", 344, 12},
    {"maxs", 356, 12},
    {"dpvsWords", 592, 24},
}};
// The world has one sun light, 64 bytes; its last four bytes lead to a type 17 asset, a light
// definition.
inline constexpr std::array<Field, 3> SUNLIGHT{{
    {"color", 4, 12},
    {"direction", 16, 12},
    {"def", 60, 4, F::Asset, 0, {}, 0, false, -1, 17},
}};
// Position and image share one 16-byte record, so one index gives both. The world also reserves
// probeTextures under the same probeCount.
inline constexpr std::array<Field, 2> REFLECTIONPROBE{{
    {"origin", 0, 12},
    {"image", 12, 4, F::Asset, 0, {}, 0, false, -1, 6},
}};
// A cell owns its trees, portals, groups and probe indexes, followed in that order. The world
// sizes further storage by its cells: with 40 of them C is 40 and W is 2, so cellCasterBits
// reserves 2 x 40 = 80 words, 320 bytes.
inline constexpr std::array<Field, 8> GFXCELL{{
    {"treeCount", 24, 4},
    {"trees", 28, 4, F::Array, 44, "max(treeCount, 0)", 4},
    {"portalCount", 32, 4},
    {"portals", 36, 4, F::Array, 68, "max(portalCount, 0)", 4},
    {"groupCount", 40, 4},
    {"groups", 44, 4, F::Array, 4, "max(groupCount, 0)", 4},
    {"probeIndexCount", 48, 1},
    {"probeIndexes", 52, 4, F::Array, 1, "probeIndexCount", 1},
}};
// The count is two bytes at 34, close to the end of a 44-byte record: 6 indexes take 12 bytes. The
// other bytes have no row here.
inline constexpr std::array<Field, 2> AABBTREE{{
    {"smodelIndexCount", 34, 2},
    {"smodelIndexes", 36, 4, F::Array, 2, "smodelIndexCount", 2, true},
}};
// `linked` leads to 56 bytes, the size of a GfxCell, so following a portal can lead into another
// cell and from there to that cell's portals. vertexCount lies behind its pointer and is one byte:
// 4 vertices take 48 bytes.
inline constexpr std::array<Field, 3> PORTAL{{
    {"linked", 32, 4, F::Array, 56, "1", 4, true},
    {"vertices", 36, 4, F::Array, 12, "vertexCount", 4},
    {"vertexCount", 40, 1},
}};
inline constexpr std::array<Field, 2> LIGHTMAP{{
    {"primary", 0, 4, F::Asset, 0, {}, 0, false, -1, 6},
    {"secondary", 4, 4, F::Asset, 0, {}, 0, false, -1, 6},
}};
// The box starts at 24, as the first 24 bytes have no row. It is stored as two corners, and
// elements are 56 bytes apart.
inline constexpr std::array<Field, 3> BRUSHMODEL{{
    {"mins", 24, 12},
    {"maxs", 36, 12},
    {"surfaceWord", 48, 4},
}};
inline constexpr std::array<Field, 1> MATERIALMEMORY{{
    {"material", 0, 4, F::Asset, 0, {}, 0, false, -1, 4},
}};
// There is one record per primary light, primaryLightCount in all. surfaceCount 12 and smodelCount
// 5 lead to 24 bytes of surface indexes, then 10 bytes of model indexes; swapping the rows would
// swap the two lists.
inline constexpr std::array<Field, 4> SHADOWGEOM{{
    {"surfaceCount", 0, 2},
    {"smodelCount", 2, 2},
    {"surfaceIndexes", 4, 4, F::Array, 2, "surfaceCount", 2},
    {"smodelIndexes", 8, 4, F::Array, 2, "smodelCount", 2},
}};
// This array has primaryLightCount elements too, so a light's region and shadow geometry share its
// index. Two hulls take 160 bytes.
inline constexpr std::array<Field, 2> LIGHTREGION{{
    {"hullCount", 0, 4},
    {"hulls", 4, 4, F::Array, 80, "hullCount", 4},
}};
// The first 72 bytes have no row, which leaves the axes as the one array a hull owns: 3 axes take
// 60 bytes.
inline constexpr std::array<Field, 2> LIGHTREGIONHULL{{
    {"axisCount", 72, 4},
    {"axes", 76, 4, F::Array, 20, "axisCount", 4},
}};
// The index range counts single indices while triCount counts triangles: baseIndex 300 with
// triCount 20 covers indices 300 to 359. The bounds close the 48-byte record.
inline constexpr std::array<Field, 8> GFXSURFACE{{
    {"firstVertex", 4, 4},
    {"vertexCount", 8, 2},
    {"triCount", 10, 2},
    {"baseIndex", 12, 4},
    {"material", 16, 4, F::Asset, 0, {}, 0, false, -1, 4},
    {"lightmap", 20, 1},
    {"indexBytes", 21, 3},
    {"bounds", 24, 24},
}};
// The world holds smodelCount of these and as many 28-byte modelInstances, so one index serves
// both arrays. The axis is nine 4-byte values with the scale kept apart from it.
inline constexpr std::array<Field, 8> SMODELDRAWINST{{
    {"leadWord", 0, 4},
    {"origin", 4, 12},
    {"axis", 16, 36},
    {"scale", 52, 4},
    {"model", 56, 4, F::Asset, 0, {}, 0, false, -1, 3},
    {"byteA", 68, 1},
    {"primaryLight", 69, 1},
    {"byteB", 72, 1},
}};

// A row joins a label, the full name of the C++ struct, its size and its field table. The size has
// to equal the element size wherever the record is held in an array: MaterialTextureDef is 12 here
// and in the textures row of MATERIAL. Label and struct name may differ, as with GeomBrush and
// BrushWrapper, so look up a struct by the second column. A changed struct means changes to its
// field offsets, its size here and each array row that holds it.
inline constexpr std::array<Record, 56> RECORDS{{
    {"XAssetList", "tesk_bake::cod4::zone::raw::XAssetList", 16, LIST_HEADER},
    {"XAsset", "tesk_bake::cod4::zone::raw::XAsset", 8, ENTRY},
    {"MapEnts", "tesk_bake::cod4::zone::raw::MapEnts", 12, MAPENTS},
    {"RawFile", "tesk_bake::cod4::zone::raw::RawFile", 12, RAWFILE},
    {"GfxImage", "tesk_bake::cod4::zone::raw::GfxImage", 36, IMAGE},
    {"GfxImageLoadDefHead", "tesk_bake::cod4::zone::raw::GfxImageLoadDefHead", 16, LOADDEF},
    {"Material", "tesk_bake::cod4::zone::raw::Material", 80, MATERIAL},
    {"MaterialTextureDef", "tesk_bake::cod4::zone::raw::MaterialTextureDef", 12, TEXDEF},
    {"MaterialWater", "tesk_bake::cod4::zone::raw::water_t", 68, WATER},
    {"MaterialConstantDef", "tesk_bake::cod4::zone::raw::MaterialConstantDef", 32, CONSTANT},
    {"GfxStateBits", "tesk_bake::cod4::zone::raw::GfxStateBits", 8, STATEBITS},
    {"MaterialTechniqueSet", "tesk_bake::cod4::zone::raw::MaterialTechniqueSet", 148, TECHSET},
    {"MaterialTechniqueHead", "tesk_bake::cod4::zone::raw::MaterialTechniqueHead", 8, TECHNIQUE},
    {"MaterialPass", "tesk_bake::cod4::zone::raw::MaterialPass", 20, PASS},
    {"MaterialShaderArgument", "tesk_bake::cod4::zone::raw::MaterialShaderArgument", 8, SHADER_ARG},
    {"MaterialShader", "tesk_bake::cod4::zone::raw::MaterialShader", 16, SHADER},
    {"GfxLightDef", "tesk_bake::cod4::zone::raw::GfxLightDef", 16, LIGHTDEF},
    {"PhysPreset", "tesk_bake::cod4::zone::raw::PhysPreset", 44, PHYSPRESET},
    {"XModelPieces", "tesk_bake::cod4::zone::raw::XModelPieces", 12, XMODELPIECES},
    {"XModelPiece", "tesk_bake::cod4::zone::raw::XModelPiece", 16, XMODELPIECE},
    {"ComWorld", "tesk_bake::cod4::zone::raw::ComWorld", 16, COMWORLD},
    {"ComPrimaryLight", "tesk_bake::cod4::zone::raw::ComPrimaryLight", 68, PRIMARY_LIGHT},
    {"BrushSide", "tesk_bake::cod4::zone::raw::cbrushside_t", 12, BRUSHSIDE},
    {"Plane", "tesk_bake::cod4::zone::raw::Plane", 20, PLANE},
    {"CBrush", "tesk_bake::cod4::zone::raw::CBrush", 80, CBRUSH},
    {"CLeafBrushNode", "tesk_bake::cod4::zone::raw::CLeafBrushNode", 20, LEAFBRUSHNODE},
    {"cmodel_t", "tesk_bake::cod4::zone::raw::cmodel_t", 72, CMODEL},
    {"ClipMap", "tesk_bake::cod4::zone::raw::ClipMap", 284, CLIPMAP},
    {"cStaticModel_t", "tesk_bake::cod4::zone::raw::cStaticModel_t", 80, STATICMODEL},
    {"ClipMaterial", "tesk_bake::cod4::zone::raw::ClipMaterial", 72, CLIPMATERIAL},
    {"cNode_t", "tesk_bake::cod4::zone::raw::cNode_t", 8, CNODE},
    {"CollisionPartition", "tesk_bake::cod4::zone::raw::CollisionPartition", 12, PARTITION},
    {"DynEntityDef", "tesk_bake::cod4::zone::raw::DynEntityDef", 96, DYNENTDEF},
    {"XModel", "tesk_bake::cod4::zone::raw::XModel", 220, XMODEL},
    {"XModelLodInfo", "tesk_bake::cod4::zone::raw::XModelLodInfo", 28, LODINFO},
    {"XSurface", "tesk_bake::cod4::zone::raw::XSurface", 56, XSURFACE},
    {"XRigidVertList", "tesk_bake::cod4::zone::raw::XRigidVertList", 12, RIGIDVERTS},
    {"XSurfaceCollisionTree", "tesk_bake::cod4::zone::raw::XSurfaceCollisionTree", 40, COLLTREE},
    {"XModelCollSurf", "tesk_bake::cod4::zone::raw::XModelCollSurf", 44, COLLSURF},
    {"PhysGeomList", "tesk_bake::cod4::zone::raw::PhysGeomList", 44, PHYSGEOMLIST},
    {"PhysGeomInfo", "tesk_bake::cod4::zone::raw::PhysGeomInfo", 68, PHYSGEOMINFO},
    {"GeomBrush", "tesk_bake::cod4::zone::raw::BrushWrapper", 80, GEOMBRUSH},
    {"GfxWorld", "tesk_bake::cod4::zone::raw::GfxWorld", 732, GFXWORLD},
    {"GfxSunLight", "tesk_bake::cod4::zone::raw::GfxSunLight", 64, SUNLIGHT},
    {"GfxReflectionProbe", "tesk_bake::cod4::zone::raw::GfxReflectionProbe", 16, REFLECTIONPROBE},
    {"GfxCell", "tesk_bake::cod4::zone::raw::GfxCell", 56, GFXCELL},
    {"GfxAabbTree", "tesk_bake::cod4::zone::raw::GfxAabbTree", 44, AABBTREE},
    {"GfxPortal", "tesk_bake::cod4::zone::raw::GfxPortal", 68, PORTAL},
    {"GfxLightmapArray", "tesk_bake::cod4::zone::raw::GfxLightmapArray", 8, LIGHTMAP},
    {"GfxBrushModel", "tesk_bake::cod4::zone::raw::GfxBrushModel", 56, BRUSHMODEL},
    {"MaterialMemory", "tesk_bake::cod4::zone::raw::MaterialMemory", 8, MATERIALMEMORY},
    {"GfxShadowGeometry", "tesk_bake::cod4::zone::raw::GfxShadowGeometry", 12, SHADOWGEOM},
    {"GfxLightRegion", "tesk_bake::cod4::zone::raw::GfxLightRegion", 8, LIGHTREGION},
    {"GfxLightRegionHull", "tesk_bake::cod4::zone::raw::GfxLightRegionHull", 80, LIGHTREGIONHULL},
    {"GfxSurface", "tesk_bake::cod4::zone::raw::GfxSurface", 48, GFXSURFACE},
    {"GfxStaticModelDrawInst", "tesk_bake::cod4::zone::raw::GfxStaticModelDrawInst", 76, SMODELDRAWINST},
}};

// 16 and 8 are the sizes of XAssetList and XAsset in RECORDS, and 32 is the last number in TYPES,
// so they must change together with those tables. The mask is built from the fifth column of
// TYPES, which is false in every row here. The {} in the message takes the type that was refused.
inline constexpr Game GAME{cod4::zone::stream::IW3_ABI, 44, 16, 8, 32, TYPES, stop_mask_of(TYPES), false,
                           "asset type {} is not supported by this reader (only multiplayer map zones are)", RECORDS};

}  // namespace tesk_bake::iw::layout::iw3
