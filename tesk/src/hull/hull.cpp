/*
 * Checks and walks the face lists of a convex hull, and copies its three lists to and from
 * FlatBuffers as raw memory. The copies rest on the layout and byte order asserted below. Reading
 * does not test that the lists agree with each other; that is left to a separate call.
 */
#include "hull/hull.h"

#include "hull_generated.h"

namespace tesk {

static_assert(sizeof(Vec3) == sizeof(fb::Vec3) && alignof(Vec3) == alignof(fb::Vec3));
static_assert(FLATBUFFERS_LITTLEENDIAN, "list copies assume a little-endian host");

bool BakedHull::consistent() const {
  // Summed in 64 bits so that many 16-bit sizes cannot wrap. A cube with six faces of 4 corners
  // needs exactly 24 loop entries.
  uint64_t total = 0;
  for (uint16_t s : sizes) total += s;
  if (total != loops.size()) return false;
  for (uint16_t i : loops) {
    if (i >= points.size()) return false;
  }
  return true;
}

std::vector<std::span<const uint16_t>> BakedHull::faces() const {
  std::vector<std::span<const uint16_t>> out;
  out.reserve(sizes.size());
  size_t start = 0;
  for (uint16_t s : sizes) {
    // start never passes loops.size(), so the subtraction cannot wrap. With 7 entries and sizes 4,
    // 4 the first face is returned, then 4 > 3 ends the walk.
    if (s > loops.size() - start) break;
    // The span points into loops, so it is valid only while that list is alive and not
    // reallocated.
    out.emplace_back(loops.data() + start, s);
    start += s;
  }
  return out;
}

namespace codec {

BakedHull hull_in(const fb::Hull& table) {
  BakedHull h;
  // Stored as the lists are held: copied as they are, into buffers the current arena
  // fill may give.
  if (const auto* p = table.points(); p && p->size()) {
    const auto* first = reinterpret_cast<const Vec3*>(p->Data());
    h.points.assign(first, first + p->size());
  }
  if (const auto* l = table.loops(); l && l->size()) {
    const auto* first = reinterpret_cast<const uint16_t*>(l->Data());
    h.loops.assign(first, first + l->size());
  }
  if (const auto* s = table.sizes(); s && s->size()) {
    const auto* first = reinterpret_cast<const uint16_t*>(s->Data());
    h.sizes.assign(first, first + s->size());
  }
  return h;
}

flatbuffers::Offset<fb::Hull> hull_out(flatbuffers::FlatBufferBuilder& fbb, const BakedHull& hull) {
  // Never hand a null pointer on: an empty vector still gets a valid source address.
  static const fb::Vec3 none{};
  auto points = fbb.CreateVectorOfStructs(
      hull.points.empty() ? &none : reinterpret_cast<const fb::Vec3*>(hull.points.data()),
      hull.points.size());
  auto loops = fbb.CreateVector(hull.loops.data(), hull.loops.size());
  auto sizes = fbb.CreateVector(hull.sizes.data(), hull.sizes.size());
  return fb::CreateHull(fbb, points, loops, sizes);
}

}  // namespace codec
}  // namespace tesk
