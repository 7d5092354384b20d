#include "embed/write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

#include "codec/acoustics.h"
#include "codec/cameras.h"
#include "codec/entities.h"
#include "codec/image_table.h"
#include "codec/minimap.h"
#include "codec/sites.h"
#include "codec/skies.h"
#include "core/blake3.h"
#include "core/error.h"
#include "core/pool.h"
#include "embed/embed.h"
#include "geometry/geometry.h"
#include "geometry/meta.h"
#include "geometry/props.h"
#include "geometry/variants.h"
#include "level/blobs.h"
#include "level/level.h"
#include "lighting/lighting.h"
#include "payload/payload.h"
#include "sim/sim.h"

namespace tesk::file {

namespace {

constexpr const char* WRITER_GONE = "the level writer went away";

detail::SectionHook& section_hook() {
  static detail::SectionHook hook;
  return hook;
}

std::vector<uint8_t> encode_core(SectionKind k, const BakedLevel& l, const embed::BakedImages& images) {
  switch (k) {
    case SectionKind::Meta:
      return codec::meta_encode(l.name, l.meta);
    case SectionKind::Variants:
      return codec::variants_encode(l.variants);
    case SectionKind::Sim:
      return codec::sim_encode(codec::sim_source(l));
    case SectionKind::Geometry:
      return codec::geometry_encode(l.materials, l.vertices, l.indices, l.batches);
    case SectionKind::Textures:
      return codec::image_refs_encode(images.textures);
    case SectionKind::Lightmaps:
      return codec::lightmaps_encode(l.lightmaps);
    case SectionKind::Skies:
      return codec::sky_refs_encode(images.skies);
    case SectionKind::Minimap:
      return codec::minimap_encode(*l.minimap);
    case SectionKind::Lighting:
      return codec::lighting_encode(lighting_of(l));
    case SectionKind::Entities:
      return codec::entities_encode(l.entities);
    case SectionKind::Cubemaps:
      return codec::images_encode(l.cubemaps);
    case SectionKind::Acoustics:
      return codec::acoustics_encode(l.acoustics);
    case SectionKind::Props:
      return codec::props_encode(l.props);
    case SectionKind::Cameras:
      return codec::cameras_encode(l.cameras);
    case SectionKind::Sites:
      return codec::sites_encode(l.sites);
  }
  throw Fault("unknown section kind");
}

// The serializer: every planned section in order into the sink.
void serialize(ChunkSink& sink, const BakedLevel& level, const embed::BakedImages& images, const Plan& plan,
               const std::function<void()>& before_assets) {
  sink.start();
  for (const PlanEntry& e : plan.entries) {
    with_context(fmt::format("write {}", e.tag), [&] {
      if (section_hook()) section_hook()(e.tag);
      switch (e.source) {
        case PlanSource::Core: {
          if (e.kind == SectionKind::Geometry) {
            codec::geometry_stream(level.materials, level.vertices, level.indices, level.batches,
                                   [&](std::span<const uint8_t> b) { sink.write_all(b); });
            break;
          }
          std::vector<uint8_t> bytes = encode_core(e.kind, level, images);
          sink.write_all(bytes);
          break;
        }
        case PlanSource::Ext:
          sink.write_all(level.extensions[e.ext].bytes);
          break;
        case PlanSource::Blobs:
          sink.write_all(blobs_encode(level.blobs));
          break;
        case PlanSource::Assets:
          if (before_assets) before_assets();
          images.write_assets([&](std::span<const uint8_t> b) { sink.write_all(b); }, level);
          break;
      }
      sink.end_section();
    });
  }
}

// The running state of the section whose chunks are arriving.
struct Current {
  std::vector<payload::Chunk> records;
  blake3::Hasher hasher;
  uint64_t stored = 0;
  uint64_t raw = 0;
};

// One thread of its own for the writes of raw chunks while the calling thread hashes
// them.
class Side {
 public:
  Side() {
    try {
      t_ = std::thread([this] { loop(); });
    } catch (const std::system_error& e) {
      fail("start the level writer: {}", e.what());
    }
  }
  ~Side() {
    settle();
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    cv_.notify_all();
    t_.join();
  }
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;

  void start(std::function<void()> f) {
    std::lock_guard<std::mutex> g(m_);
    job_ = std::move(f);
    busy_ = true;
    cv_.notify_all();
  }
  // Waits for the job started last; rethrows what it threw.
  void wait() {
    settle();
    if (err_) std::rethrow_exception(std::exchange(err_, nullptr));
  }
  // Runs `here` on this thread while `there` runs on the side thread.
  template <typename A, typename B>
  void both(A&& here, B&& there) {
    start(std::forward<B>(there));
    try {
      here();
    } catch (...) {
      settle();
      throw;
    }
    wait();
  }

