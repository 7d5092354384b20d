#include "geometry/geometry.h"

#include <algorithm>
#include <compare>
#include <cstring>

#include "codec/fb_read.h"
#include "codec/fbvec.h"
#include "core/cursor.h"
#include "core/error.h"
#include "core/fbverify.h"
#include "core/pool.h"
#include "core/unfilled.h"
#include "geometry_bfbs_generated.h"
#include "geometry_generated.h"
#include "geometry/fb_optional.h"

namespace tesk::codec {

namespace g = fb::geometry;

static_assert(sizeof(g::Vertex) == sizeof(Vertex));

namespace {

// Reserves a vector's data without writing it, laid out exactly as CreateVector or
// CreateVectorOfStructs would lay it out; the caller streams those bytes from the source.
class GapBuilder : public flatbuffers::FlatBufferBuilder {
 public:
  using FlatBufferBuilder::FlatBufferBuilder;
  // `units` x `unit` is the alignment the copying call announces; `at` gets the distance
  // of the data from the buffer's end.
  flatbuffers::uoffset_t gap(size_t count, size_t units, size_t unit, size_t bytes, size_t& at) {
    StartVector(units, unit);
    buf_.make_space(bytes);
    at = GetSize();
    return EndVector(count);
  }
};

}  // namespace

void geometry_stream(std::span<const Material> materials, std::span<const Vertex> vertices,
                     std::span<const uint32_t> indices, std::span<const Batch> batches, const ByteSink& sink) {
  // Sized for everything up front: a grown buffer would copy the unwritten gaps.
  GapBuilder fbb(1024 + vertices.size() * sizeof(Vertex) + indices.size() * 4 + materials.size() * 256 +
                 batches.size() * 128);
  std::vector<flatbuffers::Offset<g::Material>> mats;
  mats.reserve(materials.size());
  for (const Material& m : materials) mats.push_back(material_out(fbb, m));
  auto mv = fbb.CreateVector(mats);
  constexpr size_t va = flatbuffers::AlignOf<g::Vertex>();
  size_t v_at = 0, i_at = 0;
  const size_t v_bytes = vertices.size() * sizeof(Vertex);
  const size_t i_bytes = indices.size() * 4;
  auto vv = flatbuffers::Offset<flatbuffers::Vector<const g::Vertex*>>(
      fbb.gap(vertices.size(), v_bytes / va, va, v_bytes, v_at));
  auto iv = flatbuffers::Offset<flatbuffers::Vector<uint32_t>>(fbb.gap(indices.size(), indices.size(), 4, i_bytes, i_at));
  std::vector<flatbuffers::Offset<g::Batch>> bats;
  bats.reserve(batches.size());
  for (const Batch& b : batches) {
    const fb::Bounds bounds = box_out(b.bounds);
    bats.push_back(g::CreateBatch(fbb, b.material, b.first_index, b.index_count, &bounds, opt(b.breakable),
                                  opt(b.door), opt(b.fog), opt(b.gametypes), opt(b.variants),
                                  opt(b.variants_not)));
  }
  auto bv = fbb.CreateVector(bats);
  fbb.Finish(g::CreateGeometryRoot(fbb, mv, vv, iv, bv));

  // Built back to front: the index data lies before the vertex data.
  const uint8_t* base = fbb.GetBufferPointer();
  const size_t size = fbb.GetSize();
  const size_t i_pos = size - i_at, v_pos = size - v_at;
  TESK_ASSERT(i_pos + i_bytes <= v_pos && v_pos + v_bytes <= size);
  auto emit = [&](size_t from, size_t to) {
    if (to > from) sink(std::span<const uint8_t>(base + from, to - from));
  };
  emit(0, i_pos);
  if (i_bytes) sink(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(indices.data()), i_bytes));
  emit(i_pos + i_bytes, v_pos);
  if (v_bytes) sink(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(vertices.data()), v_bytes));
  emit(v_pos + v_bytes, size);
}

std::vector<uint8_t> geometry_encode(std::span<const Material> materials, std::span<const Vertex> vertices,
                                     std::span<const uint32_t> indices, std::span<const Batch> batches) {
  std::vector<uint8_t> out;
  out.reserve(1024 + vertices.size() * sizeof(Vertex) + indices.size() * 4 + materials.size() * 256 +
              batches.size() * 128);
  geometry_stream(materials, vertices, indices, batches,
                  [&](std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); });
  return out;
}

