// Model loading: the embedded meshes of CTRL, their data blocks, their vertex and index
// buffers (new style or VBIB), then the skeleton's parent transform.
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "core/error.h"
#include "core/text.h"
#include "core/unfilled.h"
#include "engines/source2/resources/mesh/mesh.h"
#include "engines/source2/resources/meshopt/meshopt.h"
#include "readers/bytes/bytes.h"
#include "readers/entities/entities.h"

namespace tesk_bake::source2::mesh {

namespace {

using q3::entities::eq_ascii_nocase;

using kv3::Value;

// Turns a compiled model resource into a Mesh of draw calls, skins and bounds. load parses the KV3
// blocks and, for each embedded mesh it keeps, builds a Buffers value through vbib or new_style,
// hands it to scene_objects, and lets the buffers go before the next mesh. Both buffer readers end
// in the same form: vertex bytes holding at least count x stride, and indices widened to 32 bits
// by index_list or the meshopt decoder. Sizes read from the file are tested before they are used
// to slice or copy, and a failed test throws through tesk::fail. The skeleton step rewrites the
// finished draw calls, so it runs once, after the last mesh.
std::optional<int64_t> int_of(const Value* v) { return v ? v->as_int() : std::nullopt; }
// Missing, non-integer and negative values all become 0, so callers can treat the result as an
// unsigned size.
uint64_t clamped(const Value* v) {
  auto i = int_of(v);
  return i && *i > 0 ? static_cast<uint64_t>(*i) : 0;
}
// Bool true or a non-zero integer; a Double is not a flag.
bool flag(const Value* v) {
  if (!v) return false;
  if (const bool* b = std::get_if<bool>(&v->v)) return *b;
  if (const int64_t* i = std::get_if<int64_t>(&v->v)) return *i != 0;
  if (const uint64_t* u = std::get_if<uint64_t>(&v->v)) return *u != 0;
  return false;
}

// count x size, or none when it wraps.
std::optional<uint64_t> product(uint64_t a, uint64_t b) {
  uint64_t r;
  // A wrapped product would look small and let a short buffer pass the size checks that rely on
  // this.
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// The most a compressed buffer may decode to: what its count and stride need, with
// room for a meshopt stream's own overhead.
uint64_t zstd_cap(uint64_t count, uint64_t stride) {
  // For 1000 elements of 32 bytes the cap is 32000 x 2 + 65536 = 129536. Strides under 6 count as
  // 6, so 1000 two-byte indices get 77536.
  auto need = product(count, std::max<uint64_t>(stride, 6));
  // Testing against half the limit first keeps the doubling below from overflowing.
  if (!need || *need > kv3::MAX_BUFFER / 2) return kv3::MAX_BUFFER;
  return *need * 2 + 65536;
}

// Result of buffer_bytes. When has_indices is set the values are in indices, and bytes may still
// hold the Zstandard output they were decoded from; the flag is needed because an empty list is
// also what a count of 0 gives.
struct Decoded {
  uint64_t count = 0, stride = 0;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> indices;  // a meshopt index buffer, decoded straight to its values
  bool has_indices = false;
};

// Undoes the two compressions in a fixed order, Zstandard first and meshopt on its output, since a
// buffer may carry both flags. Without either flag the block is copied as it stands.
Decoded buffer_bytes(const Value& desc, std::span<const uint8_t> block, bool is_index) {
  Decoded d;
  d.count = clamped(desc.get("m_nElementCount"));
  d.stride = clamped(desc.get("m_nElementSizeInBytes"));
  // The stored bytes are copied only when nothing decodes them into a buffer of its own.
  std::span<const uint8_t> in = block;
  if (flag(desc.get("m_bCompressedZSTD"))) {
    d.bytes = zstd(block, zstd_cap(d.count, d.stride));
    in = d.bytes;
  }
  if (flag(desc.get("m_bMeshoptCompressed"))) {
    if (is_index) {
      d.indices = meshopt::decode_index_buffer(in, d.count);
      d.has_indices = true;
      // The decoded values are 32-bit whatever element size the description gave.
      d.stride = 4;
      return d;
    }
    // The decoder reads through a view that may point into d.bytes; the assignment replaces that
    // storage only after the call has returned. The stride passed on is held to 1024, while the
    // check below uses the stated one.
    d.bytes = meshopt::decode_vertex_buffer(in, d.count, static_cast<size_t>(std::min<uint64_t>(d.stride, 1024)));
  } else if (in.data() == block.data()) {
    d.bytes.assign(block.begin(), block.end());
  }
  auto need = product(d.count, d.stride);
  // Extra bytes are accepted and kept; only a shortage or a wrapped product fails.
  if (!need || d.bytes.size() < *need) tesk::fail("buffer holds {} bytes for {} x {}", d.bytes.size(), d.count, d.stride);
  return d;
}

// Reads the vertex layout of a new-style buffer. An entry that is not an object still adds a
// default Field, so the result has one entry per array element.
std::vector<Field> fields_of(const Value& desc) {
  std::vector<Field> out;
  for (const Value& e : desc.array("m_inputLayoutFields")) {
    Field f;
    if (e.object()) {
      if (const Value* n = e.get("m_pSemanticName"); n && n->string()) {
        f.name = *n->string();
        for (char& c : f.name)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      f.semantic_index = clamped(e.get("m_nSemanticIndex"));
      // A missing format becomes 0, and any other integer keeps its low 32 bits.
      f.format = static_cast<uint32_t>(static_cast<uint64_t>(int_of(e.get("m_Format")).value_or(0)));
      f.offset = clamped(e.get("m_nOffset"));
      if (const Value* s = e.get("m_szShaderSemantic"); s && s->string()) f.shader_semantic = *s->string();
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Gives a view, not a copy, of one block. The index must already be below the table size, which
// block_number and load test before calling.
std::span<const uint8_t> block_bytes(const resource::Resource& r, size_t i) {
  const auto& b = r.table()[i];
  return std::span<const uint8_t>(r.bytes()).subspan(b.offset, b.size);
}

// A block number of a new-style buffer: missing and negative shown as all bits set.
size_t block_number(const resource::Resource& r, const Value& e, const char* what) {
  std::optional<int64_t> n = e.object() ? int_of(e.get("m_nBlockIndex")) : std::nullopt;
  if (!n || *n < 0 || static_cast<uint64_t>(*n) >= r.table().size())
    tesk::fail("{} block {}", what, n && *n >= 0 ? static_cast<uint64_t>(*n) : std::numeric_limits<uint64_t>::max());
  return static_cast<size_t>(*n);
}

struct Buffers {
  std::vector<VertexBuffer> vertex;
  std::vector<IndexBuffer> index;
};

// Each array element yields one buffer or an exception, so a buffer's position here equals its
// position in the description.
Buffers new_style(const resource::Resource& r, const Value& mesh) {
  Buffers out;
  for (const Value& e : mesh.array("m_vertexBuffers")) {
    const size_t b = block_number(r, e, "vertex");
    Decoded d = tesk::with_context("vertex buffer", [&] { return buffer_bytes(e, block_bytes(r, b), false); });
    out.vertex.push_back(VertexBuffer{std::move(d.bytes), d.count, d.stride, fields_of(e)});
  }
  for (const Value& e : mesh.array("m_indexBuffers")) {
    const size_t b = block_number(r, e, "index");
    out.index.push_back(tesk::with_context("index buffer", [&] {
      Decoded d = buffer_bytes(e, block_bytes(r, b), true);
      // Exactly count values: what index_list would give from their bytes.
      if (d.has_indices) return std::move(d.indices);
      return index_list(d.bytes, d.count, d.stride);
    }));
  }
  return out;
}

// Reads the older block: two offset and count pairs, then a table of 24-byte records for vertex
// buffers and another for index buffers, both walked by the same loop.
Buffers vbib(std::span<const uint8_t> block) {
  Buffers out;
  bytes::Bytes c{block};
  const uint64_t vertex_at = c.u32();
  const uint32_t vertex_count = c.u32();
  // This offset counts from its own field, which sits 8 bytes into the block.
  const uint64_t index_at = 8 + uint64_t{c.u32()};
  const uint32_t index_count = c.u32();
  for (int pass = 0; pass < 2; ++pass) {
    const bool is_index = pass == 1;
    bytes::Bytes h{block, static_cast<size_t>(is_index ? index_at : vertex_at)};
    const uint32_t n = is_index ? index_count : vertex_count;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t count = h.u32();
      const uint32_t word = h.u32();
      // The low 26 bits are the stride and the next two are flags: 0x08000020 means stride 32 with
      // bit 27 set and bit 26 clear.
      const uint64_t stride = word & 0x3FFFFFF;
      const bool bit26 = word & (1u << 26), bit27 = word & (1u << 27);
      const uint64_t attr_at = h.pos + uint64_t{h.u32()};
      const uint32_t attr_count = h.u32();
      const uint64_t data_at = h.pos + uint64_t{h.u32()};
      const int32_t size = static_cast<int32_t>(h.u32());
      // A negative size is read as an empty buffer.
      const uint64_t length = size > 0 ? static_cast<uint64_t>(size) : 0;
      // Testing the start first keeps the subtraction from wrapping, and comparing with the
      // remainder avoids a sum that could overflow.
      if (data_at > block.size() || length > block.size() - data_at)
        tesk::fail("{} buffer data runs past the block", is_index ? "index" : "vertex");
      std::vector<uint8_t> bytes(block.begin() + static_cast<ptrdiff_t>(data_at),
                                 block.begin() + static_cast<ptrdiff_t>(data_at + length));
      if (bit27) bytes = zstd(bytes, zstd_cap(count, stride));
      const auto need = product(count, stride);
      uint64_t elem = stride;
      // Decides from the size whether the bytes are still meshopt-encoded. With 100 elements of 32
      // bytes, 3200 bytes are raw and 1400 are encoded; 3300 are encoded only if bit 27 is set and
      // bit 26 clear, otherwise they are raw with a tail.
      if ((!need || bytes.size() != *need) && (!need || bytes.size() < *need || (bit27 && !bit26))) {
        if (is_index) {
          out.index.push_back(meshopt::decode_index_buffer(bytes, count));
          continue;
        }
        bytes = meshopt::decode_vertex_buffer(bytes, count, static_cast<size_t>(std::min<uint64_t>(stride, 1024)));
      }
      if (!need || bytes.size() < *need) tesk::fail("buffer holds {} bytes for {} x {}", bytes.size(), count, stride);
      if (is_index) {
        out.index.push_back(index_list(bytes, count, elem));
        continue;
      }
      VertexBuffer vb{std::move(bytes), count, stride, {}};
      bytes::Bytes a{block, static_cast<size_t>(attr_at)};
      // One attribute takes 56 bytes (32 + 4 + 4 + 4 + 12), so the block's size bounds the
      // reservation even when the stored count is huge.
      vb.fields.reserve(std::min<size_t>(attr_count, block.size() / 56));
      for (uint32_t k = 0; k < attr_count; ++k) {
        auto name = a.take(32);
        // The name ends at the first zero byte, or fills all 32 bytes if there is none.
        const auto z = std::find(name.begin(), name.end(), uint8_t{0});
        Field f;
        f.name = tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(name.data()),
                                                         static_cast<size_t>(z - name.begin())));
        for (char& ch : f.name)
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        const int32_t index = static_cast<int32_t>(a.u32());
        f.semantic_index = index < 0 ? 0 : static_cast<uint64_t>(index);
        f.format = a.u32();
        f.offset = a.u32();
        a.skip(12);
        vb.fields.push_back(std::move(f));
      }
      out.vertex.push_back(std::move(vb));
    }
  }
  return out;
}

// Bakes the parent transform of a one-bone skeleton into positions, normals and bounds. A skeleton
// with several bones, a parent other than -1, or no position or rotation leaves the mesh alone.
void skeleton(const Value& data, Mesh& mesh) {
  const Value* sk = data.get("m_modelSkeleton");
  if (!sk || !sk->object()) return;
  auto parents = sk->array("m_nParent");
  if (parents.size() != 1 || std::holds_alternative<bool>(parents[0].v)) return;
  if (auto p = parents[0].as_int(); p && *p != -1) return;
  auto pos = sk->array("m_bonePosParent"), rot = sk->array("m_boneRotParent");
  if (pos.empty() || rot.empty() || !pos[0].as_array() || !rot[0].as_array()) return;
  // Missing or non-numeric components read as 0.
  auto at = [](const kv3::Array& a, size_t i) { return i < a.size() ? a[i].as_f32().value_or(0.0f) : 0.0f; };
  const kv3::Array& pa = *pos[0].as_array();
  const kv3::Array& ra = *rot[0].as_array();
  const float t[3] = {at(pa, 0), at(pa, 1), at(pa, 2)};
  const float w = at(ra, 0), x = at(ra, 1), y = at(ra, 2), z = at(ra, 3);
  auto scales = sk->array("m_boneScaleParent");
  const float s = scales.empty() ? 1.0f : scales[0].as_f32().value_or(1.0f);
  // A near-identity transform returns early, leaving the stored floats bit for bit. With x, y and
  // z at 0 the matrix no longer depends on w, so w needs no test.
  if (t[0] == 0 && t[1] == 0 && t[2] == 0 && std::fabs(x) < 1e-5f && std::fabs(y) < 1e-5f && std::fabs(z) < 1e-5f &&
      std::fabs(s - 1) < 1e-5f)
    return;
  // Rotation matrix of a unit quaternion times the uniform scale, applied to column vectors. With
  // w = z = 0.7071, s = 2 and t = (0, 0, 10), the point (1, 0, 0) goes to (0, 2, 10).
  const float m[3][3] = {
      {s * (1 - 2 * (y * y + z * z)), s * 2 * (x * y - w * z), s * 2 * (x * z + w * y)},
      {s * 2 * (x * y + w * z), s * (1 - 2 * (x * x + z * z)), s * 2 * (y * z - w * x)},
      {s * 2 * (x * z - w * y), s * 2 * (y * z + w * x), s * (1 - 2 * (x * x + y * y))},
  };
  auto apply = [&](const std::array<float, 3>& p) {
    return std::array<float, 3>{m[0][0] * p[0] + m[0][1] * p[1] + m[0][2] * p[2],
                                m[1][0] * p[0] + m[1][1] * p[1] + m[1][2] * p[2],
                                m[2][0] * p[0] + m[2][1] * p[1] + m[2][2] * p[2]};
  };
  for (DrawCall& d : mesh.draw_calls) {
    for (auto& p : d.positions) {
      auto q = apply(p);
      p = {q[0] + t[0], q[1] + t[1], q[2] + t[2]};
    }
    // Normals take no translation. The scale in the matrix changes their length, so they are
    // normalised again, and one that comes out near zero keeps its old value.
    for (auto& n : d.normals) {
      auto q = apply(n);
      const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
      if (len > 1e-6f) n = {q[0] / len, q[1] / len, q[2] / len};
    }
  }
  std::array<float, 3> lo, hi;
  lo.fill(std::numeric_limits<float>::max());
  hi.fill(std::numeric_limits<float>::lowest());
  // The bits of c pick the corner: c = 5 is max x, min y, max z. All eight are needed because a
  // rotation can make any of them the new extreme; the new box encloses the turned one and may be
  // looser.
  for (int c = 0; c < 8; ++c) {
    std::array<float, 3> corner = {(c & 1) ? mesh.max[0] : mesh.min[0], (c & 2) ? mesh.max[1] : mesh.min[1],
                                   (c & 4) ? mesh.max[2] : mesh.min[2]};
    auto q = apply(corner);
    for (int k = 0; k < 3; ++k) {
      const float v = q[k] + t[k];
      if (v < lo[k]) lo[k] = v;
      if (v > hi[k]) hi[k] = v;
    }
  }
  mesh.min = lo;
  mesh.max = hi;
}

}  // namespace

// Decodes the first frame only and ignores what follows it. Both paths stop at cap, which bounds
// memory whatever size the frame claims.
std::vector<uint8_t> zstd(std::span<const uint8_t> bytes, uint64_t cap) {
  // A first frame that states its size, below the cap, decodes in one step into storage
  // of that size: no zero fill, no regrowth and copy, no window, and a context this
  // thread keeps. Any other frame, and any failure, takes the streaming path below,
  // whose results and messages are the reader's.
  const unsigned long long stated = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
  if (stated != ZSTD_CONTENTSIZE_UNKNOWN && stated != ZSTD_CONTENTSIZE_ERROR && stated > 0 && stated < cap) {
    struct Free {
      void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
    };
    thread_local const std::unique_ptr<ZSTD_DCtx, Free> kept(ZSTD_createDCtx());
    // The one-step call needs the exact length of the frame, as it would otherwise go on into the
    // bytes behind it.
    const size_t frame = ZSTD_findFrameCompressedSize(bytes.data(), bytes.size());
    if (kept && !ZSTD_isError(frame)) {
      std::vector<uint8_t> out = tesk::unfilled_vector<uint8_t>(static_cast<size_t>(stated));
      const size_t r = ZSTD_decompressDCtx(kept.get(), out.data(), out.size(), bytes.data(), frame);
      // A shorter result must not be returned, because the rest of the vector was never written.
      if (!ZSTD_isError(r) && r == out.size()) return out;
    }
  }
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx) tesk::fail("zstd: out of memory");
  std::vector<uint8_t> out;
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      if (out.size() >= cap) tesk::fail("zstd: the frame decodes past {} bytes", cap);
      // Grows from 64 KiB by doubling, clipped to the cap: with a cap of 129536 the sizes are
      // 65536 and then 129536.
      out.resize(static_cast<size_t>(std::min<uint64_t>(cap, std::max<size_t>(out.size() * 2, 1 << 16))));
    }
    ZSTD_outBuffer o{out.data(), out.size(), filled};
    const size_t before = in.pos;
    size_t r = ZSTD_decompressStream(ctx.get(), &o, &in);
    if (ZSTD_isError(r)) tesk::fail("zstd: {}", ZSTD_getErrorName(r));
    const bool moved = o.pos != filled || in.pos != before;
    filled = o.pos;
    if (r == 0) break;
    // Input used up with output room left means the frame is cut short. With the output full, the
    // decoder may still hold data, so the loop goes round again.
    if (in.pos == in.size && o.pos < o.size) tesk::fail("zstd: the frame ends early at {} bytes", bytes.size());
    if (!moved) tesk::fail("zstd: empty frame");
  }
  out.resize(filled);
  return out;
}

