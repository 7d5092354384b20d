// Map assets for fixtures, written into a caller's zone writer: the clip maps, models,
// technique sets and materials their own tests read, so a whole map zone can hold them too.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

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

inline Bytes floats(std::initializer_list<float> v) {
  Bytes b(v.size() * 4);
  size_t i = 0;
  for (float f : v) std::memcpy(b.data() + 4 * i++, &f, 4);
  return b;
}
inline void put_f32s(Rec& r, std::string_view f, std::initializer_list<float> v) {
  const Bytes b = floats(v);
  std::memcpy(r.b.data() + layout::field(*r.r, f).offset, b.data(), b.size());
}

// IW3, T5: a plane, a material named by 64 bytes without a NUL, two sides (one plane
// inline, one through an offset to the plane array), a leaf-brush tree, a triangle, a
// partition with its border, a submodel, two brushes (a run of the side array; one
// inline side), a box brush, one dynamic entity and (T5) a constraint. `hurt_submodel`
// adds submodel 1, a 64-unit box whose root is a fourth, empty leaf-brush node;
// `dyn_model`, when not null, is the dynamic entity's model, which then stands at
// (400, 100, 0).
template <typename Game>
void clip_map_asset(ZoneWriter& w, bool hurt_submodel = false, uint64_t dyn_model = 0) {
  const layout::Game& g = Game::G;
  const bool t5 = Game::IS_T5;
  const uint64_t I = w.inl();
  const uint8_t db = g.abi.default_block;
  Rec h(w.rec("ClipMap"));
  h.set("name", I).set("planeCount", 1).set("planes", I).set("materialCount", 1).set("materials", I);
  h.set("brushsideCount", 2).set("brushsides", I).set("leafbrushNodeCount", hurt_submodel ? 4 : 3);
  h.set("leafbrushNodes", I);
  h.set("triCount", 1).set("triIndices", I).set("triEdgeIsWalkable", I).set("partitionCount", 1).set("partitions", I);
  h.set("cmodelCount", hurt_submodel ? 2 : 1).set("cmodels", I).set("brushCount", 2).set("brushes", I);
  h.set("boxBrush", I);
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
  if (hurt_submodel) nodes.resize(nodes.size() + n0.b.size(), 0);
  w.put(nodes, 4);
  w.put(u16s({1, 0}), 2);
  w.put(u16s({1}), 2);
  w.put(u16s({0, 1, 2}), 2);
  w.put(Bytes(4, 0xFF), 1);
  Rec part(w.rec("CollisionPartition"));
  part.set("triCount", 1).set("borderCount", 1).set("firstTri", 0).set("borders", I);
  w.put(part.b, 4);
  w.put(Bytes(28, 0), 4);
  Bytes cmodels(72, 0);  // submodel 0: root node 0
  if (hurt_submodel) {
    Rec hurt(w.rec("cmodel_t"));
    put_f32s(hurt, "mins", {-32, -32, 0});
    put_f32s(hurt, "maxs", {32, 32, 64});
    hurt.set("leafBrushRoot", 3);
    cmodels.insert(cmodels.end(), hurt.b.begin(), hurt.b.end());
  }
  w.put(cmodels, 4);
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
  if (dyn_model) {
    dyn.set("xmodel", dyn_model);
    put_f32s(dyn, "quat", {0, 0, 0, 1});
    put_f32s(dyn, "origin", {400, 100, 0});
  }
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
// with `map_ents`, a map entities pointer and no body). `hurt_submodel` adds submodel 1,
// a 64-unit box whose root is a second, empty leaf-brush node; `dyn_model` as for
// `clip_map_asset`.
inline void iw4_clip_map_asset(ZoneWriter& w, bool map_ents, bool hurt_submodel = false, uint64_t dyn_model = 0) {
  const layout::Game& g = tesk_bake::iw::zone::Iw4::G;
  const uint64_t I = w.inl();
  const uint8_t db = g.abi.default_block;
  Rec h(w.rec("ClipMap"));
  h.set("name", I).set("planeCount", 1).set("planes", I).set("materialCount", 1).set("materials", I);
  h.set("brushsideCount", 3).set("brushsides", I).set("leafbrushNodeCount", hurt_submodel ? 2 : 1);
  h.set("leafbrushNodes", I).set("cmodelCount", hurt_submodel ? 2 : 1).set("cmodels", I).set("brushCount", 2);
  h.set("brushes", I).set("brushContents", I);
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
  Bytes node_bytes = node.b;
  if (hurt_submodel) node_bytes.resize(2 * node.b.size(), 0);
  w.put(node_bytes, 4);
  w.put(u16s({1}), 2);
  Rec cm(w.rec("cmodel_t"));
  cm.set("rootNode", static_cast<uint32_t>(-3));
  Bytes cmodels = cm.b;
  if (hurt_submodel) {
    Rec hurt(w.rec("cmodel_t"));
    put_f32s(hurt, "boundsMid", {0, 0, 32});
    put_f32s(hurt, "boundsHalf", {32, 32, 32});
    hurt.set("rootNode", 1);
    cmodels.insert(cmodels.end(), hurt.b.begin(), hurt.b.end());
  }
  w.put(cmodels, 4);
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
    if (dyn_model) {
      dyn.set("xmodel", dyn_model);
      put_f32s(dyn, "quat", {0, 0, 0, 1});
      put_f32s(dyn, "origin", {400, 100, 0});
    }
    w.put(dyn.b, 4);
  }
  w.end_asset();
}

