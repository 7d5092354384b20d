#include "readers/lzma/lzma.h"

#include <lzma.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/error.h"
#include "core/unfilled.h"

namespace tesk_bake::lzma {

namespace {

std::string_view ret_text(lzma_ret r) {
  switch (r) {
    case LZMA_MEM_ERROR: return "cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR: return "memory usage limit reached";
    case LZMA_FORMAT_ERROR: return "invalid properties";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_DATA_ERROR: return "compressed data is corrupt";
    case LZMA_BUF_ERROR: return "unexpected end of input";
    case LZMA_PROG_ERROR: return "internal error";
    default: return "unknown error";
  }
}

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

using tesk::unfilled_bytes;

struct Stream {
  lzma_stream s = LZMA_STREAM_INIT;
  ~Stream() { lzma_end(&s); }
};

}  // namespace

std::vector<uint8_t> decode_raw(std::span<const uint8_t, 5> properties, size_t unpacked,
                                std::span<const uint8_t> stream) {
  if (unpacked > MAX_UNPACKED) tesk::fail("lzma: {} bytes is past the {} byte limit", unpacked, MAX_UNPACKED);
  lzma_options_lzma opt{};
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_ret r = lzma_properties_decode(&filters[0], nullptr, properties.data(), properties.size());
  if (r != LZMA_OK) tesk::fail("lzma: {}", ret_text(r));
  opt = *static_cast<lzma_options_lzma*>(filters[0].options);
  free(filters[0].options);
  // A window larger than the output is never reached, so clamping it to the output's
  // length cannot change what decodes, and a claimed 4 GiB window is never allocated.
  opt.dict_size = std::max<uint32_t>(opt.dict_size, 4096);
  opt.dict_size = static_cast<uint32_t>(std::min<uint64_t>(opt.dict_size, std::max<uint64_t>(unpacked, 4096)));
  filters[0].options = &opt;

  std::vector<uint8_t> out = unfilled_bytes(unpacked);
  Stream st;
  r = lzma_raw_decoder(&st.s, filters);
  if (r != LZMA_OK) tesk::fail("lzma: {}", ret_text(r));
  st.s.next_in = stream.data();
  st.s.avail_in = stream.size();
  st.s.next_out = out.data();
  st.s.avail_out = out.size();
  // The decoder stops when the output is full (a stream without an end marker) or at
  // an end marker; with the input gone it reports no progress, then a buffer error.
  do {
    r = lzma_code(&st.s, LZMA_FINISH);
  } while (r == LZMA_OK && st.s.avail_out > 0);
  if (r != LZMA_OK && r != LZMA_STREAM_END) tesk::fail("lzma: {}", ret_text(r));
  size_t got = out.size() - st.s.avail_out;
  if (got != unpacked) tesk::fail("lzma: expected {} bytes, decoded {}", unpacked, got);
  return out;
}

Lump decode_lump(std::span<const uint8_t> lump) {
  if (lump.size() < 4 || std::memcmp(lump.data(), "LZMA", 4) != 0) return Lump(lump);
  if (lump.size() <= 16) tesk::fail("lzma lump: {} byte header is truncated", lump.size());
  uint32_t actual = le32(lump.data() + 4);
  uint32_t packed = le32(lump.data() + 8);
  if (lump.size() < 17 + uint64_t{packed})
    tesk::fail("lzma lump: {} byte stream runs past the {} byte lump", packed, lump.size());
  return tesk::with_context("lzma lump", [&] {
    return Lump(decode_raw(lump.subspan<12, 5>(), actual, lump.subspan(17, packed)));
  });
}

}  // namespace tesk_bake::lzma