// Widens to 32 bits. Only a stride of 2 selects 16-bit values; every other stride is read as 4
// bytes.
std::vector<uint32_t> index_list(std::span<const uint8_t> bytes, uint64_t count, uint64_t stride) {
  const uint64_t width = stride == 2 ? 2 : 4;
  // Dividing avoids an overflowing product, and the test comes before the allocation sized by
  // count: 10 bytes hold at most 5 two-byte or 2 four-byte values.
  if (count > bytes.size() / width) tesk::fail("buffer holds {} bytes for {} x {}", bytes.size(), count, width);
  std::vector<uint32_t> out(static_cast<size_t>(count));
  for (size_t i = 0; i < out.size(); ++i) {
    if (width == 2) {
      uint16_t v;
      // memcpy because the bytes need not be aligned for the wider type.
      std::memcpy(&v, bytes.data() + 2 * i, 2);
      out[i] = v;
    } else {
      std::memcpy(&out[i], bytes.data() + 4 * i, 4);
    }
  }
  return out;
}

// CTRL must parse and list at least one mesh, and errors in a kept mesh's blocks propagate; DATA
// alone is optional.
Mesh load(const resource::Resource& r) {
  const Value ctrl = r.kv3("CTRL");
  auto embedded = ctrl.array("embedded_meshes");
  if (embedded.empty()) tesk::fail("no embedded meshes");
  std::optional<Value> data;
  try {
    data = r.kv3("DATA");
  } catch (const tesk::Error&) {
    // A model without usable DATA has no LOD masks, skins or skeleton step.
  }
  Mesh mesh;
  std::vector<std::optional<int64_t>> masks;
  if (data && data->object()) {
    // Non-integer masks are stored as empty entries, so mask k stays with embedded mesh k.
    if (const Value* m = data->get("m_refLODGroupMasks"); m && m->as_array())
      for (const Value& e : *m->as_array()) masks.push_back(e.as_int());
    for (const Value& g : data->array("m_materialGroups")) {
      std::pair<std::string, std::vector<std::string>> group;
      if (g.object()) {
        if (const Value* n = g.get("m_name"); n && n->string()) group.first = *n->string();
        for (const Value& m : g.array("m_materials"))
          if (const kv3::String* s = m.string()) {
            std::string name = *s;
            std::replace(name.begin(), name.end(), '\\', '/');
            group.second.push_back(std::move(name));
          }
      }
      // Pushed even when the entry is not an object, since skins can be chosen by group number.
      mesh.material_groups.push_back(std::move(group));
    }
  }
  for (size_t k = 0; k < embedded.size(); ++k) {
    // Bit 0 stands for the most detailed level. Masks 1 and 3 keep the mesh, 2 and 6 skip it, and
    // a zero, unreadable or missing mask keeps it.
    if (k < masks.size() && masks[k] && *masks[k] != 0 && (*masks[k] & 1) == 0) continue;
    const Value& e = embedded[k];
    std::optional<int64_t> db = int_of(e.get("m_nDataBlock"));
    // The second key is tried only when the first gives no integer; a negative number counts as
    // given and leads to the resource's own MDAT.
    if (!db) db = int_of(e.get("data_block"));
    Value mdata;
    if (!db || *db < 0) {
      mdata = r.kv3("MDAT");
    } else {
      if (static_cast<uint64_t>(*db) >= r.table().size()) tesk::fail("data block {}", *db);
      mdata = tesk::with_context("MDAT", [&] { return kv3::parse(block_bytes(r, static_cast<size_t>(*db))); });
    }
    std::optional<int64_t> vb = int_of(e.get("m_nVBIBBlock"));
    if (!vb) vb = int_of(e.get("vbib_block"));
    Buffers buffers;
    if (vb && *vb >= 0) {
      if (static_cast<uint64_t>(*vb) >= r.table().size()) tesk::fail("vbib block {}", *vb);
      buffers = tesk::with_context("MBUF", [&] { return vbib(block_bytes(r, static_cast<size_t>(*vb))); });
    } else {
      buffers = new_style(r, e);
    }
    scene_objects(mdata, buffers.vertex, buffers.index, mesh);
  }
  if (data && data->object()) skeleton(*data, mesh);
  return mesh;
}

