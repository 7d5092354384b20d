#include "krin/format.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <utility>

#include "core/blake3.h"
#include "core/cursor.h"
#include "core/pool.h"
#include "core/unfilled.h"

namespace tesk::krin {

namespace {

constexpr uint8_t MAGIC[8] = {'K', 'R', 'I', 'N', 0, 0, 0, 0};
// Index entries per task when an index is checked on the pool; fixed, so that the
// group boundaries are known afterwards.
constexpr size_t ENTRY_GRAIN = 8192;

// "KRIN", four zero bytes, u32 version, u32 count: the prefix of both digests.
void prefix(uint8_t p[16], uint32_t version, uint32_t count) {
  std::memcpy(p, MAGIC, 8);
  store_le<uint32_t>(p + 8, version);
  store_le<uint32_t>(p + 12, count);
}

uint64_t first_u64(const blake3::Hash& h) { return load_le<uint64_t>(h.data()); }

void put_entry(uint8_t* p, const Entry& e) {
  std::memcpy(p, e.key.bytes.data(), 16);
  store_le<uint16_t>(p + 16, static_cast<uint16_t>(e.kind));
  store_le<uint16_t>(p + 18, 0);
  store_le<uint32_t>(p + 20, e.added);
  store_le<uint64_t>(p + 24, e.offset);
  store_le<uint64_t>(p + 32, e.stored);
  store_le<uint64_t>(p + 40, e.raw);
  std::memcpy(p + 48, e.descriptor.bytes.data(), 16);
}

Entry get_entry(const uint8_t* p, uint32_t version) {
  return entry_at(std::span<const uint8_t>(p, ENTRY_SIZE), 0, version);
}

// The content id's input after its prefix: 24 bytes per item, laid out first so that
// large sets hash in one parallel pass rather than in 24-byte steps.
void lay_item(uint8_t* at, const Key& key, uint64_t raw) {
  std::memcpy(at, key.bytes.data(), 16);
  store_le<uint64_t>(at + 16, raw);
}

uint64_t content_id_laid(size_t n, std::span<const uint8_t> laid);

template <typename T>
uint64_t content_id_of(std::span<const T> items) {
  std::vector<uint8_t> b = unfilled_bytes(24 * items.size());  // every item is laid below
  for (size_t i = 0; i < items.size(); ++i) lay_item(b.data() + 24 * i, items[i].key, items[i].raw);
  return content_id_laid(items.size(), b);
}

// A payload's place, for the overlap check.
struct Placed {
  uint64_t offset;
  uint64_t end;
};

// Places sorted by offset alone: two payloads at one offset overlap whichever comes
// first, so an overlap is found whatever the order of ties; the one reported is then
// named by a walk in (offset, position) order. `sorted` says they already are in order.
using Places = std::vector<Placed>;

bool before(const Placed& x, const Placed& y) { return x.offset < y.offset; }

void insertion_sort(Placed* first, Placed* last) {
  for (Placed* i = first + (first < last ? 1 : 0); i < last; ++i) {
    const Placed v = *i;
    Placed* j = i;
    for (; j > first && before(v, j[-1]); --j) *j = j[-1];
    *j = v;
  }
}

// Stable scatter of [first, last) into `to` by the bucket `key` gives each, counted in
// `count` (zeroed, `buckets` + 1 long); afterwards count[b] is where bucket b ends.
template <typename Key>
void scatter(const Placed* first, const Placed* last, Placed* to, uint32_t* count, size_t buckets, Key key) {
  for (const Placed* p = first; p < last; ++p) ++count[key(*p) + 1];
  for (size_t b = 0; b < buckets; ++b) count[b + 1] += count[b];
  for (const Placed* p = first; p < last; ++p) to[count[key(*p)]++] = *p;
}

// Puts one bucket in order: a second counting pass over its own span when it holds
// more than a few, then each small run by insertion. Runs that stay large (payloads
// piled on one place) are sorted outright.
void sort_bucket(Placed* first, Placed* last) {
  const size_t m = static_cast<size_t>(last - first);
  if (m <= 32) return insertion_sort(first, last);
  uint64_t lo = UINT64_MAX, hi = 0;
  for (const Placed* p = first; p < last; ++p) {
    lo = std::min(lo, p->offset);
    hi = std::max(hi, p->offset);
  }
  const unsigned want = static_cast<unsigned>(std::bit_width(m - 1));
  const unsigned span_bits = static_cast<unsigned>(std::bit_width(hi - lo));
  const unsigned shift = span_bits > want ? span_bits - want : 0;
  const size_t buckets = static_cast<size_t>((hi - lo) >> shift) + 1;
  thread_local std::vector<uint32_t> count;
  thread_local std::vector<Placed> spare;
  count.assign(buckets + 1, 0);
  if (spare.size() < m) spare.resize(m);
  scatter(first, last, spare.data(), count.data(), buckets,
          [&](const Placed& p) { return static_cast<size_t>((p.offset - lo) >> shift); });
  std::copy(spare.data(), spare.data() + m, first);
  for (size_t b = 0, begin = 0; b < buckets; begin = count[b++]) {
    Placed* a = first + begin;
    Placed* z = first + count[b];
    if (z - a > 32) {
      std::sort(a, z, before);
    } else {
      insertion_sort(a, z);
    }
  }
  if (spare.size() > (size_t{1} << 20)) std::vector<Placed>().swap(spare);
}

// An index may hold a million entries, so this runs on the pool: a stable scatter into
// buckets of the offsets' top bits (`low` and `high` the least and largest offset),
// then each bucket put in order on its own, in cache. The output is left unfilled
// until the pool's tasks write it.
Places by_offset(Places items, size_t n, uint64_t low, uint64_t high, bool sorted) {
  if (sorted || n < 2) return items;
  constexpr unsigned BITS = 11;
  constexpr size_t BUCKETS = size_t{1} << BITS;
  const unsigned span_bits = static_cast<unsigned>(std::bit_width(high - low));
  const unsigned shift = span_bits > BITS ? span_bits - BITS : 0;
  auto bucket = [&](const Placed& p) { return static_cast<size_t>((p.offset - low) >> shift); };
  const size_t parts = std::clamp<size_t>(n / ENTRY_GRAIN, 1, 16);
  auto part_begin = [&](size_t t) { return n * t / parts; };
  std::vector<uint32_t> slot(parts * BUCKETS, 0);
  pool::for_each(parts, [&](size_t t) {
    uint32_t* c = slot.data() + t * BUCKETS;
    for (size_t i = part_begin(t); i < part_begin(t + 1); ++i) ++c[bucket(items[i])];
  });
  std::vector<uint32_t> starts(BUCKETS + 1);
  uint32_t run = 0;
  for (size_t b = 0; b < BUCKETS; ++b) {
    starts[b] = run;
    for (size_t t = 0; t < parts; ++t) run += std::exchange(slot[t * BUCKETS + b], run);
  }
  starts[BUCKETS] = run;
  Places out = unfilled_vector<Placed>(n);
  pool::for_each(parts, [&](size_t t) {
    uint32_t* c = slot.data() + t * BUCKETS;
    for (size_t i = part_begin(t); i < part_begin(t + 1); ++i) out[c[bucket(items[i])]++] = items[i];
  });
  Places().swap(items);
  pool::for_ranges(BUCKETS, 16, [&](size_t first, size_t last) {
    for (size_t b = first; b < last; ++b) sort_bucket(out.data() + starts[b], out.data() + starts[b + 1]);
  });
  return out;
}

// The content id of `n` items already laid out as its input after the prefix.
uint64_t content_id_laid(size_t n, std::span<const uint8_t> laid) {
  uint8_t p[16];
  prefix(p, 0, static_cast<uint32_t>(n));
  return first_u64(blake3::hash(p, laid));
}

}  // namespace

uint64_t content_id(std::span<const ContentItem> items) { return content_id_of(items); }

uint64_t content_id(std::span<const Entry> entries) { return content_id_of(entries); }

uint64_t index_digest(uint32_t version, uint64_t count, std::span<const uint8_t> index) {
  uint8_t p[16];
  prefix(p, version, static_cast<uint32_t>(count));
  return first_u64(blake3::hash(p, index));
}

std::vector<uint8_t> encode_index(std::span<const Entry> entries) {
  if (entries.size() > MAX_BLOBS) fail("{} blobs where a file holds at most {}", entries.size(), MAX_BLOBS);
  for (size_t i = 1; i < entries.size(); ++i) {
    if (!(entries[i - 1].key < entries[i].key)) fail("blob entries are not sorted by key");
  }
  // The fanout and the records cover every byte.
  std::vector<uint8_t> out = unfilled_bytes(index_len(entries.size()));
  std::array<uint32_t, 256> counts{};
  for (const Entry& e : entries) ++counts[e.key.first()];
  uint32_t run = 0;
  for (size_t b = 0; b < 256; ++b) {
    run += counts[b];
    store_le<uint32_t>(out.data() + 4 * b, run);
  }
  uint8_t* p = out.data() + FANOUT_SIZE;
  for (const Entry& e : entries) {
    put_entry(p, e);
    p += ENTRY_SIZE;
  }
  return out;
}

KrinHead head_for(std::span<const Entry> entries, std::span<const uint8_t> index, uint32_t flags,
                  uint64_t index_offset, uint64_t floor, uint64_t stamp) {
  KrinHead h;
  h.content_id = content_id(entries);
  h.index_digest = index_digest(1, entries.size(), index);
  h.count = entries.size();
  h.index_offset = index_offset;
  h.floor = floor;
  h.stamp = stamp;
  h.catalog = 0;
  h.version = 1;
  h.flags = flags;
  return h;
}

std::array<uint8_t, 64> KrinHead::encode() const {
  std::array<uint8_t, 64> b{};
  std::memcpy(b.data(), MAGIC, 8);
  store_le<uint32_t>(b.data() + 8, 1);
  store_le<uint32_t>(b.data() + 12, flags);
  store_le<uint64_t>(b.data() + 16, content_id);
  store_le<uint64_t>(b.data() + 24, index_digest);
  store_le<uint32_t>(b.data() + 32, static_cast<uint32_t>(count));
  store_le<uint32_t>(b.data() + 36, 0);
  store_le<uint64_t>(b.data() + 40, index_offset);
  store_le<uint64_t>(b.data() + 48, floor);
  store_le<uint64_t>(b.data() + 56, stamp);
  return b;
}

std::vector<uint8_t> lead_for(std::span<const Entry> entries) {
  uint64_t floor = sealed_floor(entries.size());
  for (const Entry& e : entries) {
    if (e.offset < floor) fail("blob {} is placed below the payload floor", e.key);
  }
  std::vector<uint8_t> index = encode_index(entries);
  KrinHead head = head_for(entries, index, 0, HEADER_SIZE, floor, 0);
  std::vector<uint8_t> out = unfilled_bytes(floor);
  auto h = head.encode();
  std::memcpy(out.data(), h.data(), h.size());
  std::memcpy(out.data() + HEADER_SIZE, index.data(), index.size());
  std::memset(out.data() + HEADER_SIZE + index.size(), 0, floor - HEADER_SIZE - index.size());
  return out;
}

KrinHead KrinHead::parse(std::span<const uint8_t> bytes) {
  if (bytes.size() < HEADER_SIZE) fail("not a .krin: {} bytes", bytes.size());
  const uint8_t* p = bytes.data();
  if (std::memcmp(p, MAGIC, 8) != 0) fail("not a .krin: bad magic");
  KrinHead h;
  h.version = load_le<uint32_t>(p + 8);
  h.count = load_le<uint32_t>(p + 32);
  if (h.count > MAX_BLOBS) fail("`.krin` claims {} blobs where a file holds at most {}", h.count, MAX_BLOBS);
  h.content_id = load_le<uint64_t>(p + 16);
  h.index_digest = load_le<uint64_t>(p + 24);
  if (h.version == 0) {
    uint64_t packed = load_le<uint32_t>(p + 36);
    uint64_t catalog = load_le<uint64_t>(p + 40);
    h.floor = load_le<uint64_t>(p + 48);
    if (packed > MAX_CATALOG_PACKED || catalog > MAX_CATALOG || ((packed == 0) != (catalog == 0))) {
      fail("`.krin` catalog claims {} B packed of {} B", packed, catalog);
    }
    if (h.floor != round_up_page(HEADER_SIZE + index_len(h.count) + catalog)) {
      fail("`.krin` payload floor {} does not follow from its index and catalog", h.floor);
    }
    h.index_offset = HEADER_SIZE;
    h.catalog = catalog;
    h.flags = 0;
    h.stamp = 0;
    return h;
  }
  if (h.version == 1) {
    h.flags = load_le<uint32_t>(p + 12);
    h.index_offset = load_le<uint64_t>(p + 40);
    h.floor = load_le<uint64_t>(p + 48);
    h.stamp = load_le<uint64_t>(p + 56);
    if (h.floor % PAGE != 0 || h.floor < PAGE || h.floor > MAX_FLOOR) {
      fail("`.krin` payload floor {} is not a page boundary it may have", h.floor);
    }
    if (h.index_offset < HEADER_SIZE) fail("`.krin` index at {} overlaps the header", h.index_offset);
    uint64_t len = index_len(h.count);
    if (h.index_offset + len < h.index_offset) {
      fail("`.krin` index at {} for {} entries runs past the end of the address space", h.index_offset, h.count);
    }
    uint64_t end = h.index_offset + len;
    if (h.appendable()) {
      if (h.index_offset < h.floor && end > h.floor) {
        fail("`.krin` index at {} runs across the payload floor", h.index_offset);
      }
    } else if (h.index_offset != HEADER_SIZE || h.floor != sealed_floor(h.count)) {
      fail("`.krin` sealed file keeps its index at {} and its payloads from {}, not behind its header",
           h.index_offset, h.floor);
    }
    return h;
  }
  fail("`.krin` version {}, this build reads {} and {}", h.version, 1, 0);
}

namespace {

// The header checks of an index parse, up to the digest; gives the expected length.
KrinHead head_of_index(std::span<const uint8_t> header, uint64_t given, uint64_t file_size) {
  const KrinHead h = KrinHead::parse(header);
  const uint64_t want = h.version == 0 ? h.floor - HEADER_SIZE
                                       : sat_add(h.index_offset, index_len(h.count)) - h.index_offset;
  if (given != want) fail("`.krin` index is {} B where its header places {} B", given, want);
  if (h.index_end() > file_size || h.floor > file_size) fail("`.krin` index does not fit in the file");
  return h;
}

// The fields of an entry that the checks read.
struct Fields {
  Key key;
  uint64_t offset, stored, raw;
};

// Where the checks find the entries they compare: decoded into the table range by
// range as they are checked (a parse), or left in their stored form (a check that
// builds no entries). Either way a record is read whole before its entry is written,
// so records may lie in the table itself.
struct Decoded {
  Entry* table;
  uint32_t version;
  Fields take(const uint8_t* record, size_t i) const {
    const Entry e = get_entry(record, version);
    table[i] = e;
    return {e.key, e.offset, e.stored, e.raw};
  }
  Fields at(size_t i) const { return {table[i].key, table[i].offset, table[i].stored, table[i].raw}; }
};

struct Stored {
  const uint8_t* records;
  static Fields of(const uint8_t* p) {
    return {Key::from(p), load_le<uint64_t>(p + 24), load_le<uint64_t>(p + 32), load_le<uint64_t>(p + 40)};
  }
  Fields take(const uint8_t* record, size_t) const { return of(record); }
  Fields at(size_t i) const { return of(records + ENTRY_SIZE * i); }
};

// The checks of the entries of one index, run over ranges of them that together cover
// [0, n) once: each range takes its records (see `Decoded` and `Stored`) and checks
// them in index order from its second entry on; `finish` then compares each range's
// first key with the one before it and reports the lowest failing blob as a walk in
// index order would report it, then makes the checks over all payloads.
template <typename Entries>
class EntryChecks {
 public:
  EntryChecks(const KrinHead& h, const std::array<uint32_t, 256>& fanout, Entries entries, uint64_t file_size,
              bool digests)
      : h_(h),
        fanout_(fanout),
        entries_(entries),
        n_(static_cast<size_t>(h.count)),
        file_size_(file_size),
        digests_(digests),
        laid_(digests ? unfilled_bytes(24 * n_) : std::vector<uint8_t>()),
        first_bad_(n_) {
    std::random_device rd;
    for (uint64_t& k : keys_) k = (uint64_t{rd()} << 32) ^ rd();
  }

