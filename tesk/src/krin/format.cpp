#include "krin/format.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <utility>

#include "core/blake3.h"
#include "core/cursor.h"
#include "core/pool.h"
#include "core/unfilled.h"

namespace tesk::krin {

namespace {

constexpr uint8_t MAGIC[8] = {'K', 'R', 'I', 'N', 0, 0, 0, 0};
// Index entries per task when an index is checked on the pool.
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
// (offset, position) since positions are unique. An index may hold a million entries,
// so this runs on the pool: a stable scatter into buckets of the offset's top bits
// (`low` and `high` the least and largest offset), then each bucket sorted on its own.
// `sorted` says they already are in order.
// Both buffers are left unfilled until the pool's tasks write them, so that their pages
// are first touched there rather than all on one thread.
using Places = std::unique_ptr<Placed[]>;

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
  pool::for_ranges(BUCKETS, 64, [&](size_t first, size_t last) {
    for (size_t b = first; b < last; ++b) {
      std::sort(out.get() + starts[b], out.get() + starts[b + 1], [](const Placed& x, const Placed& y) {
        return x.offset != y.offset ? x.offset < y.offset : x.at < y.at;
      });
    }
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
  return parse_lead(header, index, file_size, true, true);
}

KrinHead KrinIndex::check_built(std::span<const uint8_t> header, std::span<const uint8_t> index,
                                uint64_t file_size) {
  return parse_lead(header, index, file_size, false, false).head;
}

KrinHead KrinIndex::check(std::span<const uint8_t> header, std::span<const uint8_t> index, uint64_t file_size) {
  return parse_lead(header, index, file_size, true, false).head;
}

namespace {

// Buffers of the index checks, kept between checks: checking a large index again then
// writes to pages already mapped instead of faulting in fresh ones on every thread.
template <typename T>
struct Buf {
  std::unique_ptr<T[]> p;
  size_t cap = 0;
  T* get(size_t n) {
    if (n > cap) {
      p.reset(new T[n]);  // left unfilled: every element used is written first
      cap = n;
    }
    return p.get();
  }
  size_t bytes() const { return cap * sizeof(T); }
};

struct Scratch {
  Buf<uint8_t> laid;
  Buf<uint64_t> ends, keys, sorted;
  Buf<uint32_t> counts;
  size_t bytes() const { return laid.bytes() + ends.bytes() + keys.bytes() + sorted.bytes() + counts.bytes(); }
};

// At most two kept sets (a check may run beside another), each dropped past 64 MiB.
std::mutex kept_mu;
std::vector<std::unique_ptr<Scratch>> kept;

struct Lease {
  std::unique_ptr<Scratch> s;
  Lease() {
    std::lock_guard g(kept_mu);
    if (!kept.empty()) {
      s = std::move(kept.back());
      kept.pop_back();
    }
    if (!s) s = std::make_unique<Scratch>();
  }
  ~Lease() {
    if (s->bytes() > (size_t{64} << 20)) return;
    std::lock_guard g(kept_mu);
    if (kept.size() < 2) kept.push_back(std::move(s));
  }
  Scratch* operator->() { return s.get(); }
};

// Packed payload places: the offset above the floor in the high bits, the index
// position in the low `bits`; their order is ascending (offset, position). Sorted on
// the pool by a stable scatter into buckets of the offset's top bits, then each bucket
// on its own; returns the sorted array (`keys` or `tmp`).
const uint64_t* sort_places(const uint64_t* keys, uint64_t* tmp, size_t n, unsigned bits, uint64_t span,
                            Buf<uint32_t>& counts) {
  // About eight places a bucket, so that most buckets sort by a few insertions.
  const auto bucket_bits = static_cast<unsigned>(std::clamp(static_cast<int>(std::bit_width(n)) - 3, 8, 16));
  const size_t buckets = size_t{1} << bucket_bits;
  const unsigned sb = static_cast<unsigned>(std::bit_width(span));
  const unsigned shift = bits + (sb > bucket_bits ? sb - bucket_bits : 0);
  const size_t parts = std::clamp<size_t>(n / ENTRY_GRAIN, 1, 8);
  auto part_begin = [&](size_t t) { return n * t / parts; };
  // Each part's counts, then one more row for where each bucket starts.
  uint32_t* slot = counts.get((parts + 1) * buckets + 1);
  uint32_t* starts = slot + parts * buckets;
  pool::for_each(parts, [&](size_t t) {
    uint32_t* c = slot + t * buckets;
    std::memset(c, 0, sizeof(uint32_t) * buckets);
    for (size_t i = part_begin(t); i < part_begin(t + 1); ++i) ++c[keys[i] >> shift];
  });
  uint32_t run = 0;
  for (size_t b = 0; b < buckets; ++b) {
    starts[b] = run;
    for (size_t t = 0; t < parts; ++t) run += std::exchange(slot[t * buckets + b], run);
  }
  starts[buckets] = run;
  pool::for_each(parts, [&](size_t t) {
    uint32_t* c = slot + t * buckets;
    for (size_t i = part_begin(t); i < part_begin(t + 1); ++i) tmp[c[keys[i] >> shift]++] = keys[i];
  });
  pool::for_ranges(buckets, 256, [&](size_t first, size_t last) {
    for (size_t b = first; b < last; ++b) {
      uint64_t* const lo = tmp + starts[b];
      uint64_t* const hi = tmp + starts[b + 1];
      if (hi - lo > 16) {
        std::sort(lo, hi);
        continue;
      }
      for (uint64_t* p = lo + 1; p < hi; ++p) {
        const uint64_t v = *p;
        uint64_t* q = p;
        for (; q > lo && q[-1] > v; --q) *q = q[-1];
        *q = v;
      }
    }
  });
  return tmp;
}

}  // namespace

KrinIndex KrinIndex::parse_lead(std::span<const uint8_t> header, std::span<const uint8_t> index,
                                uint64_t file_size, bool digests, bool decode) {
  KrinIndex out;
  const KrinHead h = KrinHead::parse(header);
  const uint64_t n = h.count;
  const uint64_t want = h.version == 0 ? h.floor - HEADER_SIZE
                                       : sat_add(h.index_offset, index_len(n)) - h.index_offset;
  if (index.size() != want) fail("`.krin` index is {} B where its header places {} B", index.size(), want);
  if (h.index_end() > file_size || h.floor > file_size) fail("`.krin` index does not fit in the file");

  // The digest is taken while the entries are checked; the failures are then reported
  // in the order of the checks, as one walk would meet them.
  std::optional<std::string> fanout_fault;
  for (size_t b = 0; b < 256; ++b) {
    out.fanout[b] = load_le<uint32_t>(index.data() + 4 * b);
    if (b > 0 && out.fanout[b] < out.fanout[b - 1]) {
      fanout_fault = fmt::format("`.krin` fanout falls at byte {}", b);
      break;
    }
  }
  if (!fanout_fault && out.fanout[255] != n) {
    fanout_fault = fmt::format("`.krin` fanout counts {} blobs of {}", out.fanout[255], n);
  }

  Lease scratch;
  const uint8_t* at = index.data() + FANOUT_SIZE;
  auto fault = [&](uint64_t i, const Entry& e) -> int {
    if (i > 0 && !(Key::from(at + ENTRY_SIZE * (i - 1)) < e.key)) return 1;
    const uint8_t b = e.key.first();
    const uint64_t lo = b == 0 ? 0 : out.fanout[b - 1];
    if (lo > i || out.fanout[b] <= i) return 2;
    if (e.raw > MAX_RAW) return 3;
    const uint64_t end = e.offset + e.stored;
    if (end < e.offset || e.offset < h.floor || e.stored < MIN_STORED || end > file_size) return 4;
    return 0;
  };
  // Places pack into one word when the offsets above the floor leave room for the
  // position (any file below 2^43 bytes); otherwise the general sort below.
  const unsigned pos_bits = static_cast<unsigned>(std::bit_width(n));
  const bool packed = std::bit_width(file_size - h.floor) + pos_bits <= 64;
  std::exception_ptr entries_fault;
  auto entries = [&] {
    if (decode) out.entries.resize(n);
    uint8_t* laid = digests ? scratch->laid.get(24 * n) : nullptr;
    uint64_t* ends = packed ? scratch->ends.get(n) : nullptr;
    uint64_t* keys = packed ? scratch->keys.get(n) : nullptr;
    Places placed(packed ? nullptr : new Placed[n]);
    std::atomic<bool> in_order{true};
    uint64_t low_offset = UINT64_MAX, top_offset = 0;
    uint64_t max_end = h.floor, total_a = h.floor, total_r = 0;
    std::atomic<uint64_t> first_bad{n};
    std::mutex sums;
    pool::for_ranges(n, ENTRY_GRAIN, [&](size_t begin, size_t stop) {
      uint64_t top = 0, low = UINT64_MAX, high = 0, a = 0, r = 0;
      auto offset_at = [&](size_t i) { return load_le<uint64_t>(at + ENTRY_SIZE * i + 24); };
      bool ordered = begin == 0 || offset_at(begin - 1) <= offset_at(begin);
      uint64_t last = 0;
      for (size_t i = begin; i < stop; ++i) {
        const Entry e = get_entry(at + ENTRY_SIZE * i, h.version);
        if (fault(i, e) != 0) {
          uint64_t seen = first_bad.load();
          while (i < seen && !first_bad.compare_exchange_weak(seen, i)) {
          }
          return;
        }
        if (decode) out.entries[i] = e;
        const uint64_t end = e.offset + e.stored;
        if (packed) {
          ends[i] = end;
          keys[i] = ((e.offset - h.floor) << pos_bits) | i;
        } else {
          placed[i] = {e.offset, end, static_cast<uint32_t>(i)};
        }
        if (digests) lay_item(laid + 24 * i, e.key, e.raw);
        ordered = ordered && (i == begin || last <= e.offset);
        last = e.offset;
        top = std::max(top, end);
        low = std::min(low, e.offset);
        high = std::max(high, e.offset);
        a = sat_add(a, e.stored);
        r = sat_add(r, e.raw);
      }
      if (!ordered) in_order.store(false);
      std::lock_guard g(sums);
      max_end = std::max(max_end, top);
      low_offset = std::min(low_offset, low);
      top_offset = std::max(top_offset, high);
      total_a = sat_add(total_a, a);
      total_r = sat_add(total_r, r);
    });
    if (const uint64_t i = first_bad.load(); i < n) {
      const Entry e = get_entry(at + ENTRY_SIZE * i, h.version);
      switch (fault(i, e)) {
        case 1: fail("`.krin` keys are out of order at blob {}", i);
        case 2: fail("`.krin` blob {} sits outside its fanout bucket", i);
        case 3: fail("`.krin` blob {} claims {} B", e.key, e.raw);
        default: fail("`.krin` blob {} runs outside the file", e.key);
      }
    }

    // The content id is hashed while the payloads are sorted by offset.
    uint64_t id = 0;
    std::exception_ptr overlap;
    pool::join(
        [&] {
          try {
            auto key_of = [&](uint64_t i) { return Key::from(at + ENTRY_SIZE * i); };
            if (packed) {
              const uint64_t mask = (uint64_t{1} << pos_bits) - 1;
              const uint64_t* sorted =
                  in_order.load() || n < 2
                      ? keys
                      : sort_places(keys, scratch->sorted.get(n), n, pos_bits, top_offset - h.floor,
                                    scratch->counts);
              // Neighbours compared in ranges on the pool; the lowest pair that
              // overlaps is the one a walk in offset order meets first.
              std::atomic<size_t> bad{n};
              pool::for_ranges(n, ENTRY_GRAIN, [&](size_t begin, size_t stop) {
                for (size_t j = std::max<size_t>(begin, 1); j < stop; ++j) {
                  if (ends[sorted[j - 1] & mask] > (sorted[j] >> pos_bits) + h.floor) {
                    size_t seen = bad.load();
                    while (j < seen && !bad.compare_exchange_weak(seen, j)) {
                    }
                    return;
                  }
                }
              });
              if (const size_t j = bad.load(); j < n) {
                fail("`.krin` blob {} overlaps blob {}", key_of(sorted[j] & mask), key_of(sorted[j - 1] & mask));
              }
            } else {
              placed = by_offset(std::move(placed), n, low_offset, top_offset, in_order.load());
              for (size_t j = 1; j < n; ++j) {
                if (placed[j - 1].end > placed[j].offset) {
                  fail("`.krin` blob {} overlaps blob {}", key_of(placed[j].at), key_of(placed[j - 1].at));
                }
              }
            }
          } catch (...) {
            overlap = std::current_exception();
          }
        },
        [&] {
          if (digests) id = content_id_laid(n, std::span<const uint8_t>(laid, 24 * n));
        });
    if (overlap) std::rethrow_exception(overlap);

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
    if (digests && id != h.content_id) fail("`.krin` content id does not match its index");
  };
  uint64_t digest = h.index_digest;
  pool::join([&] { if (digests) digest = index_digest(h.version, n, index); },
             [&] {
               if (fanout_fault) return;
               try {
                 entries();
               } catch (...) {
                 entries_fault = std::current_exception();
               }
             });
  if (digest != h.index_digest) fail("`.krin` index does not match its digest");
  if (fanout_fault) fail_text(*fanout_fault);
  if (entries_fault) std::rethrow_exception(entries_fault);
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
