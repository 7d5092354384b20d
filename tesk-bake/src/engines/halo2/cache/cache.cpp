#include "engines/halo2/cache/cache.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

#include "core/error.h"
#include "core/fs.h"
#include "core/sat.h"
#include "core/text.h"
#include "core/unfilled.h"
#include "readers/bytes/bytes.h"

namespace tesk_bake::halo2::cache {
namespace {

// The largest ratio deflate reaches: one stored bit per 258-byte match, and then some.
constexpr uint64_t DEFLATE_RATIO = 1032;

bytes::Bytes at(std::span<const uint8_t> data, uint64_t pos) {
  return bytes::Bytes{data, static_cast<size_t>(pos)};
}

uint32_t u32_at(std::span<const uint8_t> data, uint64_t pos) { return at(data, pos).u32(); }

// A u32 read that gives none instead of failing, for the loops over hostile counts
// whose failures are not errors.
std::optional<int32_t> peek_i32(std::span<const uint8_t> data, uint64_t pos) {
  if (pos > data.size() || data.size() - pos < 4) return std::nullopt;
  int32_t v;
  std::memcpy(&v, data.data() + pos, 4);
  return v;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string key_of(const std::array<uint8_t, 4>& group, std::string_view name) {
  std::string key(reinterpret_cast<const char*>(group.data()), 4);
  for (char c : name) key.push_back(lower(c));
  return key;
}

struct Inflater {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Inflater() { libdeflate_free_decompressor(d); }
};

}  // namespace

std::string TagItem::code() const {
  std::string s = tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(group.data()), 4));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                        s.back() == '\v' || s.back() == '\f'))
    s.pop_back();
  return s;
}

std::string cstr_at(std::span<const uint8_t> bytes, uint64_t offset, size_t max) {
  if (offset >= bytes.size()) return {};
  const uint8_t* begin = bytes.data() + offset;
  const uint8_t* end = begin + std::min<uint64_t>(max, bytes.size() - offset);
  const uint8_t* zero = std::find(begin, end, uint8_t{0});
  return tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(begin), size_t(zero - begin)));
}

std::vector<uint8_t> decompress(std::span<const uint8_t> file) {
  if (file.size() < HEADER_SIZE) tesk::fail("a cache file is at least {} bytes, this one is {}", HEADER_SIZE, file.size());
  if (u32_at(file, 0) != MAGIC) tesk::fail("not a Halo cache file: no `head` at offset 0");
  const uint32_t version = u32_at(file, 4);
  if (version != VERSION)
    tesk::fail("cache version {}, this reader knows the Master Chief Collection's {}", version, VERSION);
  const uint32_t declared = u32_at(file, 8);
  const uint16_t flags = at(file, 28).u16();
  const uint32_t table = u32_at(file, 784);
  const uint32_t count = u32_at(file, 788);
  if ((flags & 1) == 0 || count == 0) return {file.begin(), file.end()};

  // Every entry is read before any chunk, so the reservation is bounded by what the
  // chunks can produce rather than by the declared size alone. A table running past
  // the file fails with the reader's truncation error after at most size / 8 entries.
  struct Chunk {
    int32_t size;
    uint32_t offset;
  };
  std::vector<Chunk> chunks;
  bytes::Bytes t = at(file, table);
  uint64_t can_produce = HEADER_SIZE;
  for (uint32_t i = 0; i < count; ++i) {
    Chunk c{static_cast<int32_t>(t.u32()), t.u32()};
    chunks.push_back(c);
    // A chunk larger than the file fails when its turn comes; it promises no more.
    const uint64_t n = std::min<uint64_t>(c.size < 0 ? uint64_t(-int64_t(c.size)) : uint64_t(c.size), file.size());
    can_produce = tesk::sat_add(can_produce, c.size < 0 ? n : tesk::sat_mul(n, DEFLATE_RATIO));
  }
  // Chunks may share bytes, so even that bound can be far above what a hostile file
  // yields; past a few times the file's size the buffer grows with the real output. The
  // buffer is sized once up front and `end` marks the bytes written, so a well-formed
  // cache is inflated in place without any growing or re-inflating. It is not zeroed:
  // every byte below `end` is written, and its pages (huge ones where the kernel
  // allows) are faulted in by the inflating itself rather than by a fill first.
  std::vector<uint8_t> out = tesk::unfilled_bytes(
      std::min({std::max<uint64_t>(declared, HEADER_SIZE), can_produce, tesk::sat_mul(file.size(), 8)}));
  std::copy(file.begin(), file.begin() + HEADER_SIZE, out.begin());
  uint64_t end = HEADER_SIZE;
  auto grow = [&](uint64_t need) {
    if (need > out.size()) tesk::resize_unfilled(out, std::max<uint64_t>(need, out.size() + out.size() / 2));
  };
  Inflater inf;
  if (!inf.d) throw std::bad_alloc();
  for (uint32_t i = 0; i < count; ++i) {
    const Chunk c = chunks[i];
    if (c.size < 0) {
      const uint64_t n = uint64_t(-int64_t(c.size));
      const uint64_t begin = uint64_t(c.offset) + 2;
      if (tesk::sat_add(begin, n) > file.size()) tesk::fail("chunk {} runs past the end of the file", i);
      grow(end + n);
      std::copy(file.begin() + begin, file.begin() + begin + n, out.begin() + end);
      end += n;
      continue;
    }
    const uint64_t n = uint64_t(c.size);
    if (uint64_t(c.offset) + n > file.size()) tesk::fail("chunk {} runs past the end of the file", i);
    // Inflate into no more than the declared size leaves, nor more than the chunk can
    // produce, so a small stream cannot fill memory.
    const uint64_t room = declared > end ? declared - end : 0;
    const uint64_t limit = std::min<uint64_t>(room, tesk::sat_mul(n, DEFLATE_RATIO));
    size_t got = 0, used = 0;
    libdeflate_result r;
    for (;;) {
      const uint64_t avail = std::min<uint64_t>(limit, out.size() - end);
      r = libdeflate_zlib_decompress_ex(inf.d, file.data() + c.offset, n, out.data() + end, avail, &used, &got);
      if (r != LIBDEFLATE_INSUFFICIENT_SPACE || avail == limit) break;
      // Past the first buffer the room doubles, so memory follows what the stream
      // really holds rather than what it could hold.
      grow(end + std::min<uint64_t>(limit, std::max<uint64_t>(tesk::sat_mul(avail, 2), 1 << 16)));
    }
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE)
      tesk::fail("chunk {} inflates past the {} bytes the header declares", i, declared);
    if (r != LIBDEFLATE_SUCCESS)
      tesk::with_context(fmt::format("chunk {}", i), [] { tesk::fail("bad zlib stream"); });
    end += got;
  }
  out.resize(end);
  return out;
}

