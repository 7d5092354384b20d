#include "engines/iw/fastfile/fastfile.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/text.h"

namespace tesk_bake::iw::fastfile {

namespace {

constexpr std::string_view UNSIGNED = "IWffu100";
constexpr std::string_view SIGNED = "IWff0100";

std::string_view magic_of(std::span<const uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), 8}; }
uint32_t u32_at(std::span<const uint8_t> b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
std::string shown(std::string_view magic) { return tesk::text::quoted(tesk::text::lossy_utf8(magic)); }

// The next capacity of a full output buffer: the output so far scaled by how much of
// the input it took (the rest usually inflates alike), at least doubled below 1 MiB and
// grown by an eighth above, so regrowth stays rare either way.
uint64_t grown(uint64_t out, uint64_t used_in, uint64_t all_in) {
  uint64_t floor = out < (1 << 20) ? std::max<uint64_t>(out * 2, 1 << 16) : out + out / 8;
  if (used_in == 0) return floor;
  double estimate = static_cast<double>(out) * static_cast<double>(all_in) / static_cast<double>(used_in);
  estimate = estimate * 1.02 + (1 << 16);
  // Never more than four times the output so far: a stream that inflates far better
  // than its start reserves only as its output grows.
  double most = static_cast<double>(std::max<uint64_t>(out, 1 << 16)) * 4;
  return std::max<uint64_t>(floor, static_cast<uint64_t>(std::min(estimate, most)));
}

constexpr uint64_t OUT_STEP = 256 << 10;

std::vector<uint8_t> inflate_in_context(std::span<const uint8_t> in, size_t reserve, uint64_t limit) {
  return tesk::with_context("inflate", [&] { return inflate_stream(in, reserve, limit); });
}

std::vector<uint8_t> unsigned_container(std::span<const uint8_t> bytes, std::string_view game, uint32_t version,
                                        uint64_t limit) {
  if (bytes.size() < 12) tesk::fail("{} bytes is too short for a fastfile", bytes.size());
  if (magic_of(bytes) != UNSIGNED) tesk::fail("not an unsigned {} fastfile (magic {})", game, shown(magic_of(bytes)));
  uint32_t v = u32_at(bytes, 8);
  if (v != version) tesk::fail("fastfile version {}, expected {}", v, version);
  auto stream = bytes.subspan(12);
  return inflate_in_context(stream, static_cast<size_t>(std::min<uint64_t>(bytes.size() * 2ull, limit)), limit);
}

}  // namespace

std::vector<uint8_t> inflate_stream(std::span<const uint8_t> in, size_t reserve, uint64_t limit) {
  const std::span<const uint8_t> one[] = {in};
  return inflate_pieces(one, reserve, limit);
}

std::vector<uint8_t> inflate_pieces(std::span<const std::span<const uint8_t>> pieces, size_t reserve,
                                    uint64_t limit) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) tesk::fail("the decoder could not start");
  std::vector<uint8_t> out;
  out.reserve(reserve);
  uint64_t all = 0;
  for (auto p : pieces) all += p.size();
  size_t piece = 0;
  const uint8_t* next = pieces.empty() ? nullptr : pieces[0].data();
  size_t piece_left = pieces.empty() ? 0 : pieces[0].size();
  uint64_t left = all;
  bool over = false;
  int rc = Z_OK;
  for (;;) {
    if (zs.avail_in == 0 && left) {
      while (piece_left == 0) {
        ++piece;
        next = pieces[piece].data();
        piece_left = pieces[piece].size();
      }
      size_t n = std::min<size_t>(piece_left, 1u << 30);
      zs.next_in = const_cast<Bytef*>(next);
      zs.avail_in = static_cast<uInt>(n);
      next += n;
      piece_left -= n;
      left -= n;
    }
    if (out.size() == out.capacity() || out.size() >= limit) {
      // The buffer is full: the zone may be whole with only the stream's trailer left,
      // so decode one byte aside before growing (or failing at the cap).
      uint8_t probe;
      zs.next_out = &probe;
      zs.avail_out = 1;
      rc = inflate(&zs, Z_NO_FLUSH);
      if (zs.avail_out == 0) {
        if (out.size() >= limit) {
          over = true;
          break;
        }
        uint64_t used = all - left - zs.avail_in;
        out.reserve(static_cast<size_t>(std::min<uint64_t>(grown(out.size(), used, all), limit)));
        out.push_back(probe);
      }
      if (rc == Z_STREAM_END) break;
      if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) break;
      continue;
    }
    size_t had = out.size();
    // A step at a time: growing the vector zeroes what it adds, and a step this small is
    // still in cache when the decoder writes over it (the whole rest of a large zone
    // would be zeroed again after every stop for more input).
    size_t room = static_cast<size_t>(std::min<uint64_t>({out.capacity() - had, limit - had, OUT_STEP}));
    out.resize(had + room);  // within the reserved storage: no reallocation
    zs.next_out = out.data() + had;
    zs.avail_out = static_cast<uInt>(room);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(had + room - zs.avail_out);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  std::string msg = zs.msg ? zs.msg : "";
  inflateEnd(&zs);
  if (rc == Z_STREAM_END) return out;
  if (over) tesk::fail("the zone inflates past {} bytes", limit);
  if (rc == Z_OK || rc == Z_BUF_ERROR) tesk::fail("the stream ends before its end marker");
  if (rc == Z_MEM_ERROR) tesk::fail("the decoder ran out of memory");
  tesk::fail("corrupt zlib stream ({})", msg.empty() ? std::string("no detail") : msg);
}

}  // namespace tesk_bake::iw::fastfile

