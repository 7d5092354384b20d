// The Source 2 readers against the plain decoders of the same bytes, on one thread with
// buffers and contexts reused by the baseline (the best a user of those libraries gets):
// KV3 v5 LZ4 against LZ4_decompress_safe of its buffers and chunks, KV3 Zstandard
// against ZSTD_decompress of its frames, meshopt vertex and index decoding against
// ZSTD_decompress of the raw buffers packed at level 3, a 2048x2048 BC7 texture against
// the block decoder alone and an LZ4 level against LZ4_decompress_safe, a model of
// 200,000 vertices against decoding its buffers alone, VPK reads against pread of the
// same ranges, and a read miss over 10,000 loose files against one stat. Each reports
// "vs_base" (ours / baseline time; 1.0 is no overhead) and "base_MBps" (or "base_us").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lz4.h>
#include <meshoptimizer.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "bc/bc.h"
#include "bench_util.h"
#include "core/pool.h"
#include "engines/source2/resources/kv3/kv3.h"
#include "engines/source2/resources/mesh/mesh.h"
#include "engines/source2/resources/meshopt/meshopt.h"
#include "engines/source2/resources/texture/texture.h"
#include "engines/source2/resources/vfs/vfs.h"
#include "engines/source2/support/game_folder.h"
#include "engines/source2/support/model_writer.h"
#include "engines/source2/support/vtex_writer.h"

using namespace tesk_bake::source2;
using namespace tesk_bake::source2::test;
using tesk_bake::source2::kv3::Value;
using bench_util::seconds_since;
using Clock = std::chrono::steady_clock;

namespace {

// Runs ours and the baseline once per iteration and reports their ratio.
template <typename Ours, typename Base>
void compare(benchmark::State& st, size_t bytes, Ours&& ours, Base&& base) {
  // One pool thread, so ours cannot win by spreading work over cores while the baseline runs on
  // the calling thread. The setting is left in place on return, and each benchmark here sets it
  // again through this call.
  tesk::pool::set_threads(1);
  base();
  ours();  // both warm before timing
  // Sums over all iterations, not the best of them, so a slow iteration on either side shifts the
  // ratio.
  double o = 0, b = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    ours();
    const double s = seconds_since(t0);
    auto t1 = Clock::now();
    base();
    b += seconds_since(t1);
    o += s;
    // Only our time goes to the library, which picks the iteration count and the reported time
    // from it. The baseline's time shows up in the counters alone.
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
  // A ratio of the two sums: 3 ms of ours against 2 ms of the baseline gives 1.5.
  st.counters["vs_base"] = o / b;
  // Zero bytes means the work has no payload to give a rate for, so the baseline's time per call
  // is reported instead.
  if (bytes)
    st.counters["base_MBps"] = double(bytes) * double(st.iterations()) / b / 1e6;
  else
    st.counters["base_us"] = b / double(st.iterations()) * 1e6;
}

// About four bytes in five lie in 0 to 6 and the rest take a full random byte, so the data packs,
// but not to nothing. The same size and seed give the same bytes, which the KV3 LZ4 baseline
// relies on when it makes the tree's blob a second time.
std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& x : v) x = uint8_t(rng() % 7 + (rng() % 5 == 0 ? rng() : 0));
  return v;
}

// A tree like a world node's: many objects of numbers and strings, and blobs.
kv3::Value big_tree() {
  // Names repeat after 300 objects while the origins keep changing, so the tree holds both
  // repeated strings and distinct numbers.
  kv3::Array items;
  for (int i = 0; i < 20000; ++i)
    items.push_back(obj({{"m_name", str("models/props/crate" + std::to_string(i % 300) + ".vmdl")},
                         {"m_vOrigin", arr({num(i * 1.5), num(i * 0.25), num(64)})},
                         {"m_nFlags", i64(i % 17)}}));
  return obj({{"m_sceneObjects", arr(items)}, {"blob", Value{kv3::Blob{noise(1 << 20, 3)}}}});
}

