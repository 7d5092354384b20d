// Writers of the Reflex binary formats for tests, fuzz seeds and benchmarks: each file
// is built from a small description, with the offsets of its parts recorded so tests
// can name them in expected messages.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tesk_bake::reflex::testing {

// Append-only byte buffer behind the writers here. u16 puts the low byte first and the wider
// writes go through it, so u32(0x01020304) gives 04 03 02 01 on any host. Appends go to the end,
// so size() taken before a part is that part's offset in the file.
struct Writer {
  std::vector<uint8_t> b;
  size_t size() const { return b.size(); }
  void u8(uint8_t v) { b.push_back(v); }
  void u16(uint16_t v) { u8(uint8_t(v)), u8(uint8_t(v >> 8)); }
  void u32(uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); }
  // memcpy takes the float's bits without breaking the aliasing rules, as a pointer cast would.
  void f32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    u32(u);
  }
  void zeros(size_t n) { b.insert(b.end(), n, 0); }
  void cstr(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    u8(0);
  }
  // A fixed field: the text, then zeros up to `n` bytes.
  void fixed(const std::string& s, size_t n) {
    // Text of `n` bytes or more is cut at `n` and gets no closing zero; fixed("abc", 5) gives the
    // text and two zeros.
    b.insert(b.end(), s.begin(), s.begin() + std::min(s.size(), n));
    if (s.size() < n) zeros(n - s.size());
  }
  void bytes(const std::vector<uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); }
  // Overwrites four bytes in place, in the host's byte order, so `at + 4` must not pass size().
  void set32(size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
};

// ---- .mesh ----

struct MeshVertex {
  std::array<float, 3> position{}, normal{};
  std::array<float, 2> uv{};
};
struct MeshBlock {
  std::vector<MeshVertex> vertices;
  std::vector<uint16_t> indices;
  // The low six bits pick the optional vertex parts written after the position; stride_of gives
  // the resulting size.
  uint32_t bits = 0;
  uint32_t fourth = 4;
};
struct MeshBone {
  int32_t parent = -1;
  std::string name;
  std::array<float, 3> translation{};  // the bind matrix is this pure translation
};
struct MeshSpec {
  uint16_t magic = 35, version = 0xd00a;
  std::vector<std::string> slots;
  uint32_t mask = 0;
  std::vector<std::vector<MeshBlock>> blocks;  // per slot, one per set mask bit in bit order
  std::vector<MeshBone> bones;
  std::vector<std::pair<uint32_t, std::string>> anims;  // frame count, name
  // UINT32_MAX means "write the real count". Another value changes the header alone: claim_bones =
  // 1000 with two bones still writes two bones of data.
  uint32_t claim_slots = UINT32_MAX, claim_bones = UINT32_MAX, claim_anims = UINT32_MAX;  // header overrides
};
struct MeshFile {
  std::vector<uint8_t> bytes;
  std::vector<size_t> block_at;  // every block's start, file order
  size_t parents_at = 0, names_at = 0, inverse_at = 0, bind_at = 0, prs_at = 0, anims_at = 0;
};

// Bytes per vertex: 12 for the position plus the parts switched on, so 0 gives 12 and 0x3f gives
// 12 + 4 + 8 + 12 + 8 + 16 + 20 = 80. The sizes must stay in step with the vertex loop in
// write_mesh.
inline uint32_t stride_of(uint32_t bits) {
  auto bit = [&](int b) { return (bits >> b) & 1u; };
  return 12 + 4 * bit(0) + 8 * bit(1) + 12 * bit(2) + 8 * bit(3) + 16 * bit(4) + 20 * bit(5);
}

