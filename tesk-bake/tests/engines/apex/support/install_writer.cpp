/*
 * Builds a whole game install in memory from one InstallSpec, then writes it to disk. synth_paks
 * drives the work: common_pak makes the shared materials and textures, synth_lumps and
 * synth_entities fill the main pak, and the prop models go into a third pak. The parts meet only
 * through indices, names and GUIDs, so texture order comes from surface_names and bench model
 * names from bench_model wherever they are needed. The streaming file is also shared: crate
 * vertices start at offset 0 and the normal map's top level at MIP_AT, which must match the
 * offsets stored in the pak entries.
 */
#include "engines/apex/support/install_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>

#include "engines/apex/material/material.h"
#include "engines/apex/rpak/rpak.h"
#include "engines/apex/support/bsp_writer.h"
#include "engines/apex/support/bvh_writer.h"
#include "engines/apex/support/collision_writer.h"
#include "engines/apex/support/matl_writer.h"
#include "engines/apex/support/mdl_writer.h"
#include "engines/apex/support/sprp_writer.h"
#include "engines/apex/support/txtr_writer.h"
#include "engines/apex/support/wrap_pak.h"

namespace apex_test {

namespace {

using tesk::Vec3;
using tesk_bake::apex::rpak::string_to_guid;

// All ones in both page and offset marks a pointer to nothing, as in the defaults of MatlSpec.
// Entries without a data page carry it.
constexpr PagePtr NUL_PTR{0xFFFFFFFF, 0xFFFFFFFF};
constexpr uint64_t COLOUR_GUID = 0x5E00000000000001, NORMAL_GUID = 0x5E00000000000002;
constexpr int64_t MIP_AT = 4096;  // the streamed mip's offset; model vertex data lies before it
const char* const STARPAK = "mp_rr_synth.starpak";
const char* const DOOR_MODEL = "mdl/door/synth_door.rmdl";
const char* const CRATE_MODEL = "mdl/props/synth_crate.rmdl";
const char* const GRASS_MODEL = "mdl/foliage/grass_clump.rmdl";
// 16,000 quads make 64,000 vertices, which still fit the 16-bit indices that Geometry::mesh counts
// from zero for each mesh.
constexpr size_t BENCH_MODELS = 64, BENCH_QUADS_PER_MESH = 16000;

// Called for the prop lump's name list and again for the model GUIDs in the perm pak; both must
// yield the same string or the props find no model.
std::string bench_model(size_t i) { return "mdl/bench/prop_" + std::to_string(i) + ".rmdl"; }

// 512 triangles in a 16 x 16 grid of quads under a 32-unit square, bumped per model.
std::vector<tesk::Vec3> bench_prop_corners(size_t model) {
  // Corners are listed per triangle with no sharing, 16 * 16 * 6 = 1536 in all. The height depends
  // only on the grid point, so neighbouring quads meet without gaps. It runs from 0 to 4, which is
  // why the collision box of these models is 4 high.
  std::vector<tesk::Vec3> c;
  auto at = [&](size_t i, size_t j) {
    return tesk::Vec3{float(i) * 2, float(j) * 2, float((i * 7 + j * 3 + model) % 5)};
  };
  for (size_t i = 0; i < 16; ++i)
    for (size_t j = 0; j < 16; ++j)
      c.insert(c.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
  return c;
}

// The GUID is hashed from the converted material name, not from the texture-data name itself. Matl
// entries and prop models both take it from here, so a reference made in one pak matches the entry
// in another.
uint64_t world_guid(const std::string& name) {
  return string_to_guid(tesk_bake::apex::material::world_material_name(name));
}

// World material names by texture-data index.
std::vector<std::string> surface_names(const InstallSpec& spec) {
  // The order is a contract: meshes refer to these by number and common_pak picks names by the
  // same positions. Broken textures start at 4 and bench textures at 4 + bad_textures, so with two
  // broken ones the first bench material is index 6. Of the four fixed names only 0 and 3 get a
  // matl entry.
  std::vector<std::string> n = {"world\\synth\\floor", "tools\\toolsskybox", "world\\foliage\\grass_01",
                                "world\\synth\\glass"};
  for (size_t i = 0; i < spec.bad_textures; ++i) n.push_back("world\\synth\\broken_" + std::to_string(i));
  for (size_t i = 0; i < spec.extra_textures; ++i) n.push_back("world\\bench\\m" + std::to_string(i));
  return n;
}

// Collects pages and entries for one pak. Pointers name pages by their position in s.pages, so
// pages may only be appended, never reordered or removed.
struct Builder {
  PakSpec s;
  uint32_t page(Bytes b) {
    s.pages.push_back(std::move(b));
    return uint32_t(s.pages.size() - 1);
  }
  // `streamed` is an offset in the streaming file, with -1 for an asset that has no data there.
  // Exactly four characters of `kind` are copied, without a terminator.
  void entry(uint64_t guid, const char* kind, PagePtr head, PagePtr data, uint8_t version, int64_t streamed = -1) {
    Entry e;
    e.guid = guid;
    e.head = head;
    e.data = data;
    e.version = version;
    e.streamed = streamed;
    std::memcpy(e.kind, kind, 4);
    s.entries.push_back(e);
  }
  // Adds a texture as a page holding header and name, an optional page of pixels, and the entry
  // that ties them together.
  void txtr(uint64_t guid, const std::string& name, uint16_t side, uint8_t usage, uint8_t streamed, Bytes pixels,
            uint8_t version = 10) {
    TxtrSpec t;
    t.format = 31;  // RGBA8
    t.width = t.height = side;
    t.usage = usage;
    t.streamed = streamed;
    // The page number is taken before page() appends, so it is the index this header is about to
    // get. The name follows the 56 header bytes in the same page.
    t.name = {uint32_t(s.pages.size()), 56};
    Bytes head = txtr_header(t);
    head.insert(head.end(), name.begin(), name.end());
    head.push_back(0);
    const uint32_t h = page(head);
    // Empty pixels give an entry whose header is whole but whose data pointer is nil; common_pak
    // makes its unreadable textures this way.
    const PagePtr data = pixels.empty() ? NUL_PTR : PagePtr{page(std::move(pixels)), 0};
    entry(guid, "txtr", {h, 0}, data, version, streamed ? MIP_AT : -1);
  }
  // One page holds the 192-byte header, the texture GUIDs and then the name. With two textures the
  // list runs from 192 to 208 and the name starts at 208, so the end pointer and the name pointer
  // coincide.
  void matl(uint64_t guid, const std::string& name, const std::vector<uint64_t>& textures, uint8_t version = 23) {
    const uint32_t p = uint32_t(s.pages.size());
    MatlSpec m;
    m.textures_start = {p, 192};
    m.textures_end = {p, uint32_t(192 + textures.size() * 8)};
    m.name = {p, m.textures_end.offset};
    Bytes b = matl_header(m);
    for (uint64_t g : textures) put_u64(b, g);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    page(b);
    entry(guid, "matl", {p, 0}, NUL_PTR, version);
  }
};

Bytes rgba(size_t side, std::array<uint8_t, 4> c) {
  Bytes b;
  for (size_t i = 0; i < side * side; ++i) b.insert(b.end(), c.begin(), c.end());
  return b;
}

Bytes common_pak(const InstallSpec& spec) {
  Builder b;
  b.s.starpak_names = name_block({STARPAK});
  // The colour in the pak, the normal map's top level streamed.
  b.txtr(COLOUR_GUID, "texture/world/synth_floor_col", 4, 4, 0, rgba(4, {200, 120, 40, 255}));
  // The header says 8 x 8 with one streamed level, so the page holds just the 4 x 4 level. The 8 x
  // 8 level is appended to the streaming file by synth_paks.
  b.txtr(NORMAL_GUID, "texture/world/synth_floor_nml", 8, 12, 1, rgba(4, {128, 128, 255, 255}),
         spec.old_assets ? 8 : 10);
  const std::vector<std::string> names = surface_names(spec);
  b.matl(world_guid(names[0]), "world/synth/floor", {COLOUR_GUID, NORMAL_GUID});
  b.matl(world_guid(names[3]), "world/synth/glass", {COLOUR_GUID}, spec.old_assets ? 12 : 23);
  for (size_t i = 0; i < spec.bad_textures; ++i) {
    const uint64_t g = 0x5E00000000000100 + i;
    b.txtr(g, "texture/world/broken_" + std::to_string(i) + "_col", 4, 4, 0, {});
    b.matl(world_guid(names[4 + i]), "world/synth/broken_" + std::to_string(i), {g});
  }
  // These GUIDs start well above those of the broken textures so the two runs stay apart. The low
  // two bytes of `i` go into red and green, giving each of the first 65,536 textures its own
  // colour.
  for (size_t i = 0; i < spec.extra_textures; ++i) {
    const uint64_t g = 0x5E00000001000000 + i;
    b.txtr(g, "texture/world/bench_" + std::to_string(i) + "_col", 64, 4, 0,
           rgba(64, {uint8_t(i), uint8_t(i >> 8), 90, 255}));
    b.matl(world_guid(names[4 + spec.bad_textures + i]), "world/bench/m" + std::to_string(i), {g});
  }
  return write_pak(b.s);
}

// Three vertices per triangle with a float position, an up normal, opaque grey and a uv.
MeshRec prop_mesh(const std::vector<Vec3>& corners) {
  // The mesh is unindexed in effect: index i names vertex i. Indices are 16-bit, so `corners` may
  // hold at most 65,536 entries. The uv bytes keep their zero fill.
  MeshRec r;
  r.flags = 1 | 0x200 | 0x10 | (uint64_t(2) << 24);
  r.vertex_count = uint32_t(corners.size());
  r.vertex_size = 28;
  // Each vertex gets this same packed normal, whatever the slope of its triangle.
  const uint32_t up = (3u << 29) | (256u << 10) | (256u << 19);
  for (size_t i = 0; i < corners.size(); ++i) {
    Bytes v(28, 0);
    std::memcpy(v.data(), &corners[i], 12);
    std::memcpy(v.data() + 12, &up, 4);
    v[16] = v[17] = v[18] = 180;
    v[19] = 255;
    r.vertices.insert(r.vertices.end(), v.begin(), v.end());
    r.indices.push_back(uint16_t(i));
  }
  return r;
}

// The smallest complete model: one material, one part using mesh slot 0, one switch and one group
// with one level. Collision stays empty, and callers that want a solid prop set it afterwards.
ModelAsset prop_model(const std::string& name, const std::vector<Vec3>& corners, uint64_t material) {
  ModelAsset m;
  m.name = name;
  m.studio.materials = {material};
  m.studio.switches = {0};
  m.studio.parts = {{{0, 0}}};
  GroupSpec g;
  g.levels = {{prop_mesh(corners)}};
  m.studio.groups = {g};
  return m;
}

// Not a closed box but a single sloping quad in two triangles, rising from the y = 0 edge to
// height h at y = d. Its bounds are still w x d x h, matching the collision boxes given to the
// door and the crate.
std::vector<Vec3> slab(float w, float d, float h) {
  return {{0, 0, 0}, {w, 0, 0}, {w, d, h}, {0, 0, 0}, {w, d, h}, {0, d, h}};
}

std::vector<Shape> box(Vec3 lo, Vec3 hi) {
  // The bits of the corner number choose the high side per axis: 1 for x, 2 for y, 4 for z. Corner
  // 5 is therefore high x, low y, high z.
  auto c = [&](int i) { return Vec3{i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z}; };
  // All six faces are wound the same way, with right-hand normals pointing into the box. Keep that
  // when changing an entry.
  const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  std::vector<Shape> out;
  for (const auto& q : quads) {
    out.push_back({c(q[0]), c(q[1]), c(q[2])});
    out.push_back({c(q[0]), c(q[2]), c(q[3])});
  }
  return out;
}

// Three bytes become four characters, and a short tail is padded with '='. The single byte 0x01
// gives "AQ==". The length is thus a multiple of four, which synth_entities relies on when it
// splits the text.
std::string base64(const Bytes& b) {
  static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < b.size(); i += 3) {
    const uint32_t v = uint32_t(b[i]) << 16 | (i + 1 < b.size() ? uint32_t(b[i + 1]) << 8 : 0) |
                       (i + 2 < b.size() ? uint32_t(b[i + 2]) : 0);
    out += A[v >> 18 & 63];
    out += A[v >> 12 & 63];
    out += i + 1 < b.size() ? A[v >> 6 & 63] : '=';
    out += i + 2 < b.size() ? A[v & 63] : '=';
  }
  return out;
}

// Vertex positions, kinds and meshes of the render geometry.
struct Geometry {
  // Both vertex kinds index this one list. Lit vertices take 32 bytes and unlit ones 20, in
  // separate buffers with their own counters.
  std::vector<Vec3> positions;
  Bytes lit_bump, unlit, indices, meshes, sorts;
  uint32_t lit_count = 0, unlit_count = 0, index_count = 0, mesh_count = 0;