inline Bytes fill(size_t n, uint8_t v) { return Bytes(n, v); }
inline Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }
// Where a fixture predicted an offset before writing there: a wrong guess is a broken fixture.
inline void expect_at(uint64_t got, uint64_t want) {
  if (got != want) throw std::logic_error("fixture offset mismatch");
}

// IW3, T5: a model "mdl" with bone names (script strings 1 and 2 of "", "root", "arm"), two surfaces (one with vertices,
// a rigid run with its collision tree and triangles; one with only a negative blend
// count), a material reference, seven claimed LODs, a collision surface, a physics
// preset and physics geometry (IW3) or a collision map (T5) with a brush.
template <typename Game>
void model_asset(ZoneWriter& w) {
  const bool t5 = Game::IS_T5;
  Rec m(w.rec("XModel"));
  m.set("name", w.inl()).set("numBones", 3).set("numRootBones", 1).set("numSurfs", 2);
  m.set("boneNames", w.inl()).set("nonRootBytes", w.inl()).set("nonRootFloats", w.inl()).set("boneBases", w.inl());
  m.set("surfs", w.inl()).set("materialHandles", w.inl()).set("collSurfs", w.inl()).set("numCollSurfs", 1);
  m.set("contents", 0x10001).set("numLods", 7).set("flags", 0x21).set("physPreset", w.inl());
  if (t5) m.set("numCollmaps", 1).set("collmaps", w.inl());
  else m.set("physGeoms", w.inl());
  put_f32s(m, "radius", {9.5f});
  put_f32s(m, "mins", {-1, -2, -3});
  put_f32s(m, "maxs", {1, 2, 3});
  const size_t lod = w.rec("XModelLodInfo").size;
  for (size_t i = 0; i < 4; ++i) {
    Bytes e = floats({float(i) * 100});
    Bytes c = u16s({uint16_t(i + 1), uint16_t(i)});
    e.insert(e.end(), c.begin(), c.end());
    std::memcpy(m.b.data() + layout::field(*m.r, "lodInfo").offset + i * lod, e.data(), e.size());
  }
  w.header(m);
  w.str("mdl");
  w.put(u16s({1, 2, 7}), 2);        // bone names: root, arm, out of range
  w.put(fill(2, 0xB1), 1);          // non-root bytes
  w.put(fill(4 * 2 * 4, 0xB2), 4);  // non-root floats: 4 per non-root bone
  w.put(fill(3 * 32, 0xB3), 4);     // bone bases
  Rec s0(w.rec("XSurface")), s1(w.rec("XSurface"));
  s0.set("vertCount", 2).set("triCount", 1).set("verts", w.inl()).set("vertListCount", 1).set("vertList", w.inl());
  s0.set("triIndices", w.inl());
  put_le(s1.b, layout::field(*s1.r, "blendCounts").offset, 0xFFFF, 2);  // c0 = -1
  Bytes surfs = s0.b;
  surfs.insert(surfs.end(), s1.b.begin(), s1.b.end());
  w.put(surfs, 4);
  if (!t5) w.push(7);
  w.put(fill(64, 0xC0), 16);
  if (!t5) w.pop();
  Rec rv(w.rec("XRigidVertList"));
  rv.set("boneOffset", 0x80).set("collisionTree", w.inl());
  put_le(rv.b, 2, 0x0003000200010000ull >> 16, 6);
  w.put(rv.b, 4);
  if (!t5) w.push(8);
  w.put(u16s({0, 1, 1}), 16);
  if (!t5) w.pop();
  Rec tree(w.rec("XSurfaceCollisionTree"));
  tree.set("nodeCount", 1).set("nodes", w.inl()).set("leafCount", 2).set("leafs", w.inl());
  w.put(tree.b, 4);
  w.put(fill(16, 0xD0), 16);
  w.put(u16s({0, 0}), 2);
  // Materials: none, then a reference to another zone's material.
  Bytes mats(8, 0);
  put_le(mats, 4, w.inl(), 4);
  w.put(mats, 4);
  Rec mat(w.rec("Material"));
  mat.set("name", w.inl());
  w.header(mat);
  w.str(",mat");
  w.end_asset();
  Rec cs(w.rec("XModelCollSurf"));
  cs.set("collTris", w.inl()).set("numCollTris", 1).set("firstWord", 7).set("contents", 1).set("surfaceFlags", 3u << 20);
  put_f32s(cs, "mins", {-4, -5, -6});
  put_f32s(cs, "maxs", {4, 5, 6});
  w.put(cs.b, 4);
  w.put(fill(48, 0xE0), 4);
  Rec pp(w.rec("PhysPreset"));
  pp.set("name", w.inl());
  w.header(pp);
  w.str("pp");
  w.end_asset();
  Rec brush(w.rec("GeomBrush"));
  brush.set("numSides", 1).set("sides", w.inl()).set("planes", w.inl());
  if (t5) {
    Bytes ptrs(4, 0);
    put_le(ptrs, 0, w.inl(), 4);
    w.put(ptrs, 4);
    Bytes cm(12, 0);
    put_le(cm, 0, 1, 4), put_le(cm, 4, w.inl(), 4);
    w.put(cm, 4);
    brush.set("brushWordCount", 1).set("brushWords", w.inl());
  } else {
    Bytes list(44, 0);
    put_le(list, 0, 1, 4), put_le(list, 4, w.inl(), 4);
    w.put(list, 4);
    brush.set("sideByteCount", 2).set("sideBytes", w.inl());
  }
  Bytes geom(68, 0);
  put_le(geom, 0, w.inl(), 4);
  w.put(geom, t5 ? 16 : 4);
  w.put(brush.b, t5 ? 16 : 4);
  Bytes side(12, 0);
  put_le(side, 0, w.inl(), 4);
  w.put(side, 4);
  w.put(plane_bytes(0, 8, 0), 4);
  w.put(fill(t5 ? 12 : 2, 0xF0), t5 ? 4 : 1);  // brush words or side bytes
  w.put(plane_bytes(1, 8, 0), t5 ? 16 : 4);
  w.end_asset();
}

