#include "engines/apex/rpak/rpak.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "core/error.h"
#include "core/fs.h"
#include "core/pool.h"
#include "core/text.h"
#include "core/unfilled.h"
#include "readers/bytes/bytes.h"
#include "readers/kestrune/kestrune.h"

namespace tesk_bake::apex::rpak {

namespace ks = ::kestrune::stream;

constexpr uint32_t MAGIC = 0x6B615052;
constexpr uint64_t HEADER_SIZE = 128;
constexpr uint32_t NONE = 0xFFFFFFFF;

std::string AssetEntry::kind_str() const {
  char tag[4];
  std::memcpy(tag, &kind, 4);
  std::string_view s(tag, 4);
  return tesk::text::valid_utf8(s) ? std::string(s) : std::string("????");
}

// ---- Mapping ----

Mapping Mapping::map_file(const std::string& path) {
  tesk::fs::File f = tesk::fs::File::open_regular(path);
  uint64_t size = f.size();
  // An empty file is mapped as one byte; its length is decided here, before the map
  // is ever read, so that byte is never touched.
  size_t len = size == 0 ? 1 : static_cast<size_t>(size);
  void* p = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, f.fd(), 0);
  if (p == MAP_FAILED) tesk::fail_errno("mmap", errno);
  Mapping m;
  m.data_ = static_cast<const uint8_t*>(p);
  m.size_ = static_cast<size_t>(size);
  m.mapped_ = len;
  return m;
}

Mapping Mapping::hold(std::vector<uint8_t> bytes) {
  Mapping m;
  m.owned_ = std::move(bytes);
  m.data_ = m.owned_.data();
  m.size_ = m.owned_.size();
  return m;
}

Mapping::Mapping(Mapping&& o) noexcept
    : data_(o.data_), size_(o.size_), mapped_(o.mapped_), owned_(std::move(o.owned_)) {
  o.data_ = nullptr;
  o.size_ = o.mapped_ = 0;
}

Mapping& Mapping::operator=(Mapping&& o) noexcept {
  if (this != &o) {
    this->~Mapping();
    new (this) Mapping(std::move(o));
  }
  return *this;
}

Mapping::~Mapping() {
  if (mapped_ != 0) ::munmap(const_cast<uint8_t*>(data_), mapped_);
}

// ---- Body ----

namespace {

// Regions of dropped paks, kept for the next pak's decode instead of going back to the
// kernel at once: the kernel zeroes every fresh page on first touch, which costs about
// a fifth of the decode itself. Their pages are handed back lazily (MADV_FREE), so the
// kernel takes them whenever it needs the memory; a page it took comes back zeroed,
// which is harmless as every byte is written before it is read.
class Spares {
 public:
  static constexpr size_t KEEP = 4;
  static constexpr size_t HUGE_PAGE = size_t(2) << 20;

  // A region of at least `len` bytes (its length in `got`), or nullptr.
  void* take(size_t len, size_t& got) {
    std::lock_guard<std::mutex> hold(lock_);
    size_t best = held_.size();
    for (size_t i = 0; i < held_.size(); ++i)
      if (held_[i].len >= len && held_[i].len - len <= len / 4 && (best == held_.size() || held_[i].len < held_[best].len))
        best = i;
    if (best == held_.size()) return nullptr;
    Held h = held_[best];
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(best));
    got = h.len;
    return h.base;
  }
  // Keeps a region of a dropped body, unmapping the oldest beyond KEEP; small ones are
  // unmapped at once.
  void give(void* base, size_t len) {
    if (len < 8 * HUGE_PAGE) {
      ::munmap(base, len);
      return;
    }
    ::madvise(base, len, MADV_FREE);
    Held old{};
    {
      std::lock_guard<std::mutex> hold(lock_);
      held_.push_back({base, len});
      if (held_.size() <= KEEP) return;
      old = held_.front();
      held_.erase(held_.begin());
    }
    ::munmap(old.base, old.len);
  }

