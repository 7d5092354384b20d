#include "hull/hull.h"

#include "hull_generated.h"

namespace tesk {

static_assert(sizeof(Vec3) == sizeof(fb::Vec3) && alignof(Vec3) == alignof(fb::Vec3));

bool BakedHull::consistent() const {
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
    if (s > loops.size() - start) break;
    out.emplace_back(loops.data() + start, s);
    start += s;
  }
  return out;
}

namespace codec {

BakedHull hull_in(const fb::Hull& table) {
  BakedHull h;
  if (const auto* p = table.points()) {
    h.points.resize(p->size());
    for (flatbuffers::uoffset_t i = 0; i < p->size(); ++i) {
      const fb::Vec3* v = p->Get(i);
      h.points[i] = {v->x(), v->y(), v->z()};
    }
  }
  if (const auto* l = table.loops()) h.loops.assign(l->begin(), l->end());
  if (const auto* s = table.sizes()) h.sizes.assign(s->begin(), s->end());
  return h;
}

flatbuffers::Offset<fb::Hull> hull_out(flatbuffers::FlatBufferBuilder& fbb, const BakedHull& hull) {
  // Never hand a null pointer on: an empty vector still gets a valid source address.
  static const fb::Vec3 none{};
  auto points = fbb.CreateVectorOfStructs(
      hull.points.empty() ? &none : reinterpret_cast<const fb::Vec3*>(hull.points.data()),
      hull.points.size());
  auto loops = fbb.CreateVector(hull.loops);
  auto sizes = fbb.CreateVector(hull.sizes);
  return fb::CreateHull(fbb, points, loops, sizes);
}

}  // namespace codec
}  // namespace tesk
