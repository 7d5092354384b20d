/*
 * Reads model chunks into segments of vertices and triangles, and turns a class's model into a
 * prop with resolved materials. prop_model finds the chunk, read collects what segment can decode,
 * and strip_to_list unrolls the index strips. A bad segment is counted and skipped; read throws
 * only when none is left, and prop_model turns that into a report entry.
 */
#include "engines/swbf2/model/model.h"

#include <cstring>

#include <fmt/core.h>

#include "core/error.h"

namespace tesk_bake::swbf2::model {

namespace {

using ucfb::f32_at;
using ucfb::u32_at;

// Stored blue, green, red, alpha.
Rgba8 colour_at(std::span<const uint8_t> d, size_t at) { return {d[at + 2], d[at + 1], d[at], d[at + 3]}; }

// The byte size of a vertex with these flags, starting from the 12-byte position. Flags 0x222 give
// 12 + 12 + 8 = 32. The offsets in segment must follow the same sizes.
uint64_t stride_of(uint32_t f) {
  uint64_t s = 12;
  if (f & 0x4) s += 4;
  if (f & 0x8) s += 8;
  if (f & 0x20) s += 12;
  if (f & 0x40) s += 24;
  if (f & (0x80 | 0x100)) s += 4;
  if (f & 0x200) s += 8;
  if (f & 0x800) s += 4;
  return s;
}

// Accepts a buffer only if its vertices fit in the data and its stride is exactly what its flags
// imply, so segment can read fields without further bounds checks.
bool usable(std::span<const uint8_t> d) {
  if (d.size() < 12) return false;
  uint64_t count = u32_at(d, 0), stride = u32_at(d, 4);
  uint32_t flags = u32_at(d, 8);
  if ((flags & 0xF000) || !(flags & 0x2) || stride == 0) return false;
  // 64-bit: a u32 count times a u32 stride cannot wrap.
  if (12 + count * stride > d.size()) return false;
  return stride == stride_of(flags);
}

std::optional<Segment> segment(const ucfb::Chunk& segm) {
  std::optional<ucfb::Chunk> vbuf;
  ucfb::Chunks it = segm.children();
  // Takes the first buffer that passes usable; a segment may hold others that do not.
  while (auto c = it.next())
    if (c->is("VBUF") && usable(c->data)) {
      vbuf = c;
      break;
    }
  if (!vbuf) return std::nullopt;
  auto d = vbuf->data;
  uint32_t count = u32_at(d, 0), stride = u32_at(d, 4), flags = u32_at(d, 8);

  auto ibuf = segm.child("IBUF");
  if (!ibuf || ibuf->data.size() < 4) return std::nullopt;
  // Limits the stored count to the whole indices present after the 4-byte header.
  size_t n = std::min<size_t>(u32_at(ibuf->data, 0), (ibuf->data.size() - 4) / 2);
  std::vector<uint16_t> strip(n);
  if (n) std::memcpy(strip.data(), ibuf->data.data() + 4, 2 * n);

  Segment s;
  s.triangles = strip_to_list(strip, count);
  if (s.triangles.empty()) return std::nullopt;

  // Bytes of the optional fields between position and normal, which are stepped over unread.
  size_t t = (flags & 0x4 ? 4 : 0) + (flags & 0x8 ? 8 : 0);
  s.vertices.resize(count);
  for (size_t i = 0; i < count; ++i) {
    size_t at = 12 + i * size_t{stride};
    SegmentVertex& v = s.vertices[i];
    for (int k = 0; k < 3; ++k) v.position[k] = f32_at(d, at + 4 * k);
    at += 12 + t;
    if (flags & 0x20) {
      for (int k = 0; k < 3; ++k) v.normal[k] = f32_at(d, at + 4 * k);
      at += 12;
    }
    // These 24 bytes are not used, but the offset must pass them to reach the colour and uv.
    if (flags & 0x40) at += 24;
    if (flags & (0x80 | 0x100)) {
      v.colour = colour_at(d, at);
      at += 4;
    }
    if (flags & 0x200) v.uv = {f32_at(d, at), f32_at(d, at + 4)};
  }
  // A colour is read for either 0x80 or 0x100, but only 0x100 marks it to be kept.
  s.keeps_colours = flags & 0x100;

  if (auto m = segm.child("MTRL")) {
    auto md = m->data;
    // Each field is read only if the chunk reaches that far; otherwise the segment's default
    // stands.
    if (md.size() >= 4) s.material_flags = u32_at(md, 0);
    if (md.size() >= 8) s.diffuse = colour_at(md, 4);
    if (md.size() >= 12) s.specular = colour_at(md, 8);
    if (md.size() >= 16) s.specular_power = static_cast<float>(u32_at(md, 12));
  }
  ucfb::Chunks tn = segm.children();
  while (auto c = tn.next()) {
    if (!c->is("TNAM") || c->data.size() < 4) continue;
    uint32_t slot = u32_at(c->data, 0);
    std::string name = ucfb::name_text(c->data.subspan(4));
    // Slots above 3 and empty names are ignored; a later name for the same slot replaces the
    // earlier one.
    if (slot < 4 && !name.empty()) s.textures[slot] = std::move(name);
  }
  return s;
}

}  // namespace

// Every second triangle is flipped to keep one winding: strip 0, 1, 2, 3 gives (0, 1, 2) and (1,
// 3, 2). Parity follows the position in the strip, so skipped triangles do not disturb it.
std::vector<uint32_t> strip_to_list(std::span<const uint16_t> strip, size_t vertex_count) {
  std::vector<uint32_t> out;
  for (size_t j = 2; j < strip.size(); ++j) {
    uint32_t a = strip[j - 2], b = strip[j - 1], c = strip[j];
    if (a >= vertex_count || b >= vertex_count || c >= vertex_count) continue;
    // A repeated index makes a triangle without area, as strips use to join separate runs.
    if (a == b || b == c || a == c) continue;
    if (j % 2 == 0) out.insert(out.end(), {a, b, c});
    else out.insert(out.end(), {a, c, b});
  }
  return out;
}

Model read(const ucfb::Chunk& modl) {
  Model m;
  m.name = modl.asset_name().value_or("");
  ucfb::Chunks it = modl.children();
  while (auto c = it.next())
    if (c->is("segm")) {
      if (auto s = segment(*c)) m.segments.push_back(std::move(*s));
      else ++m.skipped;
    }
  // Asked after the loop, once the iterator has gone as far as it can.
  m.cut = it.overrun().has_value();
  if (m.segments.empty()) tesk::fail("{}: no segment with a readable vertex buffer", m.name);
  return m;
}

std::optional<uint32_t> prop_model(const vfs::Level& level, std::optional<uint32_t> mode_layer,
                                   const std::string& class_name, material::Materials& materials,
                                   std::vector<ir::PropModel>& models, float scale, bake::report::Report& report) {
  auto chunk = level.asset("modl", class_name, mode_layer);
  if (!chunk) return std::nullopt;
  Model m;
  try {
    m = read(*chunk);
  } catch (const tesk::Error& e) {
    report.unresolved_models.push_back(fmt::format("{}: {}", class_name, e.message()));
    return std::nullopt;
  }
  if (m.cut)
    report.note(fmt::format("model {}: a chunk claims more than the model holds; {} segments read, the rest skipped",
                            class_name, m.segments.size()));
  ir::PropModel prop;
  prop.name = m.name;
  for (const auto& s : m.segments) {
    material::Request req;
    req.material_flags = s.material_flags;
    req.diffuse = s.diffuse;
    req.specular = s.specular;
    req.specular_power = s.specular_power;
    req.textures = s.textures;
    material::Resolved r = materials.resolve(req, report);
    // Colours count if either the material flags or the vertex buffer asks for them; otherwise the
    // vertices are white.
    const bool colours = r.vertex_colours || s.keeps_colours;
    ir::PropFace face;
    face.material = r.material;
    face.vertices.reserve(s.vertices.size());
    for (const auto& v : s.vertices) {
      ir::SceneVertex out;
      // Swaps y and z for positions and normals alike; only positions are scaled, so normals keep
      // their length.
      out.position = {scale * v.position[0], scale * v.position[2], scale * v.position[1]};
      out.normal = {v.normal[0], v.normal[2], v.normal[1]};
      out.uv = v.uv;
      out.color = colours ? v.colour : Rgba8{255, 255, 255, 255};
      face.vertices.push_back(out);
    }
    face.indices = s.triangles;
    prop.faces.push_back(std::move(face));
  }
  models.push_back(std::move(prop));
  return static_cast<uint32_t>(models.size() - 1);
}

}  // namespace tesk_bake::swbf2::model
