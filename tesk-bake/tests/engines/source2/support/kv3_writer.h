// Writes binary KV3 blocks of any version (2 to 5) and method (0 plain, 1 LZ4, 2
// Zstandard) from a value tree, the way the decoder expects to read them back.
#pragma once

#include <lz4.h>
#include <lz4hc.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/source2/resources/kv3/kv3.h"

namespace tesk_bake::source2::test {

// Turns a value tree into one binary KV3 block. Kv3Writer walks the tree once and sorts its parts
// into lanes by width: single bytes, 4-byte words, 8-byte words, type tags, strings and blobs.
// Then finish() joins the lanes in the order the version asks for, compresses them and puts the
// header in front. The lanes are never cleared, so a writer serves one tree; kv3_block makes a new
// one per call. The options choose layout and compression and do not affect how the tree is
// walked, except that version 5 keeps object sizes apart.
struct Kv3Options {
  uint32_t version = 3;
  uint32_t method = 0;
  uint16_t frame = 16384;  // LZ4 blob chunk size
  uint32_t trailer = 0xFFEEDD00;
};

inline void put_u16(std::vector<uint8_t>& out, uint16_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }
inline void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// Pads with zeros to a multiple of `a`, measured from the start of this buffer: 5 bytes aligned to
// 4 become 8. `a` must not be 0.
inline void align_to(std::vector<uint8_t>& out, size_t a) {
  while (out.size() % a) out.push_back(0);
}

inline std::vector<uint8_t> lz4_hc(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(LZ4_compressBound(int(in.size())) + 1);
  int n = LZ4_compress_HC(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()), int(in.size()),
                          int(out.size()), 9);
  if (n <= 0 && !in.empty()) throw std::runtime_error("LZ4_compress_HC failed");
  out.resize(size_t(n));
  return out;
}

inline std::vector<uint8_t> zstd_of(const std::vector<uint8_t>& in, int level = 3) {
  std::vector<uint8_t> out(ZSTD_compressBound(in.size()));
  size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level);
  if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_compress failed");
  out.resize(n);
  return out;
}

// Linked LZ4 chunks of `frame` bytes over the concatenated blobs: each chunk may match
// into the ones before it. Gives the packed data and the chunk sizes.
inline std::pair<std::vector<uint8_t>, std::vector<uint16_t>> lz4_chunks(const std::vector<std::vector<uint8_t>>& blobs,
                                                                        uint16_t frame_field) {
  // A frame of 0 would give chunks of no bytes and the loop would never advance, so it counts as
  // 1. The header still stores the 0.
  const size_t frame = frame_field ? frame_field : 1;
  std::vector<uint8_t> all;
  for (const auto& b : blobs) all.insert(all.end(), b.begin(), b.end());
  LZ4_stream_t* s = LZ4_createStream();
  std::vector<uint8_t> packed;
  std::vector<uint16_t> sizes;
  size_t at = 0;
  for (const auto& b : blobs) {
    size_t left = b.size();
    while (left) {
      // A chunk never crosses from one blob into the next. A blob of 40000 bytes with a frame of
      // 16384 gives chunks of 16384, 16384 and 7232, and an empty blob gives none.
      size_t n = std::min(frame, left);
      std::vector<char> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))));
      // The source stays in `all`, so the stream's history stays valid.
      int c = LZ4_compress_fast_continue(s, reinterpret_cast<const char*>(all.data() + at), out.data(), int(n),
                                         int(out.size()), 1);
      // Chunk sizes are stored in 16 bits, so a larger one is refused instead of being cut short.
      if (c <= 0 || c > 0xFFFF) throw std::runtime_error("LZ4_compress_fast_continue failed");
      packed.insert(packed.end(), out.begin(), out.begin() + c);
      sizes.push_back(uint16_t(c));
      at += n;
      left -= n;
    }
  }
  LZ4_freeStream(s);
  return {packed, sizes};
}

class Kv3Writer {
 public:
  explicit Kv3Writer(Kv3Options o = {}) : o_(o) {}

  std::vector<uint8_t> write(const kv3::Value& root) {
    // The walk must end before finish() runs, because the header and the string table need the
    // final counts.
    value(root);
    return finish();
  }

 private:
  Kv3Options o_;
  std::vector<std::string> strings_;
  std::map<std::string, uint32_t> index_;
  // One byte per bool, eight bytes per number, and one tag per value in the order the walk meets
  // them.
  std::vector<uint8_t> l1_, l8_, types_;
  // l4_ mixes string indices, array lengths and, before version 5, object sizes, so its order must
  // follow the walk exactly. members_ takes the object sizes in version 5.
  std::vector<uint32_t> l4_, members_;
  std::vector<std::vector<uint8_t>> blobs_;