  // Takes and checks entries [begin, stop) from `records` (the record of entry i at
  // records + 64 i).
  void range(const uint8_t* records, size_t begin, size_t stop) {
    uint64_t top = 0, low = UINT64_MAX, high = 0, a = 0, r = 0, last = 0;
    Tiling t;
    bool ordered = true;
    Key before{};
    for (size_t i = begin; i < stop; ++i) {
      const Fields e = entries_.take(records + ENTRY_SIZE * i, i);
      if (fault(i, e, i > begin ? &before : nullptr) != 0) return lower_bad(i);
      before = e.key;
      t.add(keys_, e.offset, e.offset + e.stored);
      if (digests_) lay_item(laid_.data() + 24 * i, e.key, e.raw);
      ordered = ordered && (i == begin || last <= e.offset);
      last = e.offset;
      top = std::max(top, e.offset + e.stored);
      low = std::min(low, e.offset);
      high = std::max(high, e.offset);
      a = sat_add(a, e.stored);
      r = sat_add(r, e.raw);
    }
    if (!ordered) in_order_.store(false);
    std::lock_guard g(sums_);
    max_end_ = std::max(max_end_, top);
    low_offset_ = std::min(low_offset_, low);
    top_offset_ = std::max(top_offset_, high);
    total_a_ = sat_add(total_a_, a);
    total_r_ = sat_add(total_r_, r);
    tiling_.join(t);
  }

