// The level writer: one pass over the level model, without building the file in
// memory. A serializer thread encodes the sections in plan order and streams them as
// 4 MiB chunks over a bounded channel; the calling thread packs each batch of chunks on
// the pool, writes them, hashes every section and writes the table and header last.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/fs.h"
#include "file/format.h"
#include "level/plan.h"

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

// A channel between two threads; either end may close. `cap` 0 is unbounded.
template <typename T>
class Channel {
 public:
  explicit Channel(size_t cap) : cap_(cap) {}

  // False when the receiving end has gone.
  bool send(T v) {
    std::unique_lock<std::mutex> g(m_);
    not_full_.wait(g, [&] { return rx_closed_ || cap_ == 0 || q_.size() < cap_; });
    if (rx_closed_) return false;
    q_.push_back(std::move(v));
    not_empty_.notify_one();
    return true;
  }
  // None once the sending end has gone and everything queued was received, or when the
  // receiving end closed itself.
  std::optional<T> recv() {
    std::unique_lock<std::mutex> g(m_);
    not_empty_.wait(g, [&] { return rx_closed_ || tx_closed_ || !q_.empty(); });
    if (rx_closed_ || q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    not_full_.notify_one();
    return v;
  }
  void close_tx() {
    std::lock_guard<std::mutex> g(m_);
    tx_closed_ = true;
    not_empty_.notify_all();
  }
  void close_rx() {
    std::lock_guard<std::mutex> g(m_);
    rx_closed_ = true;
    q_.clear();
    not_full_.notify_all();
    not_empty_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable not_full_, not_empty_;
  std::deque<T> q_;
  size_t cap_;
  bool tx_closed_ = false;
  bool rx_closed_ = false;
};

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