  int32_t str(const std::string& s) {
    // Keys and string values share one table, and a repeat gets its first index back: "a", "b",
    // "a" give 0, 1, 0.
    auto [it, fresh] = index_.try_emplace(s, uint32_t(strings_.size()));
    if (fresh) strings_.push_back(s);
    return int32_t(it->second);
  }
  void count(uint32_t n) {
    if (o_.version == 5)
      members_.push_back(n);
    else
      l4_.push_back(n);
  }
  // A value's tag and length are written before its children, so a reader can rebuild the tree in
  // a single forward pass.
  void value(const kv3::Value& v) {
    using namespace kv3;
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, Null>) {
            types_.push_back(1);
          } else if constexpr (std::is_same_v<T, bool>) {
            types_.push_back(2);
            l1_.push_back(x ? 1 : 0);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            types_.push_back(3);
            put_u64(l8_, uint64_t(x));
          } else if constexpr (std::is_same_v<T, uint64_t>) {
            types_.push_back(4);
            put_u64(l8_, x);
          } else if constexpr (std::is_same_v<T, double>) {
            types_.push_back(5);
            uint64_t bits;
            // Copies the bits unchanged, so NaN payloads and -0 survive.
            std::memcpy(&bits, &x, 8);
            put_u64(l8_, bits);
          } else if constexpr (std::is_same_v<T, String>) {
            types_.push_back(6);
            l4_.push_back(uint32_t(str(x)));
          } else if constexpr (std::is_same_v<T, Blob>) {
            types_.push_back(7);
            // Only the content is kept here; finish() writes the lengths after the type tags.
            blobs_.emplace_back(x.bytes.begin(), x.bytes.end());
          } else if constexpr (std::is_same_v<T, Array>) {
            types_.push_back(8);
            // Array lengths stay in the 4-byte lane in every version, unlike object sizes, which
            // go through count().
            l4_.push_back(uint32_t(x.size()));
            for (const Value& e : x) value(e);
          } else {
            types_.push_back(9);
            count(uint32_t(x.size()));
            for (const auto& [k, e] : x) {
              // The key's index goes in ahead of anything the member's value adds. Before version
              // 5, {"a": "x"} adds 1, 0, 1: the size, the key and the string.
              l4_.push_back(uint32_t(str(k)));
              value(e);
            }
          }
        },
        v.v);
  }

  std::vector<uint8_t> finish() {
    const uint32_t ver = o_.version;
    std::vector<uint8_t> blob_raw;
    for (const auto& b : blobs_) blob_raw.insert(blob_raw.end(), b.begin(), b.end());
    std::vector<uint8_t> blob_packed;
    std::vector<uint16_t> chunk_sizes;
    // Just LZ4 packs blobs in separate chunks; the other methods use the joined raw bytes.
    if (o_.method == 1 && !blobs_.empty()) std::tie(blob_packed, chunk_sizes) = lz4_chunks(blobs_, o_.frame);

    std::vector<uint8_t> string_bytes;
    // The extra byte copies the terminating zero, which is what separates the strings.
    for (const auto& s : strings_) string_bytes.insert(string_bytes.end(), s.c_str(), s.c_str() + s.size() + 1);
    // The first word is the string count, so the lane has one entry more than the walk collected.
    std::vector<uint32_t> lane4{uint32_t(strings_.size())};
    lane4.insert(lane4.end(), l4_.begin(), l4_.end());

    std::vector<uint8_t> a, b;
    // Version 5 puts the strings at the front of the byte lane; older versions put them behind the
    // 8-byte lane.
    std::vector<uint8_t> lane1 = ver == 5 ? string_bytes : std::vector<uint8_t>{};
    lane1.insert(lane1.end(), l1_.begin(), l1_.end());
    // Padding is added to this copy, so the header can still give the lane's unpadded length.
    a = lane1;
    if (ver == 4) align_to(a, 2);
    align_to(a, 4);
    for (uint32_t v : lane4) put_u32(a, v);
    // Older versions pad to 8 even when no 8-byte value follows, while version 5 pads only when
    // there is one. With 12 bytes so far and no such value, that means 16 against 12.
    if (ver < 5 || !l8_.empty()) align_to(a, 8);
    a.insert(a.end(), l8_.begin(), l8_.end());
    // Type tags, blob lengths, trailer and chunk sizes end the second buffer in version 5 and the
    // single buffer otherwise.
    std::vector<uint8_t>& tail = ver == 5 ? b : a;
    if (ver < 5) {
      a.insert(a.end(), string_bytes.begin(), string_bytes.end());
    } else {
      for (uint32_t m : members_) put_u32(b, m);
    }
    tail.insert(tail.end(), types_.begin(), types_.end());
    if (!blobs_.empty())
      for (const auto& bl : blobs_) put_u32(tail, uint32_t(bl.size()));
    put_u32(tail, o_.trailer);
    for (uint16_t c : chunk_sizes) put_u16(tail, c);

    // Packed sizes start equal to the raw ones, which is what the uncompressed method writes.
    uint32_t size_a = uint32_t(a.size()), size_b = uint32_t(b.size()), packed_a = size_a, packed_b = size_b;
    std::vector<uint8_t> payload;
    if (o_.method == 0) {
      payload = a;
      payload.insert(payload.end(), b.begin(), b.end());
      payload.insert(payload.end(), blob_raw.begin(), blob_raw.end());
    } else if (o_.method == 1) {
      auto pa = lz4_hc(a), pb = lz4_hc(b);
      packed_a = uint32_t(pa.size());
      packed_b = uint32_t(pb.size());
      payload = pa;
      // Before version 5 the second buffer is empty, and its packed form is left out.
      if (ver == 5) payload.insert(payload.end(), pb.begin(), pb.end());
      payload.insert(payload.end(), blob_packed.begin(), blob_packed.end());
    } else {
      if (ver < 5) {
        // Lanes and blobs share one Zstandard frame here, so packed_a covers both while size_a
        // counts the lanes alone. In version 5 the blobs join the second frame instead.
        std::vector<uint8_t> all = a;
        all.insert(all.end(), blob_raw.begin(), blob_raw.end());
        payload = zstd_of(all);
        packed_a = uint32_t(payload.size());
      } else {
        payload = zstd_of(a);
        packed_a = uint32_t(payload.size());
        std::vector<uint8_t> all = b;
        all.insert(all.end(), blob_raw.begin(), blob_raw.end());
        auto pb = zstd_of(all);
        packed_b = uint32_t(pb.size());
        payload.insert(payload.end(), pb.begin(), pb.end());
      }
    }

    std::vector<uint8_t> out;
    // The low byte of the magic is the version, so version 5 gives 0x4B563305.
    put_u32(out, 0x4B563300 + ver);
    out.resize(out.size() + 16, 0xAB);  // format identifier
    put_u32(out, o_.method);
    put_u16(out, 0);
    put_u16(out, o_.frame);
    put_u32(out, uint32_t(lane1.size()));
    put_u32(out, uint32_t(lane4.size()));
    put_u32(out, uint32_t(l8_.size() / 8));
    // Strings count here only when they sit next to the type tags; in version 5 they are already
    // part of the byte lane's length.
    put_u32(out, uint32_t(ver == 5 ? types_.size() : string_bytes.size() + types_.size()));
    put_u16(out, 0);
    put_u16(out, 0);
    // Version 5 leaves these two at zero and gives the sizes of both buffers in the twelve words
    // further down.
    put_u32(out, ver == 5 ? 0 : size_a);
    put_u32(out, ver == 5 ? 0 : packed_a);
    put_u32(out, uint32_t(blobs_.size()));
    put_u32(out, uint32_t(blob_raw.size()));
    if (ver >= 4) {
      put_u32(out, 0);  // count2
      put_u32(out, 0);
    }
    if (ver == 5) {
      for (uint32_t v : {size_a, packed_a, size_b, packed_b, 0u, 0u, 0u, 0u, 0u, uint32_t(members_.size()), 0u, 0u})
        put_u32(out, v);
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  }
};

inline std::vector<uint8_t> kv3_block(const kv3::Value& root, Kv3Options o = {}) { return Kv3Writer(o).write(root); }

// Small builders for value trees in tests.
inline kv3::Value obj(kv3::Object members) { return kv3::Value{std::move(members)}; }
inline kv3::Value arr(kv3::Array items) { return kv3::Value{std::move(items)}; }
inline kv3::Value str(std::string s) { return kv3::Value{std::move(s)}; }
inline kv3::Value num(double d) { return kv3::Value{d}; }
// The builder decides the stored kind: i64(1) is written with tag 3 and num(1) with tag 5, so they
// are not interchangeable.
inline kv3::Value i64(int64_t i) { return kv3::Value{i}; }

}  // namespace tesk_bake::source2::test