  // `starts`: where the ranges but the first begin, ascending.
  void finish(std::span<const size_t> starts) {
    // Every entry below the first failure has been taken, so the keys and offsets at
    // the range edges below it can be compared.
    for (size_t i : starts) {
      if (i >= first_bad_.load()) break;
      const Fields prev = entries_.at(i - 1), e = entries_.at(i);
      if (!(prev.key < e.key)) {
        lower_bad(i);
        break;
      }
      if (prev.offset > e.offset) in_order_.store(false);
    }
    if (const size_t i = first_bad_.load(); i < n_) {
      const Fields e = entries_.at(i);
      const Key prev = i > 0 ? entries_.at(i - 1).key : Key{};
      switch (fault(i, e, &prev)) {
        case 1: fail("`.krin` keys are out of order at blob {}", i);
        case 2: fail("`.krin` blob {} sits outside its fanout bucket", i);
        case 3: fail("`.krin` blob {} claims {} B", e.key, e.raw);
        default: fail("`.krin` blob {} runs outside the file", e.key);
      }
    }
    overlaps();
    uint64_t total_a = sat_add(h_.floor, total_a_);
    if (h_.version == 1 && h_.index_offset >= h_.floor) {
      if (h_.index_offset < std::max(max_end_, h_.floor)) {
        fail("`.krin` index at {} overlaps a payload", h_.index_offset);
      }
      total_a = sat_add(total_a, index_len(n_));
    }
    if (total_r_ > ratio_cap(total_a)) fail("`.krin` claims {} B unpacked from a {} B file", total_r_, total_a);
    if (!h_.appendable() && file_size_ > sat_add(total_a, std::max<uint64_t>(total_a / 16, 1048576))) {
      fail("`.krin` carries {} B no blob refers to", file_size_ - total_a);
    }
    if (digests_ && content_id_laid(n_, laid_) != h_.content_id) fail("`.krin` content id does not match its index");
  }