inline MeshFile write_mesh(const MeshSpec& s) {
  Writer w;
  MeshFile out;
  w.u16(s.magic);
  w.u16(s.version);
  w.u32(s.claim_slots != UINT32_MAX ? s.claim_slots : uint32_t(s.slots.size()));
  for (int i = 0; i < 6; ++i) w.f32(0.5f);
  w.u32(s.claim_bones != UINT32_MAX ? s.claim_bones : uint32_t(s.bones.size()));
  w.u32(s.claim_anims != UINT32_MAX ? s.claim_anims : uint32_t(s.anims.size()));
  w.u32(s.mask);
  // The header above takes 2 + 2 + 4 + 24 + 4 + 4 + 4 = 44 bytes, so the slot names start at
  // offset 44.
  for (auto& n : s.slots) w.cstr(n);
  // Walks `blocks` as given without comparing it with `mask` or `slots`; the spec has to keep them
  // in agreement.
  for (auto& slot : s.blocks)
    for (auto& blk : slot) {
      out.block_at.push_back(w.size());
      w.u32(uint32_t(blk.vertices.size()));
      w.u32(uint32_t(blk.indices.size()));
      w.u32(blk.bits);
      w.u32(blk.fourth);
      for (auto& v : blk.vertices) {
        for (float x : v.position) w.f32(x);
        if (blk.bits & 1) w.u32(0xffffffff);
        if (blk.bits & 2) w.zeros(8);
        if (blk.bits & 4)
          for (float x : v.normal) w.f32(x);
        if (blk.bits & 8)
          for (float x : v.uv) w.f32(x);
        if (blk.bits & 16) w.zeros(16);
        if (blk.bits & 32) w.zeros(20);
      }
      for (uint16_t i : blk.indices) w.u16(i);
    }
  out.parents_at = w.size();
  for (auto& b : s.bones) w.u32(uint32_t(b.parent));
  out.names_at = w.size();
  for (auto& b : s.bones) w.cstr(b.name);
  out.inverse_at = w.size();
  w.zeros(64 * s.bones.size());
  out.bind_at = w.size();
  for (auto& b : s.bones) {
    // The translation sits in elements 12 to 14, so the tip bone of sample_mesh has its 5 at byte
    // 56 of its matrix.
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, b.translation[0], b.translation[1], b.translation[2], 1};
    for (float x : m) w.f32(x);
  }
  out.prs_at = w.size();
  w.zeros(40 * s.bones.size());
  out.anims_at = w.size();
  for (auto& [frames, name] : s.anims) {
    w.u32(frames);
    w.zeros(12);
    w.cstr(name);
    // Per bone 4 bytes plus 40 per frame: two bones and two frames give 2 * (80 + 4) = 168. The
    // cast keeps a large frame count from wrapping in 32 bits.
    w.zeros(s.bones.size() * (size_t(frames) * 40 + 4));
  }
  out.bytes = std::move(w.b);
  return out;
}

// A mesh touching every part: two slots, levels of bits 0 and 1, a skinned bit-3
// block, two bones and an animation.
inline MeshSpec sample_mesh() {
  MeshSpec s;
  s.slots = {"body", "glass"};
  s.mask = 0b1011;
  // Stride 80, three vertices and four indices: 16 + 240 + 8 = 264 bytes with the block header.
  MeshBlock full{{{{1, 2, 3}, {0, 0, 1}, {0.25f, 0.75f}}, {{4, 5, 6}, {1, 0, 0}, {1, 0}}, {{7, 8, 9}, {0, 1, 0}, {0, 1}}},
                 {0, 1, 2, 2},
                 0x3f};
  MeshBlock bare{{{{-1, -2, -3}, {}, {}}, {{1, 1, 1}, {}, {}}, {{2, 2, 2}, {}, {}}}, {2, 1, 0}, 0};
  MeshBlock skipped{{{{9, 9, 9}, {}, {}}}, {0, 0, 0}, 0x20};
  s.blocks = {{full, bare, skipped}, {bare, full, skipped}};
  s.bones = {{-1, "root", {1, 2, 3}}, {0, "tip", {0, 0, 5}}};
  s.anims = {{2, "idle"}};
  return s;
}

// ---- .effect ----

struct EffectNode {
  uint8_t type = 0;
  std::vector<uint8_t> body;  // exactly the type's size
};

