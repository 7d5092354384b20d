// A read-only store: one `.krin` file (or a byte range of a file) opened with every
// check of its lead, read by positioned reads so any number of threads may share it.
#pragma once

#include <filesystem>
#include <string>

#include "core/fs.h"
#include "krin/format.h"
#include "krin/mod.h"

namespace tesk::krin {

class Krin final : public BlobStore {
 public:
  static Krin open(const std::filesystem::path& path);
  // Takes the file over; it is closed when opening fails.
  static Krin from_file(fs::File file, uint64_t base, uint64_t size, std::string label);

  Krin(Krin&&) noexcept = default;
  Krin& operator=(Krin&&) noexcept = default;

  const KrinIndex& index() const { return index_; }
  uint64_t base() const { return base_; }
  uint64_t size() const { return size_; }

  std::vector<uint8_t> read_payload(const Entry& entry) const;
  // Every blob unpacks and matches its key; fails with the first failure found.
  void verify() const;

  std::optional<BlobStat> stat(const Key& key) const override;
  std::optional<Payload> payload(const Key& key) const override;
  std::string label() const override { return label_; }

 private:
  Krin() = default;
  std::vector<uint8_t> read_range(uint64_t offset, uint64_t n) const;

  KrinIndex index_;
  std::string label_;
  fs::File file_;
  uint64_t base_ = 0;
  uint64_t size_ = 0;
};

}  // namespace tesk::krin