 private:
  struct Held {
    void* base;
    size_t len;
  };
  std::mutex lock_;
  std::vector<Held> held_;
};

Spares& spares() {
  static Spares* s = new Spares;  // never destroyed: bodies may drop during exit
  return *s;
}

}  // namespace

// The memory of a whole-body decode: one anonymous mapping made by the first `fill_all`
// (or a dropped body's, see `Spares`), with huge pages where the kernel gives them, so a
// large pak decodes with a few hundred page faults instead of one per 4 KiB. Each chunk's
// part is written only by the thread that claims it.
struct Body::Region {
  std::mutex lock;
  bool tried = false;
  uint8_t* base = nullptr;
  size_t len = 0;
  std::unique_ptr<std::atomic<bool>[]> claimed;
  ~Region() {
    if (base) spares().give(base, len);
  }
};

Body::Body(Mapping map, uint64_t base, uint64_t size, bool kestrune, uint64_t compressed_size)
    : map_(std::move(map)), base_(base), size_(size) {
  if (!kestrune) {
    chunks_.push_back({0, static_cast<size_t>(size), 0, static_cast<size_t>(size)});
    raw_len_ = size;
  } else {
    uint64_t file = map_.bytes().size();
    if (compressed_size > UINT64_MAX - base || compressed_size + base > file)
      tesk::fail("rpak claims {} compressed bytes it does not have", compressed_size);
    auto raw = map_.bytes().subspan(base, compressed_size);
    auto walked = ks::seek_chunks(raw, static_cast<size_t>(size));
    if (!walked.ok()) tesk::fail("rpak body: {}", walked.error().text());
    chunks_ = std::move(walked.value());
    raw_len_ = compressed_size;
  }
  stored_ = raw_len_ == chunks_.back().output_end &&
            std::all_of(chunks_.begin(), chunks_.end(), [](const ks::SeekChunk& k) {
              return k.input_end - k.input_start == k.output_end - k.output_start;
            });
  slots_ = std::make_unique<std::atomic<Cell*>[]>(chunks_.size());
  for (size_t i = 0; i < chunks_.size(); ++i) slots_[i].store(nullptr);
  region_ = std::make_unique<Region>();
}

Body::Body(Body&& o) noexcept
    : chunks_(std::move(o.chunks_)),
      slots_(std::move(o.slots_)),
      region_(std::move(o.region_)),
      map_(std::move(o.map_)),
      base_(o.base_),
      raw_len_(o.raw_len_),
      size_(o.size_),
      stored_(o.stored_) {
  o.chunks_.clear();
}

Body& Body::operator=(Body&& o) noexcept {
  if (this != &o) {
    this->~Body();
    new (this) Body(std::move(o));
  }
  return *this;
}

Body::~Body() {
  // Cells go first: some point into the region, which is dropped after them.
  if (!slots_) return;
  for (size_t i = 0; i < chunks_.size(); ++i) delete slots_[i].load();
}

size_t Body::filled() const {
  size_t n = 0;
  for (size_t i = 0; i < chunks_.size(); ++i) n += slots_[i].load() != nullptr;
  return n;
}

std::span<const uint8_t> Body::raw_of(size_t i) const {
  const ks::SeekChunk& c = chunks_[i];
  uint64_t file = map_.bytes().size();
  uint64_t raw_start = base_ + c.input_start, raw_end = base_ + c.input_end;
  if (c.input_end < c.input_start || raw_end > file || raw_end < base_) tesk::fail("rpak chunk {} runs past the file", i);
  // A few header bytes per 256 KiB memset block let a small hostile file claim a huge
  // chunk; no real pak's restart spacing comes near this.
  if (!stored_ && c.output_end - c.output_start > MAX_CHUNK_BYTES)
    tesk::fail("rpak chunk {} decodes to {} B, more than this build reads", i, c.output_end - c.output_start);
  return map_.bytes().subspan(raw_start, raw_end - raw_start);
}

