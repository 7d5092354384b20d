#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engines/halo2/scene/scene.h"
#include "map_writer.h"

using namespace tesk_bake::halo2;
using namespace tesk_bake::halo2::testing;
using tesk::Vec3;

namespace {

// One cluster section in a cache of its own.
struct Written {
  cache::Cache cache;
  section::Section section;
};
std::unique_ptr<Written> written(const SectionSpec& s) {
  Tag t("sect", "s", 180);
  write_section(t, 0, s, Layout::Cluster);
  auto w = std::make_unique<Written>(Written{cache::Cache::parse("m.map", write_tags({t}, "s")), {}});
  w->section = section::read(w->cache.address(w->cache.tags[0].address));
  return w;
}

SectionSpec triangle(std::vector<StreamSpec> streams, uint32_t n = 3) {
  SectionSpec s;
  s.vertices = n;
  s.triangles = 1;
  s.streams = std::move(streams);
  s.indices = {0, 1, 2};
  s.parts = {{3, 0, 0, 3}};
  return s;
}

StreamSpec positions(std::vector<float> p) { return {1, 12, floats(p)}; }

void expect_near(Vec3 a, Vec3 b) {
  EXPECT_NEAR(a.x, b.x, 1e-5);
  EXPECT_NEAR(a.y, b.y, 1e-5);
  EXPECT_NEAR(a.z, b.z, 1e-5);
}

}  // namespace

