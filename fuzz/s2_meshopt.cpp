// The meshopt decoders, two ways by the first byte's low bit: (a) raw bytes as vertex
// and index streams, the vertex size and count taken from the next bytes; (b) bytes as
// vertices and indices, encoded by libmeshoptimizer, which must decode back exactly
// (a triangle may come back rotated, as the encoder is free to store it).
#include <meshoptimizer.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/error.h"
#include "engines/source2/resources/meshopt/meshopt.h"

using namespace tesk_bake::source2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const bool roundtrip = data[0] & 1;
  const size_t vertex_size = 4 * (1 + (data[1] & 63));
  const uint64_t count = uint64_t(data[2]) << (data[3] & 31);
  std::span<const uint8_t> rest(data + 4, size - 4);
  if (!roundtrip) {
    try {
      auto v = meshopt::decode_vertex_buffer(rest, count, vertex_size);
      if (v.size() != count * vertex_size) __builtin_trap();
    } catch (const tesk::Error&) {
    }
    try {
      auto i = meshopt::decode_index_buffer(rest, count);
      if (i.size() != count) __builtin_trap();
    } catch (const tesk::Error&) {
    }
    return 0;
  }
  const size_t n = rest.size() / vertex_size;
  meshopt_encodeVertexVersion(0);
  std::vector<uint8_t> stream(meshopt_encodeVertexBufferBound(n, vertex_size));
  stream.resize(meshopt_encodeVertexBuffer(stream.data(), stream.size(), rest.data(), n, vertex_size));
  if (std::vector<uint8_t>(rest.begin(), rest.begin() + ptrdiff_t(n * vertex_size)) !=
      meshopt::decode_vertex_buffer(stream, n, vertex_size))
    __builtin_trap();

  std::vector<uint32_t> idx(rest.size() / 6 * 3);
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint32_t(rest[2 * i] | rest[2 * i + 1] << 8);
  uint32_t top = 0;
  for (uint32_t i : idx) top = std::max(top, i);
  meshopt_encodeIndexVersion(data[1] >> 7);
  std::vector<uint8_t> is(meshopt_encodeIndexBufferBound(idx.size(), top + 1));
  is.resize(meshopt_encodeIndexBuffer(is.data(), is.size(), idx.data(), idx.size()));
  auto got = meshopt::decode_index_buffer(is, idx.size());
  for (size_t t = 0; t < idx.size(); t += 3) {
    bool same = false;
    for (int r = 0; r < 3; ++r)
      same |= got[t] == idx[t + r] && got[t + 1] == idx[t + (r + 1) % 3] && got[t + 2] == idx[t + (r + 2) % 3];
    if (!same) __builtin_trap();
  }
  return 0;
}