  // After `finish`: the entries' sizes, added up as the checks add them.
  IndexSums sums() const { return {total_a_, total_r_}; }

 private:
  // `before`: the key of entry i - 1 when the order is to be checked.
  int fault(size_t i, const Fields& e, const Key* before) const {
    if (before && i > 0 && !(*before < e.key)) return 1;
    const uint8_t b = e.key.first();
    const uint64_t lo = b == 0 ? 0 : fanout_[b - 1];
    if (lo > i || fanout_[b] <= i) return 2;
    if (e.raw > MAX_RAW) return 3;
    const uint64_t end = e.offset + e.stored;
    if (end < e.offset || e.offset < h_.floor || e.stored < MIN_STORED || end > file_size_) return 4;
    return 0;
  }

  void lower_bad(size_t i) {
    size_t seen = first_bad_.load();
    while (i < seen && !first_bad_.compare_exchange_weak(seen, i)) {
    }
  }

  // The payloads' ranges [offset, end), summed up to tell whether they tile
  // [least offset, largest end) exactly: when the ends but the largest are the offsets
  // but the least (as multisets, compared through sums of a hash keyed afresh for each
  // index), every byte in between lies in as many ranges as have begun by it less
  // those that have ended, which is one. The sizes then add up to the length too.
  struct Tiling {
    uint64_t starts[2] = {0, 0}, ends[2] = {0, 0}, stored = 0;
    bool wraps = false;