TEST(Halo2Mesh, VertexStreams) {
  const std::vector<float> flat = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  {
    // Positions only: up normals, no tangent, zero coordinates, white, no incident list.
    const auto w = written(triangle({positions(flat)}));
    const scene::Mesh m = scene::mesh(w->section, std::nullopt, std::nullopt, std::nullopt, 2.0f);
    ASSERT_EQ(scene::vertices(m).size(), 3u);
    EXPECT_EQ(scene::vertices(m)[1].position, (Vec3{2, 0, 0}));
    EXPECT_EQ(scene::vertices(m)[1].normal, (Vec3{0, 0, 1}));
    EXPECT_FALSE(scene::vertices(m)[1].tangent);
    EXPECT_EQ(scene::vertices(m)[1].uv, (std::array<float, 2>{0, 0}));
    EXPECT_EQ(scene::vertices(m)[1].color, (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_TRUE(scene::incident(m).empty());
    // A quarter turn about x turns the up normal to -y.
    const scene::Matrix turn{1, 0, 0, 5, 0, 0, -1, 0, 0, 1, 0, 0};
    const scene::Mesh t = scene::mesh(w->section, turn, std::nullopt, std::nullopt, 2.0f);
    EXPECT_EQ(scene::vertices(t)[1].position, (Vec3{6, 0, 0}));
    EXPECT_EQ(scene::vertices(t)[1].normal, (Vec3{0, -1, 0}));
  }
  {
    // A zero normal stays zero; the tangent's sign is judged against +z.
    const std::vector<float> frame = {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0, 2, 0, 1, 0, 3, 0, 0};
    const auto w = written(triangle({positions(flat), {25, 36, floats(frame)}}));
    const scene::Mesh m = scene::mesh(w->section, std::nullopt, std::nullopt, std::nullopt, 1.0f);
    EXPECT_EQ(scene::vertices(m)[0].normal, Vec3{});
    EXPECT_EQ(scene::vertices(m)[0].tangent, (std::array<float, 4>{1, 0, 0, 1}));
    EXPECT_EQ(scene::vertices(m)[1].tangent, (std::array<float, 4>{1, 0, 0, -1}));
    EXPECT_EQ(scene::vertices(m)[2].normal, (Vec3{0, 0, 1}));
    EXPECT_EQ(scene::vertices(m)[2].tangent, (std::array<float, 4>{1, 0, 0, 1}));
  }
  {
    // Incident lengths 3, 0.5 and one the matrix shrinks to 5e-7.
    const auto w = written(triangle({positions(flat), {47, 12, floats({3, 0, 0, 0, 0.5f, 0, 0, 0, 5})}}));
    const scene::Mesh m = scene::mesh(w->section, std::nullopt, std::nullopt, std::nullopt, 1.0f);
    ASSERT_EQ(scene::incident(m).size(), 3u);
    expect_near(scene::incident(m)[0], {1, 0, 0});
    expect_near(scene::incident(m)[1], {0, 0.5f, 0});
    const scene::Matrix shrink{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1e-7f, 0};
    const scene::Mesh s = scene::mesh(w->section, shrink, std::nullopt, std::nullopt, 1.0f);
    EXPECT_EQ(scene::incident(s)[2], Vec3{});
    expect_near(scene::incident(s)[1], {0, 0.5f, 0});
  }
  {
    // Compressed components -1, 0 and 1 span the bounds; texture coordinates only with bit 1.
    const auto w = written(triangle({positions({-1, -1, -1, 0, 0, 0, 1, 1, 1}), {23, 8, floats({-1, 1, 0, 0, 1, -1})}}));
    scene::Decompress d;
    d.bounds.position_min = {10, 20, 30};
    d.bounds.position_max = {20, 40, 60};
    d.bounds.texcoord_min = {0, 0};
    d.bounds.texcoord_max = {4, 8};
    d.flags = 1;
    const scene::Mesh m = scene::mesh(w->section, std::nullopt, std::nullopt, d, 1.0f);
    EXPECT_EQ(scene::vertices(m)[0].position, (Vec3{10, 20, 30}));
    EXPECT_EQ(scene::vertices(m)[1].position, (Vec3{15, 30, 45}));
    EXPECT_EQ(scene::vertices(m)[2].position, (Vec3{20, 40, 60}));
    EXPECT_EQ(scene::vertices(m)[0].uv, (std::array<float, 2>{-1, 1}));
    d.flags = 2;
    const scene::Mesh u = scene::mesh(w->section, std::nullopt, std::nullopt, d, 1.0f);
    EXPECT_EQ(scene::vertices(u)[0].position, (Vec3{-1, -1, -1}));
    EXPECT_EQ(scene::vertices(u)[0].uv, (std::array<float, 2>{0, 8}));
  }
  {
    // Strides shorter than the element: the last vertices read past the stream's end,
    // and those components read as 0.
    const auto w = written(triangle({{1, 8, floats({1, 2, 3, 4, 5, 6})}, {29, 4, floats({0.5f, 0.25f, 0.75f})}}));
    const scene::Mesh m = scene::mesh(w->section, std::nullopt, std::nullopt, std::nullopt, 1.0f);
    ASSERT_EQ(scene::vertices(m).size(), 3u);
    EXPECT_EQ(scene::vertices(m)[1].position, (Vec3{3, 4, 5}));
    EXPECT_EQ(scene::vertices(m)[2].position, (Vec3{5, 6, 0}));
    EXPECT_EQ(scene::vertices(m)[0].lightmap_uv, (std::array<float, 2>{0.5f, 0.25f}));
    EXPECT_EQ(scene::vertices(m)[1].lightmap_uv, (std::array<float, 2>{0.25f, 0.75f}));
    EXPECT_EQ(scene::vertices(m)[2].lightmap_uv, (std::array<float, 2>{0.75f, 0}));
  }
  {
    // No position stream.
    const auto w = written(triangle({{23, 8, floats({0, 0, 0, 0, 0, 0})}}));
    try {
      scene::mesh(w->section, std::nullopt, std::nullopt, std::nullopt, 1.0f);
      ADD_FAILURE();
    } catch (const tesk::Error& e) {
      EXPECT_EQ(e.message(), "a section has no position stream");
    }
  }
}

TEST(Halo2Mesh, TrianglesAndWinding) {
  // (0, 1, 2) faces +z like its normals and turns; (0, 1, 3) stands upright and stays;
  // a corner past the vertex count drops its triangle.
  SectionSpec s = triangle({positions({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1})}, 4);
  s.triangles = 3;
  s.indices = {0, 1, 2, 0, 1, 3, 0, 1, 9};
  s.parts = {{3, 0, 0, 9}};
  const auto w = written(s);
  const scene::Mesh m = scene::mesh(w->section, std::nullopt, std::nullopt, std::nullopt, 1.0f);
  ASSERT_EQ(m.parts.size(), 1u);
  EXPECT_EQ(m.parts[0].second, (std::vector<std::array<uint32_t, 3>>{{0, 2, 1}, {0, 1, 3}}));
}

TEST(Halo2Mesh, PushParts) {
  // 120 triangles as a strip-free list over 4 vertices, split into parts of each kind.
  SectionSpec s;
  s.vertices = 4;
  std::vector<float> p = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  s.streams = {positions(p), {29, 8, floats({0, 0, 1, 0, 1, 1, 0, 1})}, {47, 12, floats(std::vector<float>(12, 0.5f))}};
  for (int k = 0; k < 124; ++k) s.indices.insert(s.indices.end(), {0, 1, 2});
  s.indices.insert(s.indices.end(), {0, 2, 3});
  s.triangles = uint32_t(s.indices.size() / 3);
  s.parts = {{5, 0, 0, 360}, {7, 0xFFFF, 360, 3}, {3, 1, 369, 6}, {3, 2, 366, 3}, {3, 9, 0, 3}, {0, 0, 0, 0}};
  const auto w = written(s);
  const scene::Mesh m = scene::mesh(w->section, std::nullopt, std::nullopt, std::nullopt, 1.0f);
  const scene::Slots slots = {material::Classified{4, false, true}, material::Classified{5, true, false}, std::nullopt};
  std::vector<tesk_bake::ir::LightmapTile> tiles(1);
  tiles[0].width = tiles[0].height = 2;
  tiles[0].texels.assign(4, Vec3{1, 1, 1});
  lighting::Incident inc;
  tesk_bake::ir::SceneModel world;
  tesk_bake::ir::Provenance prov;
  tesk_bake::bake::report::Report report;
  scene::push_parts(world, m, slots, 0u, scene::Lighting{&inc, tiles}, 2, 11, prov, report);
  EXPECT_EQ(report.skipped_faces, (tesk_bake::bake::report::Counts{{"lightmap only", 120}, {"no material", 2}}));
  ASSERT_EQ(world.faces.size(), 2u);
  // Type 7 through slot 0 (shader 0xFFFF): lit and splatted.
  EXPECT_EQ(world.faces[0].material, 4u);
  EXPECT_EQ(world.faces[0].lighting, 1);
  EXPECT_EQ(world.faces[0].vertices.size(), 3u);
  EXPECT_EQ(world.faces[0].indices, (std::vector<uint32_t>{0, 1, 2}));
  // The sky slot: never tiled, never splatted; its own copies of the shared vertices.
  EXPECT_EQ(world.faces[1].lighting, 2);
  EXPECT_EQ(world.faces[1].vertices.size(), 4u);
  EXPECT_EQ(inc.vertices, 3u);
  EXPECT_EQ(prov.sources.size(), 2u);
  EXPECT_EQ(prov.sources[1].index, 11u);
  EXPECT_EQ(prov.sources[1].sub, 1u);
  EXPECT_EQ(prov.sources[1].material, 5u);
  EXPECT_EQ(prov.sources[1].kind, 2);
  EXPECT_EQ(world.face_rows, (std::vector<uint32_t>{0, 1}));
}

namespace {

// A stream of `n` elements of `width` floats each `stride` bytes apart, the gaps
// filled with junk. Each run of up to three floats is mostly ordinary, often awkward as
// a whole (zero, too short or too long to square, just around the incident cut-off)
// or in one component.
StreamSpec stream_of(uint8_t format, uint8_t stride, uint32_t width, uint32_t n, std::mt19937& rng) {
  constexpr float INF = std::numeric_limits<float>::infinity(), NaN = std::numeric_limits<float>::quiet_NaN();
  static const float AWKWARD[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-30f, -1e-25f, 1e-45f, 5e-7f, 1e20f, 3e38f, INF, -INF, NaN};
  static const float SCALES[] = {0.0f, -0.0f, 1e-30f, 1e-45f, 3e-7f, 5.7e-7f, 1e-6f, 1.0f, 1e19f, 1e30f};
  std::uniform_real_distribution<float> value(-2, 2);
  std::uniform_int_distribution<int> kind(0, 9), awkward(0, int(std::size(AWKWARD)) - 1),
      scale(0, int(std::size(SCALES)) - 1);
  StreamSpec s{format, stride, std::vector<uint8_t>(size_t(stride) * n, 0xA5)};
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t k = 0; k < width; k += 3) {
      const uint32_t run = std::min(3u, width - k);
      float f[3] = {value(rng), value(rng), value(rng)};
      const int how = kind(rng);
      if (how < 3) {  // the whole run scaled, so its square underflows, overflows or sits on a cut-off
        const float c = SCALES[scale(rng)];
        for (float& x : f) x *= c;
      } else if (how < 5) {
        f[uint32_t(how) % run] = AWKWARD[awkward(rng)];
      } else if (how == 5) {
        f[0] = f[1] = f[2] = 0;
        f[i % run] = 1;
      }
      std::memcpy(s.bytes.data() + size_t(stride) * i + 4 * k, f, 4 * run);
    }
  return s;
}

bool same_bits(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}
bool same_bits(Vec3 a, Vec3 b) { return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z); }
template <size_t N>
bool same_bits(const std::array<float, N>& a, const std::array<float, N>& b) {
  for (size_t k = 0; k < N; ++k)
    if (!same_bits(a[k], b[k])) return false;
  return true;
}

bool same_bits(const tesk_bake::ir::SceneVertex& a, const tesk_bake::ir::SceneVertex& b) {
  return same_bits(a.position, b.position) && same_bits(a.normal, b.normal) && same_bits(a.uv, b.uv) &&
         same_bits(a.lightmap_uv, b.lightmap_uv) && a.tangent.has_value() == b.tangent.has_value() &&
         (!a.tangent || same_bits(*a.tangent, *b.tangent)) && a.color == b.color && a.alpha_cut == b.alpha_cut;
}

// The faces `push_parts` makes of `m` (lit by a 4 x 4 tile, where slot 0 is) with what
// its parts splat.
struct Pushed {
  tesk_bake::ir::SceneModel world;
  lighting::Incident incident;
};
Pushed pushed(const scene::Mesh& m) {
  Pushed p;
  std::vector<tesk_bake::ir::LightmapTile> tiles(1);
  tiles[0].width = tiles[0].height = 4;
  tiles[0].texels.assign(16, Vec3{1, 1, 1});
  const scene::Slots slots = {material::Classified{4, false, true}};
  tesk_bake::ir::Provenance prov;
  tesk_bake::bake::report::Report report;
  scene::push_parts(p.world, m, slots, 0u, scene::Lighting{&p.incident, tiles}, 2, 0, prov, report);
  return p;
}

}  // namespace

