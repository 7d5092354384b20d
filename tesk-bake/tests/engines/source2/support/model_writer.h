// Writes model resources: CTRL with its embedded meshes, an optional DATA, the mesh
// data blocks (or MDAT) and new-style buffer blocks, or a VBIB block, from plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engines/source2/support/resource_writer.h"

namespace tesk_bake::source2::test {

using kv3::Value;

// One new-style vertex field description.
inline Value field(const std::string& name, uint32_t format, uint32_t offset, uint32_t index = 0,
                   const std::string& semantic = "") {
  return obj({{"m_pSemanticName", str(name)},
              {"m_nSemanticIndex", i64(index)},
              {"m_Format", i64(format)},
              {"m_nOffset", i64(offset)},
              {"m_szShaderSemantic", str(semantic)}});
}

// Vertex buffers form a list of objects while the index buffer is a single object. The unsigned
// arguments pass through int64_t, so a value above the signed range comes out negative.
inline Value draw_call(uint64_t base, uint64_t vertices, uint64_t start, uint64_t count,
                       std::vector<int64_t> vertex_buffers = {0}, int64_t index_buffer = 0,
                       const std::string& material = "materials/a.vmat") {
  kv3::Array vbs;
  for (int64_t b : vertex_buffers) vbs.push_back(obj({{"m_hBuffer", i64(b)}}));
  return obj({{"m_nBaseVertex", i64(int64_t(base))},
              {"m_nVertexCount", i64(int64_t(vertices))},
              {"m_nStartIndex", i64(int64_t(start))},
              {"m_nIndexCount", i64(int64_t(count))},
              {"m_vertexBuffers", arr(vbs)},
              {"m_indexBuffer", obj({{"m_hBuffer", i64(index_buffer)}})},
              {"m_material", str(material)}});
}

inline Value mesh_data(kv3::Array draw_calls, std::vector<float> lo = {-1, -1, -1}, std::vector<float> hi = {1, 1, 1}) {
  // Reads three elements without checking, so both bounds must hold at least three floats.
  auto v3 = [](const std::vector<float>& f) { return arr({num(f[0]), num(f[1]), num(f[2])}); };
  return obj({{"m_sceneObjects", arr({obj({{"m_vMinBounds", v3(lo)}, {"m_vMaxBounds", v3(hi)},
                                             {"m_drawCalls", arr(std::move(draw_calls))}})})}});
}

// Copies the floats' bytes in the host's order, keeping their exact bit patterns.
inline std::vector<uint8_t> f32s(const std::vector<float>& v) {
  std::vector<uint8_t> out(v.size() * 4);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// Count and stride are written as given and never compared with the size of bytes, so a test can
// describe a buffer that disagrees with its data. The two flags are KV3 values rather than bools,
// which lets a test store another type there.
struct BufferSpec {
  std::vector<uint8_t> bytes;  // as stored (already compressed when flagged)
  uint64_t count = 0, stride = 0;
  std::vector<Value> fields;  // vertex buffers
  Value zstd{false}, meshopt{false};
};

// A model whose embedded meshes each name their data block and new-style buffers; the
// blocks are laid out CTRL, DATA (when given), then per mesh its data and buffers.
struct ModelSpec {
  struct Embedded {
    Value data;
    std::vector<BufferSpec> vertex, index;
    kv3::Object extra;  // further keys of the embedded mesh element
  };
  std::vector<Embedded> meshes;
  std::optional<Value> data;
};

inline std::vector<uint8_t> model_file(const ModelSpec& m) {
  // CTRL holds block 0 from the start but gets its bytes last, because it names the indices of
  // blocks that are added below.
  std::vector<BlockData> blocks{{"CTRL", {}}};
  if (m.data) blocks.push_back({"DATA", kv3_block(*m.data)});
  kv3::Array embedded;
  for (const auto& e : m.meshes) {
    kv3::Object el = e.extra;
    // The size before the push is the index the next block will get. Without DATA, a mesh with one
    // vertex and one index buffer takes blocks 1, 2 and 3, and the next mesh starts at 4; with
    // DATA each is one higher.
    el.push_back({"m_nDataBlock", i64(int64_t(blocks.size()))});
    blocks.push_back({"MDAT", kv3_block(e.data)});
    // Appends one block per buffer as well as describing it, so the order of the calls decides the
    // block order. Only vertex buffers get a field list.
    auto describe = [&](const std::vector<BufferSpec>& list, bool vertex) {
      kv3::Array out;
      for (const auto& b : list) {
        kv3::Object d{{"m_nBlockIndex", i64(int64_t(blocks.size()))},
                      {"m_nElementCount", i64(int64_t(b.count))},
                      {"m_nElementSizeInBytes", i64(int64_t(b.stride))},
                      {"m_bCompressedZSTD", b.zstd},
                      {"m_bMeshoptCompressed", b.meshopt}};
        if (vertex) d.push_back({"m_inputLayoutFields", arr(b.fields)});
        blocks.push_back({vertex ? "VBUF" : "IBUF", b.bytes});
        out.push_back(obj(d));
      }
      return arr(out);
    };
    // Vertex buffers must be described before index buffers to keep the layout of data, VBUF, IBUF
    // within each mesh.
    el.push_back({"m_vertexBuffers", describe(e.vertex, true)});
    el.push_back({"m_indexBuffers", describe(e.index, false)});
    embedded.push_back(obj(el));
  }
  blocks[0].bytes = kv3_block(obj({{"embedded_meshes", arr(embedded)}}));
  return resource_file(blocks);
}

// A VBIB block: vertex headers, index headers, attribute tables and data.
struct VbibBuffer {
  // size_word goes into the header unchanged, so the caller supplies any flag bits it needs along
  // with the size.
  uint32_t count = 0, size_word = 0;
  std::vector<uint8_t> data;
  std::vector<std::tuple<std::string, int32_t, uint32_t, uint32_t>> attributes;  // name, index, format, offset
};

inline std::vector<uint8_t> vbib_block(const std::vector<VbibBuffer>& vertex, const std::vector<VbibBuffer>& index) {
  const size_t headers = 16, nv = vertex.size(), ni = index.size();
  // All headers are reserved as zeros first; attributes and data are appended behind them and the
  // header fields filled in as their places become known.
  std::vector<uint8_t> out(headers + 24 * (nv + ni), 0);
  // Asks for out.data() on each call, since the appends below can move the storage.
  auto set32 = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
  set32(0, uint32_t(headers));
  set32(4, uint32_t(nv));
  // Offsets count from the field that holds them, hence the - 8. With one vertex buffer the field
  // at 8 holds 32, which leads to the index headers at 40.
  set32(8, uint32_t(headers + 24 * nv - 8));
  set32(12, uint32_t(ni));
  for (size_t i = 0; i < nv + ni; ++i) {
    const VbibBuffer& b = i < nv ? vertex[i] : index[i - nv];
    const size_t h = headers + 24 * i;
    set32(h, b.count);
    set32(h + 4, b.size_word);
    // With one vertex and one index header the headers end at 64, so the first buffer's field at
    // 24 holds 40.
    set32(h + 8, uint32_t(out.size() - (h + 8)));
    set32(h + 12, uint32_t(b.attributes.size()));
    for (const auto& [name, idx, format, offset] : b.attributes) {
      std::vector<uint8_t> rec(56, 0);
      // The name field has 32 bytes: a shorter name is followed by zeros, a longer one is cut, and
      // one of exactly 32 has no terminator. Bytes 44 to 55 of the record stay zero.
      std::memcpy(rec.data(), name.data(), std::min<size_t>(name.size(), 32));
      std::memcpy(rec.data() + 32, &idx, 4);
      std::memcpy(rec.data() + 36, &format, 4);
      std::memcpy(rec.data() + 40, &offset, 4);
      out.insert(out.end(), rec.begin(), rec.end());
    }
    // Must run after the attribute loop, when the end of out is where this buffer's data will
    // start.
    set32(h + 16, uint32_t(out.size() - (h + 16)));
    set32(h + 20, uint32_t(b.data.size()));
    out.insert(out.end(), b.data.begin(), b.data.end());
  }
  return out;
}

}  // namespace tesk_bake::source2::test
