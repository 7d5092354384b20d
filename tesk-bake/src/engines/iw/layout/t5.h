// Black Ops (T5): memory blocks, asset types and zone record layouts.
#pragma once

#include <array>

#include "engines/iw/layout/layout.h"

namespace tesk_bake::bo1::zone {

namespace stream {
// One kind per block, seven in all. The texture field of IMAGE pushes block 0 for its inline read,
// and that block is the single entry of kind 0 here. The array has to stand before T5_ABI, whose
// constant initializer uses it.
inline constexpr std::array<uint8_t, 7> T5_KINDS{0, 1, 1, 1, 2, 2, 2};
// Game keeps its ABI by reference, so this must be an object of static lifetime: GAME below binds
// to it, and a constexpr Game could not refer to a temporary or a local.
inline constexpr iw::stream::Abi T5_ABI{"t5", T5_KINDS, 4, 29, 4, 4, 1};
}  // namespace stream

// The enumerators take their values from their position, XModelPieces = 0, Image = 8, up to
// EmblemSet = 42, and these are the numbers in the TYPES rows below. Inserting or moving one
// shifts all that follow and breaks the match with TYPES and with the asset numbers written in the
// field tables.
enum class AssetType : uint8_t {
  XModelPieces, PhysPreset, PhysConstraints, DestructibleDef, XAnim, XModel, Material, Techset, Image, Sound,
  SoundPatch, ClipMap, ClipMapPvs, ComWorld, GameWorldSp, GameWorldMp, MapEnts, GfxWorld, LightDef, UiMap,
  Font, MenuList, Menu, Localize, Weapon, WeaponDef, WeaponVariant, SndDriverGlobals, Fx, ImpactFx, AiType,
  MpType, MpBody, MpHead, Character, XModelAlias, RawFile, StringTable, PackIndex, XGlobals, Ddl, Glasses,
  EmblemSet,
};

}  // namespace tesk_bake::bo1::zone

