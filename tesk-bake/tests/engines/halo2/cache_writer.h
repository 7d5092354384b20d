// Writes synthetic Halo 2 map caches for the tests: header, tag index, tag names,
// string ids, tag data and, on request, a chunked body whose zlib chunks Python's
// zlib compresses (independently of the reader).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/pillow.h"

namespace tesk_bake::halo2::testing {

inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  std::memcpy(b.data() + at, &v, 4);
}
inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  std::memcpy(b.data() + at, &v, 2);
}
inline uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline void put_text(std::vector<uint8_t>& b, size_t at, const std::string& s) {
  if (b.size() < at + s.size() + 1) b.resize(at + s.size() + 1);
  std::memcpy(b.data() + at, s.data(), s.size());
  b[at + s.size()] = 0;
}

struct TagSpec {
  std::string group;  // up to four characters, padded with spaces
  std::string name;
  std::vector<uint8_t> data;  // empty with `shared`: address and size 0
  int16_t index = 0;
  bool shared = false;
  std::optional<int32_t> name_offset;  // overrides the written name's offset
};

struct CacheSpec {
  std::vector<TagSpec> tags;
  std::vector<std::string> strings;
  uint32_t base = 0x40000000;  // stored address of the tag index
  std::string scenario = "scenarios\\multi\\test\\test";
  std::string build = "11081.07.04.30.0934.main";
};

inline constexpr size_t INDEX = 896;  // where the writer puts the tag index

// The stored pointer of inflated position `pos` for a cache written with `base`.
inline uint32_t pointer_of(const CacheSpec& spec, size_t pos) { return uint32_t(pos - INDEX + spec.base); }

inline uint32_t group_code(const std::string& g) {
  uint32_t code = 0;
  for (size_t k = 0; k < 4; ++k) code = (code << 8) | uint8_t(k < g.size() ? g[k] : ' ');
  return code;
}

// The inflated (and unchunked) cache bytes. `data_at` receives each tag's data position.
inline std::vector<uint8_t> write_cache(const CacheSpec& spec, std::vector<size_t>* data_at = nullptr) {
  std::vector<uint8_t> b(INDEX, 0);
  put32(b, 0, 0x68656164);
  put32(b, 4, 13);
  put_text(b, 144, spec.build);
  put_text(b, 208, spec.scenario);
  put32(b, 720, spec.base);
  const uint32_t group_addr = spec.base + 32;
  put32(b, INDEX + 0, group_addr);
  put32(b, INDEX + 4, spec.base);
  put32(b, INDEX + 8, group_addr);  // no groups: the tag table starts at h + 32
  put32(b, INDEX + 24, uint32_t(spec.tags.size()));
  const size_t items = INDEX + 32;
  b.resize(items + 16 * spec.tags.size());
  for (size_t i = 0; i < spec.tags.size(); ++i) {
    const TagSpec& t = spec.tags[i];
    put32(b, items + 16 * i, group_code(t.group));
    put16(b, items + 16 * i + 4, uint16_t(t.index));
    put16(b, items + 16 * i + 6, 0);
    size_t pos = 0;
    if (!t.shared) {
      pos = b.size();
      b.insert(b.end(), t.data.begin(), t.data.end());
      if (t.data.empty()) b.resize(b.size() + 4);
      put32(b, items + 16 * i + 8, pointer_of(spec, pos));
      put32(b, items + 16 * i + 12, uint32_t(std::max<size_t>(t.data.size(), 4)));
    }
    if (data_at) data_at->push_back(pos);
  }
  auto table = [&](const std::vector<std::string>& texts, const std::vector<std::optional<int32_t>>& over,
                   size_t field) {
    const size_t buf = b.size();
    std::vector<int32_t> offs;
    for (size_t k = 0; k < texts.size(); ++k) {
      offs.push_back(int32_t(b.size() - buf));
      b.insert(b.end(), texts[k].begin(), texts[k].end());
      b.push_back(0);
      if (k < over.size() && over[k]) offs.back() = *over[k];
    }
    const size_t size = b.size() - buf;
    const size_t tab = b.size();
    for (int32_t o : offs) put32(b, b.size(), uint32_t(o));
    put32(b, field, uint32_t(texts.size()));
    put32(b, field + 4, uint32_t(buf));
    put32(b, field + 8, uint32_t(size));
    put32(b, field + 12, uint32_t(tab));
  };
  std::vector<std::string> names;
  std::vector<std::optional<int32_t>> over;
  for (const TagSpec& t : spec.tags) {
    names.push_back(t.name);
    over.push_back(t.name_offset);
  }
  table(names, over, 32);
  table(spec.strings, {}, 48);
  put32(b, 8, uint32_t(b.size()));
  put32(b, 16, INDEX);
  put32(b, 20, uint32_t(b.size()));
  return b;
}

inline std::vector<uint8_t> zlib_of(const std::vector<uint8_t>& raw) {
  const auto in = tesk_bake::testing::temp_path("tesk-h2-zin");
  const auto out = tesk_bake::testing::temp_path("tesk-h2-zout");
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int rc = tesk_bake::testing::run_python(
      {"python3", "-c", "import sys,zlib; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1],'rb').read(), 9))",
       in.string()},
      fd);
  std::vector<uint8_t> z = rc == 0 ? tesk_bake::testing::read_file(out) : std::vector<uint8_t>{};
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  return z;
}

struct Piece {
  size_t size;  // body bytes taken
  bool zlib;
};

// The cache file of inflated bytes `body` with its body after the header split into
// chunks of the given sizes (the last takes the rest); the header's chunk flag is set.
inline std::vector<uint8_t> chunked(std::vector<uint8_t> body, const std::vector<Piece>& pieces) {
  std::vector<uint8_t> f(body.begin(), body.begin() + INDEX);
  put16(f, 28, 1);
  put32(f, 784, uint32_t(INDEX));
  put32(f, 788, uint32_t(pieces.size()));
  f.resize(INDEX + 8 * pieces.size());
  size_t from = INDEX;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const size_t n = i + 1 == pieces.size() ? body.size() - from : pieces[i].size;
    std::vector<uint8_t> raw(body.begin() + from, body.begin() + from + n);
    from += n;
    const size_t at = f.size();
    if (pieces[i].zlib) {
      const auto z = zlib_of(raw);
      f.insert(f.end(), z.begin(), z.end());
      put32(f, INDEX + 8 * i, uint32_t(z.size()));
    } else {
      f.push_back(0xAA);
      f.push_back(0xBB);
      f.insert(f.end(), raw.begin(), raw.end());
      put32(f, INDEX + 8 * i, uint32_t(-int32_t(n)));
    }
    put32(f, INDEX + 8 * i + 4, uint32_t(at));
  }
  return f;
}

inline void save(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace tesk_bake::halo2::testing
