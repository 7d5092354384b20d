#include "krin/format.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <mutex>
#include <numeric>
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
  Entry e;
  e.key = Key::from(p);
  e.kind = static_cast<Kind>(load_le<uint16_t>(p + 16));
  e.reserved = load_le<uint16_t>(p + 18);
  e.added = version == 0 ? 0 : load_le<uint32_t>(p + 20);
  e.offset = load_le<uint64_t>(p + 24);
  e.stored = load_le<uint64_t>(p + 32);
  e.raw = load_le<uint64_t>(p + 40);
  std::memcpy(e.descriptor.bytes.data(), p + 48, 16);
  return e;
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
  std::vector<uint8_t> b(24 * items.size());
  for (size_t i = 0; i < items.size(); ++i) lay_item(b.data() + 24 * i, items[i].key, items[i].raw);
  return content_id_laid(items.size(), b);
}

// A payload's place, for the overlap check.
struct Placed {
  uint64_t offset;
  uint64_t end;
  uint32_t at;  // position in the index
};

// The payloads in ascending offset, ties in index order, which is ascending
// (offset, position) since positions are unique. `sorted` says they already are.
using Places = std::unique_ptr<Placed[]>;

bool before(const Placed& x, const Placed& y) { return x.offset != y.offset ? x.offset < y.offset : x.at < y.at; }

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
  Places out(new Placed[n]);
  pool::for_each(parts, [&](size_t t) {
    uint32_t* c = slot.data() + t * BUCKETS;
    for (size_t i = part_begin(t); i < part_begin(t + 1); ++i) out[c[bucket(items[i])]++] = items[i];
  });
  items.reset();
  pool::for_ranges(BUCKETS, 16, [&](size_t first, size_t last) {
    for (size_t b = first; b < last; ++b) sort_bucket(out.get() + starts[b], out.get() + starts[b + 1]);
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
  std::vector<uint8_t> out(index_len(entries.size()), 0);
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
  std::vector<uint8_t> out(floor, 0);
  auto h = head.encode();
  std::memcpy(out.data(), h.data(), h.size());
  std::memcpy(out.data() + HEADER_SIZE, index.data(), index.size());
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

KrinIndex KrinIndex::parse(std::span<const uint8_t> header, std::span<const uint8_t> index,
                           uint64_t file_size) {
  return parse_lead(header, index, file_size, true);
}

KrinIndex KrinIndex::check_built(std::span<const uint8_t> header, std::span<const uint8_t> index,
                                 uint64_t file_size) {
  return parse_lead(header, index, file_size, false);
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

}  // namespace

KrinIndex KrinIndex::parse_lead(std::span<const uint8_t> header, std::span<const uint8_t> index,
                                uint64_t file_size, bool digests) {
  const KrinHead h = head_of_index(header, index.size(), file_size);
  if (digests && index_digest(h.version, h.count, index) != h.index_digest) {
    fail("`.krin` index does not match its digest");
  }
  return check_entries(h, index.first(FANOUT_SIZE), index.data() + FANOUT_SIZE,
                       unfilled_vector<Entry>(static_cast<size_t>(h.count)), file_size, digests);
}

KrinIndex KrinIndex::parse_records(std::span<const uint8_t> header, std::span<const uint8_t> fanout,
                                   std::vector<Entry> table, uint64_t file_size) {
  static_assert(sizeof(Entry) == ENTRY_SIZE, "a table entry holds one record in place");
  const KrinHead h = head_of_index(header, sat_add(fanout.size(), sat_mul(ENTRY_SIZE, table.size())), file_size);
  TESK_ASSERT(h.version == 1 && fanout.size() == FANOUT_SIZE);
  const auto* records = reinterpret_cast<const uint8_t*>(table.data());
  // The digest's prefix and the fanout go first, the records as they lie.
  uint8_t lead[16 + FANOUT_SIZE];
  prefix(lead, h.version, static_cast<uint32_t>(h.count));
  std::memcpy(lead + 16, fanout.data(), FANOUT_SIZE);
  if (first_u64(blake3::hash(lead, std::span(records, ENTRY_SIZE * table.size()))) != h.index_digest) {
    fail("`.krin` index does not match its digest");
  }
  return check_entries(h, fanout, records, std::move(table), file_size, true);
}

KrinIndex KrinIndex::check_entries(const KrinHead& h, std::span<const uint8_t> fanout, const uint8_t* records,
                                   std::vector<Entry> table, uint64_t file_size, bool digests) {
  KrinIndex out;
  const uint64_t n = h.count;
  for (size_t b = 0; b < 256; ++b) {
    out.fanout[b] = load_le<uint32_t>(fanout.data() + 4 * b);
    if (b > 0 && out.fanout[b] < out.fanout[b - 1]) fail("`.krin` fanout falls at byte {}", b);
  }
  if (out.fanout[255] != n) fail("`.krin` fanout counts {} blobs of {}", out.fanout[255], n);

  // The records are decoded and checked in fixed groups on the pool (in place when
  // `records` is the table itself: each one is read whole before its entry is
  // written); the lowest failing blob is then reported as a walk in index order would
  // report it. A group checks its first key against the one before it only once every
  // group is through.
  out.entries = std::move(table);
  Entry* entries = out.entries.data();
  auto fault = [&](uint64_t i, const Entry& e, bool order) -> int {
    if (order && i > 0 && !(entries[i - 1].key < e.key)) return 1;
    const uint8_t b = e.key.first();
    const uint64_t lo = b == 0 ? 0 : out.fanout[b - 1];
    if (lo > i || out.fanout[b] <= i) return 2;
    if (e.raw > MAX_RAW) return 3;
    const uint64_t end = e.offset + e.stored;
    if (end < e.offset || e.offset < h.floor || e.stored < MIN_STORED || end > file_size) return 4;
    return 0;
  };
  // What the overlap check sorts and what the content id hashes, laid out in the same
  // pass.
  Places placed(new Placed[n]);
  std::vector<uint8_t> laid = digests ? unfilled_bytes(24 * n) : std::vector<uint8_t>();
  std::atomic<bool> in_order{true};
  uint64_t low_offset = UINT64_MAX, top_offset = 0;
  uint64_t max_end = h.floor, total_a = h.floor, total_r = 0;
  std::atomic<uint64_t> first_bad{n};
  auto lower_bad = [&](uint64_t i) {
    uint64_t seen = first_bad.load();
    while (i < seen && !first_bad.compare_exchange_weak(seen, i)) {
    }
  };
  std::mutex sums;
  const size_t groups = static_cast<size_t>((n + ENTRY_GRAIN - 1) / ENTRY_GRAIN);
  pool::for_each(groups, [&](size_t g) {
    const size_t begin = g * ENTRY_GRAIN, stop = std::min<size_t>(static_cast<size_t>(n), begin + ENTRY_GRAIN);
    uint64_t top = 0, low = UINT64_MAX, high = 0, a = 0, r = 0;
    bool ordered = true;
    uint64_t last_offset = 0;
    for (size_t i = begin; i < stop; ++i) {
      const Entry e = get_entry(records + ENTRY_SIZE * i, h.version);
      entries[i] = e;
      if (fault(i, e, i > begin) != 0) return lower_bad(i);
      placed[i] = {e.offset, e.offset + e.stored, static_cast<uint32_t>(i)};
      if (digests) lay_item(laid.data() + 24 * i, e.key, e.raw);
      ordered = ordered && (i == begin || last_offset <= e.offset);
      last_offset = e.offset;
      top = std::max(top, e.offset + e.stored);
      low = std::min(low, e.offset);
      high = std::max(high, e.offset);
      a = sat_add(a, e.stored);
      r = sat_add(r, e.raw);
    }
    if (!ordered) in_order.store(false);
    std::lock_guard g_(sums);
    max_end = std::max(max_end, top);
    low_offset = std::min(low_offset, low);
    top_offset = std::max(top_offset, high);
    total_a = sat_add(total_a, a);
    total_r = sat_add(total_r, r);
  });
  // Every entry below the first failure is decoded, so the keys and offsets at the
  // group boundaries below it can be compared.
  for (size_t g = 1; g < groups && g * ENTRY_GRAIN < first_bad.load(); ++g) {
    const size_t i = g * ENTRY_GRAIN;
    if (!(entries[i - 1].key < entries[i].key)) {
      lower_bad(i);
      break;
    }
    if (entries[i - 1].offset > entries[i].offset) in_order.store(false);
  }
  if (const uint64_t i = first_bad.load(); i < n) {
    const Entry& e = entries[i];
    switch (fault(i, e, true)) {
      case 1: fail("`.krin` keys are out of order at blob {}", i);
      case 2: fail("`.krin` blob {} sits outside its fanout bucket", i);
      case 3: fail("`.krin` blob {} claims {} B", e.key, e.raw);
      default: fail("`.krin` blob {} runs outside the file", e.key);
    }
  }

  placed = by_offset(std::move(placed), static_cast<size_t>(n), low_offset, top_offset, in_order.load());
  std::atomic<uint64_t> overlap{n};
  pool::for_each(groups, [&](size_t g) {
    const size_t stop = std::min<size_t>(static_cast<size_t>(n), (g + 1) * ENTRY_GRAIN);
    for (size_t j = std::max<size_t>(1, g * ENTRY_GRAIN); j < stop; ++j) {
      if (placed[j - 1].end > placed[j].offset) {
        uint64_t seen = overlap.load();
        while (j < seen && !overlap.compare_exchange_weak(seen, j)) {
        }
        return;
      }
    }
  });
  if (const uint64_t j = overlap.load(); j < n) {
    fail("`.krin` blob {} overlaps blob {}", entries[placed[j].at].key, entries[placed[j - 1].at].key);
  }
  placed.reset();

  if (h.version == 1 && h.index_offset >= h.floor) {
    if (h.index_offset < max_end) fail("`.krin` index at {} overlaps a payload", h.index_offset);
    total_a = sat_add(total_a, index_len(n));
  }
  if (total_r > ratio_cap(total_a)) {
    fail("`.krin` claims {} B unpacked from a {} B file", total_r, total_a);
  }
  if (!h.appendable() && file_size > sat_add(total_a, std::max<uint64_t>(total_a / 16, 1048576))) {
    fail("`.krin` carries {} B no blob refers to", file_size - total_a);
  }
  if (digests && content_id_laid(static_cast<size_t>(n), laid) != h.content_id) {
    fail("`.krin` content id does not match its index");
  }
  out.head = h;
  return out;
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