void BM_kv3_v5_lz4(benchmark::State& st) {
  auto block = kv3_block(big_tree(), {.version = 5, .method = 1});
  // The same LZ4 pieces the decoder reads: buffers A and B, then the blob chunks.
  auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, block.data() + at, 4); return v; };
  // Both packed buffers lie back to back from byte 120, so the packed size of A is also the way to
  // the start of B.
  const uint32_t size_a = u32(72), packed_a = u32(76), size_b = u32(80), packed_b = u32(84);
  // Named copies: clang cannot capture structured bindings in a lambda.
  auto pieces = lz4_chunks({noise(1 << 20, 3)}, 16384);
  const auto& blob_packed = pieces.first;
  const auto& chunks = pieces.second;
  std::vector<char> a(size_a), b(size_b), out(1 << 20);
  const char* p = reinterpret_cast<const char*>(block.data()) + 120;
  // The byte count is the unpacked size: A, B and the 1 MiB blob.
  compare(st, size_a + size_b + out.size(), [&] { benchmark::DoNotOptimize(kv3::parse(block)); },
          [&] {
            LZ4_decompress_safe(p, a.data(), int(packed_a), int(size_a));
            LZ4_decompress_safe(p + packed_a, b.data(), int(packed_b), int(size_b));
            size_t in = 0, at = 0;
            for (uint16_t c : chunks) {
              // Each chunk may refer back to output already written, at most 64 KiB of it. The
              // first chunk has no dictionary, the second has 16384 bytes, and from the fifth on
              // the window stays at 65536. So the chunks must be decoded in order into one
              // continuous buffer, and the window must be measured before `at` moves on.
              const size_t dict = std::min<size_t>(at, 65536);
              at += size_t(LZ4_decompress_safe_usingDict(reinterpret_cast<const char*>(blob_packed.data()) + in,
                                                         out.data() + at, c, 16384, out.data() + at - dict, int(dict)));
              in += c;
            }
            benchmark::DoNotOptimize(out.data());
          });
}

void BM_kv3_zstd(benchmark::State& st) {
  auto block = kv3_block(big_tree(), {.version = 3, .method = 2});
  uint32_t size_a, packed_a, blob;
  std::memcpy(&size_a, block.data() + 48, 4);
  std::memcpy(&packed_a, block.data() + 52, 4);
  std::memcpy(&blob, block.data() + 60, 4);
  // One output buffer with room for the main data and the blob together.
  std::vector<uint8_t> out(size_t(size_a) + blob);
  // Made once outside the timing, so the baseline does not pay for a new context on each pass.
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  compare(st, out.size(), [&] { benchmark::DoNotOptimize(kv3::parse(block)); },
          [&] { ZSTD_decompressDCtx(ctx, out.data(), out.size(), block.data() + 64, packed_a); });
  ZSTD_freeDCtx(ctx);
}

// The first 12 bytes are a position on a grid 512 wide with a random third coordinate, so `size`
// must be at least 12. Vertex 1000 gets 488 * 4 = 1952 and 1 * 4 = 4. The other bytes are i / 300
// plus 0 to 3, wrapped to a byte, so neighbours differ little, which suits a codec that stores
// differences.
std::vector<uint8_t> mesh_vertices(size_t count, size_t size) {
  std::vector<uint8_t> v(count * size);
  std::mt19937 rng(5);
  for (size_t i = 0; i < count; ++i) {
    float p[3] = {float(i % 512) * 4, float(i / 512) * 4, float(rng() % 64)};
    std::memcpy(&v[i * size], p, 12);
    for (size_t k = 12; k < size; ++k) v[i * size + k] = uint8_t(rng() % 4 + i / 300);
  }
  return v;
}

std::vector<uint8_t> zstd3(const std::vector<uint8_t>& raw) { return zstd_of(raw, 3); }

