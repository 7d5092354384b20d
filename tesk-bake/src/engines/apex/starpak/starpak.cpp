/*
 * Reads byte ranges from streaming files, opening each file when a read first needs it. `read_at`
 * checks the name, finds or opens the file, checks the range against the size taken at open, and
 * reads with the lock released.
 */
#include "engines/apex/starpak/starpak.h"

#include <fmt/format.h>

#include "core/error.h"
#include "core/unfilled.h"

namespace tesk_bake::apex::starpak {

size_t Starpaks::open_count() const {
  std::lock_guard<std::mutex> g(mutex_);
  return open_.size();
}

std::vector<uint8_t> Starpaks::read_at(const std::string& name, int64_t offset, uint64_t length) const {
  if (offset < 0) tesk::fail("a streamed asset has no offset in {}", name);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    tesk::fail("{} is not a streaming file name", name);
  std::shared_ptr<const Opened> f;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // The shared pointer keeps the file open for this read even if another thread replaces the
    // table's entry.
    if (auto it = open_.find(name); it != open_.end()) f = it->second;
  }
  if (!f) {
    auto made = std::make_shared<Opened>();
    made->path = dir + "/" + name;
    tesk::with_context("the map streams data this install does not have",
                       [&] { made->file = tesk::fs::File::open_regular(made->path); });
    made->size = made->file.size();
    // Two threads may both miss and open the same file. The later one replaces the entry, and each
    // reads through its own handle.
    std::lock_guard<std::mutex> g(mutex_);
    open_[name] = made;
    f = std::move(made);
  }
  uint64_t at = static_cast<uint64_t>(offset);
  // Tested by subtraction, because the sum itself would wrap.
  if (length > UINT64_MAX - at) tesk::fail("a streamed read of {} B at {} overflows", length, offset);
  uint64_t end = at + length;
  if (end > f->size) tesk::fail("{} holds {} B, a streamed read wants {}", f->path, f->size, end);
  // Filled whole by the read or dropped with its error: no zero fill first.
  std::vector<uint8_t> out = tesk::unfilled_bytes(length);
  if (length != 0)
    tesk::with_context(fmt::format("read {} B at {} of {}", length, offset, f->path),
                       [&] { f->file.read_exact_at(at, out); });
  return out;
}

}  // namespace tesk_bake::apex::starpak
