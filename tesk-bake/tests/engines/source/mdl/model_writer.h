// A writer of studio models for tests: the .mdl (header, textures, folders, skins,
// bodyparts, models, meshes, bones, a sequence and animations with chains of records in
// every encoding), the .vvd (LOD counts, fixups, vertices) and the .vtx (bodyparts,
// models, LODs with switch points, meshes, strip groups and strips at the v48 or v49
// sizes). Each side is described on its own so that tests can make them disagree.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tesk_test::mdlw {

using Bytes = std::vector<uint8_t>;
using V3 = std::array<float, 3>;

// A growing little-endian byte image. Places in it are passed around as offsets from its start,
// not pointers, because grow, str and append may reallocate the vector. The number writers patch
// bytes that already exist and check no bounds, so grow must have reserved the range first.
struct Buf {
  Bytes b;
  size_t size() const { return b.size(); }
  // Returns the offset where the new bytes begin. They are zero, so any field that the builders
  // below leave unwritten reads as 0; grow(0) adds nothing and gives the current end.
  size_t grow(size_t n) {
    const size_t at = b.size();
    b.resize(at + n, 0);
    return at;
  }
  void u8(size_t at, uint32_t v) { b[at] = uint8_t(v); }
  // Low byte first: 0x1234 is stored as 34 12. Bits above the low sixteen are dropped.
  void u16(size_t at, uint32_t v) { u8(at, v), u8(at + 1, v >> 8); }
  // Takes 64 bits so that callers can pass a difference of offsets directly, then keeps the low
  // 32. The cast to unsigned makes a negative value come out in two's complement: -1 becomes FF FF
  // FF FF.
  void i32(size_t at, int64_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(uint64_t(v) >> (8 * i));
  }
  void f32(size_t at, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    i32(at, v);
  }
  void v3(size_t at, V3 v) {
    for (int i = 0; i < 3; ++i) f32(at + 4 * i, v[i]);
  }
  // The extra byte from grow is zero already and serves as the terminator, so an empty string
  // still takes one byte. The returned offset is counted from the start of the image.
  size_t str(const std::string& s) {
    const size_t at = grow(s.size() + 1);
    std::memcpy(b.data() + at, s.data(), s.size());
    return at;
  }
  void append(const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
};

// ---- MDL ----

struct MeshDesc {
  int32_t material = 0;
  // One count per LOD, written as given. Nothing ties these to the vertices of a VvdDesc, so a
  // test has to keep the two in step itself or make them differ on purpose.
  std::array<int32_t, 8> lod_vertices{};
};
// The defaults describe a root bone at the origin whose matrices are identities.
struct BoneDesc {
  std::string name = "Bone";
  int32_t parent = -1;
  V3 position{};
  // In the order x, y, z, w.
  std::array<float, 4> rotation{0, 0, 0, 1};
  V3 euler{};
  V3 position_scale{1, 1, 1};
  V3 rotation_scale{1, 1, 1};
  // Three rows of four, with the translation last in each row, at elements 3, 7 and 11.
  std::array<float, 12> pose_to_bone{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
};
// One animated bone's record: the rotation and position fields as bytes; `runs` are
// value pointers' runs, laid right after the record (see `value_pointer`).
struct AnimRecord {
  uint8_t bone = 0;
  // Written as is; nothing checks that `fields` has the length or layout these bits promise.
  uint8_t flags = 0;
  Bytes fields;  // rotation then position, as the flags say
};
struct AnimationDesc {
  int32_t flags = 0;
  // Has no effect when `section` is set, since build then writes another number in its place.
  int32_t block = 0;
  std::vector<AnimRecord> records;  // laid one after another; the last ends the chain
  // Lays the records but stores 0 as the offset to them.
  bool zero_data_offset = false;
  bool section = false;  // a section entry that points at the records
  int32_t section_block = 0;
};

// Value pointers laid back to back (6 bytes each), then one run per present component
// (two count bytes, then the first frame's value); an absent component's offset is 0.
using Values = std::array<std::optional<int16_t>, 3>;
// Each offset is counted from the start of its own pointer, not from the start of the result. For
// one pointer {none, -7, 300} the runs land at 6 and 10, giving offsets 0, 6, 10 and 14 bytes in
// all. With two full pointers the second one's first run is at 24, and its offset is 24 - 6 = 18.
inline Bytes value_pointers(std::vector<Values> pointers, bool zero_counts = false) {
  Buf f;
  f.grow(6 * pointers.size());
  for (size_t p = 0; p < pointers.size(); ++p)
    for (int k = 0; k < 3; ++k) {
      if (!pointers[p][k]) continue;
      const size_t run = f.grow(4);
      // With zero_counts the value still follows the empty counts, so a reader that ignores the
      // counts would pick it up and be noticed.
      f.u8(run, zero_counts ? 0 : 1), f.u8(run + 1, zero_counts ? 0 : 1);
      f.u16(run + 2, uint16_t(*pointers[p][k]));
      f.u16(6 * p + 2 * k, uint32_t(run - 6 * p));
    }
  return f.b;
}

struct MdlDesc {
  std::string id = "IDST";
  int32_t version = 48;
  std::string name = "props\\Crate01.mdl";
  int32_t flags = 0;
  V3 hull_min{-1, -2, -3}, hull_max{1, 2, 3}, view_min{-4, -5, -6}, view_max{4, 5, 6};
  std::vector<std::string> textures{"Crate"};
  std::vector<std::string> dirs{"Models\\Props\\"};
  std::vector<std::vector<uint16_t>> skins{{0}};
  // Lets the header state a width that differs from the rows in `skins`.
  int32_t skin_refs = -1;  // -1: the first family's length
  std::vector<std::vector<std::vector<MeshDesc>>> bodyparts;  // bodypart → model → meshes
  std::vector<BoneDesc> bones;
  std::vector<AnimationDesc> animations;
  int32_t sequences = -1;         // -1: one when there are animations
  uint16_t sequence_plays = 0;
  // Raw header overrides applied last: (offset, i32).
  std::vector<std::pair<size_t, int32_t>> patches;