// A type past 10 gets an empty body instead of an index past the table.
inline std::vector<uint8_t> effect_body(uint8_t type) {
  static const uint32_t sizes[] = {360, 2140, 524, 168, 184, 284, 320, 432, 164, 1, 128};
  return std::vector<uint8_t>(type <= 10 ? sizes[type] : 0, 0);
}

inline void put_f32(std::vector<uint8_t>& b, size_t at, float v) { std::memcpy(b.data() + at, &v, 4); }
// Copies at most 128 bytes and no closing zero; a shorter name is terminated only if the bytes
// after it are already zero, as in a fresh effect_body.
inline void put_name(std::vector<uint8_t>& b, size_t at, const std::string& s) {
  std::memcpy(b.data() + at, s.data(), std::min<size_t>(s.size(), 128));
}

// A 44-byte header, then each node as one type byte and its body, without padding. `counts` and
// `offsets` are written as passed, so the caller has to match them to `nodes`.
inline std::vector<uint8_t> write_effect(const std::vector<EffectNode>& nodes, std::array<uint32_t, 3> counts,
                                         std::array<uint32_t, 3> offsets, uint16_t version = 0xd00c) {
  Writer w;
  w.u16(51);
  w.u16(version);
  w.zeros(4);
  for (uint32_t c : counts) w.u32(c);
  for (uint32_t o : offsets) w.u32(o);
  w.zeros(12);
  for (auto& n : nodes) {
    w.u8(n.type);
    w.bytes(n.body);
  }
  // A plain return does not move a member of a local, so std::move saves copying the buffer.
  return std::move(w.b);
}

// ---- .textureset ----

struct TsRecord {
  std::string name;
  int32_t a = -1, b = -1, c = -1;
};
struct TsTexture {
  uint32_t width = 4, height = 4, mips = 1, layers = 1, format = 71, flags = 0;
  std::vector<uint8_t> data;  // every mip, packed
};

// The header, the records, then each texture at the offset its record names through
// `place` (record i's offsets become the textures' offsets where they are 0..n-1).
inline std::vector<uint8_t> write_textureset(const std::string& name, std::vector<TsRecord> records,
                                             const std::vector<TsTexture>& textures, uint16_t version = 32,
                                             uint16_t magic = 0xD00F) {
  Writer w;
  w.u16(version);
  w.u16(magic);
  w.fixed(name, 112);
  w.zeros(16);
  w.u32(uint32_t(records.size()));
  w.zeros(4);
  const size_t table = w.size();
  // Reserves the table, since texture offsets are known only once the textures are written. A
  // record is 128 + 3 * 4 + 4 * 4 = 156 bytes; with one record the first texture starts at 140 +
  // 156 = 296.
  w.zeros(156 * records.size());
  std::vector<uint32_t> at;
  for (auto& t : textures) {
    at.push_back(uint32_t(w.size()));
    w.u32(t.width);
    w.u32(t.height);
    w.u32(t.mips);
    w.u32(t.layers);
    w.u32(t.format);
    w.zeros(20);
    w.u32(t.flags);
    w.bytes(t.data);
  }
  // Turns a texture index into its file offset and lets other values through: -1 stays -1, and an
  // index past the list is stored as a raw offset.
  auto resolve = [&](int32_t v) { return v >= 0 && size_t(v) < at.size() ? int32_t(at[size_t(v)]) : v; };
  for (size_t i = 0; i < records.size(); ++i) {
    Writer r;
    r.fixed(records[i].name, 128);
    r.u32(uint32_t(resolve(records[i].a)));
    r.u32(uint32_t(resolve(records[i].b)));
    r.u32(uint32_t(resolve(records[i].c)));
    for (uint32_t k = 0; k < 4; ++k) r.u32(k + 1);
    std::memcpy(w.b.data() + table + 156 * i, r.b.data(), 156);
  }
  return std::move(w.b);
}

// ---- .light ----