  // Equal positions are not merged. The result counts from the start of this list, so mesh() adds
  // `base` to reach the final lump index.
  uint32_t position(Vec3 p) {
    positions.push_back(p);
    return uint32_t(positions.size() - 1);
  }
  // One sort and one mesh of `quads` (four corners each, two triangles).
  void mesh(const std::vector<std::array<Vec3, 4>>& quads, int16_t texture, int16_t lightmap, bool lit,
            uint32_t base, uint32_t normal, uint32_t flags = 0) {
    // Each call adds its own 12-byte sort, so the current count is the new sort's number. The mesh
    // record stores it because mesh and sort numbers can drift apart when a mesh is added by hand.
    const uint16_t sort = uint16_t(sorts.size() / 12);
    put(sorts, texture);
    put(sorts, lightmap);
    put_u32(sorts, 0);
    // Stores the mesh's first vertex and so must run before the loop raises the counter. The
    // indices below are relative to it, which lets them stay 16-bit.
    put_u32(sorts, lit ? lit_count : unlit_count);
    const uint32_t first = index_count;
    uint16_t local = 0;
    for (const auto& q : quads) {
      for (size_t k = 0; k < 4; ++k) {
        const uint32_t p = base + position(q[k]);
        Bytes& v = lit ? lit_bump : unlit;
        put_u32(v, p);
        put_u32(v, normal);
        // Texture coordinates come from x and y only and repeat every 64 units; on the wall, where
        // x is 0, the first one is constant.
        put(v, q[k].x / 64);
        put(v, q[k].y / 64);
        put_u32(v, 0);
        if (lit) {
          // Maps 0..512 to 0.125..0.875, the centres of the first and last texels on a page four
          // texels wide, so the floor samples stay inside the page.
          put(v, q[k].x / 512 * 0.75f + 0.125f);
          put(v, q[k].y / 512 * 0.75f + 0.125f);
          put_u32(v, 0xFF204080);
        }
        ++(lit ? lit_count : unlit_count);
      }
      for (uint16_t i : {0, 1, 2, 0, 2, 3}) put(indices, uint16_t(local + i));
      local = uint16_t(local + 4);
      index_count += 6;
    }
    put_u32(meshes, first);
    put(meshes, uint16_t(quads.size() * 2));
    meshes.resize(meshes.size() + 16, 0);
    put(meshes, sort);
    // Bit 9 marks a lit mesh and bit 10 an unlit one; this must agree with the buffer the vertices
    // went into.
    put_u32(meshes, flags | (lit ? 1u : 2u) << 9);
    ++mesh_count;
  }
};

std::array<Vec3, 4> quad_z(float x0, float y0, float x1, float y1, float z) {
  return {Vec3{x0, y0, z}, Vec3{x1, y0, z}, Vec3{x1, y1, z}, Vec3{x0, y1, z}};
}

}  // namespace

std::string synth_entities(const InstallSpec& spec) {
  std::string t;
  // Writes one block with keys in the given order. Nothing is escaped, so keys and values must not
  // contain quotes.
  auto ent = [&](std::initializer_list<std::pair<std::string, std::string>> kv) {
    t += "{\n";
    for (const auto& [k, v] : kv) t += "\"" + k + "\" \"" + v + "\"\n";
    t += "}\n";
  };
  ent({{"classname", "info_spawnpoint_human_start"}, {"origin", "64 64 16"}, {"angles", "0 90 0"}, {"teamnum", "2"}});
  ent({{"classname", "info_spawnpoint_human"}, {"origin", "448 448 16"}, {"angles", "0 180 0"}, {"teamnum", "3"}});
  // Doors are 64 wide and 80 apart, so they do not overlap. Up to five stand wholly over the
  // 512-unit floor: the fifth spans x 420 to 484.
  for (size_t i = 0; i < spec.doors_over_floor; ++i)
    ent({{"classname", "prop_door"}, {"model", DOOR_MODEL}, {"origin", std::to_string(100 + 80 * i) + " 100 0"},
         {"angles", "0 0 0"}});
  ent({{"classname", "prop_door"}, {"model", DOOR_MODEL}, {"origin", "3000 3000 0"}, {"angles", "0 90 0"}});
  ent({{"classname", "prop_dynamic"}, {"model", "mdl/creatures/synth_prowler.rmdl"}, {"origin", "10 10 0"}});
  // "*1", "*2" and "*3" are the brush model numbers that synth_lumps fills with the two panes and
  // the func_brush quad.
  ent({{"classname", "breachable_glass"}, {"model", "*1"}, {"health", "250"}, {"origin", "0 0 0"}});
  ent({{"classname", "breachable_glass"}, {"model", "*2"}, {"health", "inf"}, {"origin", "10 0 0"}});
  ent({{"classname", "func_brush"}, {"model", "*3"}});
  std::vector<CollisionTree> trees;
  trees.push_back(tree_of({{0x1, box({-600, -600, -200}, {-500, -500, -100})}}));
  const std::string coll = base64(collision_block(trees, trees[0].w.contents));
  // Rounded down to a multiple of four so that the cut falls between base64 groups and each piece
  // is valid by itself. A length of 1012 gives 506, then 504.
  const size_t half = coll.size() / 2 / 4 * 4;
  ent({{"classname", "trigger_out_of_bounds"}, {"targetname", "pit"}, {"*coll0", coll.substr(0, half)},
       {"*coll1", coll.substr(half)}});
  ent({{"classname", "light_environment"}, {"_light", "255 240 220 200"}, {"_ambient", "128 140 160 40"},
       {"angles", "-45 90 0"}});
  if (spec.fog) {
    ent({{"classname", "env_fog_controller"}, {"spawnflags", "0"}, {"fogcolor", "128 128 128"},
         {"foghalfdisttop", "500"}});
    ent({{"classname", "env_fog_controller"}, {"spawnflags", "1"}, {"fogcolor", "200 180 160"},
         {"foghalfdisttop", "1000"}, {"foghalfdistbottom", "3000"}, {"fogdistoffset", "100"}, {"fogdensity", "0.5"}});
  }
  return t;
}

std::vector<std::pair<uint8_t, Bytes>> synth_lumps(const InstallSpec& spec) {
  // World collision: the floor and the wall, in model 0's tree.
  TreeWriter w;
  std::vector<Shape> floor = box({0, 0, -16}, {512, 512, 0});
  std::vector<std::pair<uint32_t, std::function<TreeWriter::Child()>>> kids;
  // Splits the triangles into runs of at most 16, one tree child per run. The box has 12, so this
  // makes one child. The callable outlives the loop body and therefore holds `run` by copy.
  for (size_t i = 0; i < floor.size(); i += 16) {
    std::vector<Shape> run(floor.begin() + long(i), floor.begin() + long(std::min(floor.size(), i + 16)));
    kids.push_back({0x1, [&w, run] { return w.float_run(run, false); }});
  }
  TreeWriter::Child root = w.list(kids);
  w.node({root}, 0);
  tesk_bake::apex::bsp::Rbsp tree = w.map(0);
  std::map<uint8_t, Bytes> lumps(tree.lumps.begin(), tree.lumps.end());
  // The collision tree has already put its vertices, 12 bytes each, in lump 0x03. The render
  // positions are appended behind them, so each position index must be shifted by this count.
  const uint32_t base = uint32_t(lumps[0x03].size() / 12);

  Geometry g;
  // Model 0: floor and wall (lit-bump, on page 0), the sky box and ground cover.
  g.mesh({quad_z(0, 0, 512, 512, 0)}, 0, 0, true, base, 0);
  g.mesh({{Vec3{0, 0, 0}, Vec3{0, 512, 0}, Vec3{0, 512, 256}, Vec3{0, 0, 256}}}, 0, 0, true, base, 1);
  g.mesh({quad_z(0, 0, 512, 512, 1000)}, 1, -1, true, base, 0);
  g.mesh({quad_z(100, 100, 110, 110, 0)}, 2, -1, true, base, 0);
  // Model 0 claims meshes 0 up to this count, so every world mesh must be added before the panes
  // and counted here.
  uint32_t world_meshes = 4;
  // Written by hand, because Geometry::mesh would create valid indices. It borrows sort 0 and adds
  // no vertices, so mesh_count has to be raised here too. The start index stays out of range while
  // the map holds fewer than about 166,000 quads.
  if (spec.bad_mesh) {
    // Its indices run past the index lump: dropped with its message.
    put_u32(g.meshes, 1000000);
    put(g.meshes, uint16_t(1));
    g.meshes.resize(g.meshes.size() + 16, 0);
    put(g.meshes, uint16_t(0));
    put_u32(g.meshes, 1u << 9);
    ++g.mesh_count;
    ++world_meshes;
  }
  for (size_t i = 0; i < spec.bad_textures; ++i) {
    g.mesh({quad_z(float(20 * i), 400, float(20 * i + 10), 410, 0)}, int16_t(4 + i), 0, true, base, 0);
    ++world_meshes;
  }
  if (spec.extra_quads > 0) {
    // 8-unit quads in rows of 1024 a unit below the floor, split evenly over the meshes.
    const size_t materials = std::max<size_t>(spec.extra_textures, 1);
    // At least one mesh per material, and more when needed to keep each within 16,000 quads.
    // 40,000 quads over two materials need three meshes, which use the materials in the order
    // first, second, first.
    const size_t meshes = std::max(materials, (spec.extra_quads + BENCH_QUADS_PER_MESH - 1) / BENCH_QUADS_PER_MESH);
    size_t done = 0;
    for (size_t m = 0; m < meshes; ++m) {
      // Subtracting running totals spreads the remainder without losing a quad: 40,000 over three
      // meshes gives 13,333, 13,333 and 13,334.
      const size_t count = spec.extra_quads * (m + 1) / meshes - done;
      std::vector<std::array<Vec3, 4>> quads;
      for (size_t q = done; q < done + count; ++q) {
        const float x = float(q % 1024) * 8, y = float(q / 1024) * 8;
        quads.push_back(quad_z(x, y, x + 8, y + 8, -1));
      }
      done += count;
      const int16_t t = spec.extra_textures ? int16_t(4 + spec.bad_textures + m % materials) : 0;
      g.mesh(quads, t, 0, true, base, 0);
      ++world_meshes;
    }
  }
  // Models 1 to 3 own one mesh each from here on, in the order they are added below.
  const uint32_t first_pane = g.mesh_count;
  // Models 1 and 2: two glass panes, a front and a back face each (the corners of a
  // slab); model 3: one quad of a func_brush.
  for (float x : {200.0f, 300.0f})
    g.mesh({{Vec3{x, 256, 0}, Vec3{x + 64, 256, 0}, Vec3{x + 64, 256, 128}, Vec3{x, 256, 128}},
            {Vec3{x, 258, 0}, Vec3{x + 64, 258, 0}, Vec3{x + 64, 258, 128}, Vec3{x, 258, 128}}},
           3, -1, false, base, 0);
  g.mesh({quad_z(400, 400, 450, 450, 64)}, 0, -1, false, base, 0);

  for (const Vec3& p : g.positions) {
    put(lumps[0x03], p.x);
    put(lumps[0x03], p.y);
    put(lumps[0x03], p.z);
  }
  // Four records of 64 bytes: low corner, high corner, first mesh and mesh count, with the rest
  // zero.
  Bytes& models = lumps[0x0E];
  models.resize(64 * 4, 0);
  auto model = [&](size_t i, Vec3 lo, Vec3 hi, uint32_t first, uint32_t count) {
    std::memcpy(models.data() + 64 * i, &lo, 12);
    std::memcpy(models.data() + 64 * i + 12, &hi, 12);
    std::memcpy(models.data() + 64 * i + 24, &first, 4);
    std::memcpy(models.data() + 64 * i + 28, &count, 4);
  };
  model(0, {0, 0, -16}, {512, 512, 1000}, 0, world_meshes);
  model(1, {200, 256, 0}, {264, 258, 128}, first_pane, 1);
  model(2, {300, 256, 0}, {364, 258, 128}, first_pane + 1, 1);
  model(3, {400, 400, 64}, {450, 450, 64}, first_pane + 2, 1);
  // The lump remains in the map but is empty.
  if (!spec.models) models.clear();

  Bytes normals;
  // Meshes choose by position in this list: 0 is up, 1 faces +x for the wall.
  for (Vec3 n : {Vec3{0, 0, 1}, Vec3{1, 0, 0}}) {
    put(normals, n.x);
    put(normals, n.y);
    put(normals, n.z);
  }
  lumps[0x1E] = normals;
  // Each 16-byte record starts with the offset of its name in the string lump. The floor's name is
  // 17 characters plus a terminator, so the second record holds 18.
  Bytes texdata, strings;
  for (const std::string& n : surface_names(spec)) {
    put(texdata, int32_t(strings.size()));
    texdata.resize(texdata.size() + 8, 0);
    put_u32(texdata, 0);
    strings.insert(strings.end(), n.begin(), n.end());
    strings.push_back(0);
  }
  lumps[0x02] = texdata;
  lumps[0x0F] = strings;
  lumps[0x49] = g.lit_bump;
  lumps[0x47] = g.unlit;
  lumps[0x48] = {};
  lumps[0x4A] = {};
  lumps[0x4F] = g.indices;
  lumps[0x50] = g.meshes;
  lumps[0x52] = g.sorts;

  // One 4 x 4 lightmap page: colour 6.4 on every channel; the first twelve texels see
  // the sun straight down (open ground), the last four do not.
  Bytes head(4, 0), page;
  put(head, uint16_t(4));
  put(head, uint16_t(4));
  lumps[0x53] = head;
  // All 16 colour words come first and then 16 four-byte texels for the sun. In the latter the
  // last byte is 255 for three rows and 0 for the fourth.
  for (int t = 0; t < 16; ++t) put_u32(page, 256u | 256u << 9 | 256u << 18 | 16u << 27);
  for (int t = 0; t < 16; ++t) page.insert(page.end(), {127, 127, 255, uint8_t(t < 12 ? 255 : 0)});
  lumps[0x62] = page;

  // Two probes of red 1 and green, blue 0.5, the second reference past the probe lump.
  Bytes probes(44, 0), refs;
  // `at` counts 16-bit slots, not bytes. Slots 3, 7 and 11 hold the constant terms of red, green
  // and blue, and slot 0 is red's x term.
  auto term = [&](size_t at, int16_t v) { std::memcpy(probes.data() + 2 * at, &v, 2); };
  term(3, 1280);
  term(7, 640);
  term(11, 640);
  term(0, 640);  // red grows towards +x
  const int16_t sun = 8192;
  std::memcpy(probes.data() + 30, &sun, 2);
  // Both references share one position and differ only in the probe index. The probe lump holds a
  // single record, so index 5 has nothing behind it.
  for (uint32_t index : {0u, 5u}) {
    put(refs, 256.0f);
    put(refs, 256.0f);
    put(refs, 64.0f);
    put_u32(refs, index);
    put_u32(refs, 0);
  }
  lumps[0x65] = probes;
  lumps[0x68] = refs;

  SprpSpec sp;
  sp.names = {CRATE_MODEL, GRASS_MODEL};
  // Prop names are numbered crate 0, grass 1, then the bench models from 2. The count is zero only
  // when there are no extra props, and then the loop with the modulo below does not run.
  const size_t bench_models = std::min(spec.extra_props, BENCH_MODELS);
  for (size_t i = 0; i < bench_models; ++i) sp.names.push_back(bench_model(i));
  PropRec solid, loose, grass;
  solid.origin[0] = 300;
  solid.origin[1] = 60;
  loose.origin[0] = 340;
  loose.origin[1] = 60;
  loose.solid = 0;
  grass.origin[0] = 380;
  grass.origin[1] = 60;
  grass.model = 1;
  // `solid` is listed twice on purpose of position: both copies share origin and model, which
  // makes the duplicate.
  sp.props = {solid, loose, solid, grass};
  for (size_t i = 0; i < spec.extra_props; ++i) {
    PropRec r;
    r.origin[0] = float(i % 64) * 40;
    r.origin[1] = 600 + float(i / 64) * 40;
    r.angles[1] = float(i % 4) * 90;
    // With 100 extra props there are 64 models, so prop 70 uses model 2 + 6 = 8 and stands at x
    // 240, y 640.
    r.model = uint16_t(2 + i % bench_models);
    sp.props.push_back(r);
  }
  lumps[0x23] = game_lump({GameChild{0x73707270, 0, 13, sprp_bytes(sp)}}, 1000 + 0x23);

  if (spec.lump0) {
    const std::string ws = "{\n\"classname\" \"worldspawn\"\n\"world_mins\" \"0 0 -64\"\n\"world_maxs\" \"512 512 512\"\n}\n";
    lumps[0x00] = Bytes(ws.begin(), ws.end());
  }
  // The map keeps one entry per lump number, so the result is in ascending order without
  // duplicates.
  return {lumps.begin(), lumps.end()};
}

Paks synth_paks(const InstallSpec& spec) {
  Paks p;
  p.starpak_name = STARPAK;
  p.common = common_pak(spec);

  WrapPak main;
  main.spec.body = BodyKind::Kestrune;
  const std::string header = std::string("maps/") + SYNTH_MAP + ".bsp";
  const Bytes h = rbsp_header();
  main.add(header, h, uint32_t(h.size()), uint32_t(h.size()), 0, 0);
  for (const auto& [lump, bytes] : synth_lumps(spec)) {
    char hex[8];
    // Four lowercase hex digits, so lump 0x0E is stored as "maps/mp_rr_synth.bsp.000e.bsp_lump".
    std::snprintf(hex, sizeof hex, "%04x", lump);
    main.add(header + "." + hex + ".bsp_lump", bytes, uint32_t(bytes.size()), uint32_t(bytes.size()), 0, 0);
  }
  const std::string env = synth_entities(spec);
  main.add(std::string("maps/") + SYNTH_MAP + "_env.ent", Bytes(env.begin(), env.end()), uint32_t(env.size()),
           uint32_t(env.size()), 0, 0);
  const std::string snd = "{\n\"classname\" \"info_target\"\n\"origin\" \"1 2 3\"\n}\n";
  main.add(std::string("maps/") + SYNTH_MAP + "_snd.ent", Bytes(snd.begin(), snd.end()), uint32_t(snd.size()),
           uint32_t(snd.size()), 0, 0);
  // corrupt_main_pak needs this bulk, since it spoils the third chunk of the body.
  if (spec.padded) {
    Bytes pad(700000);
    for (size_t i = 0; i < pad.size(); ++i) pad[i] = uint8_t(i / 251 + i % 7);
    main.add(std::string("maps/") + SYNTH_MAP + "_pad.bin", pad, uint32_t(pad.size()), uint32_t(pad.size()), 0, 0);
  }
  // Must be set before file() builds the bytes from the spec.
  main.spec.version = spec.pak_version;
  p.main = main.file();

  PakSpec perm;
  perm.starpak_names = name_block({STARPAK});
  // The models in the perm pak all use the floor material, whose entry lives in the common pak.
  const uint64_t floor = world_guid(surface_names(spec)[0]);
  // The door and the crate collide as boxes (contents 0x1, solid).
  auto collision = [](Vec3 hi) {
    std::vector<CollisionTree> trees;
    trees.push_back(tree_of({{0x1, box({0, 0, 0}, hi)}}));
    return collision_block(trees, trees[0].w.contents);
  };
  ModelAsset door = prop_model(DOOR_MODEL, slab(64, 8, 128), floor);
  door.studio.collision = collision({64, 8, 128});
  add_model(perm, door, string_to_guid(DOOR_MODEL));
  ModelAsset crate = prop_model(CRATE_MODEL, slab(32, 32, 32), floor);
  crate.studio.collision = collision({32, 32, 32});
  // Makes add_model leave the vertices out of the pak, record offset 0 and return the bytes, which
  // must then open the streaming file.
  crate.streamed = true;
  const Bytes vertices = add_model(perm, crate, string_to_guid(CRATE_MODEL));
  add_model(perm, prop_model(GRASS_MODEL, slab(8, 8, 8), floor), string_to_guid(GRASS_MODEL));
  // The same cap as in synth_lumps, so each bench name in the prop lump has a model here.
  for (size_t i = 0; i < std::min(spec.extra_props, BENCH_MODELS); ++i) {
    ModelAsset m = prop_model(bench_model(i), bench_prop_corners(i), floor);
    m.studio.collision = collision({32, 32, 4});
    add_model(perm, m, string_to_guid(bench_model(i)));
  }
  p.perm = write_pak(perm);

  p.starpak = vertices;
  // Zero fill up to MIP_AT puts the mip at the offset its entry stores. The vertices must not
  // exceed 4096 bytes or the resize would cut them; the crate's take 244.
  p.starpak.resize(size_t(MIP_AT), 0);
  const Bytes top = rgba(8, {128, 128, 255, 255});
  p.starpak.insert(p.starpak.end(), top.begin(), top.end());
  return p;
}

Bytes corrupt_main_pak() {
  InstallSpec spec;
  spec.padded = true;
  Bytes b = synth_paks(spec).main;
  // The intact pak is parsed first to locate the chunk. Index 2 exists because the padding spreads
  // the body over several chunks.
  const auto c = tesk_bake::apex::rpak::Rpak::from_bytes(b).body.chunks().at(2);
  // Chunk offsets count from the end of the 128-byte file header, hence the 128. The first six
  // bytes of the chunk are kept, and XOR with a non-zero value changes each of the next 58.
  for (size_t i = c.input_start + 6; i < c.input_start + 64; ++i) b[128 + i] ^= 0x5A;
  return b;
}

void overwrite(const std::filesystem::path& path, const Bytes& b) {
  // The stream is a temporary, so the file is flushed and closed before the function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::filesystem::path write_install(const std::filesystem::path& root, const InstallSpec& spec) {
  const std::filesystem::path dir = root / "paks" / "Win64";
  std::filesystem::create_directories(dir);
  const Paks p = synth_paks(spec);
  auto write = [&](const std::string& name, const Bytes& b) { overwrite(dir / name, b); };
  write("common.rpak", p.common);
  write(std::string(SYNTH_MAP) + ".rpak", p.main);
  write(std::string(SYNTH_MAP) + "_client_perm.rpak", p.perm);
  // Uses the name embedded in the paks, because that is how they refer to the streaming file.
  write(p.starpak_name, p.starpak);
  return dir;
}

}  // namespace apex_test