// IW4: a model-surfaces asset "s0" of two surfaces (one rigid with vertices and triangles,
// one with blend words), its vertices in block 6 and triangles in block 7.
inline void iw4_model_surfs_asset(ZoneWriter& w) {
  const uint64_t i8 = w.inl();
  Rec ms(w.rec("XModelSurfs"));
  ms.set("name", i8).set("numSurfs", 2).set("surfs", i8);
  w.header(ms);
  w.str("s0");
  Rec s0(w.rec("XSurface")), s1(w.rec("XSurface"));
  s0.set("vertCount", 1).set("triCount", 1).set("verts", i8).set("vertListCount", 1).set("vertList", i8);
  s0.set("triIndices", i8);
  put_le(s1.b, layout::field(*s1.r, "blendCounts").offset + 2, 1, 2);  // c1 = 1: three blend words
  s1.set("blendVerts", i8);
  w.put(concat({s0.b, s1.b}), 4);
  w.push(6);
  w.put(fill(32, 0xC0), 16);
  w.pop();
  Rec rv(w.rec("XRigidVertList"));
  rv.set("boneOffset", 5);
  w.put(rv.b, 4);
  w.push(7);
  w.put(u16s({0, 0, 0}), 16);
  w.pop();
  w.put(u16s({1, 2, 3}), 2);
  w.end_asset();
}

