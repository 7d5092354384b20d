// The storage view of one Apex map: its own paks, the two shared paks (opened only when
// an asset is missing from the map's), its streaming files, the search by GUID, and the
// wrap assets that carry the map's rBSP lumps and entity files.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engines/apex/rpak/rpak.h"
#include "engines/apex/starpak/starpak.h"

namespace tesk_bake::apex::vfs {

// The paks folder of `path`: "steam" for the local Steam install, the folder itself, or
// its paks/Win64 or Win64 sub-folder.
std::string paks_dir(const std::string& path);

// The maps of a paks folder: stems of "mp_*_client_perm.rpak" with "{stem}.rpak"
// beside them, sorted bytewise.
std::vector<std::string> map_names(const std::string& dir);

struct Wrap {
  std::string name;
  rpak::PagePtr data;
  int64_t streamed = -1, opt_streamed = -1;
  size_t pak = 0;
  uint32_t stored = 0, size = 0;
  uint16_t flags = 0;  // bit 0 packed, bit 2 two bytes to skip, bit 4 streamed
};

struct Found {
  const rpak::Rpak* pak = nullptr;
  const rpak::AssetEntry* entry = nullptr;
};

// Bigger wrapped files than this, or than the bake's memory budget, are refused before
// any buffer is made for them.
inline constexpr uint64_t MAX_WRAP_BYTES = uint64_t(1) << 30;

class ApexVfs {
 public:
  // Opens "{map}.rpak" (which must exist), then "{map}_client_perm.rpak" and
  // "{map}_client_temp.rpak" where they exist.
  ApexVfs(std::string dir, std::string map);
  // Over already opened paks (tests and fuzzers).
  ApexVfs(std::string dir, std::string map, std::vector<rpak::Rpak> paks);

  // The map paks in order, then common.rpak, then common_mp.rpak.
  std::optional<Found> find(uint64_t guid) const;
  void prefetch() const;
  std::vector<Wrap> wraps() const;
  std::vector<uint8_t> wrap_bytes(const Wrap& w) const;
  std::vector<uint8_t> read_streamed(const rpak::Rpak& pak, int64_t offset, uint64_t length) const;
  // Whether the common pak `i` (0: common.rpak, 1: common_mp.rpak) has been opened.
  bool common_opened(size_t i) const;
  // A report note for each common pak that was asked for and could not be read: its
  // path and the error. Call once the lookups are done.
  std::vector<std::string> unread_notes() const;

  std::string dir;
  std::string map;
  std::vector<rpak::Rpak> paks;
  starpak::Starpaks starpaks;

 private:
  const rpak::Rpak* common(size_t i) const;
  struct Cell {
    std::once_flag once;
    std::optional<rpak::Rpak> pak;
    std::atomic<bool> tried{false};
    std::string error;  // set with `pak` left empty when opening failed
  };
  mutable Cell common_[2];
};

// The entry of `guid` in `pak`: a binary search, then a scan in file order.
const rpak::AssetEntry* find_in(const rpak::Rpak& pak, uint64_t guid);

}  // namespace tesk_bake::apex::vfs