// Streams that hold every vertex whole take an unchecked loop; it must give the checked
// reads' bits for every stream set, stride, matrix, decompression and colour list, with
// the section's bytes at any address.
TEST(Halo2Mesh, UncheckedLoopMatchesCheckedReads) {
  constexpr float INF = std::numeric_limits<float>::infinity();
  struct StreamSet {
    const char* name;
    uint8_t pos, tex, frame, light, inc;  // strides; 0 leaves the stream out
  };
  const StreamSet sets[] = {
      {"positions", 12, 0, 0, 0, 0},         {"frame", 12, 0, 36, 0, 0},
      {"incident", 12, 0, 0, 0, 12},         {"all", 12, 8, 36, 8, 12},
      {"padded and odd strides", 13, 11, 41, 9, 17}, {"no frame, coordinates", 16, 8, 0, 8, 0},
  };
  std::vector<std::optional<scene::Matrix>> matrices = {
      std::nullopt,
      scene::Matrix{0, -1, 0, 5, 1, 0, 0, -7, 0, 0, 1, 2},
      scene::Matrix{-3, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1e-7f, 0},
      scene::Matrix{1e30f, 0, 0, 0, 0, 1, 0, 0, 0, 0, INF, 0}};
  scene::Decompress d;
  d.bounds.position_min = {-10, 0, 3};
  d.bounds.position_max = {10, 40, -3};
  d.bounds.texcoord_min = {0, -1};
  d.bounds.texcoord_max = {4, 1e30f};
  std::mt19937 rng(87);
  constexpr uint32_t N = 61;
  int compared = 0;
  for (const StreamSet& set : sets) {
    SectionSpec spec;
    spec.vertices = N;
    const std::pair<uint8_t, uint8_t> streams[] = {{1, set.pos}, {23, set.tex}, {25, set.frame}, {29, set.light},
                                                   {47, set.inc}};
    const uint32_t widths[] = {3, 2, 9, 2, 3};
    for (size_t k = 0; k < 5; ++k)
      if (streams[k].second) spec.streams.push_back(stream_of(streams[k].first, streams[k].second, widths[k], N, rng));
    // Runs over neighbours, some corners repeated or past the vertices; parts that
    // overlap, run past the list's end, start past it or are empty.
    std::uniform_int_distribution<int> corner(0, int(N) + 4), odd(0, 7);
    for (uint32_t k = 0; k < 3 * (N - 2); ++k) spec.indices.push_back(uint16_t(odd(rng) ? k / 3 + k % 3 : corner(rng)));
    spec.triangles = uint32_t(spec.indices.size() / 3);
    const uint16_t total = uint16_t(spec.indices.size());
    spec.parts = {{3, 0, 0, total}, {3, 0, 5, 7}, {3, 0, uint16_t(total - 4), 100}, {3, 0, uint16_t(total + 3), 5},
                  {3, 0, 2, 0}, {3, 0, 1, 0xFFFF}};
    const auto w = written(spec);
    std::vector<std::array<uint8_t, 4>> short_colours(N / 2, {1, 2, 3, 4});
    for (size_t c = 0; c < short_colours.size(); ++c) short_colours[c][0] = uint8_t(c);
    const std::vector<std::optional<std::vector<std::array<uint8_t, 4>>>> colour_lists = {
        std::nullopt, short_colours, std::vector<std::array<uint8_t, 4>>(N + 3, {9, 8, 7, 6})};
    for (size_t shift : {0, 1, 3}) {
      std::vector<uint8_t> moved(w->section.data.size() + shift);
      std::memcpy(moved.data() + shift, w->section.data.data(), w->section.data.size());
      section::Section sec = w->section;
      sec.data = std::span<const uint8_t>(moved).subspan(shift);
      for (bool strip : {false, true}) {
        for (size_t mi = 0; mi < matrices.size(); ++mi)
          for (uint16_t flags = 0; flags < 4; ++flags) {
            // Strips when the triangle count disagrees with the index count.
            sec.triangle_count = spec.triangles - (strip ? 1 : 0);
            d.flags = flags;
            const auto& colours = colour_lists[(mi + flags) % colour_lists.size()];
            const std::optional<scene::Decompress> dec = flags ? std::optional(d) : std::nullopt;
            SCOPED_TRACE(::testing::Message() << set.name << ", shift " << shift << (strip ? ", strip" : ", list")
                                              << ", matrix " << mi << ", flags " << flags);
            const scene::Mesh fast = scene::mesh(sec, matrices[mi], colours, dec, 0.25f);
            const scene::Mesh plain = scene::mesh_checked(sec, matrices[mi], colours, dec, 0.25f);
            const std::vector<tesk_bake::ir::SceneVertex> fv = scene::vertices(fast), pv = scene::vertices(plain);
            ASSERT_EQ(fv.size(), pv.size());
            for (size_t i = 0; i < pv.size(); ++i) {
              const auto &a = fv[i], &b = pv[i];
              SCOPED_TRACE(i);
              EXPECT_TRUE(same_bits(a.position, b.position));
              EXPECT_TRUE(same_bits(a.normal, b.normal));
              EXPECT_TRUE(same_bits(a.uv, b.uv));
              EXPECT_TRUE(same_bits(a.lightmap_uv, b.lightmap_uv));
              ASSERT_EQ(a.tangent.has_value(), b.tangent.has_value());
              if (a.tangent) {
                EXPECT_TRUE(same_bits(*a.tangent, *b.tangent));
              }
              EXPECT_EQ(a.color, b.color);
              EXPECT_EQ(a.alpha_cut, b.alpha_cut);
            }
            const std::vector<Vec3> fi = scene::incident(fast), pi = scene::incident(plain);
            ASSERT_EQ(fi.size(), pi.size());
            for (size_t i = 0; i < pi.size(); ++i) EXPECT_TRUE(same_bits(fi[i], pi[i])) << i;
            ASSERT_EQ(fast.parts.size(), plain.parts.size());
            for (size_t k = 0; k < plain.parts.size(); ++k) {
              EXPECT_EQ(fast.parts[k].first.strip_start, plain.parts[k].first.strip_start);
              EXPECT_EQ(fast.parts[k].first.strip_length, plain.parts[k].first.strip_length);
              EXPECT_EQ(fast.parts[k].second, plain.parts[k].second) << "part " << k;
            }
            // The faces put their vertices together from the streams in the order the
            // triangles name them: each corner is the plain mesh's vertex, and the
            // splats match.
            const Pushed pf = pushed(fast), pp = pushed(plain);
            ASSERT_EQ(pf.world.faces.size(), pp.world.faces.size());
            size_t face = 0;
            for (const auto& [part, tris] : plain.parts) {
              if (tris.empty()) continue;
              const auto &a = pf.world.faces[face], &b = pp.world.faces[face];
              ++face;
              ASSERT_EQ(a.indices, b.indices);
              ASSERT_EQ(a.vertices.size(), b.vertices.size());
              ASSERT_EQ(a.indices.size(), 3 * tris.size());
              for (size_t c = 0; c < a.indices.size(); ++c) {
                EXPECT_TRUE(same_bits(a.vertices[a.indices[c]], pv[tris[c / 3][c % 3]])) << "corner " << c;
                EXPECT_TRUE(same_bits(b.vertices[b.indices[c]], pv[tris[c / 3][c % 3]])) << "corner " << c;
              }
              EXPECT_TRUE(a.normal.has_value() == b.normal.has_value() && (!a.normal || same_bits(*a.normal, *b.normal)));
            }
            EXPECT_EQ(pf.incident.vertices, pp.incident.vertices);
            EXPECT_EQ(pf.incident.without_stream, pp.incident.without_stream);
            ASSERT_EQ(pf.incident.samples.size(), pp.incident.samples.size());
            for (size_t k = 0; k < pp.incident.samples.size(); ++k)
              EXPECT_TRUE(same_bits(pf.incident.samples[k].first, pp.incident.samples[k].first));
            ASSERT_EQ(pf.incident.splats.size(), pp.incident.splats.size());
            for (const auto& [tile, sp] : pp.incident.splats) {
              const auto& other = pf.incident.splats.at(tile);
              EXPECT_EQ(other.covered, sp.covered);
              ASSERT_EQ(other.texels.size(), sp.texels.size());
              for (size_t k = 0; k < sp.texels.size(); ++k) EXPECT_TRUE(same_bits(other.texels[k], sp.texels[k])) << k;
            }
            ++compared;
          }
      }
    }
  }
  EXPECT_EQ(compared, 6 * 3 * 2 * 4 * 4);
}