  // Reserves the 240-byte header, then appends one region after another and fills in its count and
  // offset once its place is known. Each table is reserved whole before the names or child tables
  // of its entries, so entry i stays at base + size * i. No padding is added: with the defaults
  // the texture table is at 240, "Crate" at 304 and the folder table at 310, which is not a
  // multiple of four.
  Bytes build() const {
    Buf f;
    f.grow(240);
    std::memcpy(f.b.data(), id.data(), std::min<size_t>(4, id.size()));
    f.i32(4, version);
    // A name of 64 bytes or more fills the field and leaves no terminator in it.
    std::memcpy(f.b.data() + 12, name.data(), std::min<size_t>(64, name.size()));
    f.v3(104, hull_min), f.v3(116, hull_max), f.v3(128, view_min), f.v3(140, view_max);
    f.i32(152, flags);

    // Textures: records then names.
    const size_t tex = f.grow(64 * textures.size());
    f.i32(204, int32_t(textures.size()));
    f.i32(208, int32_t(tex));
    for (size_t i = 0; i < textures.size(); ++i) {
      const size_t s = f.str(textures[i]);
      // Relative to this texture's own record, unlike the folder names below, whose offsets count
      // from the start of the file.
      f.i32(tex + 64 * i, int64_t(s) - int64_t(tex + 64 * i));
    }
    const size_t dir = f.grow(4 * dirs.size());
    f.i32(212, int32_t(dirs.size()));
    f.i32(216, int32_t(dir));
    // The string is appended while the arguments are evaluated, before i32 touches the buffer, so
    // a reallocation in str does no harm here.
    for (size_t i = 0; i < dirs.size(); ++i) f.i32(dir + 4 * i, int32_t(f.str(dirs[i])));
    const int32_t refs = skin_refs >= 0 ? skin_refs : (skins.empty() ? 0 : int32_t(skins[0].size()));
    // Taken before the loop, as the rows follow one another from here with no table of their own.
    // Rows of unequal length are packed just as tightly, though the header states a single width.
    const size_t skin = f.size();
    for (const auto& fam : skins)
      for (uint16_t v : fam) f.u16(f.grow(2), v);
    f.i32(220, refs);
    f.i32(224, int32_t(skins.size()));
    f.i32(228, int32_t(skin));

    const size_t bp = f.grow(16 * bodyparts.size());
    f.i32(232, int32_t(bodyparts.size()));
    f.i32(236, int32_t(bp));
    for (size_t i = 0; i < bodyparts.size(); ++i) {
      const size_t rec = bp + 16 * i;
      const size_t models = f.grow(148 * bodyparts[i].size());
      f.i32(rec + 4, int32_t(bodyparts[i].size()));
      // Child offsets count from the record that holds them: the bodypart for its models, the
      // model for its meshes.
      f.i32(rec + 12, int64_t(models) - int64_t(rec));
      for (size_t j = 0; j < bodyparts[i].size(); ++j) {
        const size_t mrec = models + 148 * j;
        const auto& meshes = bodyparts[i][j];
        const size_t ms = f.grow(116 * meshes.size());
        f.i32(mrec + 72, int32_t(meshes.size()));
        f.i32(mrec + 76, int64_t(ms) - int64_t(mrec));
        for (size_t k = 0; k < meshes.size(); ++k) {
          f.i32(ms + 116 * k, meshes[k].material);
          for (int l = 0; l < 8; ++l) f.i32(ms + 116 * k + 52 + 4 * l, meshes[k].lod_vertices[l]);
        }
      }
    }

    const size_t bt = f.grow(216 * bones.size());
    f.i32(156, int32_t(bones.size()));
    f.i32(160, int32_t(bt));
    for (size_t j = 0; j < bones.size(); ++j) {
      const BoneDesc& b = bones[j];
      const size_t rec = bt + 216 * j;
      f.i32(rec + 4, b.parent);
      f.v3(rec + 32, b.position);
      for (int k = 0; k < 4; ++k) f.f32(rec + 44 + 4 * k, b.rotation[k]);
      f.v3(rec + 60, b.euler), f.v3(rec + 72, b.position_scale), f.v3(rec + 84, b.rotation_scale);
      for (int k = 0; k < 12; ++k) f.f32(rec + 96 + 4 * k, b.pose_to_bone[k]);
      // The name goes past the whole bone table, and its offset counts from this bone's record.
      f.i32(rec, int64_t(f.str(b.name)) - int64_t(rec));
    }

    const size_t at = f.grow(100 * animations.size());
    f.i32(180, int32_t(animations.size()));
    f.i32(184, int32_t(at));
    for (size_t a = 0; a < animations.size(); ++a) {
      const AnimationDesc& an = animations[a];
      const size_t rec = at + 100 * a;
      f.i32(rec + 12, an.flags);
      f.i32(rec + 52, an.block);
      size_t first = 0;
      for (size_t r = 0; r < an.records.size(); ++r) {
        const AnimRecord& ar = an.records[r];
        const size_t h = f.grow(4);
        if (r == 0) first = h;
        f.u8(h, ar.bone), f.u8(h + 1, ar.flags);
        f.append(ar.fields);
        // The distance from this record's header to the next one: 4 bytes of header and 6 of
        // fields give 10. The last record keeps the 0 from grow, which ends the chain.
        if (r + 1 < an.records.size()) f.u16(h + 2, uint32_t(f.size() - h));
      }
      // Counts from the animation's record, also when it is stored in a section entry below. An
      // animation without records gets 0.
      const int32_t data = an.records.empty() || an.zero_data_offset ? 0 : int32_t(first - rec);
      // The section entry holds a block and an offset. The animation's own offset is set to 0 and
      // its block to a nonzero number, so a reader that overlooks the section does not find the
      // records by luck.
      if (an.section) {
        const size_t s = f.grow(8);
        f.i32(rec + 80, int64_t(s) - int64_t(rec));
        f.i32(rec + 84, 1);
        f.i32(s, an.section_block);
        f.i32(s + 4, data);
        f.i32(rec + 56, 0);
        f.i32(rec + 52, 7);  // overridden by the section
      } else {
        f.i32(rec + 56, data);
      }
    }
    const int32_t seqs = sequences >= 0 ? sequences : (animations.empty() ? 0 : 1);
    // One sequence record is laid whatever count the header states, even 0. Its field at 60 points
    // 64 bytes on, just past the record, to the 16-bit index of the animation it plays.
    const size_t seq = f.grow(64 + 2);
    f.i32(seq + 60, 64);
    f.u16(seq + 64, sequence_plays);
    f.i32(188, seqs);
    f.i32(192, int32_t(seq));
    // Must stay last, so that a patch wins over what build computed. The offset may lie anywhere
    // in the file, but its four bytes must exist.
    for (auto [o, v] : patches) f.i32(o, v);
    return f.b;
  }
};

// ---- VVD ----

struct VertexDesc {
  V3 weights{1, 0, 0};
  std::array<uint8_t, 3> bones{};
  uint8_t bone_count = 1;
  V3 position{}, normal{0, 0, 1};
  std::array<float, 2> uv{};
};
struct Fixup {
  int32_t lod = 0, first = 0, count = 0;
};
struct VvdDesc {
  std::string id = "IDSV";
  int32_t version = 4;
  int32_t lods = 1;
  std::array<int32_t, 8> counts{};  // -1 in counts[0]: the number of vertices
  std::vector<Fixup> fixups;
  std::vector<VertexDesc> vertices;
  int64_t data_at = -1;  // -1: right after the fixups

