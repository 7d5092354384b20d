/*
 * Builds caches in memory that hold one section element and one geometry block, reads them back
 * and checks the decoded parts, indices and vertex streams. A Geometry describes the resources and
 * an optional patch, build() turns it into a parsed cache, and Built::read picks the reader for
 * the cluster or the model layout. Faults are forced either through a Res that misstates its
 * marker or size, or through a patch that overwrites header fields after everything else is
 * written. The last test needs no cache and checks how index runs become triangles.
 */
#include "engines/halo2/section/section.h"

#include <gtest/gtest.h>

#include <functional>

#include "cache_writer.h"
#include "core/error.h"

using namespace tesk_bake::halo2;
using namespace tesk_bake::halo2::testing;
using Tris = std::vector<std::array<uint32_t, 3>>;

namespace {

// Turns a tesk::Error into its message, so that success and failure go through one string
// comparison. "(no error)" stands for a normal return; other exception types pass through.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "(no error)";
}

// One resource of a geometry block. `type`, `primary` and `secondary` go into its table entry and
// are what the section's accessors tell resources apart by.
struct Res {
  uint8_t type;
  int16_t primary, secondary;
  std::vector<uint8_t> payload;
  // false writes another word where the `rsrc` marker belongs.
  bool marker = true;
  // A delta of 1 on a 6 byte payload makes the entry claim 7 bytes, one more than the block holds.
  int64_t size_delta = 0;  // added to the entry's size
};

// A section element (cluster layout, or render model layout with `model`) whose geometry
// block is another tag's data: a header of `header` bytes, then the resources.
struct Geometry {
  std::vector<Res> res;
  uint32_t header = 12;
  uint32_t vertices = 4, triangles = 2;
  bool model = false;
  // Runs after all fields are set. `element` is not the start of the element but of its geometry
  // fields: address at +0, block size at +4, header size at +8, resource count at +16, resource
  // pointer at +20.
  std::function<void(std::vector<uint8_t>& body, size_t element, size_t block, uint32_t size)> patch;
};

// Writes the low byte first, the order in which the cache stores its numbers.
std::vector<uint8_t> u16_bytes(std::initializer_list<uint16_t> v) {
  std::vector<uint8_t> b;
  for (uint16_t x : v) {
    b.push_back(uint8_t(x));
    b.push_back(uint8_t(x >> 8));
  }
  return b;
}

// A parsed cache with the offset of its section element. build() fills it by position, so the
// order of the members matters.
struct Built {
  cache::Cache cache;
  size_t element;
  section::Section read() const {
    cache::Ref r = cache.ref(element);
    return model ? section::read_model(r) : section::read(r);
  }
  bool model;
};

// Lays out the geometry block and the resource table side by side, writes both as tags and then
// fills in the element's fields. The locations go in last because write_cache decides them.
Built build(const Geometry& g) {
  std::vector<uint8_t> block(g.header, 0xEE);
  std::vector<uint8_t> entries;
  for (const Res& r : g.res) {
    // Offsets in the table count from the end of the header, not from the start of the block, so
    // the first resource has offset 0.
    const size_t off = block.size() - g.header;
    // Four filler bytes come before the marker, so a payload begins 8 bytes after its entry's
    // offset. With a 12 byte header and 6 bytes of payload the block is 12 + 4 + 4 + 6 = 26 bytes
    // long.
    block.insert(block.end(), {1, 2, 3, 4});
    const uint32_t marker = g.res.empty() || r.marker ? section::RSRC : 0x12345678;
    put32(block, block.size(), marker);
    block.insert(block.end(), r.payload.begin(), r.payload.end());
    // Table entry of 16 bytes: type at 0, primary at 4, secondary at 6, size at 8, offset at 12.
    std::vector<uint8_t> e(16, 0);
    e[0] = r.type;
    put16(e, 4, uint16_t(r.primary));
    put16(e, 6, uint16_t(r.secondary));
    put32(e, 8, uint32_t(int64_t(r.payload.size()) + r.size_delta));
    put32(e, 12, uint32_t(off));
    entries.insert(entries.end(), e.begin(), e.end());
  }
  // The resource table follows the fixed 100 bytes of the element, which is why its pointer is
  // made from e + 100 below.
  std::vector<uint8_t> element(100, 0);
  element.insert(element.end(), entries.begin(), entries.end());
  element.resize(element.size() + 4);
  CacheSpec spec;
  spec.tags = {{"elem", "e", element, 0}, {"geom", "g", block, 1}};
  std::vector<size_t> at;
  auto body = write_cache(spec, &at);
  const size_t e = at[0];
  // The geometry fields start at 56 in the model layout and at 40 in the cluster layout; the two
  // counts move from 0 and 2 to 4 and 6.
  const size_t base = g.model ? 56 : 40;
  put16(body, e + (g.model ? 4 : 0), uint16_t(g.vertices));
  put16(body, e + (g.model ? 6 : 2), uint16_t(g.triangles));
  // The geometry is addressed by its plain offset in the file, whereas the resource table below
  // needs a pointer from pointer_of.
  put32(body, e + base, uint32_t(at[1]));
  put32(body, e + base + 4, uint32_t(block.size()));
  put32(body, e + base + 8, g.header);
  put32(body, e + base + 16, uint32_t(g.res.size()));
  put32(body, e + base + 20, pointer_of(spec, e + 100));
  // Must stay between the field writes and the parse, or the patched value would be overwritten or
  // never read.
  if (g.patch) g.patch(body, e + base, at[1], uint32_t(block.size()));
  return {cache::Cache::parse("s.map", body), e, g.model};
}