struct LightSpec {
  uint16_t version = 2, magic = 0x1323;
  float spacing = 32;
  std::array<uint32_t, 3> dims{1, 1, 1};
  std::array<float, 3> origin{};
  std::vector<std::array<uint16_t, 28>> cells;  // half bits per cell, cell order
  bool probe_section = false;
  uint32_t probe_count = 0, face = 64, mips = 5;
  std::vector<std::pair<std::array<float, 3>, std::array<std::vector<uint8_t>, 6>>> probes;  // whole face chains
};

inline std::vector<uint8_t> write_light(const LightSpec& s) {
  Writer w;
  w.u16(s.version);
  w.u16(s.magic);
  w.f32(s.spacing);
  for (uint32_t d : s.dims) w.u32(d);
  w.zeros(4);
  for (float o : s.origin) w.f32(o);
  w.zeros(24);
  const size_t n = s.cells.size();
  // Planar order: group j of four values for all cells, then group j + 1. With two cells, value 2
  // of group 3 in cell 1 is number 4 * (3 * 2 + 1) + 2 = 30, at byte 60 + 60 = 120.
  for (size_t j = 0; j < 7; ++j)
    for (size_t k = 0; k < n; ++k)
      for (size_t c = 0; c < 4; ++c) w.u16(s.cells[k][4 * j + c]);
  w.zeros(n);
  if (s.probe_section) {
    w.u16(0);
    w.u16(0x1324);
    // The count comes from the spec and not from `probes`, so the two can differ.
    w.u32(s.probe_count);
    w.u32(s.face);
    w.u32(s.mips);
    for (auto& [pos, faces] : s.probes) {
      for (float x : pos) w.f32(x);
      w.u8(0);
      for (auto& f : faces) w.bytes(f);
    }
  }
  return std::move(w.b);
}


// ---- .material ----

struct MatParam {
  uint32_t type = 0;  // 0..3: that many + 1 floats; 4: text
  std::string name;
  std::vector<float> floats;
  std::string text;
};

// `v` needs one to four floats: three give type 2, while five would give 4, the text type. Braced
// initialisers run left to right, so size() is read before `v` is moved from.
inline MatParam mat_f(std::string name, std::vector<float> v) {
  return MatParam{uint32_t(v.size() - 1), std::move(name), std::move(v), {}};
}
inline MatParam mat_t(std::string name, std::string text) { return MatParam{4, std::move(name), {}, std::move(text)}; }

// A 144-byte header, then 4 + 128 + 128 = 260 bytes per parameter, so parameter i starts at 144 +
// 260 * i.
inline std::vector<uint8_t> write_material(const std::string& shader, const std::vector<MatParam>& params,
                                           uint32_t flags = 0, uint16_t magic = 0xD00E) {
  Writer w;
  w.u16(1);
  w.u16(magic);
  w.fixed(shader, 128);
  w.u32(flags);
  w.u32(uint32_t(params.size()));
  w.zeros(4);
  for (const MatParam& p : params) {
    w.u32(p.type);
    w.fixed(p.name, 128);
    Writer v;
    if (p.type == 4) {
      v.fixed(p.text, 128);
    } else {
      for (float f : p.floats) v.f32(f);
      // Pads the floats to the 128 bytes that text takes; more than 32 floats would make the
      // subtraction wrap.
      v.zeros(128 - v.size());
    }
    w.bytes(v.b);
  }
  return std::move(w.b);
}

// ---- .dds ----

// An uncompressed RGBA8 texture (DXGI 28) behind a DX10 header, one mip.
inline std::vector<uint8_t> write_dds_rgba(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  Writer w;
  w.b = {'D', 'D', 'S', ' '};
  w.u32(124);
  w.u32(0x1007);
  w.u32(height);
  w.u32(width);
  w.u32(width * 4);
  w.u32(0);
  w.u32(1);
  w.zeros(44);
  w.u32(32);
  w.u32(4);
  w.b.insert(w.b.end(), {'D', 'X', '1', '0'});
  w.zeros(20);
  w.u32(0x1000);
  w.zeros(16);
  w.u32(28);
  w.u32(3);
  w.u32(0);
  w.u32(1);
  w.u32(0);
  w.bytes(rgba);
  return std::move(w.b);
}

}  // namespace tesk_bake::reflex::testing
