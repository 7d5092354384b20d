// A small level writer for tests: sections packed as the format stores them, table at
// 64, payloads back to back from the floor (in table order unless told otherwise).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/fs.h"
#include "file/format.h"
#include "payload/payload.h"

namespace tesk::fixture {

// The message of the error `f` raises, or "" when it raises none.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

struct Part {
  std::string tag;
  uint16_t version = 0;
  uint16_t flags = 1;
  std::vector<uint8_t> raw;
  bool store_raw = false;  // every chunk uncompressed, as an embedded store must be
};

// The chunked form with every chunk kept raw.
inline std::vector<uint8_t> raw_form(std::span<const uint8_t> raw) {
  std::vector<payload::Chunk> chunks;
  for (size_t at = 0; at < raw.size(); at += payload::CHUNK_MAX) {
    const auto n = static_cast<uint32_t>(std::min(payload::CHUNK_MAX, raw.size() - at));
    chunks.push_back(payload::Chunk{n, n, payload::CODEC_RAW});
  }
  std::vector<uint8_t> out(raw.begin(), raw.end());
  std::vector<uint8_t> tail = payload::chunk_tail(chunks);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

struct Built {
  std::vector<uint8_t> bytes;
  std::vector<file::Section> sections;
  file::LevelHeader header;
};

inline std::vector<uint8_t> text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// `file_order` lists table indexes in the order their payloads are laid out.
inline Built build_level(const std::vector<Part>& parts, std::vector<size_t> file_order = {}) {
  if (file_order.empty()) {
    file_order.resize(parts.size());
    std::iota(file_order.begin(), file_order.end(), size_t{0});
  }
  Built b;
  std::vector<std::vector<uint8_t>> stored;
  for (const Part& p : parts) {
    stored.push_back(p.store_raw ? raw_form(p.raw) : payload::pack_section(p.raw));
    file::Section s;
    s.tag = file::Tag::from_name(p.tag);
    s.version = p.version;
    s.flags = p.flags;
    s.raw = p.raw.size();
    s.stored = stored.back().size();
    s.digest = payload::section_digest(stored.back());
    b.sections.push_back(s);
  }
  const uint64_t floor = file::payload_floor(parts.size());
  uint64_t at = floor;
  for (size_t i : file_order) {
    b.sections[i].offset = at;
    at += stored[i].size();
  }
  std::vector<uint8_t> region;
  for (const file::Section& s : b.sections) file::put_entry(region, s);
  region.resize(floor - 64, 0);
  b.header.count = parts.size();
  b.header.table_offset = 64;
  b.header.floor = floor;
  b.header.table_digest = file::table_digest(region, parts.size());
  b.header.identity = file::identity_of(b.sections);
  auto head = file::put_header(b.header);
  b.bytes.assign(head.begin(), head.end());
  b.bytes.insert(b.bytes.end(), region.begin(), region.end());
  b.bytes.resize(at);
  for (size_t i : file_order) {
    std::copy(stored[i].begin(), stored[i].end(), b.bytes.begin() + b.sections[i].offset);
  }
  return b;
}

// A fresh folder under the system temp folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "tesk-test-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  std::string write(std::string_view name, std::span<const uint8_t> bytes) const {
    std::string p = file(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    fs::write_file(p, bytes);
    return p;
  }

 private:
  std::string path_;
};

}  // namespace tesk::fixture