namespace {

// Every list but the vertices and indices, from a verified root.
void decode_lists(const g::GeometryRoot* root, std::span<const uint8_t> payload, Geometry& out) {
  if (const auto* ms = root->materials()) {
    // Four bytes of offset per entry: a count the section cannot hold is refused before
    // anything is reserved for it.
    if (static_cast<uint64_t>(ms->size()) * 4 > payload.size()) {
      fail("{} claims {} entries in a {} B section", "a geometry section's materials", ms->size(),
           payload.size());
    }
    out.materials.reserve(ms->size());
    for (const g::Material* m : *ms) out.materials.push_back(material_in(*m));
  }
  if (const auto* bs = root->batches()) {
    out.batches.reserve(std::max<size_t>(4, bs->size()));
    for (const g::Batch* b : *bs) {
      Batch d;
      d.material = b->material();
      d.first_index = b->first_index();
      d.index_count = b->index_count();
      d.bounds = box_in(b->bounds());
      d.breakable = opt(b->breakable());
      d.door = opt(b->door());
      d.fog = opt(b->fog());
      d.gametypes = opt(b->gametypes());
      d.variants = opt(b->variants());
      d.variants_not = opt(b->variants_not());
      out.batches.push_back(d);
    }
  }
}

// `n` values of T from bytes laid out as the section lays them, copied on the pool into
// a vector without a zero fill first.
template <typename T>
std::vector<T> copied(const uint8_t* from, size_t n) {
  std::vector<T> out = unfilled_vector<T>(n);
  constexpr size_t GRAIN = (size_t{1} << 20) / sizeof(T);
  pool::for_ranges(n, GRAIN, [&](size_t b, size_t e) {
    std::memcpy(reinterpret_cast<uint8_t*>(out.data()) + b * sizeof(T), from + b * sizeof(T), (e - b) * sizeof(T));
  });
  return out;
}

}  // namespace

Geometry geometry_decode(std::span<const uint8_t> bytes) {
  const detail::Payload held(bytes);
  const g::GeometryRoot* root = held.root<g::GeometryRoot, g::GeometryRootBinarySchema>();
  Geometry out;
  decode_lists(root, held.bytes(), out);
  if (const auto* vs = root->vertices()) out.vertices = copied<Vertex>(vs->Data(), vs->size());
  if (const auto* is = root->indices()) out.indices = copied<uint32_t>(is->Data(), is->size());
  return out;
}

std::optional<GeometryArrays> geometry_arrays(uint64_t size, fbv::Need need) {
  std::optional<uint64_t> root = fbv::peek_root(need);
  if (!root) return std::nullopt;
  GeometryArrays a;
  // One list: where its data starts and how many values it holds, when inside.
  auto list = [&](uint16_t voff, uint64_t unit, uint64_t& at, uint32_t& count) {
    std::optional<uint64_t> v = fbv::peek_offset_field(need, *root, voff);
    if (!v) return;
    std::optional<uint32_t> n = fbv::peek_u32(need, *v);
    if (!n || *v + 4 > size || *n > (size - *v - 4) / unit) return;
    at = *v + 4;
    count = *n;
  };
  list(g::GeometryRoot::VT_INDICES, 4, a.indices_at, a.indices);
  const uint64_t i_end = a.indices_at + uint64_t{a.indices} * 4;
  std::optional<uint64_t> v = fbv::peek_offset_field(need, *root, g::GeometryRoot::VT_VERTICES);
  if (v && *v % 4 == 0 && *v + 4 < size && (a.indices == 0 || i_end <= *v)) {
    a.vertices_at = *v + 4;
    a.vertices_open = true;
    return a;
  }
  list(g::GeometryRoot::VT_VERTICES, sizeof(Vertex), a.vertices_at, a.vertices);
  if (a.vertices == 0 && a.indices == 0) return std::nullopt;
  if (a.vertices && a.indices) {
    const uint64_t v_end = a.vertices_at + uint64_t{a.vertices} * sizeof(Vertex);
    const uint64_t i_end = a.indices_at + uint64_t{a.indices} * 4;
    if (a.vertices_at < i_end && a.indices_at < v_end) return std::nullopt;
  }
  return a;
}

bool settle_vertices(std::span<const uint8_t> payload, GeometryArrays& at) {
  if (!at.vertices_open) return true;
  if (at.vertices_at < 4 || at.vertices_at > payload.size()) return false;
  const uint32_t n = load_le<uint32_t>(payload.data() + at.vertices_at - 4);
  if (n > (payload.size() - at.vertices_at) / sizeof(Vertex)) return false;
  at.vertices = n;
  at.vertices_open = false;
  return true;
}

std::optional<Geometry> geometry_decode_placed(std::span<const uint8_t> bytes, const GeometryArrays& at,
                                               std::vector<Vertex>& vertices, std::vector<uint32_t>& indices) {
  if (at.vertices_open) return std::nullopt;  // the caller settles the count first
  fbv::Aligned held(bytes);
  std::span<const uint8_t> payload = held.bytes();
  std::vector<fbv::Hole> holes;
  if (at.vertices) holes.push_back({static_cast<size_t>(at.vertices_at), size_t{at.vertices} * sizeof(Vertex)});
  if (at.indices) holes.push_back({static_cast<size_t>(at.indices_at), size_t{at.indices} * 4});
  std::sort(holes.begin(), holes.end(), [](const fbv::Hole& a, const fbv::Hole& b) { return a.at < b.at; });
  if (!fbv::verify_around_as<g::GeometryRootBinarySchema>(payload, holes)) return std::nullopt;
  const g::GeometryRoot* root = flatbuffers::GetRoot<g::GeometryRoot>(payload.data());
  Geometry out;
  decode_lists(root, payload, out);
  // The walk met each hole as the body of its own list, so these are those lists.
  const auto* vs = root->vertices();
  const auto* is = root->indices();
  if ((vs ? vs->size() : 0) != at.vertices || (is ? is->size() : 0) != at.indices) return std::nullopt;
  if (vertices.size() != at.vertices || indices.size() != at.indices) return std::nullopt;
  out.vertices = std::move(vertices);
  out.indices = std::move(indices);
  return out;
}

}  // namespace tesk::codec