Cache Cache::parse(const std::filesystem::path& path, std::vector<uint8_t> bytes) {
  Cache c;
  c.path = path;
  c.name = tesk::text::lossy_utf8(path.stem().native());
  c.data = std::move(bytes);
  std::span<const uint8_t> d = c.data;
  const uint64_t n = d.size();

  const uint32_t declared = u32_at(d, 8);
  if (declared > n) tesk::fail("the cache says it is {} bytes, {} were read", declared, n);
  const uint32_t h = u32_at(d, 16);
  const uint32_t bound = u32_at(d, 20);
  if (h >= n || bound > n) tesk::fail("the tag index does not fit the cache");
  const uint32_t base = u32_at(d, 720);
  const uint32_t group_addr = u32_at(d, h);
  (void)u32_at(d, uint64_t(h) + 4);
  const uint32_t tag_addr = u32_at(d, uint64_t(h) + 8);
  const uint32_t count = u32_at(d, uint64_t(h) + 24);
  if (count > MAX_TAGS) tesk::fail("{} tags is more than a cache holds", count);

  const uint32_t name_count = u32_at(d, 32);
  const uint32_t name_buf = u32_at(d, 36);
  const uint32_t name_size = u32_at(d, 40);
  const uint32_t name_table = u32_at(d, 44);
  // A tag table below the group table would read before the index: the position
  // saturates and the first read fails.
  const uint64_t items = tag_addr >= group_addr ? uint64_t(h) + 32 + (tag_addr - group_addr) : UINT64_MAX;
  c.tags.reserve(std::min<uint64_t>(count, n / 16));
  for (uint32_t i = 0; i < count; ++i) {
    bytes::Bytes r = at(d, tesk::sat_add(items, tesk::sat_mul(i, 16)));
    TagItem t;
    const uint32_t code = r.u32();
    t.group = {uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8), uint8_t(code)};
    t.index = r.i16();
    r.skip(2);
    t.address = r.u32();
    t.size = r.u32();
    if (i < name_count) {
      const int32_t off = static_cast<int32_t>(u32_at(d, tesk::sat_add(name_table, tesk::sat_mul(i, 4))));
      if (off >= 0 && uint32_t(off) < name_size) t.name = cstr_at(d, uint64_t(name_buf) + uint32_t(off), 512);
    }
    c.tags.push_back(std::move(t));
  }

  const uint32_t string_count = std::min(u32_at(d, 48), MAX_STRINGS);
  const uint32_t string_buf = u32_at(d, 52);
  const uint32_t string_size = u32_at(d, 56);
  const uint32_t string_table = u32_at(d, 60);
  c.strings.reserve(std::min<uint64_t>(string_count, n / 4));
  // The table is contiguous: once an entry lies past the end every later one does, and
  // `string_at` gives their empty texts without a million empty strings held.
  for (uint32_t j = 0; j < string_count; ++j) {
    const auto off = peek_i32(d, uint64_t(string_table) + uint64_t(j) * 4);
    if (!off) break;
    if (*off >= 0 && uint32_t(*off) < string_size)
      c.strings.push_back(cstr_at(d, uint64_t(string_buf) + uint32_t(*off), 256));
    else
      c.strings.emplace_back();
  }

  for (uint32_t i = 0; i < c.tags.size(); ++i) {
    const TagItem& t = c.tags[i];
    if (t.index >= 0 && !t.name.empty()) c.lookup_.try_emplace(key_of(t.group, t.name), i);
  }
  c.scenario = cstr_at(d, 208, 256);
  c.build = cstr_at(d, 144, 32);
  c.delta = int64_t(h) - int64_t(base);
  return c;
}

