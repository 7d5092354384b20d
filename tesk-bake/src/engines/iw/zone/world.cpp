// The graphics worlds of the three games and the IW4 effects world: every array of the record is
// followed in the game's order so the next asset starts after the last byte; what the
// scene builders and the lighting code use is kept, bulk arrays as zone views.

#include <algorithm>
#include <memory>

#include "engines/iw/zone/reader_support.h"
#include "engines/iw/zone/zone.h"

namespace tesk_bake::iw::zone {

using namespace detail;

namespace {

// Resolves a field's byte offset from the layout tables as a constexpr value, so the loops over
// large arrays can read through fixed offsets instead of looking a field up by name for each
// element.
template <typename Game>
constexpr size_t off(Name rec, Name f) {
  return field(record<Game>(rec), f).offset;
}

// Reads N little-endian floats that lie back to back. The caller must pass a pointer with at least
// 4 * N readable bytes, 36 for the nine axis floats of a static model.
template <size_t N>
std::array<float, N> floats_at(const uint8_t* p) {
  std::array<float, N> out;
  for (size_t k = 0; k < N; ++k) out[k] = le<float>(p + 4 * k);
  return out;
}

// An asset pointer of a record read from the zone, with its field's own slot.
template <typename Game>
world::Asset follow_asset(Zone<Game>& z, const Rec<Game>& x, Name f) {
  // The layout field itself names the asset type it points to, so callers pass only the field name
  // and the cast turns that number into the game's own enum.
  const layout::Field& fd = field(x.r, f);
  return z.asset(static_cast<typename Game::AssetType>(fd.asset), x.ptr(f, z.stream), x.slot(f, z.stream));
}

// A runtime field of one or more pointers (a field `width` bytes wide holds several).
template <typename Game>
void reserve(Zone<Game>& z, const Rec<Game>& h, Name f, uint64_t count) {
  // Each pointer in the field gets its own runtime array with the same alignment, element size and
  // count. With 8-byte pointers, a field 16 bytes wide gives two arrays, from the pointers at 0
  // and 8.
  const layout::Field& fd = field(h.r, f);
  const size_t ps = Game::G.abi.ptr_size;
  // The bound is on the end of the pointer, so a field narrower than one pointer reserves nothing
  // and no read goes past the field's width.
  for (size_t at = 0; at + ps <= fd.width; at += ps)
    z.stream.runtime(z.stream.ptr_at(h.bytes, fd.offset + at), fd.align, fd.elem_size, count);
}

// The elements of a followed array as records; nested pointers are the caller's to
// follow (only when the array is fresh).
template <typename Game, typename F>
void each(const std::optional<stream::Arr>& a, const layout::Record& r, F&& f) {
  // A missing array means no calls at all, which is why callbacks may dereference the optional
  // they were started from without testing it first.
  if (!a) return;
  // Counts whole records only; leftover bytes shorter than a record are ignored. The callback runs
  // for arrays that are not fresh too, so one that follows nested pointers has to test `fresh`
  // itself.
  const size_t n = a->bytes.size() / r.size;
  for (size_t i = 0; i < n; ++i) f(Rec<Game>{r, a->bytes.subspan(i * r.size, r.size)}, i);
}

// Light-grid rows in IW3: along min(rowAxis, 2), one row when the bounds are reversed.
uint64_t iw3_grid_rows(uint32_t row_axis, const std::array<uint16_t, 3>& mins, const std::array<uint16_t, 3>& maxs) {
  // Clamping keeps the index inside the three-element arrays: a row axis of 7 reads element 2.
  const size_t k = std::min<uint32_t>(row_axis, 2);
  // Both bounds are inclusive, hence the + 1: mins 10 and maxs 14 give 5 rows, and equal bounds
  // give 1. The result sizes the `rowDataStart` array, so a wrong count would shift everything
  // read after it.
  return maxs[k] >= mins[k] ? uint64_t{maxs[k]} - mins[k] + 1 : 1;
}

// Light-grid rows in IW4: none for a row axis past 2 or reversed bounds.
uint64_t iw4_grid_rows(uint32_t a, const std::array<uint16_t, 3>& mins, const std::array<uint16_t, 3>& maxs) {
  // The axis test has to come first, because the short circuit is what keeps `maxs[a]` and
  // `mins[a]` from being indexed past their three elements. An axis of 3 gives 0 rows here, where
  // the IW3 rule would fall back to axis 2.
  if (a >= 3 || maxs[a] < mins[a]) return 0;
  return uint64_t{maxs[a]} - mins[a] + 1;
}

// Three little-endian 16-bit values at bytes 0, 2 and 4, so `p` needs six readable bytes.
std::array<uint16_t, 3> u16x3(const uint8_t* p) { return {le<uint16_t>(p), le<uint16_t>(p + 2), le<uint16_t>(p + 4)}; }

// IW3 and T5 cells, each in its "cell[{}]" context: trees, portals, groups, probe indexes.
template <typename G>
void walk_cells(Zone<G>& z, const Rec<G>& h, uint64_t cells) {
  // Nothing is returned or kept from this walk. It exists to take the stream past the nested
  // arrays, so the order of the `follow` calls is the part that must not change.
  stream::Stream& s = z.stream;
  // The whole cell array is followed before any cell's own arrays. The same pattern repeats at
  // each level below: first the array, then the nested data of its elements in turn.
  auto cell_arr = follow(z, h, "cells", cells);
  const layout::Record& tree_r = record<G>("GfxAabbTree");
  const layout::Record& portal_r = record<G>("GfxPortal");
  each<G>(cell_arr, record<G>("GfxCell"), [&](const Rec<G>& c, size_t i) {
    // Leaves before the context is entered, so `enter_index` and `leave` stay paired.
    if (!cell_arr->fresh) return;
    s.enter_index("cell", i);
    // The index lists of all this cell's trees come before its portals, since `each` finishes the
    // tree array before the next `follow` runs.
    auto trees = follow(z, c, "trees", non_negative(c.i32("treeCount")));
    each<G>(trees, tree_r, [&](const Rec<G>& t, size_t) {
      if (trees->fresh) follow(z, t, "smodelIndexes", t.u16("smodelIndexCount"));
    });
    auto portals = follow(z, c, "portals", non_negative(c.i32("portalCount")));
    each<G>(portals, portal_r, [&](const Rec<G>& p, size_t) {
      if (!portals->fresh) return;
      // Each portal takes its single linked record first and then its vertices, before the next
      // portal is looked at.
      follow(z, p, "linked", 1);
      follow(z, p, "vertices", p.u8("vertexCount"));
    });
    // Groups and probe indexes come last in a cell, after the nested data of every portal.
    follow(z, c, "groups", non_negative(c.i32("groupCount")));
    follow(z, c, "probeIndexes", c.u8("probeIndexCount"));
    s.leave();
  });
}

// The shadow geometry and light regions, one record per primary light (walked).
template <typename G>
void walk_light_arrays(Zone<G>& z, const Rec<G>& h, uint64_t lights, bool contexts) {
  // `contexts` only switches the named contexts on or off. IW3 and T5 pass true and IW4 passes
  // false; the arrays and their order are the same for both.
  stream::Stream& s = z.stream;
  if (contexts) s.enter("shadowGeom");
  auto shadow = follow(z, h, "shadowGeom", lights);
  each<G>(shadow, record<G>("GfxShadowGeometry"), [&](const Rec<G>& x, size_t) {
    if (!shadow->fresh) return;
    // For each light, the surface indexes precede the static model indexes. The counts are 16-bit
    // fields of the same shadow record.
    follow(z, x, "surfaceIndexes", x.u16("surfaceCount"));
    follow(z, x, "smodelIndexes", x.u16("smodelCount"));
  });
  // The comma puts both calls under the one condition: the first context is closed and the second
  // opened, or neither happens.
  if (contexts) s.leave(), s.enter("lightRegion");
  auto regions = follow(z, h, "lightRegion", lights);
  const layout::Record& hull_r = record<G>("GfxLightRegionHull");
  each<G>(regions, record<G>("GfxLightRegion"), [&](const Rec<G>& x, size_t) {
    if (!regions->fresh) return;
    // Three levels deep: all hulls of a region are followed as one array, then the axes of each of
    // those hulls, and only then the next region's hulls.
    auto hulls = follow(z, x, "hulls", x.u32("hullCount"));
    each<G>(hulls, hull_r, [&](const Rec<G>& hl, size_t) {
      if (hulls->fresh) follow(z, hl, "axes", hl.u32("axisCount"));
    });
  });
  if (contexts) s.leave();
}

// L: the primary lights after the sun's, 0 when the sun is the last or past the count.
uint64_t shadowed_lights(uint32_t count, uint32_t sun) { return count > sun ? uint64_t{count} - sun - 1 : 0; }

// The sun light record (IW3, T5): colour and direction, `def` only when read now.
template <typename G>
void read_sun(Zone<G>& z, const Rec<G>& h, std::optional<world::SunLight>& sun_out) {
  // Fills the caller's optional in place. Without a sun record `sun_out` keeps the value it had,
  // so the world shows no sun rather than a black one.
  stream::Stream& s = z.stream;
  s.enter("sunLight");
  if (auto sun = follow(z, h, "sunLight", 1)) {
    world::SunLight out;
    const layout::Record& r = record<G>("GfxSunLight");
    // Guards the record view: a block shorter than the layout record would make `first` go out of
    // range. In that case the sun is still stored, with the default values of `SunLight`.
    if (sun->bytes.size() >= r.size) {
      Rec<G> x{r, sun->bytes.first(r.size)};
      out.color = x.vec3("color");
      out.direction = x.vec3("direction");
      // Colour and direction are plain bytes and can be read from any followed record, but `def`
      // is a nested pointer and so depends on `fresh`.
      if (sun->fresh) out.def = follow_asset(z, x, "def");
    }
    sun_out = out;
  }
  s.leave();
}

// IW3 and T5 surfaces: signed first vertex and base index (negative is 0), bounds; each
// material inside "surface[{}]".
template <typename G>
std::vector<world::Surface> read_surfaces(Zone<G>& z, const Rec<G>& h) {
  stream::Stream& s = z.stream;
  std::vector<world::Surface> list;
  // In IW3 and T5 this call has to sit between the model instances and the groups of the
  // visibility block, so the function is a step of the stream walk as well as a reader.
  auto surfaces = follow(z, h, "surfaces", non_negative(h.i32("surfaceCount")));
  if (!surfaces) return list;
  const layout::Record& r = record<G>("GfxSurface");
  // The offsets are fixed at compile time, so the plain fields of each surface are read straight
  // from its bytes without a lookup by name.
  constexpr size_t FIRST = off<G>("GfxSurface", "firstVertex"), VCOUNT = off<G>("GfxSurface", "vertexCount");
  constexpr size_t TRIS = off<G>("GfxSurface", "triCount"), BASE = off<G>("GfxSurface", "baseIndex");
  constexpr size_t LMAP = off<G>("GfxSurface", "lightmap"), BYTES = off<G>("GfxSurface", "indexBytes");
  constexpr size_t BOUNDS = off<G>("GfxSurface", "bounds");
  list.reserve(surfaces->bytes.size() / r.size);
  each<G>(surfaces, r, [&](const Rec<G>& x, size_t i) {
    const uint8_t* p = x.bytes.data();
    world::Surface out;
    // When the array is not fresh the material stays empty, but the surface is still added. List
    // positions therefore match the surface indexes of the zone.
    if (surfaces->fresh) {
      s.enter_index("surface", i);
      out.material = follow_asset(z, x, "material");
      s.leave();
    }
    // A stored -1 becomes 0. The clamp must happen while the value is signed; after the cast, -1
    // would be 4294967295 and no longer look negative.
    out.first_vertex = static_cast<uint32_t>(std::max(le<int32_t>(p + FIRST), 0));
    out.base_index = static_cast<uint32_t>(std::max(le<int32_t>(p + BASE), 0));
    out.vertex_count = le<uint16_t>(p + VCOUNT);
    out.tri_count = le<uint16_t>(p + TRIS);
    out.lightmap = p[LMAP];
    // The three bytes are kept separate and undecoded, for the code that uses the surface to
    // interpret.
    out.index_bytes = {p[BYTES], p[BYTES + 1], p[BYTES + 2]};
    out.bounds = floats_at<6>(p + BOUNDS);
    list.push_back(out);
  });
  return list;
}

// IW3 and T5 static models, each model inside "smodel[{}]".
template <typename G>
std::vector<world::StaticModel> read_static_models(Zone<G>& z, const Rec<G>& h, uint64_t count) {
  stream::Stream& s = z.stream;
  std::vector<world::StaticModel> list;
  // The count comes from the caller because the same static model count also sizes the model
  // instances and the runtime visibility data.
  auto insts = follow(z, h, "smodelDrawInsts", count);
  if (!insts) return list;
  const layout::Record& r = record<G>("GfxStaticModelDrawInst");
  list.reserve(insts->bytes.size() / r.size);
  each<G>(insts, r, [&](const Rec<G>& x, size_t i) {
    world::StaticModel m;
    // Models of an array that is not fresh keep an empty asset, while origin, axis and scale are
    // still filled in, so the list keeps one entry per record.
    if (insts->fresh) {
      s.enter_index("smodel", i);
      m.model = follow_asset(z, x, "model");
      s.leave();
    }
    m.lead_word = x.u32("leadWord");
    m.origin = x.vec3("origin");
    // The nine axis floats are copied in stored order, with no transposing or normalising.
    m.axis = floats_at<9>(x.bytes.data() + off<G>("GfxStaticModelDrawInst", "axis"));
    m.scale = x.f32("scale");
    m.primary_light = x.u8("primaryLight");
    m.other_bytes = {x.u8("byteA"), x.u8("byteB")};
    list.push_back(m);
  });
  return list;
}

template <typename G>
std::vector<world::BrushModel> read_brush_models(Zone<G>& z, const Rec<G>& h) {
  // These records have no pointers to follow here, so no `fresh` test is needed. `surfaceWord` is
  // passed on as the raw 32-bit value.
  std::vector<world::BrushModel> list;
  auto brush_models = follow(z, h, "brushModels", non_negative(h.i32("brushModelCount")));
  each<G>(brush_models, record<G>("GfxBrushModel"), [&](const Rec<G>& x, size_t) {
    list.push_back({x.vec3("mins"), x.vec3("maxs"), x.u32("surfaceWord")});
  });
  return list;
}

// The light-grid arrays in their "lightGrid" context, rows counted by `rows`.
template <typename G>
void read_grid_arrays(Zone<G>& z, const Rec<G>& h, iw::lightgrid::LightGrid& grid, uint64_t rows) {
  // The four arrays are followed in stream order: row starts, raw row data, entries, colours.
  // `rows` is a parameter because IW3 and T5 count rows by a different rule than IW4.
  z.stream.enter("lightGrid");
  grid.row_data_start.bytes = bytes_of(follow(z, h, "rowDataStart", rows));
  grid.raw_row_data = bytes_of(follow(z, h, "rawRowData", h.u32("rawRowDataSize")));
  grid.entries.bytes = bytes_of(follow(z, h, "entries", h.u32("entryCount")));
  grid.colors.bytes = bytes_of(follow(z, h, "colors", h.u32("colorCount")));
  z.stream.leave();
}

template <typename G>
void grid_scalars(const Rec<G>& h, iw::lightgrid::LightGrid& grid) {
  // Has to run before the row count is computed, since both row functions are given the bounds and
  // the row axis out of `grid`.
  grid.mins = u16x3(h.bytes.data() + off<G>("GfxWorld", "gridMins"));
  grid.maxs = u16x3(h.bytes.data() + off<G>("GfxWorld", "gridMaxs"));
  grid.row_axis = h.u32("rowAxis");
  grid.col_axis = h.u32("colAxis");
}

template <typename G>
void walk_material_memory(Zone<G>& z, const Rec<G>& h) {
  // The material assets are followed for their place in the stream, and the results are dropped.
  // The material nested in each record is taken only for a fresh array.
  auto memory = follow(z, h, "materialMemory", non_negative(h.i32("materialMemoryCount")));
  each<G>(memory, record<G>("MaterialMemory"), [&](const Rec<G>& x, size_t) {
    if (memory->fresh) follow_asset(z, x, "material");
  });
}

// A header field of `n` consecutive asset pointers, followed in order.
template <typename G>
void follow_assets(Zone<G>& z, const Rec<G>& h, Name f) {
  // Unlike `follow_asset`, which takes the single pointer of a field, this steps through the
  // field's whole width. All the pointers share the one asset type of the field.
  const layout::Field& fd = field(h.r, f);
  // `at` moves the pointer and its slot together, so each asset is tied to its own position in the
  // field. Using the first slot for all of them would tie several assets to one place.
  const size_t ps = G::G.abi.ptr_size;
  for (size_t at = 0; at + ps <= fd.width; at += ps)
    z.asset(static_cast<typename G::AssetType>(fd.asset), z.stream.ptr_at(h.bytes, fd.offset + at),
            h.slot(f, z.stream) + at);
}

// N is chosen by the caller and not compared with the layout, so the field must be at least 4 * N
// bytes wide.
template <typename G, size_t N>
std::array<uint32_t, N> words_at(const Rec<G>& h, Name f) {
  std::array<uint32_t, N> out;
  const uint8_t* p = h.bytes.data() + field(h.r, f).offset;
  for (size_t k = 0; k < N; ++k) out[k] = le<uint32_t>(p + 4 * k);
  return out;
}

}  // namespace

// Loads an IW3 world in one pass: header, nested arrays in stream order, then the plain header
// fields and the link. Moving a `follow`, `reserve` or asset call changes what the later ones
// read; the scalar reads from `h` do not touch the stream and can move freely.
uint32_t load_gfxworld(Zone<Iw3>& z) {
  using G = Iw3;
  using AT = cod4::zone::AssetType;
  stream::Stream& s = z.stream;
  auto h = open_header<G>(z, "GfxWorld");
  // The name is taken first because it labels the context that surrounds everything after it.
  std::string nm = z.name(AT::GfxWorld, h.ptr("name", s));
  s.enter("gfxworld", nm);
  auto w = std::make_unique<cod4::zone::world::GfxWorld>();
  // A world without a base name gets an empty string instead of failing.
  w->base_name = s.xstring(h.ptr("baseName", s)).value_or("");
  // In IW3 the indices come right after the base name. T5 and IW4 have them after the vertices, so
  // the three loaders cannot share this part.
  w->indices.bytes = bytes_of(follow(z, h, "indices", non_negative(h.i32("indexCount"))));
  View sky = bytes_of(follow(z, h, "skyStartSurfaces", non_negative(h.i32("skySurfaceCount"))));
  // Turns the byte view into signed 32-bit surface indexes. Stopping at `at + 4` means a tail
  // shorter than four bytes is ignored.
  for (size_t at = 0; at + 4 <= sky.size(); at += 4) w->sky_start_surfaces.push_back(le<int32_t>(sky.data() + at));
  s.enter("skyImage");
  w->sky_image = follow_asset(z, h, "skyImage");
  s.leave();
  read_sun(z, h, w->sun);

  const uint32_t probe_count = h.u32("probeCount");
  s.enter("reflectionProbes");
  auto probes = follow(z, h, "reflectionProbes", probe_count);
  each<G>(probes, record<G>("GfxReflectionProbe"), [&](const Rec<G>& x, size_t) {
    // The origin is stored even when the image cannot be followed, so probe i of the world is
    // always record i of the array.
    world::Probe p{x.vec3("origin"), {}};
    if (probes->fresh) p.image = follow_asset(z, x, "image");
    w->probes.push_back(p);
  });
  s.leave();
  reserve(z, h, "probeTextures", probe_count);

  w->cell_count = h.u32("cellCount");
  // The same field is read again as signed and passed through `non_negative`. This 64-bit value
  // sizes the arrays, so the products below are worked out in 64 bits.
  const uint64_t cells = non_negative(h.i32("cellCount"));
  s.enter("dpvsPlanes");
  follow(z, h, "planes", non_negative(h.i32("planeCount")));
  follow(z, h, "nodes", non_negative(h.i32("nodeCount")));
  // 256 elements for each cell, so 10 cells reserve 2560. T5 and IW4 use 512 per cell.
  reserve(z, h, "cellEntityBits", cells * 256);
  s.leave();
  walk_cells(z, h, cells);

  const uint64_t lightmap_count = non_negative(h.i32("lightmapCount"));
  auto lightmaps = follow(z, h, "lightmaps", lightmap_count);
  each<G>(lightmaps, record<G>("GfxLightmapArray"), [&](const Rec<G>& x, size_t i) {
    world::LightmapPair lm;
    if (lightmaps->fresh) {
      s.enter_index("lightmap", i);
      // Primary before secondary, for each lightmap in turn; these are separate statements, so the
      // order is fixed.
      lm.primary = follow_asset(z, x, "primary");
      lm.secondary = follow_asset(z, x, "secondary");
      s.leave();
    }
    w->lightmaps.push_back(lm);
  });

  iw::lightgrid::LightGrid& grid = w->light_grid;
  // The scalars must be in `grid` before the next line uses them to count rows.
  grid_scalars(h, grid);
  read_grid_arrays(z, h, grid, iw3_grid_rows(grid.row_axis, grid.mins, grid.maxs));
  reserve(z, h, "lightmapPrimaryTextures", lightmap_count);
  reserve(z, h, "lightmapSecondaryTextures", lightmap_count);

  w->brush_models = read_brush_models(z, h);
  s.enter("materialMemory");
  walk_material_memory(z, h);
  s.leave();
  s.enter("vertices");
  w->vertices.bytes = bytes_of(follow(z, h, "vertices", h.u32("vertexCount")));
  follow(z, h, "layerBytes", h.u32("layerByteCount"));
  s.leave();
  s.enter("sunflare");
  follow_asset(z, h, "sunMaterialA");
  follow_asset(z, h, "sunMaterialB");
  s.leave();
  s.enter("outdoorImage");
  w->outdoor_image = follow_asset(z, h, "outdoorImage");
  s.leave();

  // Rounds up to whole 32-bit words with one bit per cell: 32 cells need 1 word, 33 need 2, and
  // none need 0. `cellCasterBits` then has one such row per cell, 2 * 33 = 66 words for 33 cells.
  const uint64_t words = (cells + 31) / 32;
  const uint64_t dyn_models = h.u32("dynModelCount"), dyn_brushes = h.u32("dynBrushCount");
  w->sun_primary_light = h.u32("sunPrimaryLight");
  w->primary_light_count = h.u32("primaryLightCount");
  // IW3 and T5 give the light grid the world's sun index. IW4 has a header field of its own for
  // it.
  grid.sun_light_index = w->sun_primary_light;
  // With 10 primary lights and the sun at 3, lights 4 to 9 remain, so the count is 6. With the sun
  // at 9, or at 12, it is 0 and the per-light arrays below are empty instead of huge from a
  // wrapped subtraction.
  const uint64_t shadowed = shadowed_lights(w->primary_light_count, w->sun_primary_light);
  reserve(z, h, "cellCasterBits", words * cells);
  reserve(z, h, "dynModels", dyn_models);
  reserve(z, h, "dynBrushes", dyn_brushes);
  // 4096 elements for each light after the sun, so 6 lights reserve 24576. T5 and IW4 take 8192
  // per light.
  reserve(z, h, "lightShadowBits", shadowed * 4096);
  reserve(z, h, "lightModelBits", dyn_models * shadowed);
  reserve(z, h, "lightBrushBits", dyn_brushes * shadowed);
  reserve(z, h, "modelLights", dyn_models);
  // Uses the full primary light count, not `shadowed`: these arrays have a record for the sun and
  // the lights before it too.
  walk_light_arrays(z, h, w->primary_light_count, true);

  const uint64_t smodels = h.u32("smodelCount"), static_surfaces = h.u32("staticSurfaceCount");
  s.enter("dpvs");
  reserve(z, h, "smodelVisData", smodels);
  reserve(z, h, "surfaceVisData", static_surfaces);
  // Widening before the doubling matters: a count of 2147483648 doubled in 32 bits would wrap to
  // 0.
  reserve(z, h, "surfaceSunBits", 2 * uint64_t{h.u32("sunBitCount")});
  // The sorted list is longer than the static surfaces by an extra count. The sum is 64-bit
  // because `static_surfaces` is.
  follow(z, h, "sortedSurfaces", h.u32("sortedExtraCount") + static_surfaces);
  // Instances and draw records share the `smodels` count, so entry i of both belongs to the same
  // static model. The surfaces and groups lie between them in the stream.
  w->model_instances.bytes = bytes_of(follow(z, h, "modelInstances", smodels));
  w->surfaces = read_surfaces(z, h);
  follow(z, h, "groups", non_negative(h.i32("groupCount")));
  w->static_models = read_static_models(z, h, smodels);
  reserve(z, h, "surfaceMaterials", static_surfaces);
  reserve(z, h, "surfaceSunBits2", h.u32("sunBitCount2"));
  const uint64_t dyn_a = h.u32("dynEntityCountA"), dyn_b = h.u32("dynEntityCountB");
  // One set of entries per cell for each of the two entity counts: 5 entities and 10 cells reserve
  // 50.
  reserve(z, h, "dynCellBitsA", dyn_a * cells);
  reserve(z, h, "dynCellBitsB", dyn_b * cells);
  reserve(z, h, "dynVisDataA", dyn_a * 32);
  reserve(z, h, "dynVisDataB", dyn_b * 32);
  s.leave();

  // The length comes from the destination array, so the header field has to be at least that long.
  std::copy_n(h.bytes.data() + off<G>("GfxWorld", "lightingBlock"), w->lighting_block.size(), w->lighting_block.begin());
  w->sun_words = words_at<G, 3>(h, "sunWords");
  w->dpvs_words = words_at<G, 6>(h, "dpvsWords");
  const auto lo = h.vec3("mins"), hi = h.vec3("maxs");
  // Six floats, the three minimums first and then the three maximums. The IW4 loader converts its
  // bounds to this same order.
  w->bounds = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
  s.leave();
  s.pop();
  // Must come before the link, which moves `nm` away. The link receives the name as read, while
  // the world keeps the form returned by `strip_commas`.
  w->name = strip_commas(nm);
  return z.link(AT::GfxWorld, std::move(nm), std::move(w));
}

// Follows the same plan as the IW3 loader and shares its helpers, but T5 has more arrays and a
// different order, so a change to one sequence should not be copied to the other without checking
// the layout.
uint32_t load_gfxworld(Zone<T5>& z) {
  using G = T5;
  using AT = bo1::zone::AssetType;
  stream::Stream& s = z.stream;
  auto h = open_header<G>(z, "GfxWorld");
  std::string nm = z.name(AT::GfxWorld, h.ptr("name", s));
  s.enter("gfxworld", nm);
  auto w = std::make_unique<bo1::zone::world::GfxWorld>();
  w->base_name = s.xstring(h.ptr("baseName", s)).value_or("");
  s.enter("streamInfo");
  // These two arrays, and many others below, are followed without keeping the result: only their
  // length in the stream matters here.
  follow(z, h, "streamTrees", non_negative(h.i32("streamTreeCount")));
  follow(z, h, "streamLeafRefs", non_negative(h.i32("streamLeafCount")));
  s.leave();
  View sky = bytes_of(follow(z, h, "skyStartSurfaces", non_negative(h.i32("skySurfaceCount"))));
  for (size_t at = 0; at + 4 <= sky.size(); at += 4) w->sky_start_surfaces.push_back(le<int32_t>(sky.data() + at));
  s.enter("skyImage");
  w->sky_image = follow_asset(z, h, "skyImage");
  s.leave();
  // This string is passed over and not kept, but it still has to be consumed at this point,
  // between the sky image and the sun light.
  s.skip_string(h.ptr("skyText", s));
  read_sun(z, h, w->sun);
  // Pairs a pointer field with the field that holds its element count, so a run of plain arrays
  // can be followed in a loop. The tail arrays at the end use it again.
  struct Counted {
    Name list, count;
  };
  // The order of the entries is the order in the stream, so a new pair belongs at its place in the
  // record and not simply at the end.
  for (const Counted& c : {Counted{"listA", "listACount"}, Counted{"listB", "listBCount"},
                           Counted{"listC", "listCCount"}, Counted{"listD", "listDCount"},
                           Counted{"listE", "listECount"}})
    follow(z, h, c.list, h.u32(c.count));

  w->cell_count = h.u32("cellCount");
  const uint64_t cells = non_negative(h.i32("cellCount"));
  s.enter("dpvsPlanes");
  follow(z, h, "planes", non_negative(h.i32("planeCount")));
  follow(z, h, "nodes", non_negative(h.i32("nodeCount")));
  reserve(z, h, "cellEntityBits", cells * 512);
  s.leave();
  walk_cells(z, h, cells);

  s.enter("draw");
  const uint32_t probe_count = h.u32("probeCount");
  auto probes = follow(z, h, "reflectionProbes", probe_count);
  each<G>(probes, record<G>("GfxReflectionProbe"), [&](const Rec<G>& x, size_t) {
    world::Probe p{x.vec3("origin"), {}};
    if (probes->fresh) {
      // The image and then the volumes of one probe are followed before the next probe's image.
      p.image = follow_asset(z, x, "image");
      follow(z, x, "volumes", x.u32("volumeCount"));
    }
    w->probes.push_back(p);
  });
  reserve(z, h, "probeTextures", probe_count);
  const uint64_t lightmap_count = non_negative(h.i32("lightmapCount"));
  auto lightmaps = follow(z, h, "lightmaps", lightmap_count);
  each<G>(lightmaps, record<G>("GfxLightmapArray"), [&](const Rec<G>& x, size_t i) {
    bo1::zone::world::LightmapTriple lm;
    if (lightmaps->fresh) {
      s.enter_index("lightmap", i);
      // The three calls advance the stream, so their order matters. A braced list evaluates its
      // elements from left to right; as arguments of an ordinary function call they would have no
      // fixed order.
      lm.images = {follow_asset(z, x, "primary"), follow_asset(z, x, "secondary"), follow_asset(z, x, "tertiary")};
      s.leave();
    }
    w->lightmaps.push_back(lm);
  });
  reserve(z, h, "lightmapTextures", lightmap_count);
  s.enter("terrainScorchImages");
  // The field holds a row of image pointers, so the plural helper is needed; `follow_asset` would
  // take only the first.
  follow_assets(z, h, "terrainScorchImages");
  s.leave();
  s.enter("vertices");
  w->vertices.bytes = bytes_of(follow(z, h, "vertices", h.u32("vertexCount")));
  follow(z, h, "layerBytes", h.u32("layerByteCount"));
  s.leave();
  // The indices belong to the draw block here and come after the vertices and layer bytes.
  w->indices.bytes = bytes_of(follow(z, h, "indices", non_negative(h.i32("indexCount"))));
  s.leave();

  iw::lightgrid::LightGrid& grid = w->light_grid;
  grid_scalars(h, grid);
  grid.has_light_regions = h.u8("hasLightRegions") != 0;
  // T5 counts grid rows by the IW3 rule, so reversed bounds still give one row.
  read_grid_arrays(z, h, grid, iw3_grid_rows(grid.row_axis, grid.mins, grid.maxs));

  w->brush_models = read_brush_models(z, h);
  s.enter("materialMemory");
  walk_material_memory(z, h);
  s.leave();
  s.enter("sunflare");
  follow_asset(z, h, "sunMaterialA");
  follow_asset(z, h, "sunMaterialB");
  s.leave();
  s.enter("outdoorImage");
  w->outdoor_image = follow_asset(z, h, "outdoorImage");
  s.leave();

  const uint64_t words = (cells + 31) / 32;
  const uint64_t dyn_models = h.u32("dynModelCount"), dyn_brushes = h.u32("dynBrushCount");
  w->sun_primary_light = h.u32("sunPrimaryLight");
  w->primary_light_count = h.u32("primaryLightCount");
  grid.sun_light_index = w->sun_primary_light;
  const uint64_t shadowed = shadowed_lights(w->primary_light_count, w->sun_primary_light);
  reserve(z, h, "cellCasterBits", words * cells);
  reserve(z, h, "dynModels", dyn_models);
  reserve(z, h, "dynBrushes", dyn_brushes);
  reserve(z, h, "lightShadowBits", shadowed * 8192);
  reserve(z, h, "lightModelBits", dyn_models * shadowed);
  reserve(z, h, "lightBrushBits", dyn_brushes * shadowed);
  reserve(z, h, "modelLights", dyn_models);
  walk_light_arrays(z, h, w->primary_light_count, true);

  const uint64_t smodels = h.u32("smodelCount"), static_surfaces = h.u32("staticSurfaceCount");
  s.enter("dpvs");
  reserve(z, h, "smodelVisData", smodels);
  reserve(z, h, "surfaceVisData", static_surfaces);
  // T5 has these two additional runtime arrays, sized like the pair before them, ahead of the sun
  // bits.
  reserve(z, h, "smodelVisExtra", smodels);
  reserve(z, h, "surfaceVisExtra", static_surfaces);
  reserve(z, h, "surfaceSunBits", 2 * uint64_t{h.u32("sunBitCount")});
  // No extra count is added here, unlike in IW3 and IW4.
  follow(z, h, "sortedSurfaces", static_surfaces);
  w->model_instances.bytes = bytes_of(follow(z, h, "modelInstances", smodels));
  w->surfaces = read_surfaces(z, h);
  follow(z, h, "groups", non_negative(h.i32("groupCount")));
  w->static_models = read_static_models(z, h, smodels);
  reserve(z, h, "surfaceMaterials", static_surfaces);
  reserve(z, h, "surfaceSunBits2", h.u32("sunBitCount2"));
  s.leave();
  const uint64_t dyn_a = h.u32("dynEntityCountA"), dyn_b = h.u32("dynEntityCountB");
  reserve(z, h, "dynCellBitsA", dyn_a * cells);
  reserve(z, h, "dynCellBitsB", dyn_b * cells);
  reserve(z, h, "dynVisDataA", dyn_a * 32);
  reserve(z, h, "dynVisDataB", dyn_b * 32);
  s.enter("worldLod");
  follow(z, h, "lodA", h.u32("lodACount"));
  follow(z, h, "lodB", h.u32("lodBCount"));
  follow(z, h, "lodC", h.u32("lodCCount"));
  s.leave();
  // The header field is divided by 16 to get the element count: 64 gives 4 elements, and 70 also
  // gives 4, as the remainder is dropped.
  follow(z, h, "blockA", h.u32("blockASize") / 16);
  follow(z, h, "blockB", h.u32("blockBSize") / 16);
  s.enter("waterMaterial");
  follow_assets(z, h, "waterMaterial");
  s.leave();
  for (const Counted& c : {Counted{"tailA", "tailACount"}, Counted{"tailB", "tailBCount"},
                           Counted{"tailC", "tailCCount"}, Counted{"tailD", "tailDCount"}})
    follow(z, h, c.list, h.u32(c.count));

  std::copy_n(h.bytes.data() + off<G>("GfxWorld", "lightingBlock"), w->lighting_block.size(), w->lighting_block.begin());
  w->sun_words = words_at<G, 3>(h, "sunWords");
  w->dpvs_words = words_at<G, 6>(h, "dpvsWords");
  const auto lo = h.vec3("mins"), hi = h.vec3("maxs");
  w->bounds = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
  s.leave();
  s.pop();
  w->name = strip_commas(nm);
  return z.link(AT::GfxWorld, std::move(nm), std::move(w));
}

uint32_t load_gfxworld(Zone<Iw4>& z) {
  using G = Iw4;
  using AT = mw2::zone::AssetType;
  stream::Stream& s = z.stream;
  auto h = open_header<G>(z, "GfxWorld");
  // The IW4 asset type is called `GfxMap`; the same type has to be used for the name here and for
  // the link at the end.
  std::string nm = z.name(AT::GfxMap, h.ptr("name", s));
  s.enter("gfxworld", nm);
  auto w = std::make_unique<mw2::zone::world::GfxWorld>();
  w->base_name = s.xstring(h.ptr("baseName", s)).value_or("");

  s.enter("skies");
  auto skies = follow(z, h, "skies", non_negative(h.i32("skyCount")));
  // The records are copied out first: their arrays follow the whole sky array.
  std::vector<Rec<G>> sky_recs;
  each<G>(skies, record<G>("GfxSky"), [&](const Rec<G>& x, size_t) { sky_recs.push_back(x); });
  for (const Rec<G>& x : sky_recs) {
    mw2::zone::world::Sky sky;
    // The optional can be dereferenced because a missing sky array leaves `sky_recs` empty and the
    // loop body never runs.
    if (skies->fresh) {
      View starts = bytes_of(follow(z, x, "startSurfaces", non_negative(x.i32("surfaceCount"))));
      for (size_t at = 0; at + 4 <= starts.size(); at += 4) sky.start_surfaces.push_back(le<int32_t>(starts.data() + at));
      // The image of a sky follows its own start surfaces, so the skies are finished one after the
      // other.
      sky.image = follow_asset(z, x, "image");
    }
    w->skies.push_back(std::move(sky));
  }
  s.leave();

  w->cell_count = h.u32("cellCount");
  const uint64_t cells = non_negative(h.i32("cellCount"));
  s.enter("dpvsPlanes");
  follow(z, h, "planes", non_negative(h.i32("planeCount")));
  follow(z, h, "nodes", non_negative(h.i32("nodeCount")));
  reserve(z, h, "cellEntityBits", cells * 512);
  s.leave();
  // IW4 keeps the tree counts in a separate array with one 32-bit count per cell. The view is held
  // because the tree pointers that come next have no counts of their own.
  View tree_counts = bytes_of(follow(z, h, "aabbTreeCounts", cells));
  s.enter("aabbTrees");
  // The array holds one pointer per cell. If it is not fresh, none of the tree arrays behind it
  // are followed.
  if (auto trees = follow(z, h, "aabbTrees", cells); trees && trees->fresh) {
    const layout::Record& tr = record<G>("GfxAabbTree");
    for (size_t i = 0; (i + 1) * 8 <= trees->bytes.size(); ++i) {
      // Pointer and count are matched by cell index: for cell 2 the pointer is at byte 16 and the
      // count at byte 8. A cell past the end of the counts gets 0 trees instead of a read outside
      // the view.
      const uint64_t count = (i + 1) * 4 <= tree_counts.size() ? non_negative(le<int32_t>(tree_counts.data() + 4 * i)) : 0;
      // The pointer is an array element and not a field of a record, so `follow` cannot be used;
      // alignment and element size are passed by hand.
      auto cell_trees = z.stream.array(le<uint64_t>(trees->bytes.data() + 8 * i), false, 4, tr.size, count);
      each<G>(cell_trees, tr, [&](const Rec<G>& t, size_t) {
        if (cell_trees->fresh) follow(z, t, "smodelIndexes", t.u16("smodelIndexCount"));
      });
    }
  }
  s.leave();
  s.enter("cells");
  auto cell_arr = follow(z, h, "cells", cells);
  const layout::Record& portal_r = record<G>("GfxPortal");
  each<G>(cell_arr, record<G>("GfxCell"), [&](const Rec<G>& c, size_t) {
    // IW4 cells lead only to portals and probe indexes in this walk. The trees were followed above
    // and there are no groups, so `walk_cells` does not fit.
    if (!cell_arr->fresh) return;
    auto portals = follow(z, c, "portals", non_negative(c.i32("portalCount")));
    each<G>(portals, portal_r, [&](const Rec<G>& p, size_t) {
      if (portals->fresh) follow(z, p, "vertices", p.u8("vertexCount"));
    });
    follow(z, c, "probeIndexes", c.u8("probeIndexCount"));
  });
  s.leave();

  s.enter("draw");
  const uint32_t probe_count = h.u32("probeCount");
  std::vector<world::Asset> probe_images;
  auto images = follow(z, h, "probeImages", probe_count);
  each<G>(images, record<G>("GfxProbeImage"), [&](const Rec<G>& x, size_t) {
    // An empty entry is added when the array is not fresh, which keeps the images aligned with the
    // origins that are read later.
    probe_images.push_back(images->fresh ? follow_asset(z, x, "image") : std::nullopt);
  });
  View origins = bytes_of(follow(z, h, "probeOrigins", probe_count));
  // An origin is three floats, 12 bytes. The origins decide how many probes there are: a probe
  // without a matching image gets none, and images beyond the last origin are dropped.
  for (size_t i = 0; (i + 1) * 12 <= origins.size(); ++i) {
    const uint8_t* p = origins.data() + 12 * i;
    w->probes.push_back({{le<float>(p), le<float>(p + 4), le<float>(p + 8)},
                         i < probe_images.size() ? probe_images[i] : std::nullopt});
  }
  reserve(z, h, "probeTextures", probe_count);
  const uint64_t lightmap_count = non_negative(h.i32("lightmapCount"));
  auto lightmaps = follow(z, h, "lightmaps", lightmap_count);
  each<G>(lightmaps, record<G>("GfxLightmapArray"), [&](const Rec<G>& x, size_t) {
    world::LightmapPair lm;
    if (lightmaps->fresh) {
      lm.primary = follow_asset(z, x, "primary");
      lm.secondary = follow_asset(z, x, "secondary");
    }
    w->lightmaps.push_back(lm);
  });
  reserve(z, h, "lightmapPrimaryTextures", lightmap_count);
  reserve(z, h, "lightmapSecondaryTextures", lightmap_count);
  // Both draw images are followed for their place in the stream and not kept.
  follow_asset(z, h, "drawImageA");
  follow_asset(z, h, "drawImageB");
  w->vertices.bytes = bytes_of(follow(z, h, "vertices", h.u32("vertexCount")));
  follow(z, h, "layerBytes", h.u32("layerByteCount"));
  w->indices.bytes = bytes_of(follow(z, h, "indices", h.u32("indexCount")));
  s.leave();

  iw::lightgrid::LightGrid& grid = w->light_grid;
  grid.has_light_regions = h.u8("hasLightRegions") != 0;
  // Read from the grid's own header field, and not copied from `sunPrimaryLight` as in the other
  // two games.
  grid.sun_light_index = h.u32("sunLightIndex");
  grid_scalars(h, grid);
  // The IW4 rule can give 0 rows, in which case `rowDataStart` is followed with a count of 0 and
  // the other grid arrays still use their own counts.
  read_grid_arrays(z, h, grid, iw4_grid_rows(grid.row_axis, grid.mins, grid.maxs));

  auto brush_models = follow(z, h, "brushModels", non_negative(h.i32("brushModelCount")));
  each<G>(brush_models, record<G>("GfxBrushModel"), [&](const Rec<G>& x, size_t) {
    const auto c = x.vec3("center"), half = x.vec3("halfSize");
    world::BrushModel b;
    // IW4 stores a centre and half sizes, turned here into the corners the other games store:
    // centre 10 and half size 4 give 6 and 14.
    for (size_t k = 0; k < 3; ++k) b.mins[k] = c[k] - half[k], b.maxs[k] = c[k] + half[k];
    b.surface_word = x.u32("surfaceWord");
    w->brush_models.push_back(b);
  });
  walk_material_memory(z, h);
  s.enter("sun");
  follow_asset(z, h, "sunMaterialA");
  follow_asset(z, h, "sunMaterialB");
  s.leave();
  w->outdoor_image = follow_asset(z, h, "outdoorImage");

  const uint64_t words = (cells + 31) / 32;
  const uint64_t dyn_models = h.u32("dynModelCount"), dyn_brushes = h.u32("dynBrushCount");
  w->sun_primary_light = h.u32("sunPrimaryLight");
  w->primary_light_count = h.u32("primaryLightCount");
  const uint64_t shadowed = shadowed_lights(w->primary_light_count, w->sun_primary_light);
  reserve(z, h, "cellCasterBits", words * cells);
  // A single row with one bit per cell, so it takes `words` elements and is not multiplied by the
  // cells as the array before it is.
  reserve(z, h, "cellSunBits", words);
  reserve(z, h, "dynModels", dyn_models);
  reserve(z, h, "dynBrushes", dyn_brushes);
  reserve(z, h, "lightShadowBits", shadowed * 8192);
  reserve(z, h, "lightModelBits", dyn_models * shadowed);
  reserve(z, h, "lightBrushBits", dyn_brushes * shadowed);
  reserve(z, h, "modelLights", dyn_models);
  walk_light_arrays(z, h, w->primary_light_count, false);

  const uint64_t smodels = h.u32("smodelCount"), static_surfaces = h.u32("staticSurfaceCount");
  // IW4 has both a total and a static surface count. The total sizes the surfaces, their bounds
  // and `surfaceMaterials`; the static one sizes the visibility data and the sorted list.
  const uint64_t surface_count = h.u32("surfaceCount");
  s.enter("dpvs");
  reserve(z, h, "smodelVisData", smodels);
  reserve(z, h, "surfaceVisData", static_surfaces);
  follow(z, h, "sortedSurfaces", static_surfaces + h.u32("sortedExtraCount"));
  w->model_instances.bytes = bytes_of(follow(z, h, "modelInstances", smodels));
  auto surfaces = follow(z, h, "surfaces", surface_count);
  if (surfaces) {
    const layout::Record& r = record<G>("GfxSurface");
    constexpr size_t LEAD = off<G>("GfxSurface", "leadWord"), FIRST = off<G>("GfxSurface", "firstVertex");
    constexpr size_t VCOUNT = off<G>("GfxSurface", "vertexCount"), TRIS = off<G>("GfxSurface", "triCount");
    constexpr size_t BASE = off<G>("GfxSurface", "baseIndex"), LMAP = off<G>("GfxSurface", "lightmap");
    constexpr size_t BYTES = off<G>("GfxSurface", "indexBytes");
    w->surfaces.reserve(surfaces->bytes.size() / r.size);
    each<G>(surfaces, r, [&](const Rec<G>& x, size_t) {
      const uint8_t* p = x.bytes.data();
      world::Surface out;
      if (surfaces->fresh) out.material = follow_asset(z, x, "material");
      out.lead_word = le<uint32_t>(p + LEAD);
      // First vertex and base index are unsigned in IW4, so there is no clamp to 0 as in
      // `read_surfaces`.
      out.first_vertex = le<uint32_t>(p + FIRST);
      out.base_index = le<uint32_t>(p + BASE);
      out.vertex_count = le<uint16_t>(p + VCOUNT);
      out.tri_count = le<uint16_t>(p + TRIS);
      out.lightmap = p[LMAP];
      out.index_bytes = {p[BYTES], p[BYTES + 1], p[BYTES + 2]};
      w->surfaces.push_back(out);
    });
  }
  // The bounds are a separate array in IW4 and not part of the surface record. They are followed
  // but not copied into the surfaces above.
  follow(z, h, "surfaceBounds", surface_count);
  auto insts = follow(z, h, "smodelDrawInsts", smodels);
  if (insts) {
    const layout::Record& r = record<G>("GfxStaticModelDrawInst");
    w->static_models.reserve(insts->bytes.size() / r.size);
    each<G>(insts, r, [&](const Rec<G>& x, size_t) {
      world::StaticModel m;
      if (insts->fresh) m.model = follow_asset(z, x, "model");
      m.origin = x.vec3("origin");
      m.axis = floats_at<9>(x.bytes.data() + off<G>("GfxStaticModelDrawInst", "axis"));
      m.scale = x.f32("scale");
      m.primary_light = x.u8("primaryLight");
      m.other_bytes = {x.u8("byteA"), x.u8("byteB")};
      // Only the IW4 record supplies this value, and it has no `leadWord` to read, which is why
      // `read_static_models` is not used here.
      m.ground_light = x.u32("groundLight");
      w->static_models.push_back(m);
    });
  }
  reserve(z, h, "surfaceMaterials", surface_count);
  // The count is taken once, where IW3 and T5 reserve twice as many.
  reserve(z, h, "surfaceSunBits", h.u32("sunBitCount"));
  s.leave();
  // IW4 splits these six words over two header fields. The first fills entries 0 to 3 and the
  // second entries 4 and 5, so users see one array as in the other games.
  for (size_t k = 0; k < 4; ++k) w->dpvs_words[k] = le<uint32_t>(h.bytes.data() + off<G>("GfxWorld", "dpvsWordsA") + 4 * k);
  for (size_t k = 0; k < 2; ++k)
    w->dpvs_words[4 + k] = le<uint32_t>(h.bytes.data() + off<G>("GfxWorld", "dpvsWordsB") + 4 * k);
  const uint64_t dyn_a = h.u32("dynEntityCountA"), dyn_b = h.u32("dynEntityCountB");
  reserve(z, h, "dynCellBitsA", dyn_a * cells);
  reserve(z, h, "dynCellBitsB", dyn_b * cells);
  reserve(z, h, "dynVisDataA", dyn_a * 32);
  reserve(z, h, "dynVisDataB", dyn_b * 32);
  follow(z, h, "extraLights", h.u32("extraLightCount"));
  const auto c = h.vec3("boundsCenter"), half = h.vec3("boundsHalfSize");
  // Entries 0 to 2 receive the minimums and 3 to 5 the maximums, worked out from centre and half
  // size as for the brush models.
  for (size_t k = 0; k < 3; ++k) w->bounds[k] = c[k] - half[k], w->bounds[3 + k] = c[k] + half[k];
  s.leave();
  s.pop();
  w->name = strip_commas(nm);
  return z.link(AT::GfxMap, std::move(nm), std::move(w));
}

// Loads the IW4 effects world: the glass definitions with their assets, then the runtime arrays,
// then the piece and geometry data. As in the graphics worlds, this sequence is the stream's and
// must be kept.
uint32_t load_fxworld(Zone<Iw4>& z) {
  using G = Iw4;
  using AT = mw2::zone::AssetType;
  stream::Stream& s = z.stream;
  auto h = open_header<G>(z, "FxWorld");
  std::string nm = z.name(AT::FxMap, h.ptr("name", s));
  s.enter("fxworld", nm);
  auto w = std::make_unique<mw2::zone::world::FxWorld>();
  auto defs = follow(z, h, "glassDefs", h.u32("defCount"));
  each<G>(defs, record<G>("FxGlassDef"), [&](const Rec<G>& x, size_t) {
    mw2::zone::world::GlassDef d;
    d.lead = x.f32("lead");
    // Copies as many bytes as the destination holds, so the layout's `body` field must be at least
    // that long.
    std::copy_n(x.bytes.data() + off<G>("FxGlassDef", "body"), d.body.size(), d.body.begin());
    if (defs->fresh) {
      // The physics preset is not kept, but it comes before the two materials and has to be
      // followed first.
      follow_asset(z, x, "physPreset");
      d.first_material = follow_asset(z, x, "firstMaterial");
      d.second_material = follow_asset(z, x, "secondMaterial");
    }
    w->glass_defs.push_back(d);
  });
  const uint64_t pieces = h.u32("pieceLimit"), cells = h.u32("cellCount");
  reserve(z, h, "runtimeA", pieces);
  reserve(z, h, "runtimeB", pieces);
  reserve(z, h, "runtimeC", pieces);
  reserve(z, h, "runtimeD", h.u32("geoCount"));
  reserve(z, h, "runtimeE", cells);
  // The product is 64-bit because `cells` is, so two large 32-bit counts do not wrap.
  reserve(z, h, "runtimeF", h.u32("wordsPerCell") * cells);
  // Rounds the piece limit up to a multiple of 16: 17 pieces reserve 32, 16 reserve 16 and 0
  // reserve 0.
  reserve(z, h, "runtimeG", (pieces + 15) / 16 * 16);
  reserve(z, h, "runtimeH", pieces);
  // The same rounding to a multiple of 4, so 5 pieces reserve 8.
  reserve(z, h, "runtimeI", (pieces + 3) / 4 * 4);
  w->piece_record_count = h.u32("pieceRecordCount");
  // Both piece arrays use the record count and not the piece limit that sizes the runtime arrays.
  // The shorts are passed over; the records after them are kept as a view.
  follow(z, h, "pieceShorts", w->piece_record_count);
  w->piece_records.bytes = bytes_of(follow(z, h, "pieceRecords", w->piece_record_count));
  w->geo_words.bytes = bytes_of(follow(z, h, "geoWords", h.u32("geoWordCount")));
  s.leave();
  s.pop();
  w->name = strip_commas(nm);
  return z.link(AT::FxMap, std::move(nm), std::move(w));
}

}  // namespace tesk_bake::iw::zone
