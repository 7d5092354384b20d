// Sealed stores: the streaming writer for store files and the in-memory builders of
// embedded stores. Payloads arrive already packed.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/fs.h"
#include "krin/mod.h"

namespace tesk::krin {

namespace sysio {
class BufWriter;
}

struct Planned {
  Key key;
  Descriptor descriptor;
  uint64_t raw = 0;
  Kind kind = Kind::Image;
};

struct Finished {
  std::filesystem::path path;
  uint64_t content_id = 0;
  uint64_t blobs = 0;
  uint64_t bytes = 0;
};

// Merges repeated keys of equal size and sorts by key.
std::vector<Planned> sorted_plan(std::vector<Planned> planned);

class Writer {
 public:
  // "{id}" in the file name becomes the content id of the plan.
  static Writer create(const std::filesystem::path& path, std::vector<Planned> planned);

  Writer(Writer&&) noexcept = default;
  Writer& operator=(Writer&&) = delete;
  ~Writer();

  void write_payload(const Key& key, std::span<const uint8_t> stored);
  // Writes the lead, syncs and renames into place; the writer is spent afterwards.
  Finished finish();

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& temp() const { return temp_; }

 private:
  Writer() = default;
  void discard();
  [[noreturn]] void broken() const;

  std::filesystem::path temp_;
  std::filesystem::path path_;
  std::vector<Entry> entries_;
  std::vector<bool> written_;
  std::unique_ptr<fs::File> file_;  // kept at one address for the buffer
  std::unique_ptr<sysio::BufWriter> out_;
  uint64_t next_ = 0;
  bool failed_ = false;
};

// Lead of a sealed store whose payloads follow it in the order given.
std::vector<uint8_t> sealed_lead(std::span<const Planned> planned, std::span<const uint64_t> stored_sizes);
// A whole sealed store in memory: the lead, then every payload in the order given.
std::vector<uint8_t> sealed_bytes(std::vector<std::pair<Planned, std::vector<uint8_t>>> blobs);

std::filesystem::path temp_beside(const std::filesystem::path& path);

}  // namespace tesk::krin