namespace tesk_bake::cod4::vfs {
std::vector<uint8_t> inflate_fastfile(std::span<const uint8_t> bytes, uint64_t limit) {
  return iw::fastfile::unsigned_container(bytes, "IW3", 5, limit);
}
}  // namespace tesk_bake::cod4::vfs

namespace tesk_bake::bo1::vfs {
std::vector<uint8_t> inflate_fastfile(std::span<const uint8_t> bytes, uint64_t limit) {
  return iw::fastfile::unsigned_container(bytes, "T5", 473, limit);
}
}  // namespace tesk_bake::bo1::vfs

namespace tesk_bake::mw2::ff {

namespace {
constexpr size_t REGION = 8213, SKIP = 8192, CHUNK = 8192, CHUNKS = 256;
}

std::vector<std::span<const uint8_t>> runs(std::span<const uint8_t> bytes) {
  std::vector<std::span<const uint8_t>> out;
  if (bytes.size() <= REGION) return out;
  auto region = bytes.subspan(REGION);
  size_t n = region.size(), p = 0;
  out.reserve(n / (SKIP + CHUNK * CHUNKS) + 2);
  while (p < n) {
    p += std::min(SKIP, n - p);
    // The chunks between two signature blocks lie back to back: one run.
    size_t take = std::min(CHUNK * CHUNKS, n - p);
    if (take) out.push_back(region.subspan(p, take));
    p += take;
  }
  return out;
}

std::vector<uint8_t> gather(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  for (auto r : runs(bytes)) out.insert(out.end(), r.begin(), r.end());
  return out;
}

std::vector<uint8_t> inflate(std::span<const uint8_t> bytes, uint64_t limit) {
  using namespace iw::fastfile;
  if (bytes.size() <= 20) tesk::fail("{} bytes is too short for a fastfile", bytes.size());
  std::string_view magic = magic_of(bytes);
  if (magic != UNSIGNED && magic != SIGNED) tesk::fail("not an IW4 fastfile (magic {})", shown(magic));
  uint32_t v = u32_at(bytes, 8);
  if (v != 276) tesk::fail("fastfile version {}, expected {}", v, 276);
  std::vector<uint8_t> zone;
  if (magic == UNSIGNED) {
    zone = inflate_in_context(bytes.subspan(21), 0, limit);
  } else {
    if (bytes.size() < 8214) tesk::fail("a signed fastfile of {} bytes holds no zone", bytes.size());
    // The runs go to the decoder where they lie, not copied into one stream first.
    auto pieces = runs(bytes);
    uint64_t joined = 0;
    for (auto r : pieces) joined += r.size();
    zone = tesk::with_context("inflate", [&] {
      return inflate_pieces(pieces, static_cast<size_t>(std::min<uint64_t>(joined * 4, limit)), limit);
    });
  }
  if (zone.size() < 40) tesk::fail("the zone inflated to {} bytes, too short for its header", zone.size());
  uint32_t said = u32_at(zone, 0);
  if (said != zone.size() - 40)
    tesk::fail(
        "the zone says it holds {} bytes after its header but {} inflated; the stream was not put back together right",
        said, zone.size() - 40);
  return zone;
}

}  // namespace tesk_bake::mw2::ff
