#include "krin/format.h"

#include <algorithm>
#include <numeric>

#include "core/blake3.h"
#include "core/cursor.h"

namespace tesk::krin {

namespace {

constexpr uint8_t MAGIC[8] = {'K', 'R', 'I', 'N', 0, 0, 0, 0};

// "KRIN", four zero bytes, u32 version, u32 count: the prefix of both digests.
void feed_prefix(blake3::Hasher& h, uint32_t version, uint32_t count) {
  uint8_t p[16];
  std::memcpy(p, MAGIC, 8);
  store_le<uint32_t>(p + 8, version);
  store_le<uint32_t>(p + 12, count);
  h.update(p);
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

}  // namespace

uint64_t content_id(std::span<const ContentItem> items) {
  blake3::Hasher h;
  feed_prefix(h, 0, static_cast<uint32_t>(items.size()));
  for (const ContentItem& it : items) {
    uint8_t b[24];
    std::memcpy(b, it.key.bytes.data(), 16);
    store_le<uint64_t>(b + 16, it.raw);
    h.update(b);
  }
  return first_u64(h.finalize());
}

uint64_t content_id(std::span<const Entry> entries) {
  blake3::Hasher h;
  feed_prefix(h, 0, static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    uint8_t b[24];
    std::memcpy(b, e.key.bytes.data(), 16);
    store_le<uint64_t>(b + 16, e.raw);
    h.update(b);
  }
  return first_u64(h.finalize());
}

uint64_t index_digest(uint32_t version, uint64_t count, std::span<const uint8_t> index) {
  blake3::Hasher h;
  feed_prefix(h, version, static_cast<uint32_t>(count));
  h.update(index);
  return first_u64(h.finalize());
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
  KrinIndex out;
  const KrinHead h = KrinHead::parse(header);
  const uint64_t n = h.count;
  const uint64_t want = h.version == 0 ? h.floor - HEADER_SIZE
                                       : sat_add(h.index_offset, index_len(n)) - h.index_offset;
  if (index.size() != want) fail("`.krin` index is {} B where its header places {} B", index.size(), want);
  if (h.index_end() > file_size || h.floor > file_size) fail("`.krin` index does not fit in the file");
  if (index_digest(h.version, n, index) != h.index_digest) fail("`.krin` index does not match its digest");

  for (size_t b = 0; b < 256; ++b) {
    out.fanout[b] = load_le<uint32_t>(index.data() + 4 * b);
    if (b > 0 && out.fanout[b] < out.fanout[b - 1]) fail("`.krin` fanout falls at byte {}", b);
  }
  if (out.fanout[255] != n) fail("`.krin` fanout counts {} blobs of {}", out.fanout[255], n);

  out.entries.reserve(n);
  uint64_t max_end = h.floor, total_a = h.floor, total_r = 0;
  for (uint64_t i = 0; i < n; ++i) {
    Entry e = get_entry(index.data() + FANOUT_SIZE + ENTRY_SIZE * i, h.version);
    if (i > 0 && !(out.entries.back().key < e.key)) fail("`.krin` keys are out of order at blob {}", i);
    uint8_t b = e.key.first();
    uint64_t lo = b == 0 ? 0 : out.fanout[b - 1];
    if (lo > i || out.fanout[b] <= i) fail("`.krin` blob {} sits outside its fanout bucket", i);
    if (e.raw > MAX_RAW) fail("`.krin` blob {} claims {} B", e.key, e.raw);
    uint64_t end = e.offset + e.stored;
    if (end < e.offset || e.offset < h.floor || e.stored < MIN_STORED || end > file_size) {
      fail("`.krin` blob {} runs outside the file", e.key);
    }
    max_end = std::max(max_end, end);
    total_a = sat_add(total_a, e.stored);
    total_r = sat_add(total_r, e.raw);
    out.entries.push_back(e);
  }

  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return out.entries[a].offset < out.entries[b].offset;
  });
  for (size_t j = 1; j < order.size(); ++j) {
    const Entry& prev = out.entries[order[j - 1]];
    const Entry& next = out.entries[order[j]];
    if (prev.offset + prev.stored > next.offset) fail("`.krin` blob {} overlaps blob {}", next.key, prev.key);
  }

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
  if (content_id(out.entries) != h.content_id) fail("`.krin` content id does not match its index");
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