void BM_meshopt_vertex(benchmark::State& st) {
  const size_t n = 200000, size = 32;
  auto raw = mesh_vertices(n, size);
  // A process-wide setting of meshoptimizer, so it is set before the encoding that depends on it.
  meshopt_encodeVertexVersion(0);
  std::vector<uint8_t> enc(meshopt_encodeVertexBufferBound(n, size));
  // The bound is a worst case. The vector is cut to the length written because the decoder finds
  // the stream's tail from the end of the buffer.
  enc.resize(meshopt_encodeVertexBuffer(enc.data(), enc.size(), raw.data(), n, size));
  auto z = zstd3(raw);
  std::vector<uint8_t> out(raw.size());
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  compare(st, raw.size(), [&] { benchmark::DoNotOptimize(meshopt::decode_vertex_buffer(enc, n, size)); },
          [&] { ZSTD_decompressDCtx(ctx, out.data(), out.size(), z.data(), z.size()); });
  ZSTD_freeDCtx(ctx);
}

void BM_meshopt_index(benchmark::State& st) {
  std::vector<uint32_t> idx;
  for (uint32_t y = 0; y < 300; ++y)
    for (uint32_t x = 0; x < 300; ++x) {
      // A grid of 300 x 300 squares has 301 vertices to a row. The first square gives the
      // triangles 0, 1, 301 and 1, 302, 301, which share an edge, as the index codec expects of a
      // real mesh. In all there are 540,000 indices.
      const uint32_t a = y * 301 + x;
      idx.insert(idx.end(), {a, a + 1, a + 301, a + 1, a + 302, a + 301});
    }
  meshopt_encodeIndexVersion(1);
  std::vector<uint8_t> enc(meshopt_encodeIndexBufferBound(idx.size(), 301 * 301));
  enc.resize(meshopt_encodeIndexBuffer(enc.data(), enc.size(), idx.data(), idx.size()));
  std::vector<uint8_t> raw(idx.size() * 4);
  std::memcpy(raw.data(), idx.data(), raw.size());
  auto z = zstd3(raw);
  std::vector<uint8_t> out(raw.size());
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  compare(st, raw.size(), [&] { benchmark::DoNotOptimize(meshopt::decode_index_buffer(enc, idx.size())); },
          [&] { ZSTD_decompressDCtx(ctx, out.data(), out.size(), z.data(), z.size()); });
  ZSTD_freeDCtx(ctx);
}

void BM_texture_bc7(benchmark::State& st) {
  auto blocks = noise(512 * 512 * 16, 9);
  // BC7 gives the mode by the lowest set bit of the first byte, and 0x40 has bit 6 as its lowest.
  // Left as noise, the blocks would mix modes, and a zero byte would be no valid mode at all.
  for (size_t i = 0; i < blocks.size(); i += 16) blocks[i] = 0x40;  // mode 6 blocks
  auto r = resource::Resource::parse(vtex_file({.width = 2048, .height = 2048, .format = 20, .levels = {blocks}}));
  compare(st, 2048 * 2048 * 4, [&] { benchmark::DoNotOptimize(texture::decode(r, 0)); },
          [&] { benchmark::DoNotOptimize(tesk::bc::decode(tesk::bc::Block::Bc7, 2048, 2048, blocks)); });
}

void BM_texture_lz4(benchmark::State& st) {
  std::vector<uint8_t> level(1024 * 1024 * 4);
  // A ramp along x, the same in every row, with each channel 30 above the last. At x = 800 channel
  // 2 is 100 + 60 = 160, and the largest value, 127 + 90 = 217, still fits a byte.
  for (size_t i = 0; i < level.size(); ++i) level[i] = uint8_t((i / 4) % 1024 / 8 + (i % 4) * 30);
  auto packed = lz4_hc(level);
  auto r = resource::Resource::parse(vtex_file({.width = 1024, .height = 1024, .format = 4, .levels = {level}, .lz4 = true}));
  std::vector<char> out(level.size());
  compare(st, level.size(), [&] { benchmark::DoNotOptimize(texture::decode(r, 0)); },
          [&] {
            LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()), out.data(), int(packed.size()), int(out.size()));
          });
}

