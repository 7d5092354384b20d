// An opened level file: validated header and section table in memory, payloads read on
// demand with positioned reads, so one LevelFile serves many threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "file/format.h"

namespace tesk::krin {
class BlobStore;
class KrinIndex;
}  // namespace tesk::krin

namespace tesk::file {

// An extension section as the reader hands it out and the level model carries it.
struct Extension {
  std::string name;
  std::vector<uint8_t> bytes;
  uint16_t version = 0;
  bool identity = false;
  bool operator==(const Extension&) const = default;
};

struct HeaderInfo {
  uint64_t identity = 0;
  uint64_t size = 0;
};

// Extension names the program keeps for itself; the extension list leaves them out.
inline constexpr std::string_view ASSETS_TAG = "tesk.assets";
inline constexpr std::string_view BLOBS_TAG = "tesk.blobs";
inline constexpr std::string_view PACKS_TAG = "tesk.packs";
bool reserved_ext(std::string_view name);

class LevelFile {
 public:
  // Opens the file and reads its header and table (two reads); keeps no path.
  static LevelFile read(std::string_view path);
  // A level held in memory: the image is borrowed and must outlive the LevelFile.
  // Header and table are checked as for a file; `label` stands for the path in messages.
  static LevelFile read_image(std::span<const uint8_t> image, std::string_view label);
  // As `read`, with one read of the file's first `want` bytes (fewer when the file is
  // shorter) into `head`, which must outlive the LevelFile: the header, the table and
  // the sections lying inside those bytes are served from it.
  static LevelFile read_headed(std::string_view path, std::vector<uint8_t>& head, size_t want);
  // Identity and file size from the first 64 bytes.
  static HeaderInfo read_header(std::string_view path);

  LevelFile(LevelFile&&) noexcept = default;
  LevelFile& operator=(LevelFile&&) noexcept = default;

  // The unpacked bytes of one section of this file; read anew on every call.
  std::vector<uint8_t> raw_of(const Section& s) const;
  // The same bytes as `raw_of`, borrowed from the bytes read at opening when the section
  // lies there stored raw, else unpacked into `scratch`; valid while both live.
  std::span<const uint8_t> raw_view(const Section& s, std::vector<uint8_t>& scratch) const;
  // The core section of `kind` when present in an accepted version; sim and geometry
  // are required and fail otherwise.
  std::optional<std::vector<uint8_t>> core(SectionKind kind) const;
  // Every extension but the reserved ones, in table order.
  std::vector<Extension> extensions() const;
  bool has_ext(std::string_view name) const;
  std::optional<std::vector<uint8_t>> ext_bytes(std::string_view name) const;

  // Refuses a section that does not lie inside the file (or image), as raw_of does
  // before it sizes a buffer; bare errors.
  void check_stored(const Section& s) const;

  uint64_t identity() const { return header.identity; }
  // Exactly out.size() bytes at `offset` of the file (or image), by positioned reads.
  // Bare errors: the I/O error, "failed to fill whole buffer", or for an image
  // "`.tesk` ends early".
  void read_at(uint64_t offset, std::span<uint8_t> out) const;
  // Writes the first `length` bytes of the file (or image) at offset 0 of `out`, inside
  // the kernel where it can; bare errors as for `read_at` and the writes.
  void copy_to(const fs::File& out, uint64_t length) const;

  std::vector<Section> sections;
  LevelHeader header;
  // Blob stores through which keyed images resolve; none after `read`.
  std::shared_ptr<krin::BlobStore> stores;
  // Once-only cache of the embedded store's parsed index, filled on first use.
  struct AssetsIndex {
    std::mutex mu;
    std::shared_ptr<const krin::KrinIndex> index;
    bool filled = false;  // set once; `index` stays null for a level without a store
  };
  std::unique_ptr<AssetsIndex> assets_index = std::make_unique<AssetsIndex>();

 private:
  LevelFile() = default;
  const Section* find_ext(std::string_view name) const;

  fs::File file_;
  std::span<const uint8_t> image_;
  std::span<const uint8_t> head_;  // the file's first bytes, for `read_headed`
  bool from_image_ = false;
  uint64_t size_ = 0;
};

}  // namespace tesk::file
