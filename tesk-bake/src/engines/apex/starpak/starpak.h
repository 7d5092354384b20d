// The streaming files of one storage view: each opened on the first read that names it
// and kept open, read at absolute offsets by any number of threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/fs.h"

namespace tesk_bake::apex::starpak {

struct Opened {
  std::string path;
  uint64_t size = 0;  // as measured at open
  tesk::fs::File file;
};

class Starpaks {
 public:
  explicit Starpaks(std::string dir) : dir(std::move(dir)) {}

  // A new buffer of exactly `length` bytes at `offset` of the streaming file `name`.
  // The names "", "." and ".." are refused (they would name the folder or its parent);
  // a FIFO under the name fails instead of blocking.
  std::vector<uint8_t> read_at(const std::string& name, int64_t offset, uint64_t length) const;

  // How many files the table holds (tests check concurrent opens leave one).
  size_t open_count() const;

  std::string dir;

 private:
  mutable std::mutex mutex_;
  // Guarded by `mutex_`, which is never held while a file is opened or read.
  mutable std::unordered_map<std::string, std::shared_ptr<const Opened>> open_;
};

}  // namespace tesk_bake::apex::starpak