void Body::decode_into(size_t i, std::span<const uint8_t> raw, std::span<uint8_t> out) const {
  tesk::with_context(fmt::format("rpak chunk {} at raw byte {}", i, chunks_[i].output_start),
                     [&] { tesk_bake::kestrune::decompress_into(raw, out); });
}

std::span<const uint8_t> Body::publish(size_t i, std::unique_ptr<Cell> cell) const {
  Cell* expected = nullptr;
  if (slots_[i].compare_exchange_strong(expected, cell.get(), std::memory_order_acq_rel)) return cell.release()->bytes;
  return expected->bytes;  // another thread stored first; its bytes stay
}

std::span<const uint8_t> Body::chunk(size_t i) const {
  if (i >= chunks_.size()) tesk::fail("rpak has no chunk {}", i);
  if (auto* have = slots_[i].load(std::memory_order_acquire)) return have->bytes;
  const ks::SeekChunk& c = chunks_[i];
  auto raw = raw_of(i);
  auto cell = std::make_unique<Cell>();
  if (stored_) {
    // A stored chunk is the file's own bytes: a view into the mapping, which lives as
    // long as the body. A copy would be one thread's pass over a pak of megabytes while
    // every other reader of it waits.
    if (raw.size() != c.output_end - c.output_start) tesk::fail("rpak chunk {} runs past the file", i);
    cell->bytes = raw;
    return publish(i, std::move(cell));
  }
  // Every byte is written below before the buffer is stored; a failed one is dropped.
  cell->own = tesk::unfilled_bytes(c.output_end - c.output_start);
  decode_into(i, raw, cell->own);
  cell->bytes = cell->own;
  return publish(i, std::move(cell));
}

void Body::fill_all() const {
  if (chunks_.empty()) return;
  if (stored_) {
    // Nothing to decode: each chunk is a view of the file, the first failure the lowest.
    for (size_t i = 0; i < chunks_.size(); ++i) chunk(i);
    return;
  }
  uint8_t* base = nullptr;
  {
    std::lock_guard<std::mutex> hold(region_->lock);
    if (!region_->tried) {
      region_->tried = true;
      // Chunks tile the body, so the region holds them all; untouched pages cost
      // nothing. Where no such mapping can be had, each chunk gets its own buffer.
      bool tiles = chunks_.back().output_end <= size_ && size_ > 0 && size_ <= SIZE_MAX / 2;
      size_t len = 0;
      void* p = tiles ? spares().take(size_, len) : nullptr;
      if (tiles && !p) {
        len = size_;
        p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
          p = nullptr;
        else
          tesk::advise_huge(p, len);
      }
      if (p) {
        region_->base = static_cast<uint8_t*>(p);
        region_->len = len;
        region_->claimed = std::make_unique<std::atomic<bool>[]>(chunks_.size());
        for (size_t i = 0; i < chunks_.size(); ++i) region_->claimed[i].store(false);
      }
    }
    base = region_->base;
  }
  tesk::pool::each_ordered(chunks_.size(), [&](size_t i) {
    if (slots_[i].load(std::memory_order_acquire)) return;
    // A part already claimed (a fill running at the same time, or one that failed here)
    // is never written twice: that chunk takes the buffer of its own.
    if (!base || region_->claimed[i].exchange(true)) {
      chunk(i);
      return;
    }
    const ks::SeekChunk& c = chunks_[i];
    auto raw = raw_of(i);
    std::span<uint8_t> out(base + c.output_start, c.output_end - c.output_start);
    decode_into(i, raw, out);
    auto cell = std::make_unique<Cell>();
    cell->bytes = out;
    publish(i, std::move(cell));
  });
}

