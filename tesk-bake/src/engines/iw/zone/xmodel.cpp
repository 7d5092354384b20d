// Models and the records they reach: surfaces with their vertices and triangles,
// collision surfaces, physics geometry (IW3) and collision maps (T5) with brush sides
// and planes. IW4 keeps each level of detail's surfaces in a model-surfaces asset and
// flattens them back into the model.

#include <algorithm>
#include <cstring>

#include "engines/iw/zone/reader_support.h"
#include "engines/iw/zone/zone.h"

namespace tesk_bake::iw::zone {

using namespace detail;

namespace {

// The surfaces of an array; nested pointers are followed only when it was read now.
template <typename Game>
std::vector<Surf> load_surfs(Zone<Game>& z, const std::optional<stream::Arr>& arr) {
  std::vector<Surf> out;
  if (!arr) return out;
  stream::Stream& s = z.stream;
  const layout::Record& sr = record<Game>("XSurface");
  const layout::Record& rr = record<Game>("XRigidVertList");
  const layout::Record& tr = record<Game>("XSurfaceCollisionTree");
  // Bytes short of a whole record at the end are ignored, as the division rounds down.
  const size_t n = arr->bytes.size() / sr.size;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    s.enter_index("surf", i);
    Rec<Game> x{sr, arr->bytes.subspan(i * sr.size, sr.size)};
    Surf surf;
    surf.vert_count = x.u16("vertCount");
    surf.tri_count = x.u16("triCount");
    const uint8_t* bc = x.bytes.data() + field(sr, "blendCounts").offset;
    // Four signed 16-bit counts. A negative one counts as 0 in the sums but still sets `any`.
    uint64_t c[4];
    bool any = false;
    for (int k = 0; k < 4; ++k) {
      const int16_t v = le<int16_t>(bc + 2 * k);
      any = any || v != 0;
      c[k] = v < 0 ? 0 : static_cast<uint64_t>(v);
    }
    // Number of `blendVerts` elements: a vertex in group 0, 1, 2 or 3 takes 1, 3, 5 or 7 of them.
    // Counts 10, 4, 0, 2 give 10 + 12 + 0 + 14 = 36.
    const uint64_t weighted = c[0] + 3 * c[1] + 5 * c[2] + 7 * c[3];
    // The games differ only when a count is negative: -1, 0, 0, 0 gives a sum of 0, which is
    // skinned for IW3 and T5 but not for IW4.
    surf.skinned = Game::IW4 ? weighted != 0 : any || weighted != 0;
    // The nested arrays come off the zone's shared stream, so the calls keep this order and arrays
    // whose result is dropped are still followed. When the array was not read now, the surface
    // keeps its counts and skinned flag but has no vertices, triangles or rigid lists.
    if (arr->fresh) {
      follow(z, x, "blendVerts", weighted);
      // Twelve elements per blended vertex whatever its group, so counts 10, 4, 0, 2 give 12 x 16
      // = 192.
      if constexpr (Game::IS_T5) follow(z, x, "blendWords", 12 * (c[0] + c[1] + c[2] + c[3]));
      surf.verts = bytes_of(follow(z, x, "verts", surf.vert_count));
      // The count's width depends on the game's record layout, so the field is asked for its width
      // before it is read.
      const uint64_t lists = field(sr, "vertListCount").width == 1 ? x.u8("vertListCount") : x.u32("vertListCount");
      auto vl = follow(z, x, "vertList", lists);
      surf.tris = bytes_of(follow(z, x, "triIndices", surf.tri_count));
      if (vl) {
        for (size_t at = 0; at + rr.size <= vl->bytes.size(); at += rr.size) {
          Rec<Game> e{rr, vl->bytes.subspan(at, rr.size)};
          RigidVerts r;
          // IW4 stores the bone value as it is used; the other games store it times 64, so 128
          // becomes bone 2.
          r.bone = Game::IW4 ? e.u16("boneOffset") : static_cast<uint16_t>(e.u16("boneOffset") >> 6);
          for (size_t k = 0; k < 3; ++k) r.rest[k] = le<uint16_t>(e.bytes.data() + field(rr, "listWords").offset + 2 * k);
          surf.rigid.push_back(r);
          // The rigid entry is already kept by now; only its collision tree depends on the list
          // having been read now.
          if (!vl->fresh) continue;
          auto tree = follow(z, e, "collisionTree", 1);
          if (tree && tree->fresh && tree->bytes.size() == tr.size) {
            Rec<Game> t{tr, tree->bytes};
            follow(z, t, "nodes", t.u32("nodeCount"));
            follow(z, t, "leafs", t.u32("leafCount"));
          }
        }
      }
    }
    out.push_back(std::move(surf));
    s.leave();
  }
  return out;
}

// Collision surfaces are returned even when their array was not read now, but then without
// triangles. A null array gives an empty list.
template <typename Game>
std::vector<CollSurf> load_coll_surfs(Zone<Game>& z, const Rec<Game>& h) {
  std::vector<CollSurf> out;
  auto arr = follow(z, h, "collSurfs", non_negative(h.i32("numCollSurfs")));
  if (!arr) return out;
  const layout::Record& cr = record<Game>("XModelCollSurf");
  for (size_t at = 0; at + cr.size <= arr->bytes.size(); at += cr.size) {
    Rec<Game> c{cr, arr->bytes.subspan(at, cr.size)};
    CollSurf cs;
    if constexpr (Game::IW4) {
      const auto centre = c.vec3("boundsCentre"), half = c.vec3("boundsHalf");
      // IW4 stores a centre and half size, turned here into the corners the other games store:
      // centre 10 and half 4 give 6 and 14.
      for (int k = 0; k < 3; ++k) cs.mins[k] = centre[k] - half[k], cs.maxs[k] = centre[k] + half[k];
    } else {
      cs.mins = c.vec3("mins");
      cs.maxs = c.vec3("maxs");
    }
    cs.first_word = c.u32("firstWord");
    cs.contents = c.u32("contents");
    cs.surface_flags = c.u32("surfaceFlags");
    if (arr->fresh) cs.tris = bytes_of(follow(z, c, "collTris", non_negative(c.i32("numCollTris"))));
    out.push_back(cs);
  }
  return out;
}

// A physics geometry record's brush: its sides first, then the other arrays.
template <typename Game>
void load_geom(Zone<Game>& z, View info) {
  Rec<Game> g{record<Game>("PhysGeomInfo"), info};
  auto brush = follow(z, g, "brush", 1);
  const layout::Record& br = record<Game>("GeomBrush");
  if (!brush || brush->bytes.size() != br.size) return;
  Rec<Game> b{br, brush->bytes};
  // One count serves both the sides and the planes followed last.
  const uint32_t sides = b.u32("numSides");
  load_brush_sides(z, b.ptr("sides", z.stream), sides);
  if constexpr (Game::IS_T5)
    follow(z, b, "brushWords", b.u32("brushWordCount"));
  else
    follow(z, b, "sideBytes", non_negative(b.i32("sideByteCount")));
  follow(z, b, "planes", sides);
}

// Walks an array of geometry records for both the IW3 list and the T5 collision maps. It does
// nothing for a null array or one not read now, whose nested data must not be followed again.
template <typename Game>
void load_geoms(Zone<Game>& z, const std::optional<stream::Arr>& geoms) {
  if (!geoms || !geoms->fresh) return;
  const size_t size = record<Game>("PhysGeomInfo").size;
  for (size_t at = 0; at + size <= geoms->bytes.size(); at += size) load_geom(z, geoms->bytes.subspan(at, size));
}

// An index past the end of the zone's string table gives an empty name, so the bone list keeps its
// length and positions.
std::string bone_name(const stream::Stream& s, uint16_t index) {
  return index < s.strings.size() ? s.strings[index] : std::string();
}

}  // namespace

