// The level writer: one pass over the level model, without building the file in
// memory. A serializer thread encodes the sections in plan order and streams them as
// 4 MiB chunks over a bounded channel; the calling thread packs the chunks on the pool
// as they come, a window of them in flight, while a thread of its own writes and hashes
// them in order; the table and header go last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/fs.h"
#include "file/format.h"
#include "embed/plan.h"

namespace tesk {
struct BakedLevel;
}
namespace tesk::embed {
struct BakedImages;
}

namespace tesk::file {

inline constexpr size_t WRITE_BUFFER = 1048576;

// Writes `level` to exactly `path` (created or truncated); the file is neither synced
// nor moved. The model is not validated: that is the strict reader's work, and the
// lenient reader and the diagnostics open what it refuses. Only what would make a file
// that no reader opens is refused: image sides past the format, and a table the
// reader's rules refuse.
void write(const std::string& path, const BakedLevel& level);
// The same into an empty file the caller opened for writing;
// `path` names it in messages. Neither synced nor closed.
void write_to(fs::File& file, const std::string& path, const BakedLevel& level);

// The image side limit of every image the level stores.
void check_writable(const BakedLevel& level);

// A file written sequentially through a buffer, with explicit moves for the table and
// header. Write errors are the bare system errors.
class BufFile {
 public:
  BufFile(fs::File& file, size_t capacity = WRITE_BUFFER);
  void write(std::span<const uint8_t> bytes);
  void zeros(uint64_t n);
  void flush();
  void seek(uint64_t pos);  // flushes first
  uint64_t pos() const { return pos_ + buf_.size(); }
  fs::File& file() { return *file_; }

 private:
  fs::File* file_;
  size_t cap_;
  std::vector<uint8_t> buf_;
  uint64_t pos_ = 0;
};

// The serializer's stream and the pool of free buffers.
template <typename T>
using Channel = tesk::Channel<T>;

// What the serializer sends: a chunk of 1 to 4 MiB raw bytes of the current section,
// or the end of that section.
struct Msg {
  std::vector<uint8_t> chunk;
  bool end = false;
};

// The serializer's byte sink: fills a chunk buffer and sends it whenever it is full.
class ChunkSink {
 public:
  ChunkSink(Channel<Msg>& msgs, Channel<std::vector<uint8_t>>& free);
  // Takes the first buffer; fails when the writer has gone.
  void start();
  size_t write(std::span<const uint8_t> bytes);
  void write_all(std::span<const uint8_t> bytes);
  void send(Msg m);
  // Sends what the buffer holds, then the end of the section.
  void end_section();
  // The buffer it holds, once done.
  std::vector<uint8_t> release() { return std::move(buf_); }

 private:
  void take();
  Channel<Msg>* msgs_;
  Channel<std::vector<uint8_t>>* free_;
  std::vector<uint8_t> buf_;
};

// The streaming part: every planned section from the payload floor on; gives the
// finished entries in plan order. `out` is positioned at the floor.
// `before_assets` runs on the serializer before the embedded store is streamed.
std::vector<Section> write_into(BufFile& out, const BakedLevel& level, const embed::BakedImages& images,
                                const Plan& plan, const std::function<void()>& before_assets = {});

namespace detail {
// Called on the serializer thread before each section is produced; tests use it to
// make a section fail.
using SectionHook = std::function<void(const Tag&)>;
void set_section_hook(SectionHook hook);
}  // namespace detail

}  // namespace tesk::file
