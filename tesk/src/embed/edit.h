// Changing a finished level file: in place, one extension section at a time under an
// exclusive lock (the identity never changes), or whole, by writing a new file beside
// the target and moving it over the target.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "file/format.h"

namespace tesk {
struct BakedShot;
}

namespace tesk::file {

class LevelFile;

// An opened level under an exclusive advisory lock, held until the handle is dropped.
struct EditHandle {
  LevelHeader header;
  std::vector<Section> sections;
  fs::File file;
};

// Opens read-write, locks (waiting for another holder), checks header and table, and
// cuts any tail past the content end left by an interrupted edit.
EditHandle open_for_edit(const std::string& path);
// The reserved region [64, floor).
std::vector<uint8_t> read_region(const fs::File& file, const EditHandle& h);
// Writes `n` entries as a new table beside the live one and syncs; gives its offset.
uint64_t write_table(const fs::File& file, const EditHandle& h, std::span<const Section> entries, uint64_t n);
// Switches the header to a new table with one 24-byte write, then syncs.
void commit(const fs::File& file, uint64_t table_digest, uint64_t count, uint64_t table_offset);

// Adds or replaces the extension section `tag` of the level at `path` in place.
void put_ext(const std::string& path, std::string_view tag, std::span<const uint8_t> bytes);

// Stores the level's stills as its `tesk.shots` section, in place.
void put_shots(const std::string& path, std::span<const BakedShot> shots);

// One section a rewrite writes.
struct Put {
  std::vector<uint8_t> data;
  Tag tag;
  uint16_t version = 0;
  bool identity = false;
  bool raw = false;  // stored in raw chunks instead of packed
};

struct Rewrite {
  std::vector<Put> put;
  std::vector<Tag> drop;
};

inline constexpr uint64_t REWRITE_MAX_SECTIONS = 1015;
// Room for two tables of n entries and 17 more.
uint64_t rewrite_floor(uint64_t n);

// Writes `level`, changed as `rw` asks, to a temporary file beside `path`, syncs it and
// moves it over `path`; gives the new identity. `path` may be the level's own file.
uint64_t rewrite(const LevelFile& level, const std::string& path, const Rewrite& rw);

namespace detail {
// Called before every change an in-place edit makes to the file ("truncate", "payload",
// "sync", "table", "commit"); a hook that throws stands for a crash at that point.
using EditHook = std::function<void(std::string_view step)>;
void set_edit_hook(EditHook hook);
}  // namespace detail

}  // namespace tesk::file