// Each descriptor takes 32 bytes, with the format in byte 0 and the stride in byte 1. Three of
// them give formats 10, 11, 12 with strides 4, 8, 12.
std::vector<uint8_t> descriptors(size_t n) {
  std::vector<uint8_t> d(32 * n, 0);
  for (size_t i = 0; i < n; ++i) {
    d[32 * i] = uint8_t(10 + i);
    d[32 * i + 1] = uint8_t(4 + 4 * i);
  }
  return d;
}

}  // namespace

TEST(Halo2Section, ResourcesOfOneSection) {
  for (bool model : {false, true}) {
    Geometry g;
    g.model = model;
    // Two entries of five 16 bit words: type, flags, shader, first index, index count. The second
    // entry is therefore type 0, flags 0, shader 5, start 6, length 4.
    auto parts = u16_bytes({1, 2, 3, 0, 6, 0, 0, 5, 6, 4});
    parts.resize(parts.size() + 3);  // a remainder shorter than an entry is ignored
    auto idx = u16_bytes({0, 1, 2, 3, 2, 1});
    idx.push_back(9);  // odd last byte
    // For type 2 the last number selects the descriptor. Descriptor 0 needs 4 vertices * 4 = 16
    // bytes and descriptor 2 needs 4 * 12 = 48, which the 50 byte resource covers.
    g.res = {{0, 0, 10, parts},
             {0, 32, 0, idx},
             {0, 0, 32, descriptors(3)},  // not a part list: the first match wins
             {0, 1, 32, descriptors(3)},
             {2, 0, 0, std::vector<uint8_t>(16, 1)},
             {2, 0, 2, std::vector<uint8_t>(50, 2)},
             {2, 0, 2, std::vector<uint8_t>(4, 3)}};
    const Built b = build(g);
    const section::Section s = b.read();
    EXPECT_EQ(s.vertex_count, 4u);
    EXPECT_EQ(s.triangle_count, 2u);
    ASSERT_EQ(s.resources.size(), 7u);
    const auto ps = s.parts();
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_EQ(ps[0].part_type, 1);
    EXPECT_EQ(ps[0].flags, 2);
    EXPECT_EQ(ps[0].shader, 3);
    EXPECT_EQ(ps[0].strip_start, 0u);
    EXPECT_EQ(ps[0].strip_length, 6u);
    EXPECT_EQ(ps[1].shader, 5);
    EXPECT_EQ(ps[1].strip_length, 4u);
    EXPECT_EQ(s.indices(), (std::vector<uint16_t>{0, 1, 2, 3, 2, 1}));
    // Descriptor 1 has no stream: two streams, from descriptors 0 and 2.
    const auto st = s.streams();
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0].format, 10);
    EXPECT_EQ(st[0].stride, 4u);
    EXPECT_EQ(st[0].data.size(), 16u);
    EXPECT_EQ(st[1].format, 12);
    EXPECT_EQ(st[1].stride, 12u);
    // Bytes of value 2 show that the first resource for descriptor 2 was taken and the later 4
    // byte one, filled with 3, was passed over.
    EXPECT_EQ(st[1].data[0], 2);
  }
}