namespace tesk_bake::iw::layout::t5 {

using R = Reader;
// Each row's number equals its position, so row 8 is type 8. One row is folded: clipmap_pvs (12)
// uses the clipmap reader and is filed under 11. The rows with stop set are 19, 27, 30 to 35, 38,
// 40 and 42, and GAME's stop_mask must name the same set. Having no reader does not imply stop:
// weapondef and weaponvariant have Reader::None with stop false. A new asset type needs its row
// here, its enumerator above and, if it is now the highest, a new last_type.
inline constexpr std::array<TypeRow, 43> TYPES{{
    {0, "xmodelpieces", R::XModelPieces, "misc::load_xmodelpieces", false, 0},
    {1, "physpreset", R::PhysPreset, "misc::load_physpreset", false, 1},
    {2, "physconstraints", R::PhysConstraints, "misc::load_phys_constraints", false, 2},
    {3, "destructibledef", R::Destructible, "misc::load_destructible", false, 3},
    {4, "xanim", R::XAnim, "misc::load_xanim", false, 4},
    {5, "xmodel", R::XModel, "xmodel::load_xmodel", false, 5},
    {6, "material", R::Material, "material::load_material", false, 6},
    {7, "techset", R::Techset, "techset::load_techset", false, 7},
    {8, "image", R::Image, "image::load_image", false, 8},
    {9, "sound", R::Sound, "sound::load_sound", false, 9},
    {10, "sound_patch", R::SoundPatch, "sound::load_sound_patch", false, 10},
    {11, "clipmap", R::ClipMap, "clipmap::load_clipmap", false, 11},
    {12, "clipmap_pvs", R::ClipMap, "clipmap::load_clipmap", false, 11},
    {13, "comworld", R::ComWorld, "world::load_comworld", false, 13},
    {14, "gameworld_sp", R::GameWorld, "world::load_gameworld", false, 14},
    {15, "gameworld_mp", R::GameWorld, "world::load_gameworld", false, 15},
    {16, "mapents", R::MapEnts, "clipmap::load_mapents", false, 16},
    {17, "gfxworld", R::GfxWorld, "world::load_gfxworld", false, 17},
    {18, "lightdef", R::LightDef, "world::load_lightdef", false, 18},
    {19, "ui_map", R::None, "", true, 19},
    {20, "font", R::Font, "menu::load_font", false, 20},
    {21, "menulist", R::MenuList, "menu::load_menulist", false, 21},
    {22, "menu", R::Menu, "menu::load_menu", false, 22},
    {23, "localize", R::Localize, "menu::load_localize", false, 23},
    {24, "weapon", R::Weapon, "weapon::load_weapon", false, 24},
    {25, "weapondef", R::None, "", false, 25},
    {26, "weaponvariant", R::None, "", false, 26},
    {27, "snddriverglobals", R::None, "", true, 27},
    {28, "fx", R::Fx, "fx::load_fx", false, 28},
    {29, "impactfx", R::ImpactFx, "misc::load_impactfx", false, 29},
    {30, "aitype", R::None, "", true, 30},
    {31, "mptype", R::None, "", true, 31},
    {32, "mpbody", R::None, "", true, 32},
    {33, "mphead", R::None, "", true, 33},
    {34, "character", R::None, "", true, 34},
    {35, "xmodelalias", R::None, "", true, 35},
    {36, "rawfile", R::RawFile, "misc::load_rawfile", false, 36},
    {37, "stringtable", R::StringTable, "misc::load_stringtable", false, 37},
    {38, "packindex", R::None, "", true, 38},
    {39, "xglobals", R::XGlobals, "misc::load_xglobals", false, 39},
    {40, "ddl", R::None, "", true, 40},
    {41, "glasses", R::Glasses, "misc::load_glasses", false, 41},
    {42, "emblemset", R::None, "", true, 42},
}};

using F = Follow;
// The four words fill the 16 bytes that GAME gives as list_header_size. The element size of
// assets, 8, is the size of an XAsset and also GAME's entry_size, so the three must change
// together. With assetCount 3 the entries take 24 bytes.
inline constexpr std::array<Field, 4> LIST_HEADER{{
    {"stringCount", 0, 4},
    {"strings", 4, 4, F::Array, 4, "stringCount", 4},
    {"assetCount", 8, 4},
    {"assets", 12, 4, F::Array, 8, "assetCount", 4},
}};
// The header field is an asset reference whose asset number stays at the default -1, since no
// fixed type can be given: the entry's own type word decides it. The other asset fields in these
// tables carry a fixed number.
inline constexpr std::array<Field, 2> ENTRY{{
    {"type", 0, 4},
    {"header", 4, 4, F::Asset},
}};
// The length lies behind the pointer it governs, so the whole 12-byte record has to be at hand
// before the text is followed. A negative entityLength counts as 0 bytes. Unlike RAWFILE, no extra
// byte is added to the length.
inline constexpr std::array<Field, 3> MAPENTS{{
    {"name", 0, 4, F::Name},
    {"entityString", 4, 4, F::Array, 1, "max(entityLength, 0)", 1},
    {"entityLength", 8, 4},
}};
// The buffer holds one byte more than len says: len 10 gives 11 bytes, and len 0 or a negative len
// still gives 1. Leaving out the + 1 would put the stream one byte short for whatever is read
// next.
inline constexpr std::array<Field, 3> RAWFILE{{
    {"name", 0, 4, F::Name},
    {"len", 4, 4},
    {"buffer", 8, 4, F::Array, 1, "max(len, 0) + 1", 1},
}};
// Both arrays have one element per cell. A table of 3 columns and 4 rows has 12 cells, so 96 bytes
// of values and 24 bytes of cellIndex. Each factor is clamped before the product, so two negative
// counts cannot multiply into a positive one.
inline constexpr std::array<Field, 5> STRINGTABLE{{
    {"name", 0, 4, F::Name},
    {"columnCount", 4, 4},
    {"rowCount", 8, 4},
    {"values", 12, 4, F::Array, 8, "max(columnCount, 0) x max(rowCount, 0)", 4},
    {"cellIndex", 16, 4, F::Array, 2, "max(columnCount, 0) x max(rowCount, 0)", 2},
}};
// A cell is 8 bytes, as the values array in STRINGTABLE steps, but the string pointer fills just
// the first 4. Stepping by the field's width in place of the record's size would land in the
// middle of a cell.
inline constexpr std::array<Field, 1> CELL{{
    {"string", 0, 4, F::String},
}};

// The texture field names one load definition head, followed by dataSize pixel bytes.
inline constexpr std::array<Field, 10> IMAGE{{
    {"texture", 0, 4, F::Array, 12, "1, then dataSize bytes", 4, true, 0},
    {"mapType", 4, 1},
    {"codeA", 5, 1},
    {"codeB", 6, 1},
    {"flagA", 7, 1},
    {"flagB", 10, 1},
    {"width", 20, 2},
    {"height", 22, 2},
    {"depth", 24, 2},
    {"name", 44, 4, F::Name},
}};
// The data row has width 0 because there is no pointer to follow: the bytes start at offset 12,
// right where the head ends. With dataSize 4096 the head and its data together take 12 + 4096 =
// 4108 bytes.
inline constexpr std::array<Field, 5> LOADDEF{{
    {"defByte", 0, 1},
    {"defFlags", 1, 1},
    {"format", 4, 4},
    {"dataSize", 8, 4},
    {"data", 12, 0, F::Array, 1, "dataSize", 1},
}};

// Material header and the records its arrays hold; the arrays are followed in header
// order (techset, textures, constants, states), the order the game wrote them.
inline constexpr std::array<Field, 14> MATERIAL{{
    {"name", 0, 4, F::Name},
    {"gameFlags", 4, 1},
    {"sort", 9, 1},
    {"surfaceBits", 24, 4},
    {"techniqueStates", 40, 130},
    {"textureCount", 170, 1},
    {"constantCount", 171, 1},
    {"stateCount", 172, 1},
    {"auxByte1", 173, 1},
    {"auxByte2", 174, 1},
    {"techset", 176, 4, F::Asset, 0, {}, 0, true, -1, 7},
    {"textures", 180, 4, F::Array, 16, "textureCount", 4, true},
    {"constants", 184, 4, F::Array, 32, "constantCount", 16, true},
    {"states", 188, 4, F::Array, 8, "stateCount", 4, true},
}};
// The pointer at 8/8/12 is the water record for usage 11, an image otherwise.
inline constexpr std::array<Field, 5> TEXDEF{{
    {"id", 0, 4},
    {"aux", 4, 3},
    {"usage", 7, 1},
    {"image", 12, 4, F::Asset, 0, {}, 0, true, -1, 8},
    {"water", 12, 4, F::Array, 68, "1", 4, true},
}};
// Reached through the water row of TEXDEF. Both arrays have countA x countB elements but differ in
// element size: 64 by 64 gives 4096 elements, 32768 bytes for arrayA and 16384 for arrayB. The
// counts are clamped one by one, since -2 x -3 would otherwise pass as 6. The image in the last
// word is a further asset reference.
inline constexpr std::array<Field, 5> WATER{{
    {"arrayA", 4, 4, F::Array, 8, "max(countA, 0) x max(countB, 0)", 4},
    {"arrayB", 8, 4, F::Array, 4, "max(countA, 0) x max(countB, 0)", 4},
    {"countA", 12, 4},
    {"countB", 16, 4},
    {"image", 64, 4, F::Asset, 0, {}, 0, true, -1, 8},
}};
// The name is 12 bytes held in the record, not a pointer, so there is nothing to follow. The three
// fields fill the 32 bytes that the constants array in MATERIAL steps by.
inline constexpr std::array<Field, 3> CONSTANT{{
    {"id", 0, 4},
    {"name", 4, 12},
    {"value", 16, 16},
}};
// Two plain words fill the 8-byte element of the states array in MATERIAL. With stateCount 5 that
// array is 40 bytes.
inline constexpr std::array<Field, 2> STATEBITS{{
    {"loadBits0", 0, 4},
    {"loadBits1", 4, 4},
}};

// A technique set: slot i of `techniques` at its offset + i x 4. A technique is its head
// directly followed by passCount passes; its name string comes after the passes.
inline constexpr std::array<Field, 3> TECHSET{{
    {"name", 0, 4, F::Name},
    {"headerByte", 4, 1},
    {"techniques", 8, 520, F::Array, 8, "per slot: 1 technique", 4},
}};
// TECHSET has 520 / 4 = 130 slots that can lead here. The head is 8 bytes and a pass 20, so with
// passCount 2 they take 8 + 2 x 20 = 48 bytes in one run. The name pointer sits first in the head
// although its string is read after the passes, so it must be kept until then.
inline constexpr std::array<Field, 2> TECHNIQUE{{
    {"name", 0, 4, F::String},
    {"passCount", 6, 2},
}};
// The three argument counts are one byte each and describe one array, so they are added before it
// is read. The sum needs a type wider than a byte: 200 + 100 + 0 is 300 arguments, or 2400 bytes,
// while an 8-bit sum would wrap to 44. The declaration and both shaders accept offset pointers;
// args does not.
inline constexpr std::array<Field, 7> PASS{{
    {"vertexDecl", 0, 4, F::Array, 108, "1", 4, true},
    {"vertexShader", 4, 4, F::Array, 16, "1", 4, true},
    {"pixelShader", 8, 4, F::Array, 16, "1", 4, true},
    {"argCount1", 12, 1},
    {"argCount2", 13, 1},
    {"argCount3", 14, 1},
    {"args", 16, 4, F::Array, 8, "argCount1 + argCount2 + argCount3", 4},
}};
// Whether the word at 4 is a pointer depends on type. For 1 and 7 it leads to one 16-byte value;
// for other types it is not followed, and treating it as a pointer would read data that is not
// there.
inline constexpr std::array<Field, 2> SHADER_ARG{{
    {"type", 0, 2},
    {"value", 4, 4, F::Array, 16, "1 when type is 1 or 7", 4, true},
}};
// One layout serves both the vertexShader and pixelShader rows of PASS, which name 16-byte
// elements. programSize counts 4-byte units, not bytes: 100 means 400 bytes. The name is followed
// as a plain string, as shaders have no row of their own in TYPES.
inline constexpr std::array<Field, 3> SHADER{{
    {"name", 0, 4, F::String},
    {"program", 8, 4, F::Array, 4, "programSize", 4},
    {"programSize", 12, 2},
}};

// A light definition names its image; only the image's read matters.
inline constexpr std::array<Field, 2> LIGHTDEF{{
    {"name", 0, 4, F::Name},
    {"lightImage", 4, 4, F::Asset, 0, {}, 0, true, -1, 8},
}};

// A physics preset: its name and one further string; nothing else is read.
inline constexpr std::array<Field, 2> PHYSPRESET{{
    {"name", 0, 4, F::Name},
    {"extraString", 28, 4, F::String},
}};
// A single field is named, but the record is 40 bytes long. That size, given in RECORDS, is what
// carries a reader past the other 36 bytes.
inline constexpr std::array<Field, 1> XGLOBALS{{
    {"name", 0, 4, F::Name},
}};

// Model pieces, an asset and a record inside a clip map: each piece names a model.
inline constexpr std::array<Field, 3> XMODELPIECES{{
    {"name", 0, 4, F::Name},
    {"pieceCount", 4, 4},
    {"pieces", 8, 4, F::Array, 16, "max(pieceCount, 0)", 4},
}};
// The arguments 0, {}, 0, true, -1 fill elem_size, count, align, shared and push so that the last
// one can set the asset number, here 5 for xmodel. Only the first 4 of a piece's 16 bytes are
// described.
inline constexpr std::array<Field, 1> XMODELPIECE{{
    {"model", 0, 4, F::Asset, 0, {}, 0, true, -1, 5},
}};

// The comworld: its primary lights, whose names follow the whole light array.
inline constexpr std::array<Field, 7> COMWORLD{{
    {"name", 0, 4, F::Name},
    {"primaryLightCount", 8, 4},
    {"primaryLights", 12, 4, F::Array, 220, "primaryLightCount", 4},
    {"extraPairCount", 32, 4},
    {"extraPairs", 36, 4, F::Array, 8, "extraPairCount", 4},
    {"extraTripleCount", 56, 4},
    {"extraTriples", 60, 4, F::Array, 12, "extraTripleCount", 4},
}};
// The lightName pointer is the last word of the 220-byte record. Because the strings come after
// the whole array, a reader has to take all records first and then go through them again for the
// names: with 2 lights, 440 bytes of records precede the first string.
inline constexpr std::array<Field, 9> PRIMARY_LIGHT{{
    {"byte0", 0, 1},
    {"byte2", 2, 1},
    {"vec0", 8, 12},
    {"vec1", 20, 12},
    {"vec2", 32, 12},
    {"value0", 44, 4},
    {"value1", 48, 4},
    {"value2", 52, 4},
    {"lightName", 216, 4, F::String},
}};

// A brush side names its plane first; the other 8 bytes stay with the caller. A plane
// is copied whole as it stands.
inline constexpr std::array<Field, 2> BRUSHSIDE{{
    {"plane", 0, 4, F::Array, 20, "1", 4, true},
    {"sideFlags", 4, 8},
}};
// The three fields fill all 20 bytes. That size is repeated as the element size of the plane
// references in BRUSHSIDE, CNODE, GEOMBRUSH, CLIPMAP and GFXWORLD, so it cannot change in one
// place alone. Alignment belongs to the reference, not to the plane: 16 in GEOMBRUSH, 4 in the
// others.
inline constexpr std::array<Field, 3> PLANE{{
    {"normal", 0, 12},
    {"dist", 12, 4},
    {"rest", 16, 4},
}};

// A model: count and value fields, then the pointers in the order they are followed.
inline constexpr std::array<Field, 27> XMODEL{{
    {"name", 0, 4, F::Name},
    {"numBones", 4, 1},
    {"numRootBones", 5, 1},
    {"numSurfs", 6, 1},
    {"lodInfo", 40, 128},
    {"numCollSurfs", 176, 4},
    {"contents", 180, 4},
    {"radius", 188, 4},
    {"mins", 192, 12},
    {"maxs", 204, 12},
    {"numLods", 216, 2},
    {"flags", 228, 1},
    {"numCollmaps", 240, 1},
    {"boneNames", 8, 4, F::Array, 2, "numBones", 2, true},
    {"nonRootBytes", 12, 4, F::Array, 1, "nonRoot", 1, true},
    {"nonRootShorts", 16, 4, F::Array, 8, "nonRoot", 2, true},
    {"nonRootFloats", 20, 4, F::Array, 4, "4 * nonRoot", 4, true},
    {"boneBytes", 24, 4, F::Array, 1, "numBones", 1, true},
    {"boneBases", 28, 4, F::Array, 32, "numBones", 4, true},
    {"surfs", 32, 4, F::Array, 68, "numSurfs", 4},
    {"materialHandles", 36, 4, F::Array, 4, "numSurfs", 4, false, -1, 6},
    {"collSurfs", 172, 4, F::Array, 44, "max(numCollSurfs, 0)", 4},
    {"boneInfos", 184, 4, F::Array, 44, "numBones", 4},
    {"surfaceExtras", 220, 4, F::Array, 16, "numSurfs", 4},
    {"physPreset", 236, 4, F::Asset, 0, {}, 0, false, -1, 1},
    {"collmaps", 244, 4, F::Array, 4, "numCollmaps", 4, true},
    {"physConstraints", 248, 4, F::Asset, 0, {}, 0, false, -1, 2},
}};
// The lodInfo field of XMODEL is 128 bytes, room for four of these 32-byte entries. They are
// stored inside the model, so the space is taken up whatever numLods says. Bytes 8 to 31 of an
// entry have no row.
inline constexpr std::array<Field, 3> LODINFO{{
    {"dist", 0, 4},
    {"surfCount", 4, 2},
    {"firstSurf", 6, 2},
}};
// The 8 bytes of blendCounts are four 2-byte counts, c0 to c3. With 10, 4, 2 and 1, blendVerts has
// 10 + 12 + 10 + 7 = 39 elements (78 bytes) and blendWords has 12 x 17 = 204 elements (816 bytes).
// triIndices stands last although its offset is 12; lookups go by name, so row order does not
// affect them. Its element is a whole triangle of 6 bytes, so triCount is not multiplied by 3.
inline constexpr std::array<Field, 9> XSURFACE{{
    {"vertListCount", 1, 1},
    {"vertCount", 4, 2},
    {"triCount", 6, 2},
    {"blendCounts", 16, 8},
    {"blendVerts", 24, 4, F::Array, 2, "c0 + 3c1 + 5c2 + 7c3", 2, true},
    {"blendWords", 28, 4, F::Array, 4, "12 (c0 + c1 + c2 + c3)", 4, true},
    {"verts", 32, 4, F::Array, 32, "vertCount", 16, true},
    {"vertList", 40, 4, F::Array, 12, "vertListCount", 4, true},
    {"triIndices", 12, 4, F::Array, 6, "triCount", 16, true},
}};
// The element of vertList in XSURFACE. boneOffset, listWords and the pointer fill its 12 bytes;
// the pointer leads to one 40-byte collision tree, laid out in COLLTREE.
inline constexpr std::array<Field, 3> RIGIDVERTS{{
    {"boneOffset", 0, 2},
    {"listWords", 2, 6},
    {"collisionTree", 8, 4, F::Array, 40, "1", 4, true},
}};
// Nodes need a start on a 16-byte boundary, while leafs need just 2: from position 100 the nodes
// would begin at 112. With nodeCount 5 and leafCount 7 the arrays take 80 and 14 bytes. The first
// 24 bytes of the record have no row.
inline constexpr std::array<Field, 4> COLLTREE{{
    {"nodeCount", 24, 4},
    {"nodes", 28, 4, F::Array, 16, "nodeCount", 16},
    {"leafCount", 32, 4},
    {"leafs", 36, 4, F::Array, 2, "leafCount", 2},
}};
// The seven fields cover all 44 bytes. numCollTris is clamped, so a negative count means no
// triangles; 10 of them take 480 bytes.
inline constexpr std::array<Field, 7> COLLSURF{{
    {"collTris", 0, 4, F::Array, 48, "max(numCollTris, 0)", 4},
    {"numCollTris", 4, 4},
    {"mins", 8, 12},
    {"maxs", 20, 12},
    {"firstWord", 32, 4},
    {"contents", 36, 4},
    {"surfaceFlags", 40, 4},
}};
// Collision maps of a model: a pointer list, each to one record of geometries.
inline constexpr std::array<Field, 1> COLLMAPPTR{{
    {"collmap", 0, 4, F::Array, 12, "1", 4, true},
}};
// Reached from a model in steps: collmaps gives numCollmaps pointers, each leads to one of these
// 12-byte records, and each record to its geometries. A count of 3 means 3 x 68 = 204 bytes of
// geometries.
inline constexpr std::array<Field, 2> COLLMAP{{
    {"count", 0, 4},
    {"geoms", 4, 4, F::Array, 68, "count", 16, true},
}};
// Alignment 16 on the geoms array applies to its start, not to each element: the second 68-byte
// geometry begins 68 bytes after the first. The brush it points to is aligned to 16 by itself, and
// offset pointers are not accepted for it.
inline constexpr std::array<Field, 1> PHYSGEOMINFO{{
    {"brush", 0, 4, F::Array, 96, "1", 16},
}};
// The same size as CBRUSH, with the side count and pointer at the same offsets, but not
// interchangeable with it: here the word at 92 is a plane array, which CBRUSH has no row for.
// numSides governs both sides and planes, so 6 sides mean 72 bytes of sides and 120 bytes of
// planes.
inline constexpr std::array<Field, 5> GEOMBRUSH{{
    {"numSides", 28, 4},
    {"sides", 32, 4, F::Array, 12, "numSides", 4, true},
    {"brushWordCount", 84, 4},
    {"brushWords", 88, 4, F::Array, 12, "brushWordCount", 4},
    {"planes", 92, 4, F::Array, 20, "numSides", 16, true},
}};

// A collision brush: box, contents and sides (see load_brush), then the game's extras.
inline constexpr std::array<Field, 8> CBRUSH{{
    {"mins", 0, 12},
    {"contents", 12, 4},
    {"maxs", 16, 12},
    {"sideCount", 28, 4},
    {"sides", 32, 4, F::Array, 12, "sideCount", 4, true},
    {"axialFlags", 36, 48},
    {"pointCount", 84, 4},
    {"points", 88, 4, F::Array, 12, "pointCount", 4, true},
}};
// A leaf-brush node: a leaf lists brushes, an inner node gives its children's offsets.
inline constexpr std::array<Field, 5> LEAFBRUSHNODE{{
    {"axis", 0, 1},
    {"leafBrushCount", 2, 2},
    {"contents", 4, 4},
    {"leafBrushes", 8, 4, F::Array, 2, "leafBrushCount", 2, true},
    {"childOffsets", 16, 4},
}};
// The element of cmodels in CLIPMAP. The rows leave gaps at 24 to 63 and 68 to 71, so the step
// from one element to the next has to be the record size of 72 and cannot be worked out from the
// fields.
inline constexpr std::array<Field, 3> CMODEL{{
    {"mins", 0, 12},
    {"maxs", 12, 12},
    {"leafBrushRoot", 64, 4},
}};

// The collision map header, rows in reading order.
inline constexpr std::array<Field, 53> CLIPMAP{{
    {"name", 0, 4, F::Name},
    {"planeCount", 8, 4},
    {"planes", 12, 4, F::Array, 20, "max(planeCount, 0)", 4, true},
    {"staticModelCount", 16, 4},
    {"staticModels", 20, 4, F::Array, 80, "staticModelCount", 4},
    {"materialCount", 24, 4},
    {"materials", 28, 4, F::Array, 72, "materialCount", 4},
    {"brushsideCount", 32, 4},
    {"brushsides", 36, 4, F::Array, 12, "brushsideCount", 4, true},
    {"nodeCount", 40, 4},
    {"nodes", 44, 4, F::Array, 8, "nodeCount", 4},
    {"leafCount", 48, 4},
    {"leafs", 52, 4, F::Array, 44, "leafCount", 4},
    {"leafbrushCount", 64, 4},
    {"leafbrushes", 68, 4, F::Array, 2, "leafbrushCount", 2},
    {"leafbrushNodeCount", 56, 4},
    {"leafbrushNodes", 60, 4, F::Array, 20, "leafbrushNodeCount", 4},
    {"leafsurfaceCount", 72, 4},
    {"leafsurfaces", 76, 4, F::Array, 4, "leafsurfaceCount", 4},
    {"vertCount", 80, 4},
    {"verts", 84, 4, F::Array, 12, "vertCount", 4},
    {"extraPointCount", 88, 4},
    {"extraPoints", 92, 4, F::Array, 12, "extraPointCount", 4},
    {"extraIndexCount", 96, 4},
    {"extraIndices", 100, 4, F::Array, 2, "extraIndexCount", 2},
    {"triCount", 104, 4},
    {"triIndices", 108, 4, F::Array, 2, "3 max(triCount, 0)", 2},
    {"triEdgeIsWalkable", 112, 4, F::Array, 1, "(3 max(triCount, 0) + 31) / 32 * 4", 1},
    {"borderCount", 116, 4},
    {"borders", 120, 4, F::Array, 28, "max(borderCount, 0)", 4},
    {"partitionCount", 124, 4},
    {"partitions", 128, 4, F::Array, 20, "max(partitionCount, 0)", 4},
    {"aabbTreeCount", 132, 4},
    {"aabbTrees", 136, 4, F::Array, 32, "max(aabbTreeCount, 0)", 16},
    {"cmodelCount", 140, 4},
    {"cmodels", 144, 4, F::Array, 72, "cmodelCount", 4},
    {"brushCount", 148, 2},
    {"brushes", 152, 4, F::Array, 96, "brushCount", 16},
    {"visRowCount", 156, 4},
    {"visRowBytes", 160, 4},
    {"visibility", 164, 4, F::Array, 1, "max(visRowCount, 0) * max(visRowBytes, 0)", 1},
    {"mapEnts", 172, 4, F::Asset, 0, {}, 0, true, -1, 16},
    {"boxBrush", 176, 4, F::Array, 96, "1", 16, true},
    {"dynEntCounts", 254, 8},
    {"dynEntDefs", 264, 8, F::Array, 84, "dynEntCounts[i]", 4},
    {"dynEntRuntimeA", 272, 8, F::Runtime, 32, "dynEntCounts[i]", 4},
    {"dynEntRuntimeB", 280, 8, F::Runtime, 20, "dynEntCounts[i]", 4},
    {"dynEntRuntimeC", 288, 8, F::Runtime, 8, "dynEntCounts[2 + i]", 4},
    {"dynEntRuntimeD", 296, 16, F::Runtime, 32, "dynEntCounts[k]", 4},
    {"constraintCount", 312, 4},
    {"constraints", 316, 4, F::Array, 168, "max(constraintCount, 0)", 4},
    {"extraRuntimeCount", 320, 4},
    {"extraRuntime", 324, 4, F::Runtime, 3188, "max(extraRuntimeCount, 0)", 4},
}};
// Apart from the first word, the fields cover the whole 80 bytes. The model reference does not
// accept offset pointers, unlike the one in XMODELPIECE, although both name asset type 5.
inline constexpr std::array<Field, 5> STATICMODEL{{
    {"xmodel", 4, 4, F::Asset, 0, {}, 0, false, -1, 5},
    {"origin", 8, 12},
    {"invScaledAxis", 20, 36},
    {"absmin", 56, 12},
    {"absmax", 68, 12},
}};
// The name is a fixed 64-byte field inside the record and not a string pointer. An element
// therefore has nothing to follow, and 5 materials are one plain run of 360 bytes.
inline constexpr std::array<Field, 3> CLIPMATERIAL{{
    {"name", 0, 64},
    {"surfaceFlags", 64, 4},
    {"contents", 68, 4},
}};
// The plane pointer may be an offset to a plane already read, so a node need not bring its own 20
// bytes. CLIPMAP reads its planes array ahead of the nodes. The other 4 bytes of the node have no
// row.
inline constexpr std::array<Field, 1> CNODE{{
    {"plane", 0, 4, F::Array, 20, "1", 4, true},
}};
// borderCount is a single byte, so a partition lists at most 255 borders, 7140 bytes. The elements
// have the same 28-byte size as those of the borders array in CLIPMAP, which is read before the
// partitions, and offset pointers are accepted here.
inline constexpr std::array<Field, 4> PARTITION{{
    {"triCount", 0, 1},
    {"borderCount", 1, 1},
    {"firstTri", 4, 4},
    {"borders", 16, 4, F::Array, 28, "borderCount", 4, true},
}};
// In CLIPMAP the dynEntDefs field is 8 bytes wide, two pointers to arrays of these records, each
// with its own entry of dynEntCounts. A definition refers to assets of three types: models (5), an
// effect (28) and a physics preset (1). destroyPieces differs from them: it is followed as one
// 12-byte record of the XMODELPIECES layout, not as an asset reference.
inline constexpr std::array<Field, 11> DYNENTDEF{{
    {"kindWord", 0, 4},
    {"quat", 4, 16},
    {"origin", 20, 12},
    {"xmodel", 32, 4, F::Asset, 0, {}, 0, false, -1, 5},
    {"destroyedXmodel", 36, 4, F::Asset, 0, {}, 0, false, -1, 5},
    {"brushModels", 40, 4},
    {"destroyFx", 44, 4, F::Asset, 0, {}, 0, false, -1, 28},
    {"destroyPieces", 52, 4, F::Array, 12, "1", 4, true},
    {"physPreset", 56, 4, F::Asset, 0, {}, 0, false, -1, 1},
    {"health", 68, 4},
    {"contents", 76, 4},
}};
// The element of constraints in CLIPMAP, 168 bytes with three words to follow: two strings and a
// material (type 6). Everything else in the record is without a row.
inline constexpr std::array<Field, 3> PHYSCONSTRAINT{{
    {"firstName", 20, 4, F::String},
    {"secondName", 36, 4, F::String},
    {"material", 140, 4, F::Asset, 0, {}, 0, false, -1, 6},
}};

// Destructibles: two models, then pieces of five 48-byte stages and four more pointers.
inline constexpr std::array<Field, 5> DESTRUCTIBLEDEF{{
    {"name", 0, 4, F::Name},
    {"model", 4, 4, F::Asset, 0, {}, 0, true, -1, 5},
    {"secondModel", 8, 4, F::Asset, 0, {}, 0, true, -1, 5},
    {"pieceCount", 12, 4},
    {"pieces", 16, 4, F::Array, 312, "max(pieceCount, 0)", 4},
}};
// Glasses: records each with a shared definition and a list.
inline constexpr std::array<Field, 3> GLASSES{{
    {"name", 0, 4, F::Name},
    {"glassCount", 4, 4},
    {"glasses", 8, 4, F::Array, 124, "glassCount", 4},
}};
// listCount is one byte at the odd offset 61, so it must be read at that width; a wider read would
// take in its neighbours. It allows at most 255 elements, 2040 bytes. The 60-byte definition
// accepts offset pointers, so several glasses can refer to one copy.
inline constexpr std::array<Field, 3> GLASS{{
    {"definition", 0, 4, F::Array, 60, "1", 4, true},
    {"listCount", 61, 1},
    {"list", 64, 4, F::Array, 8, "listCount", 4},
}};

// The game world: path nodes with their links, and node trees of any depth.
inline constexpr std::array<Field, 10> GAMEWORLD{{
    {"name", 0, 4, F::Name},
    {"nodeCount", 4, 4},
    {"visByteCount", 28, 4},
    {"nodeTreeCount", 36, 4},
    {"gameNodes", 8, 4, F::Array, 128, "nodeCount + 128", 4},
    {"runtimeNodes", 12, 4, F::Runtime, 16, "nodeCount", 16},
    {"nodeShortsA", 20, 4, F::Array, 2, "nodeCount", 2},
    {"nodeShortsB", 24, 4, F::Array, 2, "nodeCount", 2},
    {"visBytes", 32, 4, F::Array, 1, "max(visByteCount, 0)", 1},
    {"nodeTrees", 40, 4, F::Array, 16, "max(nodeTreeCount, 0)", 4},
}};
// gameNodes in GAMEWORLD holds nodeCount + 128 of these, so an empty world still has 128. The two
// 128s there are different things, extra nodes and bytes per node: nodeCount 100 gives 228 nodes
// and 29184 bytes. Each node's links are a separate array, 60 bytes for a linkCount of 5.
inline constexpr std::array<Field, 2> GAMENODE{{
    {"linkCount", 62, 2},
    {"nodeLinks", 64, 4, F::Array, 12, "linkCount", 4, true},
}};
// Offsets 8 and 12 are each described twice. An inner node has two child pointers there, a leaf a
// count and a pointer to 2-byte entries. A reader must settle which kind of node it has before it
// touches them, or a leaf's count would be followed as a pointer. Children are 16 bytes, the size
// of this record, so the same layout applies at each level down.
inline constexpr std::array<Field, 5> NODETREE{{
    {"axis", 0, 4},
    {"childA", 8, 4, F::Array, 16, "1", 4, true},
    {"childB", 12, 4, F::Array, 16, "1", 4, true},
    {"leafCount", 8, 4},
    {"leafNodes", 12, 4, F::Array, 2, "leafCount", 2},
}};

// The graphics world header, rows in reading order. C is max(cellCount, 0), W =
// ceil(C / 32), L the shadowed primary lights (primaryLightCount - sunPrimaryLight - 1,
// at least 0).
inline constexpr std::array<Field, 121> GFXWORLD{{
    {"name", 0, 4, F::Name},
    {"baseName", 4, 4, F::String},
    {"streamTreeCount", 20, 4},
    {"streamTrees", 24, 4, F::Array, 32, "max(streamTreeCount, 0)", 4},
    {"streamLeafCount", 28, 4},
    {"streamLeafRefs", 32, 4, F::Array, 4, "max(streamLeafCount, 0)", 4},
    {"skySurfaceCount", 36, 4},
    {"skyStartSurfaces", 40, 4, F::Array, 4, "max(skySurfaceCount, 0)", 4},
    {"skyImage", 44, 4, F::Asset, 0, {}, 0, false, -1, 8},
    {"skyText", 52, 4, F::String},
    {"sunLight", 236, 4, F::Array, 368, "1", 16, true},
    {"listACount", 264, 4},
    {"listA", 268, 4, F::Array, 32, "listACount", 4},
    {"listBCount", 272, 4},
    {"listB", 276, 4, F::Array, 16, "listBCount", 4},
    {"listCCount", 280, 4},
    {"listC", 284, 4, F::Array, 16, "listCCount", 4},
    {"listDCount", 288, 4},
    {"listD", 292, 4, F::Array, 24, "listDCount", 4},
    {"listECount", 296, 4},
    {"listE", 300, 4, F::Array, 16, "listECount", 4},
    {"cellCount", 320, 4},
    {"planeCount", 8, 4},
    {"planes", 324, 4, F::Array, 20, "max(planeCount, 0)", 4, true},
    {"nodeCount", 12, 4},
    {"nodes", 328, 4, F::Array, 2, "max(nodeCount, 0)", 2},
    {"cellEntityBits", 332, 4, F::Runtime, 4, "C x 512", 4},
    {"cells", 340, 4, F::Array, 56, "C", 4},
    {"probeCount", 344, 4},
    {"reflectionProbes", 348, 4, F::Array, 24, "probeCount", 4},
    {"probeTextures", 352, 4, F::Runtime, 4, "probeCount", 4},
    {"lightmapCount", 356, 4},
    {"lightmaps", 360, 4, F::Array, 12, "max(lightmapCount, 0)", 4},
    {"lightmapTextures", 364, 12, F::Runtime, 4, "max(lightmapCount, 0)", 4},
    {"terrainScorchImages", 376, 124, F::Asset, 0, {}, 0, false, -1, 8},
    {"vertexCount", 500, 4},
    {"vertices", 504, 4, F::Array, 44, "vertexCount", 4},
    {"layerByteCount", 512, 4},
    {"layerBytes", 516, 4, F::Array, 1, "layerByteCount", 1},
    {"indexCount", 528, 4},
    {"indices", 532, 4, F::Array, 2, "max(indexCount, 0)", 2},
    {"rowDataStart", 564, 4, F::Array, 2, "rows", 2},
    {"rawRowDataSize", 568, 4},
    {"rawRowData", 572, 4, F::Array, 1, "rawRowDataSize", 4},
    {"entryCount", 576, 4},
    {"entries", 580, 4, F::Array, 4, "entryCount", 4},
    {"colorCount", 584, 4},
    {"colors", 588, 4, F::Array, 168, "colorCount", 4},
    {"hasLightRegions", 536, 1},
    {"gridMins", 544, 6},
    {"gridMaxs", 550, 6},
    {"rowAxis", 556, 4},
    {"colAxis", 560, 4},
    {"brushModelCount", 592, 4},
    {"brushModels", 596, 4, F::Array, 60, "max(brushModelCount, 0)", 4},
    {"materialMemoryCount", 628, 4},
    {"materialMemory", 632, 4, F::Array, 8, "max(materialMemoryCount, 0)", 4},
    {"sunMaterialA", 640, 4, F::Asset, 0, {}, 0, false, -1, 6},
    {"sunMaterialB", 644, 4, F::Asset, 0, {}, 0, false, -1, 6},
    {"outdoorImage", 796, 4, F::Asset, 0, {}, 0, false, -1, 8},
    {"cellCasterBits", 800, 4, F::Runtime, 4, "W x C", 4},
    {"dynModels", 804, 4, F::Runtime, 6, "dynModelCount", 4},
    {"dynBrushes", 808, 4, F::Runtime, 4, "dynBrushCount", 4},
    {"lightShadowBits", 812, 4, F::Runtime, 4, "L x 8192", 4},
    {"lightModelBits", 816, 4, F::Runtime, 4, "dynModelCount x L", 4},
    {"lightBrushBits", 820, 4, F::Runtime, 4, "dynBrushCount x L", 4},
    {"modelLights", 824, 4, F::Runtime, 1, "dynModelCount", 1},
    {"sunPrimaryLight", 252, 4},
    {"primaryLightCount", 256, 4},
    {"shadowGeom", 828, 4, F::Array, 12, "primaryLightCount", 4},
    {"lightRegion", 832, 4, F::Array, 8, "primaryLightCount", 4},
    {"smodelCount", 836, 4},
    {"staticSurfaceCount", 844, 4},
    {"smodelVisData", 880, 12, F::Runtime, 1, "smodelCount", 1},
    {"surfaceVisData", 892, 12, F::Runtime, 1, "staticSurfaceCount", 1},
    {"smodelVisExtra", 904, 4, F::Runtime, 1, "smodelCount", 1},
    {"surfaceVisExtra", 908, 4, F::Runtime, 1, "staticSurfaceCount", 1},
    {"sunBitCount", 872, 4},
    {"surfaceSunBits", 912, 4, F::Runtime, 4, "2 x sunBitCount", 128},
    {"sortedSurfaces", 916, 4, F::Array, 2, "staticSurfaceCount", 2},
    {"modelInstances", 920, 4, F::Array, 40, "smodelCount", 4},
    {"surfaceCount", 16, 4},
    {"surfaces", 924, 4, F::Array, 80, "max(surfaceCount, 0)", 16},
    {"groupCount", 260, 4},
    {"groups", 928, 4, F::Array, 32, "max(groupCount, 0)", 4},
    {"smodelDrawInsts", 932, 4, F::Array, 76, "smodelCount", 4},
    {"surfaceMaterials", 936, 4, F::Runtime, 8, "staticSurfaceCount", 4},
    {"sunBitCount2", 876, 4},
    {"surfaceSunBits2", 940, 4, F::Runtime, 4, "sunBitCount2", 128},
    {"dynEntityCountA", 948, 4},
    {"dynEntityCountB", 952, 4},
    {"dynModelCount", 956, 4},
    {"dynBrushCount", 960, 4},
    {"dynCellBitsA", 964, 4, F::Runtime, 4, "dynEntityCountA x C", 4},
    {"dynCellBitsB", 968, 4, F::Runtime, 4, "dynEntityCountB x C", 4},
    {"dynVisDataA", 972, 12, F::Runtime, 1, "dynEntityCountA x 32", 16},
    {"dynVisDataB", 984, 12, F::Runtime, 1, "dynEntityCountB x 32", 16},
    {"lodACount", 996, 4},
    {"lodA", 1000, 4, F::Array, 24, "lodACount", 4},
    {"lodBCount", 1004, 4},
    {"lodB", 1008, 4, F::Array, 12, "lodBCount", 4},
    {"lodCCount", 1012, 4},
    {"lodC", 1016, 4, F::Array, 4, "lodCCount", 4},
    {"blockASize", 1024, 4},
    {"blockA", 1028, 4, F::Array, 16, "blockASize / 16", 4},
    {"blockBSize", 1032, 4},
    {"blockB", 1036, 4, F::Array, 16, "blockBSize / 16", 4},
    {"waterMaterial", 1040, 12, F::Asset, 0, {}, 0, false, -1, 6},
    {"tailACount", 1052, 4},
    {"tailA", 1056, 4, F::Array, 68, "tailACount", 4},
    {"tailBCount", 1060, 4},
    {"tailB", 1064, 4, F::Array, 24, "tailBCount", 4},
    {"tailCCount", 1068, 4},
    {"tailC", 1076, 4, F::Array, 56, "tailCCount", 4},
    {"tailDCount", 1072, 4},
    {"tailD", 1080, 4, F::Array, 24, "tailDCount", 4},
    {"lightingBlock", 56, 180},
    {"sunWords", 240, 12},
    {"mins", 600, 12},
    {"maxs", 612, 12},
    {"dpvsWords", 848, 24},
}};
// The def field, the last word of the 368 bytes, refers to a light definition (type 18), which in
// turn names an image through LIGHTDEF. Reading the sun can therefore bring in two further assets.
inline constexpr std::array<Field, 3> SUNLIGHT{{
    {"color", 4, 12},
    {"direction", 16, 12},
    {"def", 364, 4, F::Asset, 0, {}, 0, false, -1, 18},
}};
// The count comes after the pointer it governs, so the 24-byte record must be read whole first.
// With volumeCount 3 the volumes take 288 bytes.
inline constexpr std::array<Field, 4> REFLECTIONPROBE{{
    {"origin", 0, 12},
    {"image", 12, 4, F::Asset, 0, {}, 0, false, -1, 8},
    {"volumes", 16, 4, F::Array, 96, "volumeCount", 4},
    {"volumeCount", 20, 4},
}};
// The element of cells in GFXWORLD, whose number is C. Trees and portals have further pointers of
// their own, laid out in AABBTREE and PORTAL. The three 4-byte counts are clamped at 0; the
// one-byte probeIndexCount is used as it is.
inline constexpr std::array<Field, 8> GFXCELL{{
    {"treeCount", 24, 4},
    {"trees", 28, 4, F::Array, 40, "max(treeCount, 0)", 4},
    {"portalCount", 32, 4},
    {"portals", 36, 4, F::Array, 68, "max(portalCount, 0)", 4},
    {"groupCount", 40, 4},
    {"groups", 44, 4, F::Array, 4, "max(groupCount, 0)", 4},
    {"probeIndexCount", 48, 1},
    {"probeIndexes", 52, 4, F::Array, 1, "probeIndexCount", 1},
}};
// The count is 2 bytes at offset 30, directly before the pointer at 32. With smodelIndexCount 6
// the list is 12 bytes. Offset pointers are accepted, so trees can refer to a list that has
// already been read.
inline constexpr std::array<Field, 2> AABBTREE{{
    {"smodelIndexCount", 30, 2},
    {"smodelIndexes", 32, 4, F::Array, 2, "smodelIndexCount", 2, true},
}};
// The linked record is 56 bytes, the size of a GfxCell, so cells and portals can lead to each
// other: a cell lists portals and a portal names a cell. Offset pointers are accepted, which lets
// it name a cell that was already read. With vertexCount 4 the vertices take 48 bytes.
inline constexpr std::array<Field, 3> PORTAL{{
    {"linked", 32, 4, F::Array, 56, "1", 4, true},
    {"vertices", 36, 4, F::Array, 12, "vertexCount", 4},
    {"vertexCount", 40, 1},
}};
// Three image references fill the 12 bytes. In GFXWORLD lightmapTextures is also 12 bytes wide,
// three runtime pointers whose arrays have one 4-byte element per lightmap.
inline constexpr std::array<Field, 3> LIGHTMAP{{
    {"primary", 0, 4, F::Asset, 0, {}, 0, false, -1, 8},
    {"secondary", 4, 4, F::Asset, 0, {}, 0, false, -1, 8},
    {"tertiary", 8, 4, F::Asset, 0, {}, 0, false, -1, 8},
}};
// The 60-byte brush model: the IW3 record's bounds and surface word (at 24, 36 and 48)
// followed by four bytes not read.
inline constexpr std::array<Field, 3> BRUSHMODEL{{
    {"mins", 24, 12},
    {"maxs", 36, 12},
    {"surfaceWord", 48, 4},
}};
// An 8-byte element whose first word refers to a material (type 6). The second word has no row,
// but the step between elements must still include it.
inline constexpr std::array<Field, 1> MATERIALMEMORY{{
    {"material", 0, 4, F::Asset, 0, {}, 0, false, -1, 6},
}};
// There is one of these for each primary light, 96 bytes for 8 lights. Both index lists use 2-byte
// entries: surfaceCount 5 and smodelCount 2 give 10 and 4 bytes.
inline constexpr std::array<Field, 4> SHADOWGEOM{{
    {"surfaceCount", 0, 2},
    {"smodelCount", 2, 2},
    {"surfaceIndexes", 4, 4, F::Array, 2, "surfaceCount", 2},
    {"smodelIndexes", 8, 4, F::Array, 2, "smodelCount", 2},
}};
// Counted by primaryLightCount like the shadow geometry, so the two arrays have equal length. A
// region with hullCount 2 has 160 bytes of hulls.
inline constexpr std::array<Field, 2> LIGHTREGION{{
    {"hullCount", 0, 4},
    {"hulls", 4, 4, F::Array, 80, "hullCount", 4},
}};
// The count and pointer are the last two words of the 80-byte hull; the 72 bytes before them have
// no row. With axisCount 3 the axes take 60 bytes. Their 20-byte size equals that of a Plane, but
// nothing here ties the two layouts together.
inline constexpr std::array<Field, 2> LIGHTREGIONHULL{{
    {"axisCount", 72, 4},
    {"axes", 76, 4, F::Array, 20, "axisCount", 4},
}};
// The surfaces array in GFXWORLD starts on a 16-byte boundary, and the 80-byte size is a multiple
// of 16, so each element stays on one. From offset 48 on the fields leave no gap: material,
// lightmap, indexBytes and bounds run to the end of the record. The first 28 bytes have no row.
inline constexpr std::array<Field, 8> GFXSURFACE{{
    {"firstVertex", 28, 4},
    {"vertexCount", 32, 2},
    {"triCount", 34, 2},
    {"baseIndex", 36, 4},
    {"material", 48, 4, F::Asset, 0, {}, 0, false, -1, 6},
    {"lightmap", 52, 1},
    {"indexBytes", 53, 3},
    {"bounds", 56, 24},
}};
// The element of smodelDrawInsts in GFXWORLD, which has the same count as modelInstances,
// smodelCount. The rows run without a gap to byteA at 60; the next ones are the single bytes at 74
// and 75, the last two of the record.
inline constexpr std::array<Field, 8> SMODELDRAWINST{{
    {"leadWord", 0, 4},
    {"origin", 4, 12},
    {"axis", 16, 36},
    {"scale", 52, 4},
    {"model", 56, 4, F::Asset, 0, {}, 0, false, -1, 5},
    {"byteA", 60, 1},
    {"byteB", 74, 1},
    {"primaryLight", 75, 1},
}};

// The size is given by hand because many field tables leave bytes out: XGlobals has one 4-byte
// field but is 40 bytes. A size must agree with the elem_size of the rows that point to the
// record, such as 20 for Plane. Each row's name hash and field index come from the default members
// of Record, and two fields or two records with equal hashes stop the build. CollmapPointer stands
// for a bare pointer, so a list of pointers is looked up like other records.
inline constexpr std::array<Record, 67> RECORDS{{
    {"XAssetList", "tesk_bake::bo1::zone::raw::XAssetList", 16, LIST_HEADER},
    {"XAsset", "tesk_bake::bo1::zone::raw::XAsset", 8, ENTRY},
    {"MapEnts", "tesk_bake::bo1::zone::raw::MapEnts", 12, MAPENTS},
    {"RawFile", "tesk_bake::bo1::zone::raw::RawFile", 12, RAWFILE},
    {"StringTable", "tesk_bake::bo1::zone::raw::StringTable", 20, STRINGTABLE},
    {"StringTableCell", "tesk_bake::bo1::zone::raw::StringTableCell", 8, CELL},
    {"GfxImage", "tesk_bake::bo1::zone::raw::GfxImage", 52, IMAGE},
    {"GfxImageLoadDefHead", "tesk_bake::bo1::zone::raw::GfxImageLoadDefHead", 12, LOADDEF},
    {"Material", "tesk_bake::bo1::zone::raw::Material", 192, MATERIAL},
    {"MaterialTextureDef", "tesk_bake::bo1::zone::raw::MaterialTextureDef", 16, TEXDEF},
    {"MaterialWater", "tesk_bake::bo1::zone::raw::water_t", 68, WATER},
    {"MaterialConstantDef", "tesk_bake::bo1::zone::raw::MaterialConstantDef", 32, CONSTANT},
    {"GfxStateBits", "tesk_bake::bo1::zone::raw::GfxStateBits", 8, STATEBITS},
    {"MaterialTechniqueSet", "tesk_bake::bo1::zone::raw::MaterialTechniqueSet", 528, TECHSET},
    {"MaterialTechniqueHead", "tesk_bake::bo1::zone::raw::MaterialTechniqueHead", 8, TECHNIQUE},
    {"MaterialPass", "tesk_bake::bo1::zone::raw::MaterialPass", 20, PASS},
    {"MaterialShaderArgument", "tesk_bake::bo1::zone::raw::MaterialShaderArgument", 8, SHADER_ARG},
    {"MaterialShader", "tesk_bake::bo1::zone::raw::MaterialShader", 16, SHADER},
    {"GfxLightDef", "tesk_bake::bo1::zone::raw::GfxLightDef", 16, LIGHTDEF},
    {"PhysPreset", "tesk_bake::bo1::zone::raw::PhysPreset", 84, PHYSPRESET},
    {"XGlobals", "tesk_bake::bo1::zone::raw::XGlobals", 40, XGLOBALS},
    {"XModelPieces", "tesk_bake::bo1::zone::raw::XModelPieces", 12, XMODELPIECES},
    {"XModelPiece", "tesk_bake::bo1::zone::raw::XModelPiece", 16, XMODELPIECE},
    {"ComWorld", "tesk_bake::bo1::zone::raw::ComWorld", 64, COMWORLD},
    {"ComPrimaryLight", "tesk_bake::bo1::zone::raw::ComPrimaryLight", 220, PRIMARY_LIGHT},
    {"BrushSide", "tesk_bake::bo1::zone::raw::cbrushside_t", 12, BRUSHSIDE},
    {"Plane", "tesk_bake::bo1::zone::raw::Plane", 20, PLANE},
    {"CBrush", "tesk_bake::bo1::zone::raw::CBrush", 96, CBRUSH},
    {"CLeafBrushNode", "tesk_bake::bo1::zone::raw::CLeafBrushNode", 20, LEAFBRUSHNODE},
    {"cmodel_t", "tesk_bake::bo1::zone::raw::cmodel_t", 72, CMODEL},
    {"ClipMap", "tesk_bake::bo1::zone::raw::ClipMap", 332, CLIPMAP},
    {"cStaticModel_t", "tesk_bake::bo1::zone::raw::cStaticModel_t", 80, STATICMODEL},
    {"ClipMaterial", "tesk_bake::bo1::zone::raw::ClipMaterial", 72, CLIPMATERIAL},
    {"cNode_t", "tesk_bake::bo1::zone::raw::cNode_t", 8, CNODE},
    {"CollisionPartition", "tesk_bake::bo1::zone::raw::CollisionPartition", 20, PARTITION},
    {"DynEntityDef", "tesk_bake::bo1::zone::raw::DynEntityDef", 84, DYNENTDEF},
    {"PhysConstraint", "tesk_bake::bo1::zone::raw::PhysConstraint", 168, PHYSCONSTRAINT},
    {"DestructibleDef", "tesk_bake::bo1::zone::raw::DestructibleDef", 24, DESTRUCTIBLEDEF},
    {"Glasses", "tesk_bake::bo1::zone::raw::Glasses", 56, GLASSES},
    {"Glass", "tesk_bake::bo1::zone::raw::Glass", 124, GLASS},
    {"GameWorld", "tesk_bake::bo1::zone::raw::GameWorld", 44, GAMEWORLD},
    {"GfxWorld", "tesk_bake::bo1::zone::raw::GfxWorld", 1084, GFXWORLD},
    {"GfxSunLight", "tesk_bake::bo1::zone::raw::GfxSunLight", 368, SUNLIGHT},
    {"GfxReflectionProbe", "tesk_bake::bo1::zone::raw::GfxReflectionProbe", 24, REFLECTIONPROBE},
    {"GfxCell", "tesk_bake::bo1::zone::raw::GfxCell", 56, GFXCELL},
    {"GfxAabbTree", "tesk_bake::bo1::zone::raw::GfxAabbTree", 40, AABBTREE},
    {"GfxPortal", "tesk_bake::bo1::zone::raw::GfxPortal", 68, PORTAL},
    {"GfxLightmapArray", "tesk_bake::bo1::zone::raw::GfxLightmapArray", 12, LIGHTMAP},
    {"GfxBrushModel", "tesk_bake::bo1::zone::raw::GfxBrushModel", 60, BRUSHMODEL},
    {"MaterialMemory", "tesk_bake::bo1::zone::raw::MaterialMemory", 8, MATERIALMEMORY},
    {"GfxShadowGeometry", "tesk_bake::bo1::zone::raw::GfxShadowGeometry", 12, SHADOWGEOM},
    {"GfxLightRegion", "tesk_bake::bo1::zone::raw::GfxLightRegion", 8, LIGHTREGION},
    {"GfxLightRegionHull", "tesk_bake::bo1::zone::raw::GfxLightRegionHull", 80, LIGHTREGIONHULL},
    {"GfxSurface", "tesk_bake::bo1::zone::raw::GfxSurface", 80, GFXSURFACE},
    {"GfxStaticModelDrawInst", "tesk_bake::bo1::zone::raw::GfxStaticModelDrawInst", 76, SMODELDRAWINST},
    {"GameNode", "tesk_bake::bo1::zone::raw::pathnode_t", 128, GAMENODE},
    {"NodeTreeNode", "tesk_bake::bo1::zone::raw::pathnode_tree_t", 16, NODETREE},
    {"XModel", "tesk_bake::bo1::zone::raw::XModel", 252, XMODEL},
    {"XModelLodInfo", "tesk_bake::bo1::zone::raw::XModelLodInfo", 32, LODINFO},
    {"XSurface", "tesk_bake::bo1::zone::raw::XSurface", 68, XSURFACE},
    {"XRigidVertList", "tesk_bake::bo1::zone::raw::XRigidVertList", 12, RIGIDVERTS},
    {"XSurfaceCollisionTree", "tesk_bake::bo1::zone::raw::XSurfaceCollisionTree", 40, COLLTREE},
    {"XModelCollSurf", "tesk_bake::bo1::zone::raw::XModelCollSurf", 44, COLLSURF},
    {"CollmapPointer", "tesk_bake::bo1::zone::raw::Collmap*", 4, COLLMAPPTR},
    {"Collmap", "tesk_bake::bo1::zone::raw::Collmap", 12, COLLMAP},
    {"PhysGeomInfo", "tesk_bake::bo1::zone::raw::PhysGeomInfo", 68, PHYSGEOMINFO},
    {"GeomBrush", "tesk_bake::bo1::zone::raw::BrushWrapper", 96, GEOMBRUSH},
}};

// 16 and 8 are the sizes of XAssetList and XAsset, and 42 is the number of the last row in TYPES.
// The mask has one bit per type with stop set: type 19 gives 0x80000 and type 27 gives 0x8000000.
// record_index is left out of the list, so its default builds it from RECORDS at compile time.
inline constexpr Game GAME{bo1::zone::stream::T5_ABI, 36, 16, 8, 42, TYPES, 0x54fc8080000, true,
                           "asset type {} is not supported by this reader", RECORDS};
// Recomputes the mask from the stop flags, so a changed row and an unchanged literal cannot both
// compile. Setting stop on weapondef (25), for example, would add 0x2000000 and fail here. The
// highest flagged type is 42, which is why the mask needs 64 bits.
static_assert(stop_mask_of(TYPES) == GAME.stop_mask);

}  // namespace tesk_bake::iw::layout::t5
