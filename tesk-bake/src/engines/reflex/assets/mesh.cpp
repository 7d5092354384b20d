/*
 * Walks one mesh file with a single cursor, from the header to the last animation, and builds a
 * Mesh. The layout holds no section offsets: each part starts where the one before it ended, so a
 * wrong size for a skipped part would misread all that follows. parse sets the order, read_block
 * handles the vertex and index data of each slot, and model_space_positions turns the parents and
 * bind matrices into bone positions. Counts from the file are held to a limit or to the bytes left
 * before storage is sized by them.
 */
#include "engines/reflex/assets/mesh.h"

#include <fmt/core.h>

#include <optional>

#include "core/error.h"

namespace tesk_bake::reflex::mesh {

namespace {

// The bits are copied from the integer, as reading it through a float pointer would break the
// aliasing rules.
float f32_of(bytes::Bytes& c) {
  uint32_t u = c.u32();
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// The product a × b in column order, so b acts first on a point. Two pure translations along x, 5
// in a and 2 in b, give out[3][0] = 1 * 2 + 5 * 1 = 7.
Mat4 mul(const Mat4& a, const Mat4& b) {
  Mat4 out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a[k][r] * b[c][k];
      out[c][r] = s;
    }
  return out;
}

}  // namespace

Mat4 read_mat4(bytes::Bytes& cursor) {
  Mat4 m;
  // Sixteen floats, column by column: the translation is the 13th to 15th.
  for (auto& col : m)
    for (float& v : col) v = f32_of(cursor);
  return m;
}

std::optional<SubMesh> read_block(bytes::Bytes& c, bool decode, bool& skinned) {
  const size_t s = c.pos;
  const uint32_t vertices = tesk::with_context(fmt::format("mesh block at {}", s), [&] { return c.u32(); });
  const uint32_t indices = c.u32();
  const uint32_t bits = c.u32();
  const uint32_t four = c.u32();
  if (four != 4) tesk::fail("mesh block at {} has {} where 4 was expected", s, four);
  // Each of the six known bits has a size in the stride below. An unknown one would leave its
  // bytes uncounted and shift every later read.
  if (bits >= 64)
    throw tesk::Error(fmt::format("vertex format {:#x} has unknown attribute bits", bits))
        .context(fmt::format("mesh block at {}", s));
  auto bit = [&](int b) { return (bits >> b) & 1u; };
  // Position is always there, so the stride is at least 12 and can be divided by. Bits 0, 2 and 3
  // (value 13) give 12 + 4 + 12 + 8 = 36, with the normal at 16 and the uv at 28.
  const uint64_t stride = 12 + 4 * bit(0) + 8 * bit(1) + 12 * bit(2) + 8 * bit(3) + 16 * bit(4) + 20 * bit(5);
  if (bit(5)) skinned = true;
  const size_t left = c.pos <= c.data.size() ? c.data.size() - c.pos : 0;
  if (left / stride < vertices) tesk::fail("mesh block at {} claims {} vertices", s, vertices);
  const uint64_t vbytes = stride * vertices;
  // The check above keeps vbytes within left, so this cannot wrap. With 100 bytes left and a
  // stride of 36, 2 vertices fit, and the 28 bytes after them hold up to 14 indices.
  if ((left - vbytes) / 2 < indices) tesk::fail("mesh block at {} claims {} indices", s, indices);
  if (!decode) {
    c.skip(vbytes + uint64_t{2} * indices);
    return std::nullopt;
  }
  SubMesh m;
  const std::span<const uint8_t> raw = c.take(vbytes);
  // Attribute offsets within a vertex, found once per block.
  const size_t normal_at = 12 + 4 * bit(0) + 8 * bit(1), uv_at = normal_at + 12 * bit(2);
  m.vertices.resize(vertices);
  const uint8_t* p = raw.data();
  for (Vertex& v : m.vertices) {
    std::memcpy(v.position.data(), p, 12);
    // An attribute the block lacks keeps Vertex's default. Those of bits 0, 1, 4 and 5 are stepped
    // over by the stride and not stored.
    if (bit(2)) std::memcpy(v.normal.data(), p + normal_at, 12);
    if (bit(3)) std::memcpy(v.uv.data(), p + uv_at, 8);
    p += stride;
  }
  const std::span<const uint8_t> ib = c.take(uint64_t{2} * indices);
  m.indices.resize(indices);
  if (indices) std::memcpy(m.indices.data(), ib.data(), ib.size());
  return m;
}

// Parents may come after their children, so each unresolved bone is climbed to a root or to a
// resolved ancestor, then its chain is multiplied downwards. Each matrix is made once. bind needs
// an entry for every parent entry.
std::vector<std::array<float, 3>> model_space_positions(std::span<const int32_t> parents, std::span<const Mat4> bind) {
  const size_t n = parents.size();
  std::vector<std::optional<Mat4>> model(n);
  std::vector<size_t> chain;
  for (size_t a = 0; a < n; ++a) {
    if (model[a]) continue;
    chain.clear();
    size_t b = a;
    while (true) {
      chain.push_back(b);
      const int32_t p = parents[b];
      if (p < 0) break;
      // A chain longer than n must have met some bone twice. A lone bone that is its own parent
      // fails here on the second turn.
      if (size_t(p) >= n || chain.size() > n) tesk::fail("bone {} has parent {} outside the {} bone skeleton", b, p, n);
      if (model[size_t(p)]) break;
      b = size_t(p);
    }
    // Backwards, so a parent's matrix exists before its child reads it: parents {1, -1} give the
    // chain [0, 1], and bone 1 is made first.
    for (size_t i = chain.size(); i-- > 0;) {
      const size_t x = chain[i];
      const int32_t p = parents[x];
      model[x] = p < 0 ? bind[x] : mul(*model[size_t(p)], bind[x]);
    }
  }
  std::vector<std::array<float, 3>> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = {(*model[i])[3][0], (*model[i])[3][1], (*model[i])[3][2]};
  return out;
}

Mesh parse(std::span<const uint8_t> data) {
  if (data.size() < HEADER_BYTES) tesk::fail("mesh of {} bytes is shorter than its {} byte header", data.size(), HEADER_BYTES);
  bytes::Bytes c{data};
  const uint16_t magic = c.u16(), version = c.u16();
  if (magic != 35 || version != 0xd00a) tesk::fail("mesh header {}/{:#x} is not {}/{:#x}", magic, version, 35, 0xd00a);
  const uint32_t slots = c.u32();
  // These bytes complete the header: 2 + 2 + 4 + 24 + 3 * 4 = 44.
  c.skip(24);
  const uint32_t bones = c.u32(), anims = c.u32(), mask = c.u32();
  if (mask > 15) tesk::fail("mesh block mask {:#x} has unknown bits", mask);
  if (slots > MAX_SLOTS || bones > MAX_BONES || anims > MAX_ANIMS)
    tesk::fail("mesh claims {} slots, {} bones, {} anims", slots, bones, anims);
  Mesh m;
  m.slots.reserve(slots);
  for (uint32_t i = 0; i < slots; ++i)
    m.slots.push_back(tesk::with_context(fmt::format("mesh slot name {}", i), [&] { return c.cstr(); }));
  // Levels are packed, so absent ones leave no gap: mask 13 (bits 0, 2 and 3) maps bit 0 to level
  // 0 and bit 2 to level 1.
  int level_of[3] = {-1, -1, -1};
  for (int b = 0; b < 3; ++b)
    if (mask & (1u << b)) {
      level_of[b] = int(m.levels.size());
      m.levels.emplace_back();
    }
  for (uint32_t i = 0; i < slots; ++i)
    for (int b = 0; b < 4; ++b) {
      if (!(mask & (1u << b))) continue;
      // Bit 3's block is walked but not decoded. It returns nothing, so level_of, which has three
      // entries, is not indexed with 3.
      auto sub = tesk::with_context(fmt::format("mesh slot {} block bit {}", i, b),
                                    [&] { return read_block(c, b != 3, m.skinned); });
      if (sub) m.levels[size_t(level_of[b])].push_back(std::move(*sub));
    }
  // The skeleton grows as its bytes are read, so a short file claiming many bones
  // allocates nothing for them.
  std::vector<int32_t> parents;
  tesk::with_context("bone parents", [&] {
    for (uint32_t i = 0; i < bones; ++i) parents.push_back(static_cast<int32_t>(c.u32()));
  });
  std::vector<std::string> names;
  for (uint32_t i = 0; i < bones; ++i)
    names.push_back(tesk::with_context(fmt::format("bone name {}", i), [&] { return c.cstr(); }));
  tesk::with_context("bone inverse bind matrices", [&] { c.skip(uint64_t{bones} * 64); });
  std::vector<Mat4> bind;
  for (uint32_t i = 0; i < bones; ++i)
    bind.push_back(tesk::with_context(fmt::format("bone {} bind matrix", i), [&] { return read_mat4(c); }));
  tesk::with_context("bone position/rotation/scale", [&] { c.skip(uint64_t{bones} * 40); });
  auto positions = model_space_positions(parents, bind);
  m.bones.resize(bones);
  for (uint32_t i = 0; i < bones; ++i) m.bones[i] = Bone{std::move(names[i]), parents[i], positions[i]};
  for (uint32_t a = 0; a < anims; ++a) {
    const size_t p = c.pos;
    const uint32_t frames = tesk::with_context(fmt::format("anim {} at {}", a, p), [&] { return c.u32(); });
    c.skip(12);
    tesk::with_context(fmt::format("anim {} name", a), [&] { c.cstr(); });
    // Each bone takes 4 bytes plus 40 a frame: 2 bones over 10 frames skip 808. With bones at most
    // 65536 the product stays under 2^54.
    tesk::with_context(fmt::format("anim {} frames", a),
                       [&] { c.skip(uint64_t{bones} * (uint64_t{frames} * 40 + 4)); });
  }
  return m;
}

}  // namespace tesk_bake::reflex::mesh