    static uint64_t mix(uint64_t x) {
      x ^= x >> 33;
      x *= 0xff51afd7ed558ccdull;
      x ^= x >> 33;
      x *= 0xc4ceb9fe1a85ec53ull;
      return x ^ (x >> 33);
    }
    void add(const uint64_t (&k)[2], uint64_t offset, uint64_t end) {
      for (int j = 0; j < 2; ++j) {
        starts[j] += mix(offset ^ k[j]);
        ends[j] += mix(end ^ k[j]);
      }
      wraps = wraps || __builtin_add_overflow(stored, end - offset, &stored);
    }
    void join(const Tiling& o) {
      for (int j = 0; j < 2; ++j) {
        starts[j] += o.starts[j];
        ends[j] += o.ends[j];
      }
      wraps = wraps || o.wraps || __builtin_add_overflow(stored, o.stored, &stored);
    }
  };

  bool tiles() const {
    if (n_ < 2) return true;
    const Tiling& t = tiling_;
    if (t.wraps || t.stored != max_end_ - low_offset_) return false;
    for (int j = 0; j < 2; ++j) {
      if (t.starts[j] - Tiling::mix(low_offset_ ^ keys_[j]) != t.ends[j] - Tiling::mix(max_end_ ^ keys_[j])) return false;
    }
    return true;
  }