// IW4: a model "m4" of two bones whose first two levels of detail name the surfaces asset
// at `surfs_ref` (an offset pointer to its entry) and the third another zone's surfaces
// ",far" (a placeholder); `num_lods` is claimed, at most four are kept. Three floats per
// non-root bone, two null materials and a collision surface with a negative triangle count.
inline void iw4_model_asset(ZoneWriter& w, uint64_t surfs_ref, uint32_t num_lods) {
  const uint64_t i8 = w.inl();
  Rec m(w.rec("XModel"));
  m.set("name", i8).set("numBones", 2).set("numSurfs", 2).set("nonRootFloats", i8).set("materialHandles", i8);
  m.set("numLods", num_lods).set("collSurfs", i8).set("numCollSurfs", 1);
  put_f32s(m, "boundsCentre", {1, 1, 1});
  put_f32s(m, "boundsHalf", {2, 3, 4});
  const size_t lod = w.rec("XModelLodInfo").size, lod_at = layout::field(*m.r, "lodInfo").offset;
  for (size_t i = 0; i < 3; ++i) {
    const Bytes d = floats({float(i + 1) * 10});
    std::memcpy(m.b.data() + lod_at + i * lod, d.data(), 4);
    put_le(m.b, lod_at + i * lod + 8, i < 2 ? surfs_ref : i8, 8);
  }
  w.header(m);
  w.str("m4");
  w.put(fill(24, 0xB2), 4);  // 3 x 2 non-root floats
  w.put(Bytes(16, 0), 4);    // two null materials
  Rec far(w.rec("XModelSurfs"));
  far.set("name", i8);
  w.header(far);
  w.str(",far");
  w.end_asset();
  Rec cs(w.rec("XModelCollSurf"));
  cs.set("collTris", i8).set("numCollTris", static_cast<uint32_t>(-2));
  put_f32s(cs, "boundsHalf", {1, 1, 1});
  w.put(cs.b, 4);
  w.end_asset();
}

inline void set_technique_slot(const ZoneWriter& w, Rec& ts, size_t i, uint64_t v) {
  const layout::Field& f = layout::field(*ts.r, "techniques");
  put_le(ts.b, f.offset + i * w.g.abi.ptr_size, v, w.g.abi.ptr_size);
}

