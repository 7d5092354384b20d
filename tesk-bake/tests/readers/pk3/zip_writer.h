// A small ZIP writer for fixtures: entries go in as given (their stored bytes, method,
// declared size and flags), so tests can write archives no real tool would.
#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_test::zip {

using Bytes = std::vector<uint8_t>;

// Fields go to build unchecked and may contradict each other: `{"x.txt", {0xff, 0xff}, 8, 4}`
// declares deflated data of four bytes over two bytes that do not inflate. The compressed size is
// the one figure that cannot be faked here, because build takes it from `data`.
struct Entry {
  std::string name;
  Bytes data;         // as stored in the archive
  uint16_t method = 0;
  // put32 keeps the low half only, so a declared 4294967301 is written as 5.
  uint64_t size = 0;  // declared uncompressed size (32 bits are written)
  uint16_t flags = 0;
};

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Entry stored(std::string name, Bytes data) {
  // The size is read before `data` is moved from; inside the braces below it would be read after
  // the move and give 0.
  uint64_t n = data.size();
  return Entry{std::move(name), std::move(data), 0, n, 0};
}
inline Entry stored(std::string name, std::string_view text) { return stored(std::move(name), bytes_of(text)); }

// Gives a bare deflate stream with no zlib or gzip wrapper, which is what ZIP method 8 holds. The
// buffer has the worst-case size for this input, and is cut to the bytes really used.
inline Bytes deflate_raw(const Bytes& data, int level = 6) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
  size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
  // Freed before the result is checked, so the throw below does not leak the compressor.
  libdeflate_free_compressor(c);
  if (n == 0) throw std::runtime_error("deflate failed");
  out.resize(n);
  return out;
}

// `size` is the length before compression; the compressed length follows from the stored bytes.
inline Entry deflated(std::string name, const Bytes& data) {
  return Entry{std::move(name), deflate_raw(data), 8, data.size(), 0};
}
inline Entry deflated(std::string name, std::string_view text) { return deflated(std::move(name), bytes_of(text)); }

// ZIP numbers are little-endian, low byte first, and bits above the sixteenth are dropped.
inline void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint64_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites four bytes in place and never grows the buffer, so `at + 3` must lie inside `b`.
inline void set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Local headers and data, the central directory, then the end record with `comment`.
inline Bytes build(const std::vector<Entry>& entries, std::string_view comment = {}) {
  Bytes out;
  std::vector<uint32_t> offsets;
  for (const Entry& e : entries) {
    // Taken before the header is written, since the directory must point at the header's first
    // byte. With "a.txt" holding "pak0" first, the second entry starts at 30 + 5 + 4 = 39.
    offsets.push_back(static_cast<uint32_t>(out.size()));
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, 0);  // time, date
    put32(out, 0);  // crc: never checked
    put32(out, e.data.size());
    put32(out, e.size);
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  uint32_t dir_at = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    put32(out, 0x02014b50);
    put16(out, 20);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, 0);
    put32(out, 0);
    put32(out, e.data.size());
    put32(out, e.size);
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, 0);  // extra
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, offsets[i]);
    out.insert(out.end(), e.name.begin(), e.name.end());
  }
  // Must be measured before the end record is appended, or that record would count as part of the
  // directory. With no entries it is 0 and the archive is just the 22-byte end record plus the
  // comment.
  uint32_t dir_size = static_cast<uint32_t>(out.size()) - dir_at;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, dir_size);
  put32(out, dir_at);
  put16(out, static_cast<uint32_t>(comment.size()));
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

}  // namespace tesk_test::zip