  void overlaps() {
    // Payloads laid back to back, as writers lay them, are proven apart without sorting.
    if (tiles()) return;
    Places placed = unfilled_vector<Placed>(n_);
    pool::for_ranges(n_, ENTRY_GRAIN, [&](size_t begin, size_t stop) {
      for (size_t i = begin; i < stop; ++i) {
        const Fields e = entries_.at(i);
        placed[i] = {e.offset, e.offset + e.stored};
      }
    });
    placed = by_offset(std::move(placed), n_, low_offset_, top_offset_, in_order_.load());
    std::atomic<size_t> found{n_};
    const size_t groups = (n_ + ENTRY_GRAIN - 1) / ENTRY_GRAIN;
    pool::for_each(groups, [&](size_t g) {
      const size_t stop = std::min(n_, (g + 1) * ENTRY_GRAIN);
      for (size_t j = std::max<size_t>(1, g * ENTRY_GRAIN); j < stop; ++j) {
        if (placed[j - 1].end > placed[j].offset) return found.store(j);
      }
    });
    Places().swap(placed);
    if (found.load() == n_) return;
    std::vector<uint32_t> order(n_);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return entries_.at(a).offset < entries_.at(b).offset; });
    for (size_t j = 1; j < n_; ++j) {
      const Fields prev = entries_.at(order[j - 1]), e = entries_.at(order[j]);
      if (prev.offset + prev.stored > e.offset) fail("`.krin` blob {} overlaps blob {}", e.key, prev.key);
    }
  }

  const KrinHead& h_;
  const std::array<uint32_t, 256>& fanout_;
  Entries entries_;
  size_t n_;
  uint64_t file_size_;
  bool digests_;
  uint64_t keys_[2];
  Tiling tiling_;
  std::vector<uint8_t> laid_;
  std::atomic<size_t> first_bad_;
  std::atomic<bool> in_order_{true};
  std::mutex sums_;
  uint64_t max_end_ = 0, low_offset_ = UINT64_MAX, top_offset_ = 0, total_a_ = 0, total_r_ = 0;
};

// The fanout values; a fanout that falls or does not count every blob fails.
std::array<uint32_t, 256> fanout_values(const uint8_t* p) {
  std::array<uint32_t, 256> f;
  for (size_t b = 0; b < 256; ++b) f[b] = load_le<uint32_t>(p + 4 * b);
  return f;
}

