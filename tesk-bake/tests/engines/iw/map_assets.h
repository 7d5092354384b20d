// Map assets for fixtures, written into a caller's zone writer: the IW3/T5 clip map and
// the IW4 clip map the clip-map tests read, so a whole map zone can hold them too.
#pragma once

#include <cstring>
#include <initializer_list>

#include "engines/iw/zone/zone.h"
#include "zone_writer.h"

namespace tesk_test::iw {

inline Bytes plane_bytes(float nx, float d, uint32_t rest) {
  Bytes b(20, 0);
  std::memcpy(b.data(), &nx, 4);
  std::memcpy(b.data() + 12, &d, 4);
  put_le(b, 16, rest, 4);
  return b;
}
inline Bytes u16s(std::initializer_list<uint16_t> v) {
  Bytes b;
  for (uint16_t x : v) b.push_back(static_cast<uint8_t>(x)), b.push_back(static_cast<uint8_t>(x >> 8));
  return b;
}


// IW3, T5: a plane, a material named by 64 bytes without a NUL, two sides (one plane
// inline, one through an offset to the plane array), a leaf-brush tree, a triangle, a
// partition with its border, a submodel, two brushes (a run of the side array; one
// inline side), a box brush, one dynamic entity and (T5) a constraint.
template <typename Game>
void clip_map_asset(ZoneWriter& w) {
  const layout::Game& g = Game::G;
  const bool t5 = Game::IS_T5;
  const uint64_t I = w.inl();
  const uint8_t db = g.abi.default_block;
  Rec h(w.rec("ClipMap"));
  h.set("name", I).set("planeCount", 1).set("planes", I).set("materialCount", 1).set("materials", I);
  h.set("brushsideCount", 2).set("brushsides", I).set("leafbrushNodeCount", 3).set("leafbrushNodes", I);
  h.set("triCount", 1).set("triIndices", I).set("triEdgeIsWalkable", I).set("partitionCount", 1).set("partitions", I);
  h.set("cmodelCount", 1).set("cmodels", I).set("brushCount", 2).set("brushes", I).set("boxBrush", I);
  h.set("dynEntCounts", t5 ? (uint64_t{2} << 32 | 1) : 1).set("dynEntDefs", I);
  if (t5) h.set("constraintCount", 1).set("constraints", I);
  w.header(h);
  w.str("maps/mp/x");
  const uint64_t planes = w.put(plane_bytes(1, 32, 0), 4);
  Rec mat(w.rec("ClipMaterial"));
  std::memset(mat.b.data(), 'A', 64);
  mat.set("surfaceFlags", 0x100000).set("contents", 1);
  w.put(mat.b, 4);
  Bytes sides(24, 0);
  put_le(sides, 0, I, 4), put_le(sides, 4, 3, 4), put_le(sides, 12, w.offset_ptr(db, planes), 4);
  const uint64_t side_array = w.put(sides, 4);
  w.put(plane_bytes(0, 16, 0), 4);
  Rec n0(w.rec("CLeafBrushNode")), n1(w.rec("CLeafBrushNode")), n2(w.rec("CLeafBrushNode"));
  n0.set("childOffsets", 1 | 2 << 16);
  n1.set("leafBrushCount", 2).set("leafBrushes", I);
  n2.set("leafBrushCount", 1).set("leafBrushes", I);
  Bytes nodes = n0.b;
  for (const Rec* r : {&n1, &n2}) nodes.insert(nodes.end(), r->b.begin(), r->b.end());
  w.put(nodes, 4);
  w.put(u16s({1, 0}), 2);
  w.put(u16s({1}), 2);
  w.put(u16s({0, 1, 2}), 2);
  w.put(Bytes(4, 0xFF), 1);
  Rec part(w.rec("CollisionPartition"));
  part.set("triCount", 1).set("borderCount", 1).set("firstTri", 0).set("borders", I);
  w.put(part.b, 4);
  w.put(Bytes(28, 0), 4);
  w.put(Bytes(72, 0), 4);  // submodel 0: root node 0
  Rec b0(w.rec("CBrush")), b1(w.rec("CBrush"));
  b0.set("sideCount", 2).set("sides", w.offset_ptr(db, side_array)).set("contents", 1);
  b1.set("sideCount", 1).set("sides", I);
  Bytes brushes = b0.b;
  brushes.insert(brushes.end(), b1.b.begin(), b1.b.end());
  w.put(brushes, 16);
  w.put(Bytes(12, 0), 4);  // brush 1's side: a null plane
  w.put(Rec(w.rec("CBrush")).b, 16);  // the box brush, no sides
  Rec dyn(w.rec("DynEntityDef"));
  dyn.set("kindWord", 2).set("health", 5).set("contents", 0x10001);
  w.put(dyn.b, 4);
  if (t5) {
    Rec c(w.rec("PhysConstraint"));
    c.set("firstName", I);
    w.put(c.b, 4);
    w.str("hinge");
  }
  w.end_asset();
}

// IW4: three sides (plane inline, null, offset), two brushes with no bounds array, a
// submodel with a negative root, a material named by a string and a dynamic entity (or,
// with `map_ents`, a map entities pointer and no body).
inline void iw4_clip_map_asset(ZoneWriter& w, bool map_ents) {
  const layout::Game& g = tesk_bake::iw::zone::Iw4::G;
  const uint64_t I = w.inl();
  const uint8_t db = g.abi.default_block;
  Rec h(w.rec("ClipMap"));
  h.set("name", I).set("planeCount", 1).set("planes", I).set("materialCount", 1).set("materials", I);
  h.set("brushsideCount", 3).set("brushsides", I).set("leafbrushNodeCount", 1).set("leafbrushNodes", I);
  h.set("cmodelCount", 1).set("cmodels", I).set("brushCount", 2).set("brushes", I).set("brushContents", I);
  h.set("dynEntCounts", 1).set("dynEntDefs", I).set("mapEnts", map_ents ? I : 0);
  w.header(h);
  w.str("maps/mp/m4");
  const uint64_t planes = w.put(plane_bytes(1, 32, 0), 4);
  Bytes mat(16, 0);
  put_le(mat, 0, I, 8), put_le(mat, 8, 0x100000, 4), put_le(mat, 12, 1, 4);
  w.put(mat, 4);
  w.str("mat");
  Bytes sides(48, 0);
  put_le(sides, 0, I, 8), put_le(sides, 8, 4, 2), put_le(sides, 24, 5, 2);
  put_le(sides, 32, w.offset_ptr(db, planes), 8), put_le(sides, 40, 6, 2);
  w.put(sides, 4);
  w.put(plane_bytes(0, 16, 0), 4);
  Rec node(w.rec("CLeafBrushNode"));
  node.set("leafBrushCount", 1).set("leafBrushes", I);
  w.put(node.b, 4);
  w.put(u16s({1}), 2);
  Rec cm(w.rec("cmodel_t"));
  cm.set("rootNode", static_cast<uint32_t>(-3));
  w.put(cm.b, 4);
  Rec b0(w.rec("CBrush")), b1(w.rec("CBrush"));
  b0.set("sideCount", 2);
  b1.set("sideCount", 1);
  Bytes brushes = b0.b;
  brushes.insert(brushes.end(), b1.b.begin(), b1.b.end());
  w.put(brushes, 128);
  Bytes contents(8, 0);
  put_le(contents, 0, 1, 4), put_le(contents, 4, 0x10000, 4);
  w.put(contents, 4);
  if (!map_ents) {
    Rec dyn(w.rec("DynEntityDef"));
    dyn.set("health", 7).set("contents", 1);
    w.put(dyn.b, 4);
  }
  w.end_asset();
}

}  // namespace tesk_test::iw
