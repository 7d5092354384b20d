/*
 * Covers reading an Apex level from its paks: matching asset names to lumps, checking the header,
 * loading lumps and entity files, and resolving surface names and mesh corners. Paks are written
 * in memory and opened through the same file view the loader takes. The later tests skip the paks
 * and put lumps straight onto a header. A corner is resolved from index through material sort to
 * vertex record, and errors name the first item that fails.
 */
#include "engines/apex/bsp/bsp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/error.h"
#include "engines/apex/support/bsp_writer.h"
#include "engines/apex/support/error_of.h"
#include "engines/apex/support/wrap_pak.h"

namespace {

using namespace tesk_bake::apex;
using apex_test::Bytes;
using apex_test::put;

using apex_test::error_of;

// The name match drops the folder, with either slash, and one trailing .client, .server or .ui.
// What remains must be the map's file name, a hex number that fits a byte and .bsp_lump. So 0048
// and +48 both mean 0x48, while 100 is too large.
TEST(Rbsp, AssetNames) {
  struct Case {
    std::string name;
    std::optional<uint8_t> lump;
  } cases[] = {
      {"maps/x.bsp.0048.bsp_lump.client", 0x48}, {"x.bsp.+48.bsp_lump", 0x48}, {"maps\\x.bsp.ff.bsp_lump.ui", 0xFF},
      {"x.bsp.0A.bsp_lump", 0x0A},                {"x.bsp.100.bsp_lump", {}},  {"x.bsp.+.bsp_lump", {}},
      {"x.bsp.0048.bsp_lump.bak", {}},            {"x.bsp.0048.lump", {}},     {"xx.bsp.0048.bsp_lump", {}},
      {"x.bsp.4g.bsp_lump", {}},                  {"x.bsp..bsp_lump", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(bsp::lump_of(bsp::file_name_of(c.name), "x.bsp"), c.lump) << c.name;
  EXPECT_EQ(bsp::file_name_of("maps\\x.bsp.server"), "x.bsp");
  EXPECT_EQ(bsp::file_name_of("a/b.client.ui"), "b.client");
  EXPECT_EQ(bsp::file_name_of("plain"), "plain");
}

TEST(Rbsp, HeaderChecks) {
  struct Case {
    Bytes header;
    std::string message;
  } cases[] = {
      {apex_test::rbsp_header(50, 1, 2063), "an rBSP header is 2064 B, this one is 2063"},
      {apex_test::rbsp_header(46, 3), "rBSP v46.3, this build reads v47 to v52"},
      {apex_test::rbsp_header(53, 0), "rBSP v53.0, this build reads v47 to v52"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { bsp::Rbsp::from_header("x", c.header); }), c.message);
  Bytes magic = apex_test::rbsp_header();
  magic[0] = 'R';
  EXPECT_EQ(error_of([&] { bsp::Rbsp::from_header("x", magic); }), "not an rBSP: bad magic");
  for (uint16_t v : {47, 52}) {
    // A header longer than the minimum is accepted, and both ends of the version range are read.
    auto r = bsp::Rbsp::from_header("x", apex_test::rbsp_header(v, 2, 3000));
    EXPECT_EQ(r.version, v);
    EXPECT_EQ(r.minor, 2);
    EXPECT_EQ(r.revision, 77u);
    EXPECT_EQ(r.directory[35][0], 1035u);
    EXPECT_EQ(r.directory[127][0], 1127u);
    // 0x23 is 35, an entry the directory does have. need still fails, because a lump counts as
    // present once its bytes have been put, not when the directory lists it.
    EXPECT_EQ(error_of([&] { r.need(0x23); }), "x has no lump 0x23");
  }
}

vfs::ApexVfs view_of(apex_test::WrapPak& w, const std::string& map) {
  std::vector<rpak::Rpak> paks;
  paks.push_back(rpak::Rpak::from_bytes(w.file(), map + ".rpak"));
  // The folder does not exist, so whatever the view finds comes from the pak built in memory.
  return vfs::ApexVfs("/nonexistent", map, std::move(paks));
}

TEST(Rbsp, LoadsHeaderLumpsAndEntityFiles) {
  Bytes big(400000);
  // A varying pattern, long enough that a misplaced piece of the unpacked stream shows up in the
  // comparison below.
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i / 300 + i % 5);
  Bytes packed = apex_test::kestrune_stream(big);
  apex_test::WrapPak w;
  Bytes header = apex_test::rbsp_header(51, 0, 2100);
  w.add("xx.bsp", Bytes(10, 0), 10, 10, 0, 0);  // not the header: the whole name must match
  w.add("maps\\x.bsp.server", header, uint32_t(header.size()), uint32_t(header.size()), 0, 0);
  w.add("maps/x.bsp.0003.bsp_lump.client", {1, 2, 3}, 3, 3, 0, 0);
  w.add("maps/x.bsp.+48.bsp_lump", packed, uint32_t(packed.size()), uint32_t(big.size()), 0, 1);
  w.add("maps/x.bsp.3.bsp_lump", {9, 9}, 2, 2, 0, 0);  // later: replaces lump 3
  w.add("maps/x.bsp.100.bsp_lump", {7}, 1, 1, 0, 0);
  w.add("maps/b.ent", {'b'}, 1, 1, 0, 0);
  w.add("maps/a.ent", {'a'}, 1, 1, 0, 0);
  w.add("maps/.ent", {'0'}, 1, 1, 0, 0);
  w.add("maps/a.ent.client", {'A'}, 1, 1, 0, 0);
  w.add("ent", {'-'}, 1, 1, 0, 0);
  auto v = view_of(w, "x");
  auto [r, ents] = bsp::load(v);
  EXPECT_EQ(r.version, 51);
  // Lumps 0x03 and 0x48. The name with 100 is not a lump and is passed over without an error.
  ASSERT_EQ(r.lumps.size(), 2u);
  EXPECT_EQ(r.need(0x03).size(), 2u);
  EXPECT_EQ(Bytes(r.need(0x03).begin(), r.need(0x03).end()), Bytes({9, 9}));
  EXPECT_TRUE(std::equal(r.need(0x48).begin(), r.need(0x48).end(), big.begin(), big.end()));
  // Entity files are sorted by name, and equal names keep their wrap order: 'a' was added before
  // 'A'. The asset named ent has no dot and is not taken.
  std::vector<std::pair<std::string, Bytes>> want = {{".ent", {'0'}}, {"a.ent", {'a'}}, {"a.ent", {'A'}}, {"b.ent", {'b'}}};
  EXPECT_EQ(ents, want);

  apex_test::WrapPak none;
  none.add("maps/xx.bsp", header, uint32_t(header.size()), uint32_t(header.size()), 0, 0);
  auto nv = view_of(none, "x");
  EXPECT_EQ(error_of([&] { bsp::load(nv); }), "the map's paks carry no x.bsp");

  // The first failing lump in wrap order is the error.
  apex_test::WrapPak bad;
  bad.add("x.bsp", header, uint32_t(header.size()), uint32_t(header.size()), 0, 0);
  bad.add("x.bsp.01.bsp_lump", {}, 0, 0, 0, 0x10);
  bad.add("x.bsp.02.bsp_lump", {}, 0, 0, 0, 0x10);
  auto bv = view_of(bad, "x");
  EXPECT_EQ(error_of([&] { bsp::load(bv); }), "x.bsp.01.bsp_lump is streamed and names no streaming file");
}

bsp::Rbsp with_lumps(std::map<uint8_t, Bytes> lumps) {
  auto r = bsp::Rbsp::from_header("x", apex_test::rbsp_header());
  for (auto& [k, v] : lumps) r.put(k, v);
  return r;
}

TEST(Rbsp, SurfaceNames) {
  // The offsets below hit a normal string, a negative offset, bytes that are not valid UTF-8, a
  // string ended by the lump's end instead of a zero, and the end itself. Only the first and
  // fourth give a name; record 5 does not exist and gives an empty one too.
  Bytes data, strings = {'r', 'o', 'c', 'k', 0, 0xFF, 0xFE, 0, 't', 'a', 'i', 'l'};
  for (int32_t off : {0, -1, 5, 8, 12}) {
    put(data, off);
    data.resize(data.size() + 12);
  }
  auto r = with_lumps({{0x02, data}, {0x0F, strings}});
  std::vector<std::string> got;
  for (size_t i = 0; i < 6; ++i) got.push_back(r.surface_name(i));
  EXPECT_EQ(got, (std::vector<std::string>{"rock", "", "", "tail", "", ""}));
  EXPECT_EQ(with_lumps({{0x02, data}}).surface_name(0), "");
}

// Each material sort is 12 bytes and ends in the offset that is added to the indices of its
// meshes. Lit records hold 32 bytes and unlit ones 20, and the values are chosen so that each
// field tells which record it came from.
TEST(Rbsp, MeshCorners) {
  Bytes sorts;
  for (uint32_t off : {0u, 1u}) {
    put<int16_t>(sorts, 0);
    put<int16_t>(sorts, 0);
    put<uint32_t>(sorts, 0);
    put<uint32_t>(sorts, off);
  }
  sorts.push_back(0);  // 25 bytes: two sorts
  Bytes indices;
  for (uint16_t i : {0, 1, 2, 2, 1, 3}) put(indices, i);
  Bytes lit;  // lumps 0x49: five 32-byte records
  for (uint32_t v = 0; v < 5; ++v) {
    put(lit, v + 10);
    put(lit, v + 20);
    put(lit, float(v));
    put(lit, 0.5f);
    put<uint32_t>(lit, 0);
    put(lit, 0.25f);
    put(lit, 0.75f);
    put<uint32_t>(lit, 0xFF00FF00 + v);
  }
  Bytes unlit;
  for (uint32_t v = 0; v < 4; ++v) {
    put(unlit, v + 30);
    put(unlit, v + 40);
    put(unlit, 1.0f);
    put(unlit, 2.0f);
    put<uint32_t>(unlit, 0);
  }
  auto r = with_lumps({{0x52, sorts}, {0x4F, indices}, {0x49, lit}, {0x47, unlit}});
  // The mesh gives first index, triangle count, sort and flags. Flag bits from 9 up choose the
  // vertex lump: 1 reads 0x49 and 2 reads 0x47.
  auto corners = r.mesh_corners({0, 2, 1, 1u << 9});
  ASSERT_EQ(corners.size(), 6u);
  EXPECT_EQ(corners[5].position, 14u);  // sort 1 adds 1 to index 3
  EXPECT_EQ(corners[5].normal, 24u);
  EXPECT_EQ(corners[5].uv[0], 4.0f);
  EXPECT_EQ(corners[5].lightmap_uv[1], 0.75f);
  EXPECT_EQ(corners[5].colour, 0xFF00FF04u);
  EXPECT_EQ(corners[5].record, 4u);
  auto plain = r.mesh_corners({0, 1, 0, 2u << 9});
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[2].position, 32u);
  // Unlit records store neither colour nor lightmap coordinates, so the corner gets white and
  // zero.
  EXPECT_EQ(plain[2].colour, 0xFFFFFFFFu);
  EXPECT_EQ(plain[2].lightmap_uv[0], 0.0f);
  EXPECT_EQ(plain[2].record, 2u);
  EXPECT_TRUE(r.mesh_corners({6, 0, 0, 3u << 9}).empty());  // no triangles reads no vertex lump

  // Vertex 4 is cut off. With sort 1 the indices become 1, 2, 3, 3, 2, 4, so the last corner is
  // the first to fail.
  Bytes short_lit(lit.begin(), lit.end() - 32);
  struct Case {
    bsp::Rbsp bsp;
    bsp::Mesh mesh;
    std::string message;
  } cases[] = {
      {r, {0, 1, 2, 0}, "a mesh names material sort 2"},
      {r, {4, 1, 0, 0}, "a mesh draws indices 4..7"},
      {with_lumps({{0x52, sorts}, {0x4F, indices}, {0x49, short_lit}}), {0, 2, 1, 1u << 9}, "a lit-bump vertex 4 is missing"},
      {with_lumps({{0x52, sorts}, {0x4F, indices}}), {3, 1, 0, 1u << 9}, "a lit-bump vertex 2 is missing"},
      {r, {0, 1, 0, 3u << 9}, "an unlit-ts vertex 0 is missing"},
      {r, {0, 1, 0, 0}, "an unlit vertex 0 is missing"},
      {r, {0, 2, 1, 2u << 9}, "an unlit vertex 4 is missing"},
  };
  // Checks run from sort to index range to vertices. The range in the message excludes its end:
  // one triangle from index 4 is 4..7, past the six indices stored.
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { c.bsp.mesh_corners(c.mesh); }), c.message);
}

}  // namespace