std::optional<std::span<const uint8_t>> Body::in_place(size_t i, uint64_t offset, uint64_t length) const {
  const uint64_t end = offset + length;
  auto head = chunk(i);
  const ks::SeekChunk& c = chunks_[i];
  if (head.size() != c.output_end - c.output_start) return std::nullopt;
  const auto start = reinterpret_cast<uintptr_t>(head.data());
  for (size_t k = i + 1; k < chunks_.size() && chunks_[k - 1].output_end < end; ++k) {
    const ks::SeekChunk& ck = chunks_[k];
    if (ck.output_start != chunks_[k - 1].output_end) return std::nullopt;
    auto bytes = chunk(k);
    if (reinterpret_cast<uintptr_t>(bytes.data()) != start + (ck.output_start - c.output_start) ||
        bytes.size() != ck.output_end - ck.output_start)
      return std::nullopt;
    if (ck.output_end >= end) return std::span<const uint8_t>(head.data() + (offset - c.output_start), length);
  }
  return std::nullopt;
}

size_t Body::chunk_of(uint64_t offset) const {
  // Chunks tile the body in order: the first whose end lies past `offset`.
  auto it = std::upper_bound(chunks_.begin(), chunks_.end(), offset,
                             [](uint64_t o, const ks::SeekChunk& c) { return o < c.output_end; });
  if (it == chunks_.end() || offset < it->output_start) return SIZE_MAX;
  return static_cast<size_t>(it - chunks_.begin());
}

Slice Body::read(uint64_t offset, uint64_t length) const {
  Slice out;
  if (length == 0) return out;
  size_t i = chunk_of(offset);
  if (i == SIZE_MAX) tesk::fail("rpak offset {} is past the body", offset);
  // Checked before any buffer is made, so a hostile length costs nothing.
  if (offset > size_ || length > size_ - offset) tesk::fail("rpak offset {} is past the body", offset);
  const ks::SeekChunk& c = chunks_[i];
  if (offset + length <= c.output_end) {
    auto bytes = chunk(i);
    uint64_t at = offset - c.output_start;
    if (at > bytes.size() || length > bytes.size() - at)
      tesk::fail("rpak read of {} B at {} runs past its chunk", length, offset);
    out.view = bytes.subspan(at, length);
    return out;
  }
  if (auto joined = in_place(i, offset, length)) {
    out.view = *joined;
    return out;
  }
  // Every byte is written below, chunk after chunk, or the read fails.
  out.copy = tesk::unfilled_bytes(length);
  uint64_t pos = offset, end = offset + length;
  while (pos < end) {
    size_t k = chunk_of(pos);
    if (k == SIZE_MAX) tesk::fail("rpak offset {} is past the body", pos);
    const ks::SeekChunk& ck = chunks_[k];
    uint64_t stop = std::min<uint64_t>(end, ck.output_end);
    auto bytes = chunk(k);
    uint64_t at = pos - ck.output_start, n = stop - pos;
    if (at > bytes.size() || n > bytes.size() - at)
      tesk::fail("rpak read of {} B at {} runs past chunk {}", length, offset, k);
    std::memcpy(out.copy.data() + (pos - offset), bytes.data() + at, n);
    pos = stop;
  }
  out.view = out.copy;
  return out;
}

// ---- Rpak ----

std::vector<std::string> split_names(std::span<const uint8_t> block) {
  std::vector<std::string> out;
  std::string_view all(reinterpret_cast<const char*>(block.data()), block.size());
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t nul = all.find('\0', pos);
    if (nul == std::string_view::npos) nul = all.size();
    std::string_view piece = all.substr(pos, nul - pos);
    pos = nul + 1;
    if (piece.empty()) continue;
    std::string text = tesk::text::lossy_utf8(piece);
    size_t sep = text.find_last_of("/\\");
    out.push_back(sep == std::string::npos ? text : text.substr(sep + 1));
  }
  return out;
}

namespace {

// A cursor over the table area whose failures name the table-area offset of the field.
struct Table {
  std::span<const uint8_t> data;
  uint64_t pos = 0;
  std::span<const uint8_t> take(uint64_t n) {
    if (pos > data.size() || n > data.size() - pos) tesk::fail("rpak ends early at {}", pos);
    auto s = data.subspan(pos, n);
    pos += n;
    return s;
  }
  template <typename T>
  T get() {
    T v;
    std::memcpy(&v, take(sizeof(T)).data(), sizeof(T));
    return v;
  }
};

}  // namespace