 private:
  void settle() {
    std::unique_lock<std::mutex> g(m_);
    done_.wait(g, [&] { return !busy_; });
  }
  void loop() {
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
      cv_.wait(g, [&] { return stop_ || job_; });
      if (!job_) return;
      std::function<void()> f = std::move(job_);
      job_ = nullptr;
      g.unlock();
      std::exception_ptr e;
      try {
        f();
      } catch (...) {
        e = std::current_exception();
      }
      g.lock();
      err_ = e;
      busy_ = false;
      done_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable cv_, done_;
  std::function<void()> job_;
  std::exception_ptr err_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread t_;
};

// Raw chunks are stored as they come: written and hashed side by side, then handed back.
void flush_raw(Side& side, BufFile& out, Channel<std::vector<uint8_t>>& free,
               std::vector<std::vector<uint8_t>>& batch, Current& cur) {
  side.both(
      [&] {
        for (const auto& b : batch) cur.hasher.update(b);
      },
      [&] {
        for (const auto& b : batch) out.write(b);
      });
  for (auto& b : batch) {
    cur.stored += b.size();
    cur.raw += b.size();
    const auto n = static_cast<uint32_t>(b.size());
    cur.records.push_back({n, n, payload::CODEC_RAW});
    free.send(std::move(b));
  }
  batch.clear();
}

// Gives up both ends, so that the serializer's next send or buffer wait fails and
// the writing side's next receive finds none.
void give_up(Channel<Msg>& msgs, Channel<std::vector<uint8_t>>& free) {
  msgs.close_rx();
  free.close_tx();
  free.close_rx();
}

// One place of the packing window: the piece as it came, then its stored form, and a
// buffer for the frame, kept from item to item. Every buffer has room for a frame.
struct Slot {
  std::vector<uint8_t> piece;
  std::vector<uint8_t> into;
  payload::PackedChunk packed;
};

// The chunks of one section from `first` on, packed on the pool as they come, without
// waiting for a whole batch, and written and hashed in order on a thread of their own
// (item i is packed once item i - slots taken its place back). A piece goes back to
// the serializer once packed. True when the section's end came, false when the stream
// ended first.
// The wait for the next piece holds a pool thread, which is sound because the encoders
// of these sections use no pool; the embedded store, whose writer packs on the pool,
// goes the raw way instead.
bool stream_packed(Channel<Msg>& msgs, Channel<std::vector<uint8_t>>& free, BufFile& out, Current& cur,
                   std::vector<Slot>& slots, Msg first) {
  if (first.end) return true;
  bool ended = false;
  const size_t window = slots.size();
  auto guard = [&](auto&& f) {
    try {
      f();
    } catch (...) {
      give_up(msgs, free);
      throw;
    }
  };
  pool::ordered_stream(
      window,
      [&](size_t i) {
        Slot& s = slots[i % window];
        if (i == 0) {
          s.piece = std::move(first.chunk);
          return true;
        }
        std::optional<Msg> m = msgs.recv();
        if (!m) return false;
        if (m->end) {
          ended = true;
          return false;
        }
        s.piece = std::move(m->chunk);
        return true;
      },
      [&](size_t i) {
        guard([&] {
          Slot& s = slots[i % window];
          s.packed = payload::pack_chunk(std::move(s.piece), std::move(s.into));
          free.send(std::move(s.packed.piece));
        });
      },
      [&](size_t i) {
        guard([&] {
          Slot& s = slots[i % window];
          const payload::PackedChunk& p = s.packed;
          out.write(p.stored);
          cur.hasher.update(p.stored);
          cur.stored += p.stored.size();
          cur.raw += p.chunk.raw;
          cur.records.push_back(p.chunk);
          s.into = std::move(s.packed.stored);
        });
      });
  return ended;
}

}  // namespace

namespace detail {
void set_section_hook(SectionHook hook) { section_hook() = std::move(hook); }
}  // namespace detail

// ---- BufFile ----

BufFile::BufFile(fs::File& file, size_t capacity) : file_(&file), cap_(capacity) { buf_.reserve(cap_); }

namespace {

// Starts the disk write of bytes just written, without waiting for it: the sync that
// ends a whole-file write then finds little left to do. Advice only; the sync reports
// any error.
void start_writeback(const fs::File& f, uint64_t at, uint64_t n) {
  if (n > 0) ::sync_file_range(f.fd(), static_cast<off_t>(at), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
}

}  // namespace

void BufFile::write(std::span<const uint8_t> bytes) {
  if (buf_.size() + bytes.size() > cap_) flush();
  if (bytes.size() >= cap_) {
    file_->write_at(pos_, bytes);
    start_writeback(*file_, pos_, bytes.size());
    pos_ += bytes.size();
    return;
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

void BufFile::zeros(uint64_t n) {
  static const std::vector<uint8_t> z(65536, 0);
  while (n > 0) {
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n, z.size()));
    write(std::span<const uint8_t>(z.data(), k));
    n -= k;
  }
}

void BufFile::flush() {
  if (buf_.empty()) return;
  // On failure the buffered bytes are dropped: nothing is written at a wrong place later.
  std::vector<uint8_t> pending;
  pending.swap(buf_);
  const uint64_t at = pos_;
  pos_ += pending.size();
  file_->write_at(at, pending);
  start_writeback(*file_, at, pending.size());
  pending.clear();
  buf_.swap(pending);
}

void BufFile::seek(uint64_t pos) {
  flush();
  pos_ = pos;
}

// ---- ChunkSink ----

ChunkSink::ChunkSink(Channel<Msg>& msgs, Channel<std::vector<uint8_t>>& free) : msgs_(&msgs), free_(&free) {}

void ChunkSink::take() {
  auto b = free_->recv();
  if (!b) fail_text(WRITER_GONE);
  buf_ = std::move(*b);
  buf_.clear();
}

void ChunkSink::start() { take(); }

size_t ChunkSink::write(std::span<const uint8_t> bytes) {
  const size_t room = payload::CHUNK_MAX - buf_.size();
  const size_t n = std::min(room, bytes.size());
  buf_.insert(buf_.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
  if (buf_.size() == payload::CHUNK_MAX) {
    send(Msg{std::move(buf_), false});
    take();
  }
  return n;
}

void ChunkSink::write_all(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) bytes = bytes.subspan(write(bytes));
}

void ChunkSink::send(Msg m) {
  if (!msgs_->send(std::move(m))) fail_text(WRITER_GONE);
}

void ChunkSink::end_section() {
  if (!buf_.empty()) {
    send(Msg{std::move(buf_), false});
    take();
  }
  send(Msg{{}, true});
}

// ---- streaming ----

std::vector<Section> write_into(BufFile& out, const BakedLevel& level, const embed::BakedImages& images,
                                const Plan& plan, const std::function<void()>& before_assets) {
  const size_t w = std::max<size_t>(1, pool::threads());
  Channel<Msg> msgs(w);
  Channel<std::vector<uint8_t>> free(0);
  // Pieces and stored forms trade buffers (a piece kept raw is its own stored form), so
  // every buffer has room for a frame; they come from and go back to the buffers kept
  // from earlier writes.
  for (size_t i = 0; i < 2 * w; ++i) free.send(payload::chunk_buffer());

  std::exception_ptr ser_error;
  bool ser_panicked = false;
  auto body = [&] {
    ChunkSink sink(msgs, free);
    try {
      serialize(sink, level, images, plan, before_assets);
      payload::give_chunk_buffer(sink.release());
    } catch (const Error&) {
      ser_error = std::current_exception();
    } catch (...) {
      ser_panicked = true;
    }
    msgs.close_tx();
    // After a clean end the writer takes the free buffers back for later writes.
    if (ser_error || ser_panicked) free.close_rx();
  };
  Side side;
  std::thread thread;
  try {
    thread = std::thread(body);
  } catch (const std::system_error& e) {
    fail("start the level serializer: {}", e.what());
  }

  std::vector<Section> done;
  std::vector<std::vector<uint8_t>> batch;
  batch.reserve(w);
  std::vector<Slot> slots(2 * w);
  for (Slot& s : slots) s.into = payload::chunk_buffer();
  Current cur;
  size_t next = 0;
  uint64_t offset = plan.floor;
  try {
    while (std::optional<Msg> msg = msgs.recv()) {
      const PlanEntry* entry = next < plan.entries.size() ? &plan.entries[next++] : nullptr;
      bool ended = false;
      if (entry && entry->source == PlanSource::Assets) {
        // Stored raw: written and hashed batch by batch, off the pool, so that the
        // serializer's own packing of the store has the pool meanwhile.
        for (;;) {
          if (msg->end) {
            flush_raw(side, out, free, batch, cur);
            ended = true;
            break;
          }
          batch.push_back(std::move(msg->chunk));
          if (batch.size() == w) flush_raw(side, out, free, batch, cur);
          msg = msgs.recv();
          if (!msg) break;
        }
      } else {
        ended = stream_packed(msgs, free, out, cur, slots, std::move(*msg));
      }
      if (!ended) break;
      if (!entry) fail_text("more sections than the table holds");
      const uint64_t limit = entry->tag.dotted() ? EXT_RAW_MAX : CORE_RAW_MAX;
      if (cur.raw > limit) fail("{} section of {} B is past what the format carries", entry->tag, cur.raw);
      std::vector<uint8_t> tail = payload::chunk_tail(cur.records);
      out.write(tail);
      cur.hasher.update(tail);
      Section s;
      s.tag = entry->tag;
      s.version = entry->version;
      s.flags = entry->flags;
      const blake3::Hash h = cur.hasher.finalize();
      std::copy(h.begin(), h.begin() + 16, s.digest.begin());
      s.offset = offset;
      s.stored = cur.stored + tail.size();
      s.raw = cur.raw;
      offset += s.stored;
      done.push_back(s);
      cur = Current{};
    }
  } catch (...) {
    give_up(msgs, free);
    thread.join();
    throw;
  }
  thread.join();
  std::vector<std::vector<uint8_t>> idle;
  free.try_recv_all(idle);
  free.close_rx();
  for (auto& b : idle) payload::give_chunk_buffer(std::move(b));
  for (Slot& s : slots) payload::give_chunk_buffer(std::move(s.into));
  if (ser_panicked) fail_text("the level serializer panicked");
  if (ser_error) std::rethrow_exception(ser_error);
  if (done.size() != plan.entries.size()) fail("{} of {} sections were written", done.size(), plan.entries.size());
  return done;
}

// ---- checks before writing ----

namespace {

template <typename F>
void dry_read(std::string_view tag, F&& f) {
  with_context(fmt::format("`.tesk` {} section", tag), f);
}

void image_ok(const BakedImage& im) {
  codec::image_extent_ok(im.width, im.height, im.mips, im.layers);
}

template <size_t N>
void images_ok(const std::optional<std::array<BakedImage, N>>& a) {
  if (a) for (const auto& im : *a) image_ok(im);
}

}  // namespace

// The image side limit alone: an image the codecs cannot describe would make a file
// that no reader, lenient or strict, opens. Everything else of the model is checked
// when a level is read whole.
void check_writable(const BakedLevel& level) {
  dry_read("textures", [&] {
    for (const auto& t : level.textures) image_ok(t);
  });
  dry_read("skies", [&] {
    for (const auto& s : level.skies) image_ok(s.cube);
  });
  dry_read("lighting", [&] {
    if (level.light_grid) {
      const auto& g = *level.light_grid;
      image_ok(g.ambient);
      image_ok(g.directional);
      image_ok(g.direction);
      images_ok(g.faces);
      if (g.sun_visibility) image_ok(*g.sun_visibility);
    }
    if (level.sky_vis) image_ok(level.sky_vis->image);
  });
  dry_read("lightmaps", [&] {
    for (const auto& p : level.lightmaps) {
      image_ok(p.color);
      images_ok(p.l1);
      if (p.sun_visibility) image_ok(*p.sun_visibility);
      images_ok(p.bump);
      for (const auto& s : p.styles) image_ok(s.color);
    }
  });
  dry_read("cubemaps", [&] {
    for (const auto& c : level.cubemaps) image_ok(c);
  });
}

// ---- the whole write ----

void write(const std::string& path, const BakedLevel& level) {
  check_writable(level);

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail_errno(fmt::format("create {}", path), errno);
  fs::File file(fd);
  write_to(file, path, level);
}

void write_to(fs::File& file, const std::string& path, const BakedLevel& level) {
  check_writable(level);
  BufFile out(file);

  // Keying sizes the embedded store (and refuses one no reader would open) before the
  // first byte is written; its errors are returned as they are.
  const embed::BakedImages images = embed::baked_images(level);
  const Plan plan = plan_level(level, images.lead.has_value());

  out.zeros(plan.floor);
  std::vector<Section> entries = write_into(out, level, images, plan, {});

  out.flush();
  std::vector<uint8_t> table;
  table.reserve(entries.size() * ENTRY_SIZE);
  for (const auto& s : entries) put_entry(table, s);
  // The reader's whole-table rules (the unpacked total against the file's size among
  // them) can only be tested now that the stored sizes are known: a file they refuse
  // keeps its all-zero header and the write fails with the reader's message.
  with_context(path, [&] { parse_entries(table, entries.size(), plan.floor, out.pos()); });
  std::vector<uint8_t> region = table;
  region.resize(plan.floor - HEADER_SIZE, 0);
  LevelHeader h;
  h.identity = identity_of(entries);
  h.table_digest = table_digest(region, entries.size());
  h.count = entries.size();
  h.table_offset = HEADER_SIZE;
  h.floor = plan.floor;
  const auto head = put_header(h);

  out.seek(HEADER_SIZE);
  out.write(table);
  out.seek(0);
  out.write(head);
  with_context("flush the level", [&] { out.flush(); });
}

}  // namespace tesk::file