// The result refers either to the argument or to an entry of material_groups, so both must outlive
// its use.
const std::string& Mesh::skinned(const std::string& material, std::string_view skin) const {
  while (!skin.empty() && tesk::text::is_ascii_space(skin.front())) skin.remove_prefix(1);
  while (!skin.empty() && tesk::text::is_ascii_space(skin.back())) skin.remove_suffix(1);
  if (material_groups.empty()) return material;
  std::optional<size_t> group;
  // Names are tried before numbers, so a group named "2" wins over group number 2; among equal
  // names the first wins.
  for (size_t g = 0; g < material_groups.size() && !group; ++g)
    if (eq_ascii_nocase(material_groups[g].first, skin)) group = g;
  if (!group) {
    std::string_view digits = skin;
    if (digits.starts_with("+")) digits.remove_prefix(1);
    // An empty skin that matched no group name keeps the material.
    if (digits.empty()) return material;
    uint64_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return material;
      // A number too large for 64 bits is treated like an unknown skin, not wrapped onto a real
      // group.
      if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, static_cast<uint64_t>(c - '0'), &n))
        return material;
    }
    if (n >= material_groups.size()) return material;
    group = static_cast<size_t>(n);
  }
  const auto& base = material_groups[0].second;
  size_t i = 0;
  while (i < base.size() && !eq_ascii_nocase(base[i], material)) ++i;
  const auto& chosen = material_groups[*group].second;
  // Material b in group 0 {a, b} is at place 1; a chosen group with one entry has nothing there,
  // so b itself is returned.
  if (i == base.size() || chosen.size() < i + 1) return material;
  return chosen[i];
}

}  // namespace tesk_bake::source2::mesh