  // Lays the 64-byte header, the fixups and then the vertices, back to back. Fixups are copied
  // without a check against the vertex count.
  Bytes build() const {
    Buf f;
    f.grow(64);
    std::memcpy(f.b.data(), id.data(), std::min<size_t>(4, id.size()));
    f.i32(4, version);
    f.i32(12, lods);
    for (int l = 0; l < 8; ++l) f.i32(16 + 4 * l, counts[l]);
    f.i32(48, int32_t(fixups.size()));
    const size_t fx = f.grow(12 * fixups.size());
    f.i32(52, int32_t(fx));
    for (size_t i = 0; i < fixups.size(); ++i)
      f.i32(fx + 12 * i, fixups[i].lod), f.i32(fx + 12 * i + 4, fixups[i].first), f.i32(fx + 12 * i + 8, fixups[i].count);
    // Changes the stated offset alone; the vertices are still laid right after the fixups. This is
    // how a test can point the header elsewhere.
    f.i32(56, data_at >= 0 ? data_at : int64_t(f.size()));
    for (const VertexDesc& v : vertices) {
      const size_t at = f.grow(48);
      f.v3(at, v.weights);
      for (int k = 0; k < 3; ++k) f.u8(at + 12 + k, v.bones[k]);
      f.u8(at + 15, v.bone_count);
      f.v3(at + 16, v.position), f.v3(at + 28, v.normal);
      f.f32(at + 40, v.uv[0]), f.f32(at + 44, v.uv[1]);
    }
    return f.b;
  }
};

// ---- VTX ----

struct StripDesc {
  int32_t first = 0, count = 0;
  uint8_t flags = 1;
};
// Triangles reach a mesh vertex in two steps: an entry of `indices` picks a slot in `ids`, and
// that slot names the vertex.
struct GroupDesc {
  std::vector<uint16_t> ids;      // mesh vertex id of each strip-group vertex
  std::vector<uint16_t> indices;  // into `ids`
  std::vector<StripDesc> strips;
};
struct VtxMeshDesc {
  std::vector<GroupDesc> groups;
};
struct LodDesc {
  float switch_point = 0;
  std::vector<VtxMeshDesc> meshes;
};
using VtxModelDesc = std::vector<LodDesc>;

// A strip group of one trilist strip whose vertex ids are 0..n-1 in use order.
inline GroupDesc trilist(std::vector<uint16_t> ids_of_triangles) {
  GroupDesc g;
  for (uint16_t id : ids_of_triangles) {
    g.indices.push_back(uint16_t(g.ids.size()));
    g.ids.push_back(id);
  }
  g.strips = {{0, int32_t(g.indices.size()), 1}};
  return g;
}

struct VtxDesc {
  int32_t version = 7;
  int32_t lods = -1;  // -1: the first model's LOD count (1 when none)
  int32_t mdl_version = 48;
  std::vector<std::vector<VtxModelDesc>> bodyparts;