// IW3, T5: a technique set "ts" (header byte 3) whose slot 0 holds a technique "t0" of two
// passes, slot 1 an offset pointer to that technique, slot 3 a technique "empty" of no
// pass and the last slot a nameless one. Pass 0 has a vertex declaration (`decl_size`
// bytes), a vertex shader "vs" with an 8-byte program, a pixel shader through an offset
// pointer to the vertex shader (none kept) and two arguments, a literal and a plain one.
inline void techset_asset(ZoneWriter& w, size_t slots, size_t decl_size) {
  const uint8_t db = w.g.abi.default_block;
  Rec ts(w.rec("MaterialTechniqueSet"));
  ts.set("name", w.inl()).set("headerByte", 3);
  Rec head(w.rec("MaterialTechniqueHead"));
  head.set("name", w.inl()).set("passCount", 2);
  Rec p0(w.rec("MaterialPass")), p1(w.rec("MaterialPass"));
  Rec vs(w.rec("MaterialShader"));
  // The technique and the shader are written later, so their offsets are worked out first.
  const uint64_t head_at = align_up(w.pos[db] + 3, 4);  // after "ts\0"
  const uint64_t vs_at = align_up(align_up(head_at + head.b.size() + 2 * p0.b.size(), 4) + decl_size, 4);
  set_technique_slot(w, ts, 0, w.inl());
  set_technique_slot(w, ts, 1, w.offset_ptr(db, head_at));  // shared with slot 0: not kept
  set_technique_slot(w, ts, 3, w.inl());
  set_technique_slot(w, ts, slots - 1, w.inl());
  w.header(ts);
  w.str("ts");

  p0.set("vertexDecl", w.inl()).set("vertexShader", w.inl()).set("argCount1", 1).set("argCount2", 1);
  p0.set("pixelShader", w.offset_ptr(db, vs_at)).set("args", w.inl());
  expect_at(w.put(head.b, 4), head_at);
  w.put(concat({p0.b, p1.b}));
  w.put(Bytes(decl_size, 0xD), 4);
  vs.set("name", w.inl()).set("program", w.inl()).set("programSize", 2);
  expect_at(w.put(vs.b, 4), vs_at);
  w.str("vs");
  w.put(Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 4);
  Rec a0(w.rec("MaterialShaderArgument")), a1(w.rec("MaterialShaderArgument"));
  a0.set("type", 1).set("value", w.inl());
  a1.set("type", 3).set("value", 0xDEAD);  // not a literal: never followed
  w.put(concat({a0.b, a1.b}), 4);
  w.put(Bytes(16, 0x11), 4);
  w.str("t0");

  Rec empty(w.rec("MaterialTechniqueHead"));
  empty.set("name", w.inl());
  w.put(empty.b, 4);
  w.str("empty");
  w.put(Rec(w.rec("MaterialTechniqueHead")).b, 4);  // no name
  w.end_asset();
}

// IW4: a technique set "ts" (header byte 4) with a technique "t0" in slot 0 (passCount 0,
// its pass inside the technique: declaration "decl", another zone's vertex shader ",vs"
// and a literal argument), slot 5 a nameless technique of two passes and slot 7 an offset
// pointer to slot 0's technique.
inline void iw4_techset_asset(ZoneWriter& w) {
  const uint8_t db = w.g.abi.default_block;
  Rec ts(w.rec("MaterialTechniqueSet"));
  ts.set("name", w.inl()).set("headerByte", 4);
  const uint64_t t0_at = align_up(w.pos[db] + 3, 4);  // after "ts\0"
  set_technique_slot(w, ts, 0, w.inl());
  set_technique_slot(w, ts, 5, w.inl());
  set_technique_slot(w, ts, 7, w.offset_ptr(db, t0_at));  // shares slot 0's technique: counted, not read
  w.header(ts);
  w.str("ts");
  Rec t0(w.rec("MaterialTechnique"));
  t0.set("name", w.inl());
  Rec pass(w.rec("MaterialPass"));
  pass.set("vertexDecl", w.inl()).set("vertexShader", w.inl()).set("argCount3", 1).set("args", w.inl());
  std::copy(pass.b.begin(), pass.b.end(), t0.b.begin() + layout::field(*t0.r, "pass").offset);
  expect_at(w.put(t0.b, 4), t0_at);
  Rec decl(w.rec("MaterialVertexDeclaration"));
  decl.set("name", w.inl());
  w.header(decl);
  w.str("decl");
  w.end_asset();
  Rec vs(w.rec("MaterialVertexShader"));
  vs.set("name", w.inl()).set("program", w.inl()).set("programSize", 1);
  w.header(vs);
  w.str(",vs");
  w.put(Bytes(4, 9), 4);
  w.end_asset();
  Rec arg(w.rec("MaterialShaderArgument"));
  arg.set("type", 7).set("value", w.inl());
  w.put(arg.b, 4);
  w.put(Bytes(16, 1), 4);
  w.str("t0");
  Rec t5(w.rec("MaterialTechnique"));
  t5.set("passCount", 2);
  w.put(t5.b, 4);
  w.put(Rec(w.rec("MaterialPass")).b);
  w.end_asset();
}