Cache Cache::open(const std::filesystem::path& path) {
  return tesk::with_context(path.string(), [&] {
    // The file's bytes are read straight into a buffer that is not zeroed first: they
    // live only until inflated.
    const tesk::fs::File f = tesk::fs::File::open_read(path.string());
    const std::vector<uint8_t> file = tesk::with_context(fmt::format("read {}", path.string()), [&] {
      std::vector<uint8_t> out = tesk::unfilled_bytes(f.size());
      out.resize(f.read_at(0, out));
      return out;
    });
    return parse(path, decompress(file));
  });
}

std::optional<uint32_t> Cache::find(std::string_view group, std::string_view name) const {
  std::array<uint8_t, 4> g{' ', ' ', ' ', ' '};
  for (size_t k = 0; k < 4 && k < group.size(); ++k) g[k] = uint8_t(group[k]);
  auto it = lookup_.find(key_of(g, name));
  if (it == lookup_.end()) return std::nullopt;
  return it->second;
}

Ref Cache::address(uint32_t pointer) const {
  const int64_t pos = int64_t(pointer) + delta;
  if (pos < 0 || uint64_t(pos) >= data.size()) tesk::fail("pointer {:#x} lands outside the cache", pointer);
  return Ref{this, uint64_t(pos)};
}

const std::string& Cache::string_at(uint32_t id) const {
  static const std::string none;
  return id < strings.size() ? strings[id] : none;
}

Ref Ref::at(uint64_t off) const { return Ref{cache, tesk::sat_add(pos, off)}; }

namespace {
bytes::Bytes reader(const Ref& r, uint64_t off) {
  bytes::Bytes b{std::span<const uint8_t>(r.cache->data), 0};
  // A saturated position lies past every end, so the read fails as truncated.
  b.pos = static_cast<size_t>(tesk::sat_add(r.pos, off));
  return b;
}
}  // namespace

uint8_t Ref::u8(uint64_t off) const { return reader(*this, off).u8(); }
uint16_t Ref::u16(uint64_t off) const { return reader(*this, off).u16(); }
int16_t Ref::i16(uint64_t off) const { return reader(*this, off).i16(); }
uint32_t Ref::u32(uint64_t off) const { return reader(*this, off).u32(); }
int32_t Ref::i32(uint64_t off) const { return static_cast<int32_t>(reader(*this, off).u32()); }
float Ref::f32(uint64_t off) const {
  const uint32_t v = u32(off);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}
tesk::Vec3 Ref::vec3(uint64_t off) const {
  return {f32(off), f32(tesk::sat_add(off, 4)), f32(tesk::sat_add(off, 8))};
}

std::optional<uint32_t> Ref::short_(uint64_t off) const {
  const uint64_t p = tesk::sat_add(pos, off);
  const auto& d = cache->data;
  if (p > d.size() || d.size() - p < 2) return std::nullopt;
  const int16_t v = static_cast<int16_t>(d[p] | (d[p + 1] << 8));
  if (v < 0) return std::nullopt;
  return uint32_t(v);
}

std::optional<uint32_t> Ref::tag(uint64_t off) const { return short_(tesk::sat_add(off, 4)); }

Block Ref::block(uint64_t off, uint32_t stride) const {
  const uint32_t count = u32(off);
  const uint32_t address = u32(tesk::sat_add(off, 4));
  Block b;
  b.cache = cache;
  b.stride = stride;
  if (count == 0) return b;
  const int64_t p = int64_t(address) + cache->delta;
  const uint64_t n = cache->data.size();
  if (p < 0 || uint64_t(p) >= n) tesk::fail("pointer {:#x} lands outside the cache", address);
  if (tesk::sat_add(uint64_t(p), tesk::sat_mul(count, stride)) > n)
    tesk::fail("a block of {} x {} bytes at {:#x} runs past the cache", count, stride, address);
  b.pos = uint64_t(p);
  b.count = count;
  return b;
}

}  // namespace tesk_bake::halo2::cache
