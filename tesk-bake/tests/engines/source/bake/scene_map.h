// A builder of small Source maps for the scene build tests: axis boxes become brushes
// with six sides and, when drawn, a lightmapped quad on each side they name; each model
// is one leaf of its brushes; texture names, lightmap axes, entity text, lighting pages
// and a pakfile are set directly; planes and faces as the compiler writes them on ask.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engines/source/bsp/map_writer.h"

namespace tesk_test::scene_map {

using vbsp::Bytes;
using V3 = std::array<float, 3>;

struct Box {
  V3 lo, hi;
  int32_t contents = 1;
  int32_t texinfo = 0;  // of every side and face
  bool faces = true;
  int16_t disp = -1;  // the displacement of its top (+z) face, or its bottom with `disp_below`
  uint8_t drawn = 0x3F;  // the sides that get faces, bit 2 × axis + (1 for the low side)
  bool disp_below = false;
};

struct Builder {
  std::vector<std::string> textures = {"dev/floor"};
  std::vector<int32_t> texinfo_flags = {0};  // one texinfo per entry, naming texdata i % textures
  // Each texinfo's lightmap s and t vectors (x, y, z, offset); zero past the list.
  std::vector<std::array<float, 8>> lightmap_vecs;
  // As the map compiler writes a map: planes in pairs (the one facing up its axis first),
  // every face on the even plane of its pair with side 1 when it faces the other way,
  // and its corners clockwise seen from the front. Otherwise each box side has one
  // plane of its own, corners counter-clockwise round the side's axis.
  bool compiled = false;
  std::vector<std::vector<Box>> models{{}};
  std::string entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  Bytes lighting, hdr_lighting, pakfile;
  Bytes dispinfos, dispverts;  // lumps 26 and 33 as written
  int32_t light_size = 1;  // extents of every face's lightmap (luxels - 1)
  bool lit = true;

  // When set, the map's leaves in place of one per model, under a chain of nodes headed
  // by model 0 that splits on x: leaf k holds the points with x up to splits[k], the
  // last leaf the rest. Faces and brushes are numbered as `build` writes them.
  struct Leaf {
    V3 lo, hi;
    uint16_t area = 0;
    std::vector<uint16_t> faces, brushes;
    int32_t contents = 0;
  };
  std::vector<Leaf> leaves;
  std::vector<float> splits;
  std::map<int, Bytes> lumps;  // further lumps as written
  std::vector<vbsp::GameLumpSpec> game_lumps;

  // A displacement record starting at `start` with `power` from vertex `first`.
  void add_dispinfo(V3 start, int32_t power, int32_t first) {
    Bytes d(176, 0);
    Bytes head;
    for (float f : start) vbsp::put_f32(head, f);
    vbsp::put_i32(head, first);
    vbsp::put_i32(head, 0);
    vbsp::put_i32(head, power);
    std::copy(head.begin(), head.end(), d.begin());
    dispinfos.insert(dispinfos.end(), d.begin(), d.end());
  }
  void add_dispvert(V3 vec, float dist, float alpha) {
    for (float f : vec) vbsp::put_f32(dispverts, f);
    vbsp::put_f32(dispverts, dist);
    vbsp::put_f32(dispverts, alpha);
  }