// Strips whose indices all name vertices are wound four windows at a time, in blocks of
// 256: each part must keep and wind the triangles the checked path does, whatever its
// length (across blocks too), its start (even or odd), the repeated corners among its
// windows and the awkward positions and normals, with the section's bytes at any address.
TEST(Halo2Mesh, StripWindowsFourAtATimeMatchPlainWinding) {
  std::mt19937 rng(4);
  constexpr uint32_t N = 24;
  SectionSpec spec;
  spec.vertices = N;
  spec.streams = {stream_of(1, 12, 3, N, rng), stream_of(25, 36, 9, N, rng)};
  // Neighbours along a strip, with repeats (the joins of strips) and jumps.
  std::uniform_int_distribution<int> pick(0, int(N) - 1), how(0, 9);
  for (uint32_t k = 0; k < 1400; ++k) {
    const int h = how(rng);
    const uint16_t last = spec.indices.empty() ? 0 : spec.indices.back();
    spec.indices.push_back(h < 2 ? last : h < 4 ? uint16_t(pick(rng)) : uint16_t((k * 7 + k / 5) % N));
  }
  spec.triangles = 5;  // not a third of the indices: strips
  for (uint16_t start : {0, 1, 2, 5})
    for (uint16_t length : {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 37, 257, 258, 259, 260, 390, 517, 1030})
      spec.parts.push_back({3, 0, start, length});
  spec.parts.push_back({3, 0, 3, 0xFFFF});
  const auto w = written(spec);
  const std::optional<scene::Matrix> matrices[] = {std::nullopt, scene::Matrix{0, -1, 0, 5, 1, 0, 0, -7, 0, 0, 1, 2}};
  // Eight windows a step where the processor has AVX2, and four without it.
  struct Restore {
    ~Restore() { scene::wind_without_avx2 = false; }
  } restore;
  int parts = 0;
  for (bool sse2 : {false, true})
  for (size_t shift : {0, 1, 3}) {
    scene::wind_without_avx2 = sse2;
    std::vector<uint8_t> moved(w->section.data.size() + shift);
    std::memcpy(moved.data() + shift, w->section.data.data(), w->section.data.size());
    section::Section sec = w->section;
    sec.data = std::span<const uint8_t>(moved).subspan(shift);
    for (size_t mi = 0; mi < std::size(matrices); ++mi) {
      SCOPED_TRACE(::testing::Message() << (sse2 ? "SSE2" : "widest") << ", shift " << shift << ", matrix " << mi);
      const scene::Mesh fast = scene::mesh(sec, matrices[mi], std::nullopt, std::nullopt, 0.5f);
      const scene::Mesh plain = scene::mesh_checked(sec, matrices[mi], std::nullopt, std::nullopt, 0.5f);
      ASSERT_EQ(fast.points.size(), N);
      ASSERT_EQ(fast.parts.size(), plain.parts.size());
      for (size_t k = 0; k < plain.parts.size(); ++k) {
        EXPECT_EQ(fast.parts[k].second, plain.parts[k].second) << "part " << k;
        parts += !plain.parts[k].second.empty();
      }
    }
  }
  // Only parts whose windows all repeat a corner come out empty.
  EXPECT_GT(parts, 2 * 3 * 2 * 60);

  // The normals are summed in corner order: 1 - 1 + 1e-8 leaves the first window facing
  // its normals (so it turns), where 1e-8 - 1 + 1 would leave it flat.
  SectionSpec sum = triangle({positions({0, 0, 0, 0, 1, 0, 0, 0, 1}),
                              {25, 36, floats({1, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 1e-8f, 0, 1, 0, 0,
                                               0, 0, 0, 0})}});
  sum.indices = {0, 1, 2, 0, 1, 2};
  sum.parts = {{3, 0, 0, 6}};
  sum.triangles = 1;
  const auto ws = written(sum);
  const scene::Mesh fast = scene::mesh(ws->section, std::nullopt, std::nullopt, std::nullopt, 1.0f);
  const scene::Mesh plain = scene::mesh_checked(ws->section, std::nullopt, std::nullopt, std::nullopt, 1.0f);
  ASSERT_EQ(plain.parts.size(), 1u);
  ASSERT_FALSE(plain.parts[0].second.empty());
  EXPECT_EQ(plain.parts[0].second[0], (std::array<uint32_t, 3>{0, 2, 1}));
  EXPECT_EQ(fast.parts[0].second, plain.parts[0].second);

  // The same for an odd window, whose corners are 1, 3, 2: its normals are summed in
  // that order, so it turns to (1, 2, 3).
  SectionSpec odd;
  odd.vertices = 6;
  odd.streams = {positions({5, 5, 5, 0, 0, 0, 0, 0, 1, 0, 1, 0, 3, 0, 7, 2, 9, 1}),
                 {25, 36, floats({0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1e-8f, 0, 1, 0, 0, 0, 0, 0, 0,
                                  -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0})}};
  odd.indices = {0, 1, 2, 3, 4, 5, 4, 3, 5, 0};  // past eight windows' reach: either form
  odd.parts = {{3, 0, 0, 10}};
  odd.triangles = 1;
  const auto wo = written(odd);
  const scene::Mesh plain_odd = scene::mesh_checked(wo->section, std::nullopt, std::nullopt, std::nullopt, 1.0f);
  ASSERT_EQ(plain_odd.parts.size(), 1u);
  ASSERT_GE(plain_odd.parts[0].second.size(), 2u);
  EXPECT_EQ(plain_odd.parts[0].second[1], (std::array<uint32_t, 3>{1, 2, 3}));
  // The first section's three corners in every order over both parities, eight windows
  // and more.
  sum.indices = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
  sum.parts = {{3, 0, 0, 12}};
  const auto wr = written(sum);
  const scene::Mesh plain_rounds = scene::mesh_checked(wr->section, std::nullopt, std::nullopt, std::nullopt, 1.0f);
  for (bool sse2 : {false, true}) {
    scene::wind_without_avx2 = sse2;
    EXPECT_EQ(scene::mesh(wo->section, std::nullopt, std::nullopt, std::nullopt, 1.0f).parts[0].second,
              plain_odd.parts[0].second)
        << sse2;
    EXPECT_EQ(scene::mesh(wr->section, std::nullopt, std::nullopt, std::nullopt, 1.0f).parts[0].second,
              plain_rounds.parts[0].second)
        << sse2;
  }
}

