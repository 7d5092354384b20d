// The index codec: one code byte per triangle naming a recent edge and a recent or new
// vertex through two 16-entry FIFOs, with zigzag varints for the indices the FIFOs miss.
#include <array>

#include "core/error.h"
#include "engines/source2/resources/meshopt/meshopt.h"

namespace tesk_bake::source2::meshopt {

namespace {

// Rebuilds a triangle list from a stream laid out as a header byte, one code per triangle,
// variable-length data and a 16-byte table. decode_index_buffer walks the codes, while Data reads
// the middle part and State holds what encoder and decoder must agree on: recent edges, recent
// vertices, the next new index and the last explicit one. Each triangle updates State before the
// next is read, so the order of pushes and reads is part of the format.
struct Data {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
  size_t limit = 0;  // the code table is never read as data

  uint8_t byte() {
    if (pos >= limit) tesk::fail("meshopt: stream ended at {}", pos);
    return bytes[pos++];
  }
  uint32_t varint() {
    uint32_t v = 0;
    // At most five bytes, low seven bits first: 0x83 0x01 gives 3 + (1 << 7) = 131.
    for (unsigned shift = 0; shift < 35; shift += 7) {
      const uint8_t b = byte();
      v |= uint32_t(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    return v;
  }
};

struct State {
  std::array<std::array<uint32_t, 2>, 16> edges;
  std::array<uint32_t, 16> verts;
  unsigned edge_at = 0, vert_at = 0;
  uint32_t next = 0, last = 0;

  State() {
    // Slots not yet written hold an all-ones index, so reading one does not yield a plausible
    // vertex.
    for (auto& e : edges) e = {0xFFFFFFFFu, 0xFFFFFFFFu};
    verts.fill(0xFFFFFFFFu);
  }
  void push_edge(uint32_t a, uint32_t b) {
    edges[edge_at] = {a, b};
    edge_at = (edge_at + 1) & 15;
  }
  void push_vert(uint32_t v) {
    verts[vert_at] = v;
    vert_at = (vert_at + 1) & 15;
  }
  const std::array<uint32_t, 2>& edge_back(unsigned d) const { return edges[(edge_at - 1 - d) & 15]; }
  uint32_t vert_at_distance(unsigned d) const { return verts[(vert_at - d) & 15]; }
  uint32_t decoded(Data& in) {
    const uint32_t v = in.varint();
    // Zigzag delta with wrapping arithmetic: 131 is odd and means -66, so last goes from 100 to
    // 34.
    last += (v >> 1) ^ (0u - (v & 1u));
    return last;
  }
};

}  // namespace

std::vector<uint32_t> decode_index_buffer(std::span<const uint8_t> data, uint64_t count) {
  if (count % 3 != 0) tesk::fail("meshopt: index count {} is not a multiple of 3", count);
  const uint64_t triangles = count / 3;
  // One header byte, the codes and the 16-byte table must fit, which makes the fixed reads below
  // stay inside the data.
  if (data.size() < triangles + 17) tesk::fail("meshopt: index stream too short");
  const uint8_t head = data[0];
  if ((head & 0xF0) != 0xE0) tesk::fail("meshopt: not an index stream ({:#x})", head);
  const unsigned version = head & 0x0F;
  if (version > 1) tesk::fail("meshopt: index codec version {} is not supported", version);
  // Version 1 gives up two FIFO distances: 13 and 14 mean one below and one above the last
  // explicit index.
  const unsigned fecmax = version == 1 ? 13 : 15;
  const uint8_t* codes = data.data() + 1;
  const uint8_t* table = data.data() + data.size() - 16;
  Data in{data, static_cast<size_t>(1 + triangles), data.size() - 16};
  State s;
  // The length check above bounds the count by the input.
  std::vector<uint32_t> out(static_cast<size_t>(count));
  uint32_t* o = out.data();
  for (uint64_t t = 0; t < triangles; ++t, o += 3) {
    const uint8_t q = codes[t];
    if (q < 0xF0) {
      const unsigned fe = q >> 4, fec = q & 15;
      // Reuses an edge of an earlier triangle. After a first triangle (0, 1, 2) the newest edge is
      // (0, 2), so code 0x00 gives (0, 2, 3).
      const auto [a, b] = s.edge_back(fe);
      uint32_t c;
      if (fec < fecmax) {
        if (fec == 0) {
          c = s.next++;
          s.push_vert(c);
        } else {
          // A vertex found in the FIFO is not pushed again; doing so would shift every later
          // distance.
          c = s.vert_at_distance(fec + 1);
        }
      } else {
        if (fec == 15) {
          c = s.decoded(in);
        } else {
          c = s.last + (fec == 13 ? uint32_t(-1) : 1u);
          s.last = c;
        }
        s.push_vert(c);
      }
      o[0] = a;
      o[1] = b;
      o[2] = c;
      s.push_edge(c, b);
      s.push_edge(a, c);
    } else if (q < 0xFE) {
      // Codes 0xF0 to 0xFD select one of the first 14 table bytes, which holds the choices for b
      // and c.
      const uint8_t x = table[q & 15];
      const unsigned feb = x >> 4, fec = x & 15;
      const uint32_t a = s.next++;
      const uint32_t b = feb == 0 ? s.next++ : s.vert_at_distance(feb);
      const uint32_t c = fec == 0 ? s.next++ : s.vert_at_distance(fec);
      o[0] = a;
      o[1] = b;
      o[2] = c;
      s.push_vert(a);
      if (feb == 0) s.push_vert(b);
      if (fec == 0) s.push_vert(c);
      s.push_edge(b, a);
      s.push_edge(c, b);
      s.push_edge(a, c);
    } else {
      const uint8_t x = in.byte();
      const unsigned fea = q == 0xFE ? 0 : 15, feb = x >> 4, fec = x & 15;
      // A zero byte restarts the numbering of new vertices at 0.
      if (x == 0) s.next = 0;
      uint32_t a = fea == 0 ? s.next++ : 0;
      uint32_t b = feb == 0 ? s.next++ : s.vert_at_distance(feb);
      uint32_t c = fec == 0 ? s.next++ : s.vert_at_distance(fec);
      // Explicit indices are read in the order a, b, c, because each is a delta from the one
      // before.
      if (fea == 15) a = s.decoded(in);
      if (feb == 15) b = s.decoded(in);
      if (fec == 15) c = s.decoded(in);
      o[0] = a;
      o[1] = b;
      o[2] = c;
      s.push_vert(a);
      if (feb == 0 || feb == 15) s.push_vert(b);
      if (fec == 0 || fec == 15) s.push_vert(c);
      s.push_edge(b, a);
      s.push_edge(c, b);
      s.push_edge(a, c);
    }
  }
  // The data must be used up exactly; bytes left over mean the codes and data disagree.
  if (in.pos != data.size() - 16) tesk::fail("meshopt: index data ended at {} of {}", in.pos, data.size() - 16);
  return out;
}

}  // namespace tesk_bake::source2::meshopt