// Follows an IW3 geometry list for its effect on the stream; nothing is returned or kept in the
// model.
void load_phys_geoms(Zone<Iw3>& z, uint64_t ptr) {
  const layout::Record& lr = record<Iw3>("PhysGeomList");
  auto list = z.stream.array(ptr, true, 4, lr.size, 1);
  if (!list || !list->fresh || list->bytes.size() != lr.size) return;
  Rec<Iw3> l{lr, list->bytes};
  load_geoms(z, follow(z, l, "geoms", l.u32("count")));
}

// Two levels deep: an array of `count` pointers, each to one collision map holding its own
// geometry array.
void load_collmaps(Zone<T5>& z, uint64_t ptr, uint8_t count) {
  stream::Stream& s = z.stream;
  const layout::Record& pr = record<T5>("CollmapPointer");
  const layout::Record& cr = record<T5>("Collmap");
  auto ptrs = s.array(ptr, true, 4, pr.size, count);
  if (!ptrs || !ptrs->fresh) return;
  for (size_t at = 0; at + pr.size <= ptrs->bytes.size(); at += pr.size) {
    auto one = follow(z, Rec<T5>{pr, ptrs->bytes.subspan(at, pr.size)}, "collmap", 1);
    // Skips just this map; the pointers after it must still be followed.
    if (!one || !one->fresh || one->bytes.size() != cr.size) continue;
    Rec<T5> c{cr, one->bytes};
    load_geoms(z, follow(z, c, "geoms", c.u32("count")));
  }
}