Rpak Rpak::open_at(const std::string& path) { return open_mapped(Mapping::map_file(path), path); }

Rpak Rpak::from_bytes(std::vector<uint8_t> bytes, const std::string& path) {
  return open_mapped(Mapping::hold(std::move(bytes)), path);
}

Rpak Rpak::open_mapped(Mapping map, const std::string& path) {
  auto file = map.bytes();
  if (file.size() < HEADER_SIZE) tesk::fail("not an rpak: {} bytes", file.size());
  bytes::Bytes h{file.first(HEADER_SIZE)};
  if (h.u32() != MAGIC) tesk::fail("not an rpak: bad magic");
  Rpak r;
  Header& hd = r.header;
  hd.version = h.u16();
  if (hd.version != 8) tesk::fail("rpak v{}, this build reads v8", hd.version);
  hd.flags = h.u16();
  hd.unused_8 = h.u64();
  h.pos = 24;
  hd.compressed_size = h.u64();
  h.pos = 48;
  hd.decompressed_size = h.u64();
  h.pos = 72;
  hd.starpak_names_size = h.u16();
  hd.opt_starpak_names_size = h.u16();
  hd.segment_count = h.u16();
  hd.page_count = h.u16();
  hd.patch_count = h.u16();
  h.pos = 84;
  hd.pointer_count = h.u32();
  hd.asset_count = h.u32();
  hd.guid_ref_count = h.u32();
  hd.relation_count = h.u32();
  hd.extra_count = h.u32();
  hd.extra_size = h.u32();
  h.pos = 116;
  hd.tail_a_size = h.u32();
  hd.tail_b_size = h.u32();
  if (hd.patch_count != 0)
    tesk::fail("rpak is a patch over {} other paks, which this build does not apply",
               static_cast<int16_t>(hd.patch_count));
  if (hd.flags & 0x100) tesk::fail("rpak is RTech-compressed, which this build does not read");
  if (hd.flags & 0x8000) tesk::fail("rpak is zstd-compressed, which this build does not read");
  if (hd.decompressed_size < HEADER_SIZE) tesk::fail("rpak claims {} decompressed bytes", hd.decompressed_size);
  uint64_t body_size = hd.decompressed_size - HEADER_SIZE;
  r.body = Body(std::move(map), HEADER_SIZE, body_size, (hd.flags & 0x200) != 0, hd.compressed_size);

  // Sizes of the ten items, in u64 (u32 counts times record sizes cannot wrap there).
  const uint64_t items[10] = {hd.starpak_names_size,
                              hd.opt_starpak_names_size,
                              uint64_t(hd.segment_count) * 16,
                              uint64_t(hd.page_count) * 12,
                              uint64_t(hd.pointer_count) * 8,
                              uint64_t(hd.asset_count) * 80,
                              uint64_t(hd.guid_ref_count) * 8,
                              uint64_t(hd.relation_count) * 4,
                              uint64_t(hd.extra_count) * 4 + hd.extra_size,
                              uint64_t(hd.tail_a_size) + hd.tail_b_size};
  uint64_t table_size = 0;
  for (uint64_t s : items) table_size += s;
  // A table area longer than the body is read only as far as the body goes, so a
  // hostile count costs no memory; the first field past it fails below.
  Slice area = r.body.read(0, std::min(table_size, body_size));
  std::vector<uint8_t> copy(area.bytes().begin(), area.bytes().end());
  Table t{copy};

  r.starpaks = split_names(t.take(items[0]));
  r.opt_starpaks = split_names(t.take(items[1]));
  for (uint32_t i = 0; i < hd.segment_count; ++i) {
    Segment s;
    s.flags = t.get<uint32_t>();
    s.type = t.get<uint32_t>();
    s.size = t.get<uint64_t>();
    r.segments.push_back(s);
  }
  uint64_t start = table_size - (hd.extra_count == 0 ? hd.extra_size : 0);
  for (uint32_t i = 0; i < hd.page_count; ++i) {
    Page p;
    p.segment = t.get<uint32_t>();
    t.get<uint32_t>();  // alignment
    p.size = t.get<uint32_t>();
    p.start = start;
    start += p.size;
    r.pages.push_back(p);
  }
  if (start > body_size) tesk::fail("rpak pages run {} B past its {} B body", start - body_size, body_size);
  t.take(items[4]);
  // The entries fit the table area by now, so reserving them is bounded by the file.
  if (items[5] <= copy.size()) r.assets.reserve(hd.asset_count);
  for (uint32_t i = 0; i < hd.asset_count; ++i) {
    bytes::Bytes e{t.take(80)};
    AssetEntry a;
    a.guid = e.u64();
    e.pos = 16;
    a.head = {e.u32(), e.u32()};
    a.data = {e.u32(), e.u32()};
    a.streamed = static_cast<int64_t>(e.u64());
    a.opt_streamed = static_cast<int64_t>(e.u64());
    e.pos = 72;
    a.version = e.u8();
    e.pos = 76;
    a.kind = e.u32();
    r.assets.push_back(a);
  }
  for (uint32_t i = 0; i < hd.guid_ref_count; ++i) r.guid_refs.push_back(t.get<uint64_t>());
  t.take(items[7]);
  t.take(items[8]);
  t.take(items[9]);

  r.path = path;
  std::string stem = std::filesystem::path(path).stem().string();
  r.name = tesk::text::valid_utf8(stem) ? stem : std::string();
  return r;
}