inline void image_without_pixels(ZoneWriter& w, std::string_view name) {
  Rec r(w.rec("GfxImage"));
  w.image(r, name, Rec(w.rec("GfxImageLoadDefHead")), {});
}
inline Bytes material_constant(std::string_view name, float a) {
  Bytes c(32, 0);
  std::memcpy(c.data() + 4, name.data(), std::min<size_t>(name.size(), 12));
  for (int i = 0; i < 4; ++i) {
    float v = a + i;
    std::memcpy(c.data() + 16 + 4 * i, &v, 4);
  }
  return c;
}

// Two materials, each its own asset entry. "m1": the technique set at `techset_ref`, four
// textures (an inline image "t0", water with 2 x 3 arrays and the image at `image_ref`, a
// null water entry, water with a negative count and an inline image "t3"), two constants
// (the second's 12-byte name starts with an invalid byte) and two states. "m2": the same
// four entries through an offset pointer to m1's table, three constants behind a null
// pointer and a state pointer with no states.
inline void material_assets(ZoneWriter& w, uint64_t techset_ref, uint64_t image_ref) {
  const uint8_t db = w.g.abi.default_block;
  Rec m(w.rec("Material"));
  m.set("name", w.inl()).set("gameFlags", 0x40).set("sort", 7).set("surfaceBits", 0x100000);
  m.set("textureCount", 4).set("constantCount", 2).set("stateCount", 2).set("auxByte1", 5).set("auxByte2", 6);
  m.set("techset", techset_ref).set("textures", w.inl()).set("constants", w.inl()).set("states", w.inl());
  const layout::Field& ts = layout::field(*m.r, "techniqueStates");
  for (size_t i = 0; i < ts.width; ++i) m.b[ts.offset + i] = static_cast<uint8_t>(i);
  w.header(m);
  w.str("m1");
  std::vector<Rec> e(4, Rec(w.rec("MaterialTextureDef")));
  e[0].set("id", 0x11).set("aux", 0x030201).set("usage", 2).set("image", w.inl());
  e[1].set("id", 0x22).set("usage", 11).set("water", w.inl());
  e[2].set("id", 0x33).set("usage", 11).set("water", 0);
  e[3].set("id", 0x44).set("usage", 11).set("water", w.inl());
  const uint64_t table = w.put(concat({e[0].b, e[1].b, e[2].b, e[3].b}), 4);
  image_without_pixels(w, "t0");
  Rec water(w.rec("MaterialWater"));
  water.set("countA", 2).set("countB", 3).set("arrayA", w.inl()).set("arrayB", w.inl()).set("image", image_ref);
  w.put(water.b, 4);
  w.put(Bytes(6 * 8, 0xA), 4);
  w.put(Bytes(6 * 4, 0xB), 4);
  // A negative count empties both arrays; the water's image is still followed.
  Rec neg(w.rec("MaterialWater"));
  neg.set("countA", 0xFFFFFFFF).set("countB", 5).set("arrayA", w.inl()).set("arrayB", w.inl()).set("image", w.inl());
  w.put(neg.b, 4);
  w.put({}, 4);
  w.put({}, 4);
  image_without_pixels(w, "t3");
  w.put(concat({material_constant("colorTint", 1), material_constant("\xff" "bcdefghijkl", 5)}), 16);
  Bytes states(16, 0);
  put_le(states, 0, 0x1111, 4), put_le(states, 4, 0x2222, 4), put_le(states, 8, 3, 4), put_le(states, 12, 4, 4);
  w.put(states, 4);
  w.end_asset();

  // An aliased texture table: the entries, no images, nothing followed.
  Rec m2(w.rec("Material"));
  m2.set("name", w.inl()).set("textureCount", 4).set("textures", w.offset_ptr(db, table));
  m2.set("constantCount", 3).set("states", w.inl());
  w.header(m2);
  w.str("m2");
  w.put({}, 4);
  w.end_asset();
}

}  // namespace tesk_test::iw