// Reads one model by following the header's pointers in stream order, then fills the fields that
// need only the header, and links the result. Returns the index that `link` gives. The steps up to
// `pop` share one stream, so moving one changes what the later ones read.
template <typename Game>
uint32_t load_xmodel(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  stream::Stream& s = z.stream;
  auto h = open_header<Game>(z, "XModel");
  std::string nm = z.name(AT::XModel, h.ptr("name", s));
  s.enter("xmodel", nm);
  XModel m;
  m.num_bones = h.u8("numBones");
  m.num_root_bones = h.u8("numRootBones");
  const uint8_t surfs = h.u8("numSurfs");
  // With more root bones than bones the difference would be negative and turn into a huge unsigned
  // count, so it is held at 0. 60 bones with 1 root give 59.
  const uint64_t non_root = m.num_root_bones > m.num_bones ? 0 : m.num_bones - m.num_root_bones;
  View names = bytes_of(follow(z, h, "boneNames", m.num_bones));
  // Each name is a 16-bit index into the zone's string table.
  for (size_t at = 0; at + 2 <= names.size(); at += 2) m.bone_names.push_back(bone_name(s, le<uint16_t>(names.data() + at)));
  follow(z, h, "nonRootBytes", non_root);
  follow(z, h, "nonRootShorts", non_root);
  // Three elements per non-root bone in IW4, four in the others: 59 bones give 177 or 236.
  follow(z, h, "nonRootFloats", (Game::IW4 ? 3 : 4) * non_root);
  follow(z, h, "boneBytes", m.num_bones);
  m.bone_bases = bytes_of(follow(z, h, "boneBases", m.num_bones));
  // For IW4 the list stays empty here and is filled from the levels of detail after the stream
  // work is done.
  if constexpr (!Game::IW4) m.surfs = load_surfs(z, follow(z, h, "surfs", surfs));
  if (auto mats = follow(z, h, "materialHandles", surfs)) {
    const size_t ptr = Game::G.abi.ptr_size;
    for (size_t at = 0; at + ptr <= mats->bytes.size(); at += ptr) {
      std::optional<uint32_t> got;
      // Handles are resolved only if the array was read now; otherwise an empty entry is pushed,
      // so the materials still match the surfaces by position. The last argument is the handle's
      // own offset from the start of the zone data.
      if (mats->fresh)
        got = z.asset(AT::Material, s.ptr_at(mats->bytes, at), static_cast<uint64_t>(mats->bytes.data() - s.data.data()) + at);
      m.materials.push_back(got);
    }
  }
  const layout::Record& lr = record<Game>("XModelLodInfo");
  const size_t lod_at = field(h.r, "lodInfo").offset;
  // The level records sit inside the header, and at most four are read whatever count is stored.
  const size_t lods = std::min<size_t>(Game::IW4 ? h.u8("numLods") : h.u16("numLods"), 4);
  std::vector<Lod> iw4_lods;
  if constexpr (Game::IW4) {
    for (size_t i = 0; i < lods; ++i) {
      Rec<Game> e{lr, h.bytes.subspan(lod_at + i * lr.size, lr.size)};
      Lod lod;
      lod.dist = e.f32("dist");
      // The asset reference is resolved at this point in the stream order; its surfaces are copied
      // only once the stream work is over.
      lod.surfs_asset = z.asset(AT::XModelSurfs, e.ptr("modelSurfs", s), e.slot("modelSurfs", s));
      iw4_lods.push_back(lod);
    }
  }
  m.coll_surfs = load_coll_surfs(z, h);
  follow(z, h, "boneInfos", m.num_bones);
  if constexpr (Game::IS_T5) follow(z, h, "surfaceExtras", surfs);
  if constexpr (Game::IW4) {
    m.phys_preset = z.asset(AT::PhysPreset, h.ptr("physPreset", s), h.slot("physPreset", s));
    z.asset(AT::PhysCollMap, h.ptr("physCollmap", s), h.slot("physCollmap", s));
  } else {
    m.phys_preset = z.asset(AT::PhysPreset, h.ptr("physPreset", s), std::nullopt);
  }
  if constexpr (Game::IS_T5) {
    load_collmaps(z, h.ptr("collmaps", s), h.u8("numCollmaps"));
    z.asset(AT::PhysConstraints, h.ptr("physConstraints", s), std::nullopt);
  } else if constexpr (!Game::IW4) {
    load_phys_geoms(z, h.ptr("physGeoms", s));
  }
  s.leave();
  s.pop();
  if constexpr (Game::IW4) {
    // Each level of detail gets its own copies of its asset's surfaces.
    size_t total = 0;
    for (Lod& lod : iw4_lods) {
      // A level with no asset, or whose asset is not a model-surfaces record, adds no surfaces.
      const XModelSurfs* from = lod.surfs_asset ? std::get_if<XModelSurfs>(&z.assets.at(*lod.surfs_asset)) : nullptr;
      const size_t n = from ? from->surfs.size() : 0;
      if (from) m.surfs.insert(m.surfs.end(), from->surfs.begin(), from->surfs.end());
      // Ranges run on from each other: levels with 3, 0 and 2 surfaces start at 0, 3 and 3.
      lod.first_surf = static_cast<uint16_t>(total);
      lod.surf_count = static_cast<uint16_t>(n);
      total += n;
    }
    m.lods = std::move(iw4_lods);
    const auto centre = h.vec3("boundsCentre"), half = h.vec3("boundsHalf");
    for (int k = 0; k < 3; ++k) m.mins[k] = centre[k] - half[k], m.maxs[k] = centre[k] + half[k];
  } else {
    for (size_t i = 0; i < lods; ++i) {
      Rec<Game> e{lr, h.bytes.subspan(lod_at + i * lr.size, lr.size)};
      // Here the surface range is stored in the level record itself and indexes the model's one
      // surface array, so no asset is kept.
      m.lods.push_back({e.f32("dist"), e.u16("surfCount"), e.u16("firstSurf"), std::nullopt});
    }
    m.mins = h.vec3("mins");
    m.maxs = h.vec3("maxs");
  }
  // Must come before `nm` is moved into `link`, which gets the name with any commas still on it.
  m.name = strip_commas(nm);
  m.radius = h.f32("radius");
  m.flags = h.u8("flags");
  m.contents = h.u32("contents");
  return z.link(AT::XModel, std::move(nm), std::move(m));
}

// Reads the IW4 asset whose surfaces `load_xmodel` copies into its levels of detail, using the
// same surface reader as the other games' models.
uint32_t load_xmodelsurfs(Zone<Iw4>& z) {
  using AT = mw2::zone::AssetType;
  stream::Stream& s = z.stream;
  auto h = open_header<Iw4>(z, "XModelSurfs");
  std::string nm = z.name(AT::XModelSurfs, h.ptr("name", s));
  s.enter("xmodelsurfs", nm);
  XModelSurfs rec;
  rec.surfs = load_surfs(z, follow(z, h, "surfs", h.u16("numSurfs")));
  s.leave();
  s.pop();
  rec.name = strip_commas(nm);
  return z.link(AT::XModelSurfs, std::move(nm), std::move(rec));
}

// The template body is only in this source file, so each game's version is instantiated here for
// callers elsewhere to link against.
template uint32_t load_xmodel(Zone<Iw3>&);
template uint32_t load_xmodel(Zone<Iw4>&);
template uint32_t load_xmodel(Zone<T5>&);

}  // namespace tesk_bake::iw::zone