void check_fanout(const std::array<uint32_t, 256>& f, uint64_t n) {
  for (size_t b = 1; b < 256; ++b) {
    if (f[b] < f[b - 1]) fail("`.krin` fanout falls at byte {}", b);
  }
  if (f[255] != n) fail("`.krin` fanout counts {} blobs of {}", f[255], n);
}

// Every check of a parse over the header and index bytes at hand; `make` gives the
// `Entries` the checks take the records through.
template <typename Make>
KrinHead check_lead(std::span<const uint8_t> header, std::span<const uint8_t> index, uint64_t file_size,
                    bool digests, std::array<uint32_t, 256>& fanout, IndexSums* sums, Make&& make) {
  const KrinHead h = head_of_index(header, index.size(), file_size);
  if (digests && index_digest(h.version, h.count, index) != h.index_digest) {
    fail("`.krin` index does not match its digest");
  }
  fanout = fanout_values(index.data());
  check_fanout(fanout, h.count);
  const size_t n = static_cast<size_t>(h.count);
  const uint8_t* records = index.data() + FANOUT_SIZE;
  EntryChecks checks(h, fanout, make(h, records), file_size, digests);
  const size_t groups = (n + ENTRY_GRAIN - 1) / ENTRY_GRAIN;
  pool::for_each(groups, [&](size_t g) { checks.range(records, g * ENTRY_GRAIN, std::min(n, (g + 1) * ENTRY_GRAIN)); });
  std::vector<size_t> starts;
  for (size_t g = 1; g < groups; ++g) starts.push_back(g * ENTRY_GRAIN);
  checks.finish(starts);
  if (sums) *sums = checks.sums();
  return h;
}

KrinIndex parse_lead(std::span<const uint8_t> header, std::span<const uint8_t> index, uint64_t file_size,
                     bool digests) {
  KrinIndex out;
  out.head = check_lead(header, index, file_size, digests, out.fanout, nullptr, [&](const KrinHead& h, const uint8_t*) {
    out.entries = unfilled_vector<Entry>(static_cast<size_t>(h.count));
    return Decoded{out.entries.data(), h.version};
  });
  return out;
}

// The checks of a version-1 index that `read` fills piece by piece on the pool, each
// piece checked while it is in cache: the records land at `records` (`place(h)` gives
// it once the count is known), taken through the `Entries` that `make(records)` gives.
// The digest's input is its 16-byte prefix, the fanout, then the records; it is cut
// into pieces of PieceSet::PIECE bytes. Records that follow the prefix and the fanout
// at `lead` in memory are hashed where they lie; otherwise the first piece is copied
// together. A record that straddles two pieces is taken once both are through.
template <typename Place, typename Make>
KrinHead check_reading_lead(std::span<const uint8_t> header, uint64_t file_size, KrinIndex::ReadIndex read,
                            std::array<uint32_t, 256>& fanout, IndexSums* sums, Place&& place, Make&& make) {
  const KrinHead h = head_of_index(header, index_len(KrinHead::parse(header).count), file_size);
  TESK_ASSERT(h.version == 1);
  const size_t n = static_cast<size_t>(h.count);
  constexpr size_t LEAD = 16 + FANOUT_SIZE;
  constexpr size_t P = blake3::PieceSet::PIECE;
  std::array<uint8_t, LEAD> own_lead;
  const std::pair<uint8_t*, uint8_t*> placed = place(h, own_lead.data());
  uint8_t* const lead = placed.first;
  uint8_t* const records = placed.second;
  prefix(lead, h.version, static_cast<uint32_t>(n));
  read(0, std::span(lead + 16, FANOUT_SIZE));
  fanout = fanout_values(lead + 16);
  const bool joined = records == lead + LEAD;
  const uint64_t total = LEAD + ENTRY_SIZE * n;
  blake3::PieceSet digest(total);
  const size_t pieces = digest.pieces();
  // Records [first, last) lie wholly inside piece k.
  auto records_of = [&](size_t k) {
    const uint64_t begin = k == 0 ? 0 : k * P - LEAD, end = std::min<uint64_t>(ENTRY_SIZE * n, (k + 1) * P - LEAD);
    return std::pair(begin, end);
  };
  auto whole = [&](size_t k) {
    auto [begin, end] = records_of(k);
    return std::pair(static_cast<size_t>((begin + ENTRY_SIZE - 1) / ENTRY_SIZE), static_cast<size_t>(end / ENTRY_SIZE));
  };
  EntryChecks checks(h, fanout, make(records), file_size, true);
  pool::each_ordered(pieces, [&](size_t k) {
    auto [begin, end] = records_of(k);
    read(FANOUT_SIZE + begin, std::span(records + begin, end - begin));
    if (k == 0 && joined) {
      digest.put(0, std::span<const uint8_t>(lead, LEAD + end));
    } else if (k == 0) {
      std::vector<uint8_t> first = unfilled_bytes(LEAD + end);
      std::memcpy(first.data(), lead, LEAD);
      if (end) std::memcpy(first.data() + LEAD, records, end);
      digest.put(0, first);
    } else {
      digest.put(k, std::span(records + begin, end - begin));
    }
    auto [i, stop] = whole(k);
    checks.range(records, i, stop);
  });
  if (first_u64(digest.finalize()) != h.index_digest) fail("`.krin` index does not match its digest");
  check_fanout(fanout, n);
  std::vector<size_t> starts;
  for (size_t k = 1; k < pieces; ++k) {
    const size_t straddler = whole(k - 1).second;
    if (straddler < whole(k).first) {
      checks.range(records, straddler, straddler + 1);
      starts.push_back(straddler);
    }
    starts.push_back(whole(k).first);
  }
  checks.finish(starts);
  if (sums) *sums = checks.sums();
  return h;
}

}  // namespace