  // Walks bodyparts, models, LODs, meshes and strip groups depth first, reserving each table
  // before its children. Apart from the bodypart offset in the header, offsets count from the
  // record that holds them.
  Bytes build() const {
    // From 49 on both records are 8 bytes longer. The fields written below end by byte 24 of a
    // group and byte 19 of a strip, so they fit either size and the extra bytes stay zero.
    const size_t gsize = mdl_version >= 49 ? 33 : 25, ssize = mdl_version >= 49 ? 35 : 27;
    Buf f;
    f.grow(36);
    f.i32(0, version);
    int32_t l = lods;
    // The stated LOD count follows the first model even if others have more or fewer; each model
    // record still gets its own count.
    if (l < 0) l = bodyparts.empty() || bodyparts[0].empty() ? 1 : int32_t(bodyparts[0][0].size());
    f.i32(20, l);
    f.i32(28, int32_t(bodyparts.size()));
    const size_t bp = f.grow(8 * bodyparts.size());
    f.i32(32, int32_t(bp));
    for (size_t i = 0; i < bodyparts.size(); ++i) {
      const size_t brec = bp + 8 * i;
      const size_t models = f.grow(8 * bodyparts[i].size());
      f.i32(brec, int32_t(bodyparts[i].size()));
      f.i32(brec + 4, int64_t(models) - int64_t(brec));
      for (size_t j = 0; j < bodyparts[i].size(); ++j) {
        const size_t mrec = models + 8 * j;
        const VtxModelDesc& m = bodyparts[i][j];
        const size_t lodt = f.grow(12 * m.size());
        f.i32(mrec, int32_t(m.size()));
        f.i32(mrec + 4, int64_t(lodt) - int64_t(mrec));
        for (size_t k = 0; k < m.size(); ++k) {
          const size_t lrec = lodt + 12 * k;
          const size_t meshes = f.grow(9 * m[k].meshes.size());
          f.i32(lrec, int32_t(m[k].meshes.size()));
          f.i32(lrec + 4, int64_t(meshes) - int64_t(lrec));
          f.f32(lrec + 8, m[k].switch_point);
          for (size_t n = 0; n < m[k].meshes.size(); ++n) {
            const size_t mesh = meshes + 9 * n;
            const auto& groups = m[k].meshes[n].groups;
            const size_t gt = f.grow(gsize * groups.size());
            f.i32(mesh, int32_t(groups.size()));
            f.i32(mesh + 4, int64_t(gt) - int64_t(mesh));
            for (size_t g = 0; g < groups.size(); ++g) {
              const size_t grec = gt + gsize * g;
              const GroupDesc& gs = groups[g];
              const size_t vt = f.grow(9 * gs.ids.size());
              // The vertex id sits at byte 4 of a 9-byte record, and the other bytes stay zero.
              for (size_t v = 0; v < gs.ids.size(); ++v) f.u16(vt + 9 * v + 4, gs.ids[v]);
              const size_t it = f.grow(2 * gs.indices.size());
              for (size_t x = 0; x < gs.indices.size(); ++x) f.u16(it + 2 * x, gs.indices[x]);
              const size_t st = f.grow(ssize * gs.strips.size());
              for (size_t s = 0; s < gs.strips.size(); ++s) {
                f.i32(st + ssize * s, gs.strips[s].count);
                f.i32(st + ssize * s + 4, gs.strips[s].first);
                f.u8(st + ssize * s + 18, gs.strips[s].flags);
              }
              f.i32(grec, int32_t(gs.ids.size()));
              f.i32(grec + 4, int64_t(vt) - int64_t(grec));
              f.i32(grec + 8, int32_t(gs.indices.size()));
              f.i32(grec + 12, int64_t(it) - int64_t(grec));
              f.i32(grec + 16, int32_t(gs.strips.size()));
              f.i32(grec + 20, int64_t(st) - int64_t(grec));
            }
          }
        }
      }
    }
    return f.b;
  }
};

}  // namespace tesk_test::mdlw