// Vertices past the highest index any part holds are never moved: the faces are those
// of the same section cut to the named vertices, on both paths and at any address, and
// a part naming past the vertex count keeps every vertex.
TEST(Halo2Mesh, OnlyNamedVerticesAreMoved) {
  std::mt19937 rng(5);
  constexpr uint32_t N = 40;
  SectionSpec spec;
  spec.vertices = N;
  spec.streams = {stream_of(1, 12, 3, N, rng), stream_of(23, 8, 2, N, rng), stream_of(25, 36, 9, N, rng),
                  stream_of(29, 8, 2, N, rng), stream_of(47, 12, 3, N, rng)};
  // A run with an index past 0x8000 first, then triangles over vertices 0 to 13 and one
  // naming vertex 45.
  spec.indices = {0x9000, 3, 5, 13, 2, 1, 4, 6, 7, 8, 9, 10};
  for (uint16_t k = 0; k + 2 < 14; ++k) spec.indices.insert(spec.indices.end(), {k, uint16_t(k + 1), uint16_t(k + 2)});
  spec.indices.insert(spec.indices.end(), {0, 2, 45});
  spec.triangles = uint32_t(spec.indices.size() / 3);
  struct Case {
    const char* name;
    std::vector<PartSpec> parts;
    uint32_t named;
  };
  const uint16_t listed = uint16_t(spec.indices.size() - 15);
  const Case cases[] = {
      {"prefix", {{3, 0, 12, listed}}, 14},
      {"two parts, the later higher", {{3, 0, 12, 6}, {3, 0, 18, uint16_t(listed - 6)}}, 14},
      {"past the count", {{3, 0, 12, uint16_t(listed + 3)}}, N},
      {"an index past 0x8000 among eight", {{3, 0, 0, 8}}, N},
      {"the highest among eight", {{3, 0, 1, 8}}, 14},
      {"empty and past the end", {{3, 0, 3, 0}, {3, 0, 900, 3}}, 0},
  };
  for (const Case& c : cases) {
    spec.parts = c.parts;
    const auto w = written(spec);
    for (size_t shift : {0, 1, 3}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", shift " << shift);
      std::vector<uint8_t> moved(w->section.data.size() + shift);
      std::memcpy(moved.data() + shift, w->section.data.data(), w->section.data.size());
      section::Section whole = w->section;
      whole.data = std::span<const uint8_t>(moved).subspan(shift);
      section::Section cut = whole;
      cut.vertex_count = c.named;
      for (bool fast : {true, false}) {
        auto build = [&](const section::Section& s, bool f) {
          return f ? scene::mesh(s, std::nullopt, std::nullopt, std::nullopt, 0.5f)
                   : scene::mesh_checked(s, std::nullopt, std::nullopt, std::nullopt, 0.5f);
        };
        const scene::Mesh m = build(whole, fast);
        EXPECT_EQ(m.points.size(), c.named);
        if (c.named == 0) continue;
        // The cut section, and the other path on the whole one, give the same faces.
        const scene::Mesh other = build(whole, !fast), cut_mesh = build(cut, fast);
        for (const scene::Mesh* k : {&other, &cut_mesh}) {
          // Random stream bits hold NaNs: the faces are compared bit by bit.
          const Pushed a = pushed(m), b = pushed(*k);
          ASSERT_EQ(a.world.faces.size(), b.world.faces.size());
          for (size_t f = 0; f < a.world.faces.size(); ++f) {
            const auto &x = a.world.faces[f], &y = b.world.faces[f];
            EXPECT_EQ(x.indices, y.indices);
            ASSERT_EQ(x.vertices.size(), y.vertices.size());
            for (size_t v = 0; v < x.vertices.size(); ++v) EXPECT_TRUE(same_bits(x.vertices[v], y.vertices[v])) << v;
          }
          EXPECT_EQ(a.incident.vertices, b.incident.vertices);
          ASSERT_EQ(m.parts.size(), k->parts.size());
          for (size_t q = 0; q < k->parts.size(); ++q) EXPECT_EQ(m.parts[q].second, k->parts[q].second) << q;
        }
      }
    }
  }
}

