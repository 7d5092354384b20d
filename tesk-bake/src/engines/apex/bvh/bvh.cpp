/*
 * Turns a collision tree into triangles by popping entries from an explicit stack. Model::of cuts
 * the map's lumps into whole-record views; walk decodes nodes and lists into further entries and
 * leaves into runs, which hand their triangles to the caller's action. Leaf positions are word
 * offsets from leaf_base, so code that reads a word directly must add that base first. Reads past
 * the data end a run or give a default value.
 */
#include "engines/apex/bvh/bvh.h"

#include <algorithm>
#include <cstring>

#include "core/cursor.h"
#include "core/error.h"

namespace tesk_bake::apex::bvh {

using tesk::load_le;

namespace {

// A lump as whole records of `size` bytes; a missing lump is empty.
std::span<const uint8_t> records(const bsp::Rbsp& bsp, uint8_t lump, size_t size) {
  auto b = bsp.bytes(lump);
  if (!b) return {};
  return b->first(b->size() / size * size);
}

tesk::Vec3 float_vertex(const Model& m, uint64_t i) {
  uint64_t at = i + m.vertex_base;
  // The first test catches a sum that wrapped past 64 bits. An index outside the list gives the
  // zero vertex, so its triangle still reaches the action.
  if (at < i || at >= m.vertices.size() / 12) return {};
  size_t o = static_cast<size_t>(at) * 12;
  return {load_le<float>(m.vertices, o), load_le<float>(m.vertices, o + 4), load_le<float>(m.vertices, o + 8)};
}

tesk::Vec3 packed_vertex(const Model& m, uint64_t i) {
  if (i >= m.packed.size() / 6) return m.origin;
  size_t o = static_cast<size_t>(i) * 6;
  const float s = m.scale * 65535.0f;
  return {m.origin.x + float(load_le<int16_t>(m.packed, o)) * s, m.origin.y + float(load_le<int16_t>(m.packed, o + 2)) * s,
          m.origin.z + float(load_le<int16_t>(m.packed, o + 4)) * s};
}

// One run of float or packed records; `start` is the header's word offset.
template <bool Packed>
void run(const Model& m, uint64_t start, uint32_t count, uint64_t base, bool quad, uint32_t contents, Action action,
         Stats& stats) {
  // The index accumulates over the run, and b and c count from it plus one. With base 1024, a
  // triangle record of 5 | 2 << 11 | 3 << 20 gives corners 1029, 1032 and 1033, and the next
  // record adds its low bits to 1029.
  uint64_t index = base;
  for (uint32_t k = 1; k <= count; ++k) {
    uint32_t r;
    if (!m.word(m.leaf_base + start + k, r)) return;
    uint64_t b, c;
    if (quad) {
      index += r & 0x3FF;
      b = index + 1 + ((r >> 10) & 0x1FF);
      c = index + 1 + ((r >> 19) & 0x1FF);
    } else {
      index += r & 0x7FF;
      b = index + 1 + ((r >> 11) & 0x1FF);
      c = index + 1 + ((r >> 20) & 0x1FF);
    }
    auto at = [&](uint64_t i) { return Packed ? packed_vertex(m, i) : float_vertex(m, i); };
    const tesk::Vec3 va = at(index), vb = at(b), vc = at(c);
    action(va, vb, vc, contents);
    if (quad) {
      const tesk::Vec3 vd = vb + vc - va;  // the corner completing the parallelogram
      // This corner order keeps the winding of the first triangle.
      action(vb, vd, vc, contents);
      ++stats.quads;
    } else {
      ++stats.triangles;
    }
  }
}

// Stored less one, so a run has 1 to 16 records: header 0x3000 gives 4.
uint32_t run_count(uint32_t header) { return ((header >> 12) & 0xF) + 1; }
// The high 16 bits times 1024: header 0x00030000 gives base 3072.
uint64_t run_base(uint32_t header) { return (header >> 6) & 0x3FFFC00; }

uint32_t contents_at(const Model& m, uint32_t i) {
  return i < m.contents.size() / 4 ? load_le<uint32_t>(m.contents, size_t(i) * 4) : 0;
}

}  // namespace

// Leaves `out` untouched on failure; f32_at in walk relies on that to read 0.
bool Model::word(uint64_t at, uint32_t& out) const {
  if (at >= word_count()) return false;
  out = load_le<uint32_t>(leaf_bytes, static_cast<size_t>(at) * 4);
  return true;
}

// The returned spans own nothing: the lump bytes must outlive the view.
Model Model::of(const bsp::Rbsp& bsp, size_t index) {
  auto models = records(bsp, 0x0E, 64);
  if (index >= models.size() / 64) tesk::fail("the level has no model {}", index);
  Model m;
  m.nodes = records(bsp, 0x12, 64);
  m.leaf_bytes = records(bsp, 0x13, 4);
  m.vertices = records(bsp, 0x03, 12);
  m.packed = records(bsp, 0x14, 6);
  m.contents = records(bsp, 0x10, 4);
  const size_t o = index * 64;
  // A negative offset becomes 0; cast directly to unsigned, -1 would turn into 2^64 - 1.
  auto non_negative = [&](size_t at) { return uint64_t(std::max<int32_t>(load_le<int32_t>(models, o + at), 0)); };
  m.root = non_negative(32);
  m.leaf_base = non_negative(36);
  m.vertex_base = non_negative(40);
  m.origin = {load_le<float>(models, o + 48), load_le<float>(models, o + 52), load_le<float>(models, o + 56)};
  m.scale = load_le<float>(models, o + 60);
  return m;
}

std::vector<bsp::PackedVertex> Model::local_verts(uint64_t start, size_t n) const {
  std::vector<bsp::PackedVertex> out(n);
  // Vertices take 6 bytes, so every second one starts in the middle of a word; hence the reads by
  // byte.
  const uint64_t from = (leaf_base + start) * 4;
  auto byte = [&](uint64_t at) -> uint8_t { return at < leaf_bytes.size() ? leaf_bytes[static_cast<size_t>(at)] : 0; };
  auto i16 = [&](uint64_t at) { return int16_t(uint16_t(byte(at) | (uint16_t(byte(at + 1)) << 8))); };
  for (size_t i = 0; i < n; ++i) {
    uint64_t at = from + 6 * uint64_t(i);
    out[i] = {i16(at), i16(at + 2), i16(at + 4)};
  }
  return out;
}

void emit_run(const Model& model, uint64_t start, uint32_t count, uint64_t base, bool quad, uint32_t contents,
              Action action, Stats& stats) {
  run<true>(model, start, count, base, quad, contents, action, stats);
}

void walk(const Model& m, Entry root, Action action, Stats& stats) {
  std::vector<Entry> stack{root};
  uint64_t steps = 0;
  // Pushes count against the bound too: a node and a list naming each other could
  // otherwise grow the stack by a whole leaf lump every two steps.
  auto push = [&](Entry e) {
    if (stack.size() + 1 + steps > MAX_STEPS) tesk::fail("the collision tree did not end after {} steps", MAX_STEPS);
    stack.push_back(e);
  };
  std::vector<uint8_t> local;  // an own-space mesh's vertices as packed records
  while (!stack.empty()) {
    if (steps >= MAX_STEPS) tesk::fail("the collision tree did not end after {} steps", MAX_STEPS);
    const Entry e = stack.back();
    stack.pop_back();
    ++steps;
    // Absolute, for m.word. The run functions add leaf_base themselves and take e.index instead.
    const uint64_t o = m.leaf_base + e.index;
    uint32_t header = 0;
    switch (e.type) {
      case 0: {
        if (e.index >= m.node_count()) break;
        ++stats.nodes;
        const size_t at = size_t(e.index) * 64;
        // Child indices fill the high 24 bits of these four words, child types the nibbles of the
        // low bytes of w56 and w60. With w56 = 0x540, child 0 has type 0, child 1 type 4, and
        // child 2 index 5.
        const uint32_t w48 = load_le<uint32_t>(m.nodes, at + 48), w52 = load_le<uint32_t>(m.nodes, at + 52),
                       w56 = load_le<uint32_t>(m.nodes, at + 56), w60 = load_le<uint32_t>(m.nodes, at + 60);
        // Children carry this node's contents, replacing what the entry came with.
        const uint32_t c = contents_at(m, w48 & 0xFF);
        const Entry kids[4] = {{w56 & 0xF, w48 >> 8, c},
                               {(w56 >> 4) & 0xF, w52 >> 8, c},
                               {w60 & 0xF, w56 >> 8, c},
                               {(w60 >> 4) & 0xF, w60 >> 8, c}};
        for (const Entry& k : kids)
          if (k.type != 1) push(k);
        break;
      }
      case 3: {
        if (!m.word(o, header)) break;
        // The children's data follows the descriptors back to back. At index 10 with header 2,
        // descriptors sit at 11 and 12 and the first child at 13; a high half of 7 in its
        // descriptor puts the second at 20.
        uint32_t next = e.index + header + 1;
        for (uint32_t k = 1; k <= header; ++k) {
          uint32_t d;
          if (!m.word(o + k, d)) break;
          push({(d >> 8) & 0xFF, next, contents_at(m, d & 0xFF)});
          next += d >> 16;
        }
        break;
      }
      case 4:
      case 6:
        if (m.word(o, header)) run<false>(m, e.index, run_count(header), run_base(header), e.type == 6, e.contents, action, stats);
        break;
      case 5:
      case 7:
        if (m.word(o, header)) run<true>(m, e.index, run_count(header), run_base(header), e.type == 7, e.contents, action, stats);
        break;
      case 8: {
        if (!m.word(o, header)) break;
        const uint32_t v = header & 0xFF, b = (header >> 8) & 0xFF, t = (header >> 16) & 0xFF, q = header >> 24;
        auto f32_at = [&](uint64_t at) {
          uint32_t w = 0;
          m.word(at, w);
          float f;
          std::memcpy(&f, &w, 4);
          return f;
        };
        // Shares the leaf data with `m` and replaces just origin, scale and packed vertices, so
        // the runs below decode in the mesh's own space.
        Model sub = m;
        sub.origin = {f32_at(o + 1), f32_at(o + 2), f32_at(o + 3)};
        sub.scale = f32_at(o + 4);
        auto verts = m.local_verts(uint64_t(e.index) + 5, v);
        local.resize(verts.size() * 6);
        for (size_t i = 0; i < verts.size(); ++i) {
          std::memcpy(local.data() + 6 * i, &verts[i].x, 2);
          std::memcpy(local.data() + 6 * i + 2, &verts[i].y, 2);
          std::memcpy(local.data() + 6 * i + 4, &verts[i].z, 2);
        }
        // Set after the fill, since resize may move the buffer.
        sub.packed = local;
        // Skips 5 words of header, origin and scale, then 6v + 3b bytes rounded up to words: v = 5
        // and b = 1 make 33 bytes, or 9 words, so runs start at e.index + 14.
        uint64_t at = uint64_t(e.index) + 5 + ((6 * uint64_t(v) + 3 * uint64_t(b) + 3) >> 2);
        for (int group = 0; group < 2; ++group) {
          for (uint32_t r = 0; r < (group == 0 ? t : q); ++r) {
            uint32_t h;
            if (!m.word(m.leaf_base + at, h)) break;
            emit_run(sub, at, run_count(h), run_base(h), group == 1, e.contents, action, stats);
            // A run takes its header plus its records. The quad runs go on from where the triangle
            // runs ended.
            at += run_count(h) + 1;
          }
        }
        ++stats.own_space;
        break;
      }
      case 9:
        ++stats.props;
        break;
      default:
        break;
    }
  }
}

}  // namespace tesk_bake::apex::bvh
