// A writer of Source map files for tests: any set of lumps, each stored plain or in the
// LZMA lump form, lump versions, the map version and revision, and lump 35 built from
// game lumps with chosen flags, stored LZMA or plain, or with offsets set by hand.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tesk_test::vbsp {

using Bytes = std::vector<uint8_t>;

inline void put_u16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put_u32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put_i32(Bytes& b, int32_t v) { put_u32(b, uint32_t(v)); }
inline void put_f32(Bytes& b, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  put_u32(b, u);
}
inline void set_u32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// `data` in the 17-byte "LZMA" lump form (liblzma's raw LZMA1 encoder, no end marker).
inline Bytes lzma_lump(const Bytes& data) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = 1 << 16;
  opt.ext_flags = 0;
  lzma_filter f[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, f) != LZMA_OK) std::abort();
  Bytes stream(data.size() + data.size() / 2 + 1024);
  s.next_in = data.data();
  s.avail_in = data.size();
  s.next_out = stream.data();
  s.avail_out = stream.size();
  if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) std::abort();
  stream.resize(stream.size() - s.avail_out);
  lzma_end(&s);
  Bytes out = {'L', 'Z', 'M', 'A'};
  put_u32(out, uint32_t(data.size()));
  put_u32(out, uint32_t(stream.size()));
  out.push_back(uint8_t((opt.pb * 5 + opt.lp) * 9 + opt.lc));
  put_u32(out, opt.dict_size);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

struct GameLumpSpec {
  std::string id;  // four characters, "sprp"; empty for id 0
  uint16_t flags = 0;
  uint16_t version = 0;
  Bytes data;
  bool lzma = false;  // store `data` compressed (and set flag bit 0)
  // Hand-set directory fields; otherwise the data's place in lump 35.
  std::optional<int32_t> offset;
  std::optional<int32_t> length;
};

struct LumpSpec {
  Bytes data;
  int32_t version = 0;
  bool lzma = false;
};

struct MapWriter {
  int32_t version = 20;
  uint32_t revision = 7;
  std::map<int, LumpSpec> lumps;
  std::vector<GameLumpSpec> game_lumps;  // lump 35 unless lumps[35] is set
  // Hand-set directory entries (offset, length), applied last.
  std::map<int, std::pair<int32_t, int32_t>> entries;

  MapWriter& lump(int n, Bytes data, int32_t lump_version = 0, bool lzma = false) {
    lumps[n] = {std::move(data), lump_version, lzma};
    return *this;
  }

  Bytes build() const {
    Bytes out(1036, 0);
    std::memcpy(out.data(), "VBSP", 4);
    set_u32(out, 4, uint32_t(version));
    set_u32(out, 1032, revision);
    auto place = [&](int n, const Bytes& stored, int32_t lump_version) {
      set_u32(out, 8 + 16 * size_t(n), uint32_t(out.size()));
      set_u32(out, 12 + 16 * size_t(n), uint32_t(stored.size()));
      set_u32(out, 16 + 16 * size_t(n), uint32_t(lump_version));
      out.insert(out.end(), stored.begin(), stored.end());
      while (out.size() % 4) out.push_back(0);
    };
    for (int n = 0; n < 64; ++n) {
      if (auto it = lumps.find(n); it != lumps.end()) {
        place(n, it->second.lzma ? lzma_lump(it->second.data) : it->second.data, it->second.version);
      } else if (n == 35 && !game_lumps.empty()) {
        place(35, game_lump_bytes(uint32_t(out.size())), 0);
      }
    }
    for (const auto& [n, e] : entries) {
      set_u32(out, 8 + 16 * size_t(n), uint32_t(e.first));
      set_u32(out, 12 + 16 * size_t(n), uint32_t(e.second));
    }
    return out;
  }

  // Lump 35 when it starts at `at` in the file.
  Bytes game_lump_bytes(uint32_t at) const {
    std::vector<Bytes> stored;
    for (const auto& g : game_lumps) stored.push_back(g.lzma ? lzma_lump(g.data) : g.data);
    Bytes out;
    put_i32(out, int32_t(game_lumps.size()));
    uint32_t data_at = at + 4 + 16 * uint32_t(game_lumps.size());
    for (size_t i = 0; i < game_lumps.size(); ++i) {
      const auto& g = game_lumps[i];
      uint32_t id = 0;
      for (size_t k = 0; k < g.id.size() && k < 4; ++k) id = id << 8 | uint8_t(g.id[k]);
      put_u32(out, id);
      put_u16(out, g.flags | (g.lzma ? 1 : 0));
      put_u16(out, g.version);
      put_i32(out, g.offset.value_or(int32_t(data_at)));
      put_i32(out, g.length.value_or(int32_t(stored[i].size())));
      data_at += uint32_t(stored[i].size());
    }
    for (const auto& s : stored) out.insert(out.end(), s.begin(), s.end());
    return out;
  }
};

}  // namespace tesk_test::vbsp