void BM_mesh_load(benchmark::State& st) {
  const size_t n = 200000, size = 32;
  auto raw = mesh_vertices(n, size);
  meshopt_encodeVertexVersion(0);
  std::vector<uint8_t> enc(meshopt_encodeVertexBufferBound(n, size));
  enc.resize(meshopt_encodeVertexBuffer(enc.data(), enc.size(), raw.data(), n, size));
  // Rounded to whole triangles, as the index encoder needs: 66,666 * 3 * 2 = 399,996 indices.
  std::vector<uint32_t> idx(n / 3 * 3 * 2);
  // Steps of 7 share no factor with 200,000, so every vertex is used, but triangles next to each
  // other share no vertices and the index codec finds little to reuse.
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint32_t((i * 7) % n);
  meshopt_encodeIndexVersion(1);
  std::vector<uint8_t> ienc(meshopt_encodeIndexBufferBound(idx.size(), n));
  ienc.resize(meshopt_encodeIndexBuffer(ienc.data(), ienc.size(), idx.data(), idx.size()));
  ModelSpec m;
  m.meshes.push_back({mesh_data({draw_call(0, n, 0, idx.size())}),
                      {{enc, n, size, {field("POSITION", 6, 0), field("NORMAL", 28, 12), field("TEXCOORD", 34, 16)},
                        Value{false}, Value{true}}},
                      {{ienc, idx.size(), 4, {}, Value{false}, Value{true}}},
                      {}});
  auto r = resource::Resource::parse(model_file(m));
  compare(st, raw.size(), [&] { benchmark::DoNotOptimize(mesh::load(r)); },
          [&] {
            // The same decoders that have their own benchmarks above, so the ratio shows what
            // loading a model adds around them.
            benchmark::DoNotOptimize(meshopt::decode_vertex_buffer(enc, n, size));
            benchmark::DoNotOptimize(meshopt::decode_index_buffer(ienc, idx.size()));
          });
}

void BM_vfs_read(benchmark::State& st) {
  tesk_test::Scratch t;
  Files files;
  for (int i = 0; i < 2000; ++i) files.push_back({fmt::format("materials/m{}.vmat_c", i), noise(4096, uint32_t(i))});
  put_vpk(t, "g", "pak01_dir", files);
  vfs::Source2Vfs v;
  v.add_path(t.path("g/pak01_dir.vpk"));
  // pread of the same ranges of the numbered archive (odd files) and the directory file.
  const int fd = ::open(t.path("g/pak01_000.vpk").c_str(), O_RDONLY);
  std::vector<uint8_t> buf(4096);
  compare(st, 2000 * 4096,
          [&] {
            for (int i = 0; i < 2000; ++i) benchmark::DoNotOptimize(v.read(fmt::format("materials/m{}.vmat_c", i)));
          },
          [&] {
            for (int i = 0; i < 2000; ++i) {
              // Built but not used for the read, so that both sides pay for formatting the name.
              std::string key = fmt::format("materials/m{}.vmat_c", i);
              (void)key;
              // The offset wraps after 1000 files, so a pass reads each 4096-byte range twice.
              benchmark::DoNotOptimize(::pread(fd, buf.data(), buf.size(), off_t(i % 1000) * 4096));
            }
          });
  ::close(fd);
}

void BM_vfs_miss(benchmark::State& st) {
  tesk_test::Scratch t;
  // 100 folders of 100 files each, none of them named "no", so the lookup has to fail.
  for (int i = 0; i < 10000; ++i) t.put(fmt::format("g/d{}/f{}.txt", i % 100, i), "x");
  vfs::Source2Vfs v;
  v.add_path(t.path("g"));
  // Joined before the timing, so the baseline is a bare stat.
  const std::string missing = t.path("g/no/such.txt");
  compare(st, 0, [&] { benchmark::DoNotOptimize(v.read("no/such.txt")); },
          [&] {
            struct stat s;
            benchmark::DoNotOptimize(::stat(missing.c_str(), &s));
          });
}

}  // namespace

// Manual time is needed in all of these: `compare` runs both sides in one iteration, and wall time
// would count the baseline as ours.
BENCHMARK(BM_kv3_v5_lz4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kv3_zstd)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_meshopt_vertex)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_meshopt_index)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_texture_bc7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_texture_lz4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mesh_load)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vfs_read)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vfs_miss)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