uint64_t Rpak::resolve(uint32_t page, uint32_t offset) const {
  if (page == NONE || offset == NONE) tesk::fail("a null page pointer was followed");
  if (page >= pages.size()) tesk::fail("page pointer names page {} of {}", page, pages.size());
  const Page& p = pages[page];
  if (offset > p.size) tesk::fail("page pointer reaches {} into a {} B page", offset, p.size);
  return p.start + offset;
}

Slice Rpak::at(uint32_t page, uint32_t offset, uint64_t length) const {
  return body.read(resolve(page, offset), length);
}

std::string Rpak::string(uint32_t page, uint32_t offset) const {
  uint64_t at = resolve(page, offset);
  uint64_t n = std::min<uint64_t>(pages[page].size - offset, 1024);
  Slice s = body.read(at, n);
  std::string_view text(reinterpret_cast<const char*>(s.bytes().data()), s.size());
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  return tesk::text::lossy_utf8(text);
}

void Rpak::prefetch_all() const {
  tesk::with_context(fmt::format("decode {}", path), [&] {
    body.fill_all();
  });
}

uint64_t string_to_guid(std::span<const uint8_t> name) {
  constexpr uint64_t M = 0x633D5F1, P = 0xFB8C4D96501, C = 0xFF51AFD7ED558CCD;
  size_t len = 0;
  while (len < name.size() && name[len] != 0) ++len;
  uint64_t h = 0;
  size_t pos = 0;
  for (;;) {
    uint32_t w = 0;
    size_t took = 0;
    while (took < 4 && pos + took < len) {
      w |= uint32_t(name[pos + took]) << (8 * took);
      ++took;
    }
    for (int b = 0; b < 4; ++b)
      if (((w >> (8 * b)) & 0xFF) == 0x5C) w = (w & ~(0xFFu << (8 * b))) | (0x2Fu << (8 * b));
    w &= 0xDFDFDFDF;
    uint64_t k = (uint64_t(w) * P) >> 24;
    if (took < 4) return h * M + k + uint64_t(static_cast<uint32_t>(len)) * C;
    uint64_t t = h * M + k;
    h = t ^ (t >> 61);
    pos += 4;
  }
}

}  // namespace tesk_bake::apex::rpak