KrinIndex KrinIndex::parse(std::span<const uint8_t> header, std::span<const uint8_t> index,
                           uint64_t file_size) {
  return parse_lead(header, index, file_size, true);
}

KrinHead KrinIndex::check(std::span<const uint8_t> header, std::span<const uint8_t> index, uint64_t file_size,
                          IndexSums* sums) {
  std::array<uint32_t, 256> fanout;
  return check_lead(header, index, file_size, true, fanout, sums,
                    [](const KrinHead&, const uint8_t* records) { return Stored{records}; });
}

KrinIndex KrinIndex::check_built(std::span<const uint8_t> header, std::span<const uint8_t> index,
                                 uint64_t file_size) {
  return parse_lead(header, index, file_size, false);
}

KrinIndex KrinIndex::parse_reading(std::span<const uint8_t> header, uint64_t file_size, ReadIndex read) {
  static_assert(sizeof(Entry) == ENTRY_SIZE, "a table entry holds one record in place");
  KrinIndex out;
  out.head = check_reading_lead(
      header, file_size, read, out.fanout, nullptr,
      [&](const KrinHead& h, uint8_t* own_lead) {
        out.entries = unfilled_vector<Entry>(static_cast<size_t>(h.count));
        return std::pair(own_lead, reinterpret_cast<uint8_t*>(out.entries.data()));
      },
      [&](uint8_t*) { return Decoded{out.entries.data(), 1}; });
  return out;
}

KrinHead KrinIndex::check_reading(std::span<const uint8_t> header, uint64_t file_size, ReadIndex read,
                                  std::vector<uint8_t>& into, IndexSums* sums) {
  std::array<uint32_t, 256> fanout;
  return check_reading_lead(
      header, file_size, read, fanout, sums,
      [&](const KrinHead& h, uint8_t*) {
        resize_unfilled(into, READ_AT + index_len(h.count));  // read whole or the check fails
        return std::pair(into.data(), into.data() + READ_AT + FANOUT_SIZE);
      },
      [](uint8_t* records) { return Stored{records}; });
}

std::optional<size_t> KrinIndex::position(const Key& key) const {
  uint8_t b = key.first();
  size_t lo = b == 0 ? 0 : fanout[b - 1];
  size_t hi = fanout[b];
  if (lo >= hi || hi > entries.size()) return std::nullopt;
  auto first = entries.begin() + static_cast<ptrdiff_t>(lo);
  auto last = entries.begin() + static_cast<ptrdiff_t>(hi);
  auto it = std::lower_bound(first, last, key, [](const Entry& e, const Key& k) { return e.key < k; });
  if (it == last || it->key != key) return std::nullopt;
  return static_cast<size_t>(it - entries.begin());
}

}  // namespace tesk::krin