TEST(Halo2Section, EmptyAndFaultySections) {
  const std::vector<Res> one = {{0, 32, 0, u16_bytes({0, 1, 2})}};
  struct Case {
    const char* what;
    Geometry g;
    std::function<void(const section::Section&)> use;
    std::string message;  // empty: the section reads as empty
  };
  // `field` counts from the geometry fields: 0 is the block address, 4 its size, 8 its header
  // size.
  auto set = [](size_t field, uint32_t v) {
    return [=](std::vector<uint8_t>& body, size_t e, size_t, uint32_t) { put32(body, e + field, v); };
  };
  // An absent address or a size of 0 means an empty section, not an error. Part entries of 8 bytes
  // fail at the fifth word, which would start at byte 8. Stride 0 is refused although 15 bytes
  // cover the 0 that are needed.
  const std::vector<Case> cases = {
      {"no block", {one, 12, 4, 2, false, set(0, 0xFFFFFFFF)}, nullptr, ""},
      {"block size 0", {one, 12, 4, 2, false, set(4, 0)}, nullptr, ""},
      {"header larger than the block", {one, 12, 4, 2, false, set(8, 1000)}, nullptr,
       "a geometry block of 26 bytes cannot hold a 1000 byte header"},
      {"block past the cache", {one, 12, 4, 2, false, set(4, 0x100000)}, nullptr, ""},
      {"block equal to its header", {one, 12, 4, 2, false,
                                     [](std::vector<uint8_t>& body, size_t e, size_t, uint32_t size) {
                                       // The header now takes up the whole block, which leaves no
                                       // resource data in which a marker could be found.
                                       put32(body, e + 8, size);
                                     }},
       [](const section::Section& s) { s.indices(); }, "no `rsrc` marker before a resource at 0"},
      {"no marker", {{{0, 32, 0, u16_bytes({0, 1, 2}), false}}}, [](const section::Section& s) { s.indices(); },
       "no `rsrc` marker before a resource at 0"},
      {"resource past its block", {{{0, 32, 0, u16_bytes({0, 1, 2}), true, 1}}},
       [](const section::Section& s) { s.indices(); }, "a resource of 7 bytes runs past its block"},
      {"part entries of 8 bytes", {{{0, 0, 8, std::vector<uint8_t>(8, 0)}}}, [](const section::Section& s) { s.parts(); },
       "truncated: 2 bytes wanted at 8 of 8"},
      {"short stream", {{{0, 0, 32, descriptors(1)}, {2, 0, 0, std::vector<uint8_t>(15, 0)}}},
       [](const section::Section& s) { s.streams(); }, "stream 0 holds 15 bytes, 4 vertices of 4 need 16"},
      {"stride 0", {{{0, 0, 32, std::vector<uint8_t>(32, 0)}, {2, 0, 0, std::vector<uint8_t>(15, 0)}}},
       [](const section::Section& s) { s.streams(); }, "stream 0 holds 15 bytes, 4 vertices of 0 need 0"},
  };
  for (const Case& c : cases) {
    const Built b = build(c.g);
    std::string got;
    // The message contains the block's address, which depends on where write_cache put it, so only
    // the text around it is compared.
    if (std::string(c.what) == "block past the cache") {
      got = error_of([&] { b.read(); });
      EXPECT_EQ(got.rfind("a geometry block at 0x", 0), 0u) << c.what << ": " << got;
      EXPECT_NE(got.find(" runs past the cache"), std::string::npos) << c.what;
      continue;
    }
    got = error_of([&] {
      const section::Section s = b.read();
      // Without a `use` the section must read as empty through every accessor. Rows that expect an
      // error from read() itself never get this far.
      if (!c.use) {
        EXPECT_TRUE(s.resources.empty() && s.data.empty() && s.indices().empty() && s.streams().empty() &&
                    s.parts().empty());
        return;
      }
      c.use(s);
    });
    EXPECT_EQ(got, c.message.empty() ? "(no error)" : c.message) << c.what;
  }
  // Filled by hand because the 32 bit table fields cannot hold such a value. UINT64_MAX - 7 plus 8
  // wraps to 0, so an unchecked sum would look as if it were in range.
  section::Section s;
  s.resources = {{4, UINT64_MAX - 7, 32, 0, 0}};
  EXPECT_EQ(error_of([&] { s.indices(); }), "a resource offset overflows");
}

TEST(Halo2Section, TrianglesOfRuns) {
  struct Case {
    std::vector<uint16_t> idx;
    uint64_t start, count;
    // true reads separate triples, false a strip in which each index after the second adds a
    // triangle.
    bool list;
    Tris want;
  };
  // Odd strip triangles swap their last two corners to keep the winding. In 0 1 2 2 3 4 the
  // triangles at 1 and 2 repeat an index and are dropped, but they still count, so the one at 3 is
  // odd and gives {2, 4, 3}. Parity starts at the run, not at the buffer: from index 1 the first
  // triangle is {1, 2, 3}. A start at or past the end gives nothing, and a count of UINT64_MAX is
  // cut to what is left.
  const std::vector<Case> cases = {
      {{0, 1, 2, 3}, 0, 4, false, {{0, 1, 2}, {1, 3, 2}}},
      {{0, 1, 2, 2, 3, 4}, 0, 6, false, {{0, 1, 2}, {2, 4, 3}}},
      {{0, 1, 2, 3, 4, 5, 6}, 0, 7, true, {{0, 1, 2}, {3, 4, 5}}},
      {{0, 1, 1, 3, 4, 5}, 0, 6, true, {{3, 4, 5}}},
      {{0, 1, 2, 3}, 4, 3, false, {}},
      {{0, 1, 2, 3}, 9, 3, true, {}},
      {{0, 1, 2, 3, 4}, 2, 100, true, {{2, 3, 4}}},
      {{0, 1, 2, 3, 4}, 1, UINT64_MAX, false, {{1, 2, 3}, {2, 4, 3}}},
  };
  for (const Case& c : cases) EXPECT_EQ(section::triangles(c.idx, c.start, c.count, c.list), c.want);
}
