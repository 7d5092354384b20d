/*
 * Rebuilds a map's rBSP from separately stored assets and decodes the lumps that several readers
 * share. `load` finds the header asset and parses it with `from_header`, reads the assets whose
 * names `lump_of` accepts, stores them by lump index and then gathers the entity files. After
 * that, `surface_name`, `mesh_corners` and `meshes` walk the stored lumps as fixed-size
 * little-endian records. The spans they get from `bytes` point into the Rbsp, so they last only
 * until that lump is replaced or the Rbsp is destroyed.
 */
#include "engines/apex/bsp/bsp.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "core/cursor.h"
#include "core/error.h"
#include "core/pool.h"
#include "core/text.h"
#include "readers/bytes/bytes.h"

namespace tesk_bake::apex::bsp {

using tesk::load_le;

Rbsp Rbsp::from_header(std::string name, std::span<const uint8_t> header) {
  // The size test covers every read below: 16 bytes of leading fields, the skipped four included,
  // and 128 directory entries of four u32, 2048 bytes, add up to HEADER_SIZE.
  if (header.size() < HEADER_SIZE) tesk::fail("an rBSP header is {} B, this one is {}", HEADER_SIZE, header.size());
  bytes::Bytes h{header.first(HEADER_SIZE)};
  if (h.u32() != 0x50534272) tesk::fail("not an rBSP: bad magic");
  Rbsp r;
  r.version = h.u16();
  r.minor = h.u16();
  if (r.version < 47 || r.version > 52) tesk::fail("rBSP v{}.{}, this build reads v47 to v52", r.version, r.minor);
  r.revision = h.u32();
  h.skip(4);
  for (auto& e : r.directory)
    for (auto& v : e) v = h.u32();
  r.name = std::move(name);
  return r;
}

// A lump stored with zero bytes gives an empty span; nullopt means that none was put under this
// index.
std::optional<std::span<const uint8_t>> Rbsp::bytes(uint8_t lump) const {
  auto it = lumps.find(lump);
  if (it == lumps.end()) return std::nullopt;
  return std::span<const uint8_t>(it->second);
}

std::span<const uint8_t> Rbsp::need(uint8_t lump) const {
  auto b = bytes(lump);
  if (!b) tesk::fail("{} has no lump {:#04x}", name, lump);
  return *b;
}

// Entries are 16 bytes and begin with an offset into lump 0x0F. The name runs to the next NUL, or
// to the lump's end if there is none. A name that is not valid UTF-8 comes back empty.
std::string Rbsp::surface_name(size_t i) const {
  auto data = bytes(0x02);
  if (!data || i >= data->size() / 16) return "";
  int32_t off = load_le<int32_t>(*data, i * 16);
  auto strings = bytes(0x0F);
  if (!strings || off < 0 || size_t(off) >= strings->size()) return "";
  std::string_view all(reinterpret_cast<const char*>(strings->data()), strings->size());
  std::string_view s = all.substr(size_t(off));
  s = s.substr(0, s.find('\0'));
  return tesk::text::valid_utf8(s) ? std::string(s) : std::string();
}

std::vector<Corner> Rbsp::mesh_corners(const Mesh& mesh) const {
  auto sorts = bytes(0x52);
  if (!sorts || mesh.sort >= sorts->size() / 12) tesk::fail("a mesh names material sort {}", mesh.sort);
  // The material sort supplies a base that is added to the mesh's 16-bit indices, which lets a
  // mesh reach records past 65535: base 70000 with index 5 reads record 70005.
  uint64_t vertex_offset = load_le<uint32_t>(*sorts, size_t(mesh.sort) * 12 + 8);
  auto indices = bytes(0x4F).value_or(std::span<const uint8_t>());
  // Kept in 64 bits so that a large first_index cannot wrap around and pass the range check.
  uint64_t count = indices.size() / 2, first = mesh.first_index, n = 3ull * mesh.triangle_count;
  if (first + n > count) tesk::fail("a mesh draws indices {}..{}", first, first + n);
  std::vector<Corner> out;
  if (n == 0) return out;
  static constexpr uint8_t LUMP[4] = {0x48, 0x49, 0x47, 0x4A};
  static constexpr size_t SIZE[4] = {20, 32, 20, 24};
  // Bits 9 and 10 choose the vertex lump and its record size together: flags 0x600 give kind 3,
  // which is lump 0x4A with 24-byte records. An absent lump counts as zero records, so the first
  // index read from it fails.
  unsigned kind = (mesh.flags >> 9) & 3;
  auto verts = bytes(LUMP[kind]).value_or(std::span<const uint8_t>());
  uint64_t records = verts.size() / SIZE[kind];
  out.reserve(n);
  for (uint64_t k = 0; k < n; ++k) {
    uint64_t v = vertex_offset + load_le<uint16_t>(indices, size_t(first + k) * 2);
    if (v >= records) {
      if (kind == 1) tesk::fail("a lit-bump vertex {} is missing", v);
      if (kind == 3) tesk::fail("an unlit-ts vertex {} is missing", v);
      tesk::fail("an unlit vertex {} is missing", v);
    }
    auto r = verts.subspan(size_t(v) * SIZE[kind], SIZE[kind]);
    Corner c;
    c.record = uint32_t(v);
    c.position = load_le<uint32_t>(r, 0);
    c.normal = load_le<uint32_t>(r, 4);
    c.uv[0] = load_le<float>(r, 8);
    c.uv[1] = load_le<float>(r, 12);
    // Lightmap UV and colour are read for lit-bump vertices alone; corners of the other kinds keep
    // the defaults, zero and 0xFFFFFFFF.
    if (kind == 1) {
      c.lightmap_uv[0] = load_le<float>(r, 20);
      c.lightmap_uv[1] = load_le<float>(r, 24);
      c.colour = load_le<uint32_t>(r, 28);
    }
    out.push_back(c);
  }
  return out;
}

std::vector<Mesh> meshes(const Rbsp& bsp, uint64_t first, uint64_t count) {
  std::vector<Mesh> out;
  auto b = bsp.bytes(0x50).value_or(std::span<const uint8_t>());
  const uint64_t records = b.size() / 28;
  if (first >= records) return out;
  // Compares with the records that remain because adding the default count of UINT64_MAX to
  // `first` would overflow.
  const uint64_t n = std::min(count, records - first);
  out.reserve(size_t(n));
  for (size_t at = size_t(first) * 28, end = size_t(first + n) * 28; at < end; at += 28) {
    Mesh m;
    m.first_index = load_le<uint32_t>(b, at);
    m.triangle_count = load_le<uint16_t>(b, at + 4);
    m.sort = load_le<uint16_t>(b, at + 22);
    m.flags = load_le<uint32_t>(b, at + 24);
    out.push_back(m);
  }
  return out;
}

// At most one suffix is removed: "maps/a.bsp.client" becomes "a.bsp", but "a.ui.client" becomes
// "a.ui".
std::string_view file_name_of(std::string_view name) {
  size_t sep = name.find_last_of("/\\");
  std::string_view f = sep == std::string_view::npos ? name : name.substr(sep + 1);
  if (f.ends_with(".client") || f.ends_with(".server")) return f.substr(0, f.size() - 7);
  if (f.ends_with(".ui")) return f.substr(0, f.size() - 3);
  return f;
}

// Accepts "{header}.{number}.bsp_lump" with the number in hexadecimal: "x.bsp.004a.bsp_lump" gives
// 0x4A, while "x.bsp.100.bsp_lump" gives nothing. Testing against 0xFF after each digit keeps a
// long number from overflowing and still admits leading zeros.
std::optional<uint8_t> lump_of(std::string_view file, std::string_view header) {
  if (file.size() <= header.size() || !file.starts_with(header) || file[header.size()] != '.') return std::nullopt;
  std::string_view rest = file.substr(header.size() + 1);
  size_t dot = rest.find('.');
  if (dot == std::string_view::npos || rest.substr(dot + 1) != "bsp_lump") return std::nullopt;
  std::string_view num = rest.substr(0, dot);
  if (num.starts_with('+')) num.remove_prefix(1);
  if (num.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : num) {
    unsigned d;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else return std::nullopt;
    v = v * 16 + d;
    if (v > 0xFF) return std::nullopt;
  }
  return uint8_t(v);
}

std::pair<Rbsp, EntityFiles> load(const vfs::ApexVfs& vfs) {
  std::vector<vfs::Wrap> wraps = vfs.wraps();
  std::string header = vfs.map + ".bsp";
  // The first asset with the header's name is used, unlike lumps, where the last one stays.
  auto hw = std::find_if(wraps.begin(), wraps.end(), [&](const vfs::Wrap& w) { return file_name_of(w.name) == header; });
  if (hw == wraps.end()) tesk::fail("the map's paks carry no {}", header);
  Rbsp bsp = Rbsp::from_header(vfs.map, vfs.wrap_bytes(*hw));

  // Holds pointers into `wraps`, so that vector must not change until the reads are done.
  std::vector<std::pair<uint8_t, const vfs::Wrap*>> lump_wraps;
  for (const auto& w : wraps)
    if (auto l = lump_of(file_name_of(w.name), header)) lump_wraps.emplace_back(*l, &w);
  // Read in parallel; the first failure in wrap order wins, and results go in in wrap
  // order so a later asset for the same lump replaces an earlier one.
  auto read = tesk::pool::map_ordered<std::vector<uint8_t>>(
      lump_wraps.size(), [&](size_t i) { return vfs.wrap_bytes(*lump_wraps[i].second); });
  for (size_t i = 0; i < read.size(); ++i) bsp.put(lump_wraps[i].first, std::move(read[i]));

  EntityFiles ents;
  for (const auto& w : wraps) {
    std::string_view f = file_name_of(w.name);
    if (f.size() >= 4 && f.ends_with(".ent")) ents.emplace_back(std::string(f), vfs.wrap_bytes(w));
  }
  std::stable_sort(ents.begin(), ents.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return {std::move(bsp), std::move(ents)};
}

}  // namespace tesk_bake::apex::bsp