  Bytes build() const {
    Bytes planes, verts, edges, surf, faces, brushes, sides, leaves, leafbrushes, mods, texinfo, texdata, strdata, strtab;
    uint32_t nplanes = 0, nverts = 0, nedges = 0, nfaces = 0, nbrushes = 0, nsides = 0;
    for (size_t i = 0; i < textures.size(); ++i) {
      vbsp::put_i32(strtab, int32_t(strdata.size()));
      strdata.insert(strdata.end(), textures[i].begin(), textures[i].end());
      strdata.push_back(0);
      for (int k = 0; k < 3; ++k) vbsp::put_f32(texdata, 0.5f);
      vbsp::put_i32(texdata, int32_t(i));
      for (int k = 0; k < 4; ++k) vbsp::put_i32(texdata, 64);
    }
    for (size_t i = 0; i < texinfo_flags.size(); ++i) {
      const float tv[8] = {1, 0, 0, 0, 0, 1, 0, 0};
      for (float f : tv) vbsp::put_f32(texinfo, f);
      for (int k = 0; k < 8; ++k) vbsp::put_f32(texinfo, i < lightmap_vecs.size() ? lightmap_vecs[i][size_t(k)] : 0.0f);
      vbsp::put_i32(texinfo, texinfo_flags[i]);
      vbsp::put_i32(texinfo, int32_t(i % textures.size()));
    }
    for (size_t m = 0; m < models.size(); ++m) {
      const uint32_t first_face = nfaces, first_brush = uint32_t(leafbrushes.size() / 2);
      V3 mn{1e9f, 1e9f, 1e9f}, mx{-1e9f, -1e9f, -1e9f};
      for (const Box& b : models[m]) {
        for (int a = 0; a < 3; ++a) mn[a] = std::min(mn[a], b.lo[a]), mx[a] = std::max(mx[a], b.hi[a]);
        vbsp::put_i32(brushes, int32_t(nsides));
        vbsp::put_i32(brushes, 6);
        vbsp::put_i32(brushes, b.contents);
        vbsp::put_u16(leafbrushes, nbrushes++);
        for (int a = 0; a < 3; ++a)
          for (int sgn = 0; sgn < 2; ++sgn) {
            const float n = sgn ? -1.0f : 1.0f;
            V3 normal{0, 0, 0};
            normal[a] = n;
            // The side's own plane, and the plane its face lies on.
            uint32_t side_plane = nplanes, face_plane = nplanes;
            if (compiled) {
              V3 up{0, 0, 0};
              up[a] = 1;
              const float at = sgn ? b.lo[a] : b.hi[a];
              for (float f : up) vbsp::put_f32(planes, f);
              vbsp::put_f32(planes, at);
              vbsp::put_i32(planes, a);
              for (float f : up) vbsp::put_f32(planes, -f);
              vbsp::put_f32(planes, -at);
              vbsp::put_i32(planes, a);
              side_plane = nplanes + uint32_t(sgn);
              ++nplanes;
            } else {
              for (float f : normal) vbsp::put_f32(planes, f);
              vbsp::put_f32(planes, sgn ? -b.lo[a] : b.hi[a]);
              vbsp::put_i32(planes, a);
            }
            vbsp::put_u16(sides, side_plane);
            vbsp::put_u16(sides, uint32_t(b.texinfo));
            vbsp::put_u16(sides, 0xffff);
            sides.push_back(0);
            sides.push_back(0);
            ++nsides;
            if (b.faces && (b.drawn >> (2 * a + sgn) & 1)) {
              // The quad on this side, corners around the other two axes.
              const int u = (a + 1) % 3, v = (a + 2) % 3;
              const float c = sgn ? b.lo[a] : b.hi[a];
              const float us[4] = {b.lo[u], b.hi[u], b.hi[u], b.lo[u]}, vs[4] = {b.lo[v], b.lo[v], b.hi[v], b.hi[v]};
              // Counter-clockwise round +a: the high side turns them round when compiled.
              const bool reverse = compiled && !sgn;
              for (int j = 0; j < 4; ++j) {
                const int k = reverse ? 3 - j : j;
                V3 p{};
                p[a] = c, p[u] = us[k], p[v] = vs[k];
                for (float f : p) vbsp::put_f32(verts, f);
              }
              for (int k = 0; k < 4; ++k) {
                vbsp::put_u16(edges, nverts + k);
                vbsp::put_u16(edges, nverts + (k + 1) % 4);
                vbsp::put_i32(surf, int32_t(nedges + k));
              }
              vbsp::put_u16(faces, face_plane);
              faces.push_back(compiled ? uint8_t(sgn) : 0);
              faces.push_back(0);
              vbsp::put_i32(faces, int32_t(nedges));
              vbsp::put_u16(faces, 4);
              vbsp::put_u16(faces, uint32_t(b.texinfo));
              vbsp::put_u16(faces, a == 2 && sgn == int(b.disp_below) ? uint16_t(b.disp) : 0xffff);
              vbsp::put_u16(faces, 0xffff);
              for (uint8_t s : {0, 255, 255, 255}) faces.push_back(s);
              const int32_t luxels = (light_size + 1) * (light_size + 1);
              vbsp::put_i32(faces, lit ? int32_t(nfaces) * luxels * 4 : -1);
              vbsp::put_f32(faces, 1);
              vbsp::put_i32(faces, 0);
              vbsp::put_i32(faces, 0);
              vbsp::put_i32(faces, light_size);
              vbsp::put_i32(faces, light_size);
              vbsp::put_i32(faces, int32_t(nfaces));
              vbsp::put_u32(faces, 0);
              vbsp::put_u32(faces, 0);
              nverts += 4, nedges += 4, ++nfaces;
            }
            ++nplanes;
          }
      }
      // One leaf per model, its brushes listed.
      if (this->leaves.empty()) {
        vbsp::put_i32(leaves, 1);
        vbsp::put_u16(leaves, 0);
        vbsp::put_u16(leaves, 0);
        for (int k = 0; k < 6; ++k) vbsp::put_u16(leaves, 0);
        vbsp::put_u16(leaves, 0);
        vbsp::put_u16(leaves, 0);
        vbsp::put_u16(leaves, first_brush);
        vbsp::put_u16(leaves, uint32_t(models[m].size()));
        vbsp::put_u16(leaves, 0xffff);
        vbsp::put_u16(leaves, 0);
      }
      if (models[m].empty()) mn = mx = V3{0, 0, 0};
      for (float f : mn) vbsp::put_f32(mods, f);
      for (float f : mx) vbsp::put_f32(mods, f);
      for (int k = 0; k < 3; ++k) vbsp::put_f32(mods, 0);
      vbsp::put_i32(mods, m == 0 && !splits.empty() ? 0 : -1 - int32_t(m));
      vbsp::put_i32(mods, int32_t(first_face));
      vbsp::put_i32(mods, int32_t(nfaces - first_face));
    }
    Bytes nodes, leaffaces;
    if (!this->leaves.empty()) {
      for (const Leaf& l : this->leaves) {
        vbsp::put_i32(leaves, l.contents);
        vbsp::put_u16(leaves, 0);
        vbsp::put_u16(leaves, l.area);
        for (float f : l.lo) vbsp::put_u16(leaves, uint32_t(int16_t(f)) & 0xFFFF);
        for (float f : l.hi) vbsp::put_u16(leaves, uint32_t(int16_t(f)) & 0xFFFF);
        vbsp::put_u16(leaves, uint32_t(leaffaces.size() / 2));
        vbsp::put_u16(leaves, uint32_t(l.faces.size()));
        for (uint16_t f : l.faces) vbsp::put_u16(leaffaces, f);
        vbsp::put_u16(leaves, uint32_t(leafbrushes.size() / 2));
        vbsp::put_u16(leaves, uint32_t(l.brushes.size()));
        for (uint16_t b : l.brushes) vbsp::put_u16(leafbrushes, b);
        vbsp::put_u16(leaves, 0xffff);
        vbsp::put_u16(leaves, 0);
      }
      for (size_t k = 0; k < splits.size(); ++k) {
        for (float f : {-1.0f, 0.0f, 0.0f, -splits[k]}) vbsp::put_f32(planes, f);
        vbsp::put_i32(planes, 0);
        vbsp::put_i32(nodes, int32_t(nplanes++));
        vbsp::put_i32(nodes, -1 - int32_t(k));
        vbsp::put_i32(nodes, k + 1 < splits.size() ? int32_t(k + 1) : -1 - int32_t(k + 1));
        for (int i = 0; i < 10; ++i) vbsp::put_u16(nodes, 0);
      }
    }
    Bytes light = lighting;
    if (light.empty() && lit) {
      const size_t luxels = size_t((light_size + 1) * (light_size + 1)) * nfaces;
      for (size_t i = 0; i < luxels; ++i) light.insert(light.end(), {255, 255, 255, 0});
    }
    Bytes ents(entities.begin(), entities.end());
    ents.push_back(0);
    vbsp::MapWriter w;
    w.lump(0, ents).lump(1, planes).lump(2, texdata).lump(3, verts).lump(6, texinfo).lump(7, faces).lump(8, light);
    w.lump(10, leaves, 1).lump(12, edges).lump(13, surf).lump(14, mods).lump(17, leafbrushes).lump(18, brushes);
    w.lump(19, sides).lump(43, strdata).lump(44, strtab);
    if (!hdr_lighting.empty()) w.lump(53, hdr_lighting);
    if (!pakfile.empty()) w.lump(40, pakfile);
    if (!dispinfos.empty()) w.lump(26, dispinfos);
    if (!dispverts.empty()) w.lump(33, dispverts);
    if (!nodes.empty()) w.lump(5, nodes);
    if (!leaffaces.empty()) w.lump(16, leaffaces);
    for (const auto& [n, bytes] : lumps) w.lump(n, bytes);
    w.game_lumps = game_lumps;
    return w.build();
  }
};

}  // namespace tesk_test::scene_map
