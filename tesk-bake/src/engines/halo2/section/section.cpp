/*
 * Decodes a geometry block of the cache into bounds-checked views and small lists. The two readers
 * pick a field layout and pass it to one shared routine, which copies the resource table and spans
 * the block's bytes after its header. The accessors then search that table for the entry they need
 * and fetch its payload through one checked lookup, so a missing entry gives an empty result while
 * a damaged one fails. The spans point into the cache's bytes and must not outlive them.
 */
#include "engines/halo2/section/section.h"

#include <algorithm>

#include "core/error.h"
#include "core/sat.h"
#include "readers/bytes/bytes.h"

namespace tesk_bake::halo2::section {
namespace {

// Returns the earliest match in table order, or null; the pointer holds only while the vector is
// unchanged.
const Resource* first(const std::vector<Resource>& rs, auto&& pred) {
  for (const Resource& r : rs)
    if (pred(r)) return &r;
  return nullptr;
}

}  // namespace

Section read_at(cache::Ref e, uint32_t vertex_count, uint32_t triangle_count, uint64_t offset_field,
                uint64_t size_field, uint64_t header_field, uint64_t resources_field) {
  Section s;
  s.vertex_count = vertex_count;
  s.triangle_count = triangle_count;
  const uint32_t offset = e.u32(offset_field);
  const uint32_t size = e.u32(size_field);
  const uint32_t header = e.u32(header_field);
  // Either value means no block: the counts are kept but the resource list stays empty, so parts,
  // index_bytes and streams come back empty instead of failing.
  if (offset == 0xFFFFFFFF || size == 0) return s;
  constexpr auto L = cache::SECTION_RESOURCE;
  for (cache::Ref r : e.block(resources_field, L.stride)) {
    Resource res;
    res.type = r.u8(L.type);
    res.primary = r.i16(L.primary);
    res.secondary = r.i16(L.secondary);
    res.size = r.u32(L.size);
    res.offset = r.u32(L.offset);
    s.resources.push_back(res);
  }
  // Must precede the subspan below, where the unsigned size - header would wrap.
  if (size < header) tesk::fail("a geometry block of {} bytes cannot hold a {} byte header", size, header);
  const auto& bytes = e.cache->data;
  // Widened to 64 bits because the sum of two 32-bit fields could wrap and pass the check.
  if (uint64_t(offset) + size > bytes.size()) tesk::fail("a geometry block at {:#x} runs past the cache", offset);
  s.data = std::span<const uint8_t>(bytes).subspan(uint64_t(offset) + header, size - header);
  return s;
}

Section read(cache::Ref e) {
  constexpr auto L = cache::CLUSTER_SECTION;
  return read_at(e, e.u16(L.vertex_count), e.u16(L.triangle_count), L.block.offset, L.block.size, L.block.header_size,
                 L.block.resources);
}

Section read_model(cache::Ref e) {
  constexpr auto L = cache::MODEL_SECTION;
  return read_at(e, e.u16(L.vertex_count), e.u16(L.triangle_count), L.block.offset, L.block.size, L.block.header_size,
                 L.block.resources);
}

// The marker sits 4 bytes past the resource's offset and the payload 8 past it, both counted from
// the end of the block's header. With offset 0 and size 12, the marker is bytes 4 to 7 and the
// payload 8 to 19, so data needs at least 20 bytes.
std::span<const uint8_t> Section::data_of(const Resource& r) const {
  if (r.offset > UINT64_MAX - 8) tesk::fail("a resource offset overflows");
  const uint64_t n = data.size();
  bool marked = false;
  if (r.offset + 4 <= n && n - (r.offset + 4) >= 4) {
    bytes::Bytes b{data, static_cast<size_t>(r.offset + 4)};
    marked = b.u32() == RSRC;
  }
  if (!marked) tesk::fail("no `rsrc` marker before a resource at {}", r.offset);
  if (tesk::sat_add(r.offset + 8, r.size) > n) tesk::fail("a resource of {} bytes runs past its block", r.size);
  return data.subspan(r.offset + 8, r.size);
}

std::vector<Part> Section::parts() const {
  const Resource* r = first(resources, [](const Resource& x) { return x.type == 0 && x.primary == 0; });
  if (!r) return {};
  const auto payload = data_of(*r);
  // The secondary field is the entry's size; the floor of 1 keeps the loop advancing when it is
  // zero or negative.
  const size_t entry = std::max<int>(r->secondary, 1);
  std::vector<Part> parts;
  // A trailing partial entry is ignored: 150 bytes at 72 an entry give two parts.
  for (size_t k = 0; k + entry <= payload.size(); k += entry) {
    bytes::Bytes b{payload.subspan(k, entry), 0};
    Part p;
    p.part_type = b.u16();
    p.flags = b.u16();
    p.shader = b.u16();
    p.strip_start = b.u16();
    p.strip_length = b.u16();
    parts.push_back(p);
  }
  return parts;
}

std::span<const uint8_t> Section::index_bytes() const {
  const Resource* r = first(resources, [](const Resource& x) { return x.type == 0 && x.primary == 32; });
  if (!r) return {};
  return data_of(*r);
}

std::vector<uint16_t> Section::indices() const { return bytes::u16s(index_bytes()); }

std::vector<Stream> Section::streams() const {
  const Resource* d = first(resources, [](const Resource& x) { return x.type == 0 && x.secondary == 32; });
  if (!d) return {};
  const auto descriptors = data_of(*d);
  std::vector<Stream> out;
  for (size_t i = 0; i < descriptors.size() / 32; ++i) {
    const Resource* r =
        first(resources, [&](const Resource& x) { return x.type == 2 && x.secondary >= 0 && size_t(x.secondary) == i; });
    // A descriptor with no vertex stream is skipped, so a position in the result may differ from
    // the descriptor's index.
    if (!r) continue;
    Stream s;
    s.data = data_of(*r);
    s.format = descriptors[32 * i];
    s.stride = descriptors[32 * i + 1];
    // The 64-bit stride keeps this product from wrapping; surplus bytes are accepted.
    const uint64_t need = s.stride * vertex_count;
    if (s.stride == 0 || s.data.size() < need)
      tesk::fail("stream {} holds {} bytes, {} vertices of {} need {}", i, s.data.size(), vertex_count, s.stride, need);
    out.push_back(s);
  }
  return out;
}

std::vector<std::array<uint32_t, 3>> triangles(std::span<const uint16_t> indices, uint64_t start, uint64_t count,
                                               bool list) {
  std::vector<std::array<uint32_t, 3>> out;
  const uint64_t end = std::min<uint64_t>(tesk::sat_add(start, count), indices.size());
  // Also covers a start past the list's end, which would make end - start wrap.
  if (start >= end) return out;
  const auto run = indices.subspan(start, end - start);
  out.reserve(list ? run.size() / 3 : run.size() - std::min<size_t>(run.size(), 2));
  auto add = [&](uint32_t a, uint32_t b, uint32_t c) {
    if (a != b && b != c && a != c) out.push_back({a, b, c});
  };
  if (list) {
    for (size_t j = 0; j + 3 <= run.size(); j += 3) add(run[j], run[j + 1], run[j + 2]);
  } else {
    for (size_t j = 0; j + 3 <= run.size(); ++j) {
      // Parity counts from the run's start and includes dropped windows. Indices 4 5 6 7 give (4,
      // 5, 6) and (5, 7, 6), keeping one facing.
      if (j % 2 == 0) add(run[j], run[j + 1], run[j + 2]);
      else add(run[j], run[j + 2], run[j + 1]);
    }
  }
  // Many runs of dropped triangles must not each keep a whole run's room.
  if (out.size() < out.capacity() / 2) out.shrink_to_fit();
  return out;
}

}  // namespace tesk_bake::halo2::section
