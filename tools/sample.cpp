// Writes a small sample level (extension sections only, since it carries no map) and
// prints the section table and level identity read back from the file.
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include "core/blake3.h"
#include "core/error.h"
#include "core/fs.h"
#include "file/format.h"
#include "file/level_file.h"
#include "payload/payload.h"

using namespace tesk;

namespace {

struct Planned {
  std::string tag;
  uint16_t version;
  uint16_t flags;
  std::vector<uint8_t> raw;
};

std::vector<Planned> sample_sections() {
  std::vector<Planned> out;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += fmt::format("spawn {} at {} {} 24\n", i, i * 64 % 4096, i * 96 % 2048);
  out.push_back({"sample.text", 0, file::FLAG_IDENTITY, {text.begin(), text.end()}});

  std::mt19937 rng(2024);
  std::vector<uint8_t> noise(65536);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  out.push_back({"sample.noise", 0, file::FLAG_IDENTITY, noise});

  // Over 4 MiB, so it spans two chunks.
  std::vector<uint8_t> grid(5 << 20);
  for (size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<uint8_t>((i / 4096) ^ (i % 64));
  out.push_back({"sample.grid", 1, file::FLAG_IDENTITY, grid});

  std::string notes = "made by tesk-sample\n";
  out.push_back({"sample.notes", 0, 0, {notes.begin(), notes.end()}});
  return out;
}

void write_sample(const std::string& path) {
  std::vector<Planned> plan = sample_sections();
  std::vector<std::vector<uint8_t>> stored;
  std::vector<file::Section> sections;
  const uint64_t floor = file::payload_floor(plan.size());
  uint64_t at = floor;
  for (const Planned& p : plan) {
    stored.push_back(payload::pack_section(p.raw));
    file::Section s;
    s.tag = file::Tag::from_name(p.tag);
    s.version = p.version;
    s.flags = p.flags;
    s.offset = at;
    s.stored = stored.back().size();
    s.raw = p.raw.size();
    s.digest = payload::section_digest(stored.back());
    at += s.stored;
    sections.push_back(s);
  }
  std::vector<uint8_t> region;
  for (const file::Section& s : sections) file::put_entry(region, s);
  region.resize(floor - file::HEADER_SIZE, 0);

  file::LevelHeader h;
  h.count = sections.size();
  h.table_offset = file::HEADER_SIZE;
  h.floor = floor;
  h.table_digest = file::table_digest(region, h.count);
  h.identity = file::identity_of(sections);

  fs::TempFile tmp(path);
  with_context(fmt::format("write {}", tmp.path()), [&] {
    auto head = file::put_header(h);
    payload::write_at(tmp.file(), head, 0);
    payload::write_at(tmp.file(), region, file::HEADER_SIZE);
    for (size_t i = 0; i < sections.size(); ++i) payload::write_at(tmp.file(), stored[i], sections[i].offset);
  });
  tmp.commit();
}

void show(const std::string& path) {
  file::LevelFile lf = file::LevelFile::read(path);
  file::HeaderInfo info = file::LevelFile::read_header(path);
  fmt::print("{} ({} bytes, {} sections, payload floor {})\n", path, info.size, lf.sections.size(), lf.header.floor);
  fmt::print("{:<16} {:>7} {:>5} {:>9} {:>9} {:>9}  {}\n", "tag", "version", "flags", "offset", "stored", "raw",
             "digest");
  for (const file::Section& s : lf.sections) {
    // Reading each section back unpacks it and checks its size against the table.
    lf.raw_of(s);
    fmt::print("{:<16} {:>7} {:>5} {:>9} {:>9} {:>9}  {}\n", s.tag.as_str(), s.version, s.flags, s.offset, s.stored,
               s.raw, blake3::hex(s.digest));
  }
  fmt::print("level identity {:016x}\n", lf.identity());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tesk-sample <path.tesk>\n");
    return 2;
  }
  try {
    write_sample(argv[1]);
    show(argv[1]);
  } catch (...) {
    std::fprintf(stderr, "tesk-sample: %s\n", describe_exception(std::current_exception()).c_str());
    return 1;
  }
  return 0;
}