TEST(Halo2Netgame, TriggerVolumeCorners) {
  tags::TriggerVolume v;
  v.forward = {1, 0, 0};
  v.up = {0, 0, 1};
  v.position = {10, 20, 30};
  v.extents = {2, 3, 4};
  const auto c = scene::trigger_volume_points(v, 1);
  ASSERT_TRUE(c);
  const std::array<Vec3, 8> want = {Vec3{10, 20, 30}, {12, 20, 30}, {10, 23, 30}, {12, 23, 30},
                                    {10, 20, 34},     {12, 20, 34}, {10, 23, 34}, {12, 23, 34}};
  for (int k = 0; k < 8; ++k) expect_near((*c)[k], want[k]);
  v.up = v.forward;
  EXPECT_FALSE(scene::trigger_volume_points(v, 1));
  v.up = {0, 0, 1};
  v.forward = {};
  EXPECT_FALSE(scene::trigger_volume_points(v, 1));
}

TEST(Halo2Netgame, SunChoices) {
  struct Case {
    std::vector<scene::SkyLight> lights;
    std::optional<Vec3> incident;
    std::vector<std::string> notes;
    std::optional<Vec3> colour;
    float intensity;
  };
  const float below = -0.5235988f;  // 30 degrees under the horizon
  const scene::SkyLight under{{std::cos(below), 0, std::sin(below)}, {0.5f, 0.25f, 1}, 2};
  const scene::SkyLight dim{{0, 0, 1}, {2, 1, 0.5f}, 0.05f};
  const std::vector<Case> table = {
      {{under}, Vec3{0, 0, 1},
       {"the sky light points below the horizon (z -0.50); the sun direction comes from the lightmap's incident light"},
       Vec3{0.5f, 0.25f, 1}, 200},
      {{dim}, std::nullopt, {"sun from the sky tag, power 0.05"}, Vec3{1, 0.5f, 0.25f}, 10},
      {{}, Vec3{0, 0, 1}, {"the sky has no light; the sun direction comes from the lightmap's incident light"},
       Vec3{1, 0.98f, 0.92f}, 30},
      {{}, std::nullopt, {}, std::nullopt, 0},
  };
  for (const Case& c : table) {
    tesk_bake::bake::report::Report report;
    const auto sun = scene::pick_sun(c.lights, c.incident, report);
    EXPECT_EQ(report.notes, c.notes);
    ASSERT_EQ(sun.has_value(), c.colour.has_value());
    if (!sun) continue;
    expect_near(sun->color, *c.colour);
    EXPECT_FLOAT_EQ(sun->intensity, c.intensity);
  }
  tesk_bake::bake::report::Report report;
  const auto up = scene::pick_sun({under}, Vec3{0, 0, 1}, report);
  expect_near(up->direction, {0, 1, 0});  // the incident direction, in level axes
}

TEST(Halo2Netgame, EntitiesAndEuler) {
  const auto e = scene::entity("weapon", {{"model", "a"}, {"classname", "b"}, {"model", "c"}});
  EXPECT_EQ(e.keys, (std::map<std::string, std::string, std::less<>>{{"classname", "b"}, {"model", "c"}}));
  EXPECT_TRUE(e.repeats.empty());
  const auto r = scene::euler(1.5707964f, 0, 0);
  expect_near(r[0], {0, -1, 0});
  expect_near(r[1], {1, 0, 0});
  expect_near(r[2], {0, 0, 1});
  const auto p = scene::euler(0, 1.5707964f, 0);
  expect_near(p[2], {-1, 0, 0});
}
