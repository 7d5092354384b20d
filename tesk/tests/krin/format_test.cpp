/*
 * Checks the bytes of `.krin` stores against their readers: images are built in memory, changed at
 * known offsets, and the message the readers give is compared word for word. Blobs become entries
 * sorted by key, then an index of 1024 fanout bytes and 64-byte records, then a 64-byte header
 * that places it. A change to the index must be followed by `fix_digest`, or the digest mismatch
 * hides the check under test. The last test replaces fixed messages by a slow reference walk, and
 * compares it with parsing in memory and opening from disk at two thread counts, a setting shared
 * by the process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/pool.h"
#include "fixtures.h"
#include "krin/read.h"

using namespace krintest;

namespace {

// Sets the leading bytes and leaves the rest zero. `head` may hold at most 16 bytes, since the
// index into the key is not bounded here.
Key key_of_bytes(std::initializer_list<uint8_t> head) {
  Key k;
  size_t i = 0;
  for (uint8_t b : head) k.bytes[i++] = b;
  return k;
}

// A version-0 image: index at 64, then a catalog, floor rounded up, version 0 digest.
std::vector<uint8_t> v0_of(const std::vector<Blob>& blobs, uint32_t packed, uint64_t catalog) {
  uint64_t n = blobs.size();
  // With 3 blobs and a catalog of 100 this is 64 + 1024 + 192 + 100 = 1380, rounded up to 4096.
  uint64_t floor = round_up_page(64 + 1024 + 64 * n + catalog);
  std::vector<Entry> entries;
  // Offsets are handed out in the order of `blobs`, before the entries are sorted, because the
  // payloads are appended in that same order below. Sorting afterwards moves the records but not
  // the places they point to.
  uint64_t at = floor;
  for (const Blob& b : blobs) {
    Entry e;
    e.key = b.key;
    e.offset = at;
    e.stored = b.stored.size();
    e.raw = b.raw.size();
    e.added = 999;  // stored but never read in version 0
    entries.push_back(e);
    at += e.stored;
  }
  // `encode_index` refuses entries that are not in strictly rising key order.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<uint8_t> file(floor, 0);
  std::vector<uint8_t> index = encode_index(entries);
  std::memcpy(file.data() + 64, index.data(), index.size());
  for (uint64_t i = 0; i < catalog; ++i) file[64 + index.size() + i] = static_cast<uint8_t>(i * 7 + 1);
  for (const Blob& b : blobs) file.insert(file.end(), b.stored.begin(), b.stored.end());
  uint8_t* h = file.data();
  std::memcpy(h, "KRIN\0\0\0\0", 8);
  store_le<uint32_t>(h + 8, 0);
  store_le<uint32_t>(h + 12, 0xffff);  // flags are not read in version 0
  store_le<uint32_t>(h + 32, static_cast<uint32_t>(n));
  store_le<uint32_t>(h + 36, packed);
  // The word at 40 is the catalog length here, where version 1 keeps the index offset. That is why
  // `index_span` and `entry_at` look at the version first and take 64 as the start for version 0.
  store_le<uint64_t>(h + 40, catalog);
  store_le<uint64_t>(h + 48, floor);
  store_le<uint64_t>(h + 56, 12345);
  // Must come after the index, count, version and floor are in place: for version 0 the digest
  // runs from 64 up to the floor read at 48, so it also covers the catalog and the padding behind
  // it.
  fix_digest(file);
  fix_content(file);
  return file;
}

}  // namespace

TEST(KrinKey, HexAndOrder) {
  EXPECT_EQ(Key{}.hex(), std::string(32, '0'));
  EXPECT_EQ(key_of_bytes({0xab}).hex().substr(0, 2), "ab");
  EXPECT_EQ(fmt::format("{}", key_of_bytes({0x01, 0x23})), "0123" + std::string(28, '0'));
  Key a = key_of_bytes({1, 2}), b = key_of_bytes({1, 2});
  a.bytes[15] = 1;
  b.bytes[15] = 2;
  EXPECT_LT(a, b);
  // Keys compare byte by byte from the front. Read as little-endian numbers the two would be
  // 0xffff7f and 0x80 and the order would turn round.
  EXPECT_LT(key_of_bytes({0x7f, 0xff, 0xff}), key_of_bytes({0x80}));
  // With equal keys the size decides the order.
  BlobRef small{a, 5}, big{a, 6};
  EXPECT_LT(small, big);
}

// Keys are the first 16 bytes of BLAKE3 as the b3sum tool computes it.
TEST(KrinKey, MatchesB3sum) {
  if (!std::filesystem::exists("/usr/bin/b3sum")) GTEST_SKIP() << "b3sum is not installed";
  TempDir dir;
  // BLAKE3 hashes in chunks of 1024 bytes: 0, 1 and 1023 stay within one chunk, 1025 needs a
  // second one and so a parent node, and 3 MiB builds a deep tree.
  for (size_t n : {size_t(0), size_t(1), size_t(1023), size_t(1025), size_t(3 << 20)}) {
    Blob b = make_blob(n, static_cast<uint32_t>(n));
    auto p = dir / "blob";
    write_bytes(p, b.raw);
    std::string out = run_capture({"/usr/bin/b3sum", "--no-names", p.string()});
    // 64 hex digits are the tool's 32-byte digest; the first 32 of them are the 16 bytes a key
    // keeps.
    ASSERT_GE(out.size(), 64u) << n;
    EXPECT_EQ(b.key.hex(), out.substr(0, 32)) << n;
  }
  // The content id of an empty store is the hash of the 16 prefix bytes alone.
  const uint8_t prefix[16] = {'K', 'R', 'I', 'N'};
  write_bytes(dir / "prefix", prefix);
  std::string out = run_capture({"/usr/bin/b3sum", "--no-names", (dir / "prefix").string()});
  ASSERT_GE(out.size(), 16u);
  uint64_t want = 0;
  // Reads the first 8 digest bytes as a little-endian number, going from byte 7 down to byte 0 so
  // that byte 0 ends up lowest. A digest starting 01 02 and then six zero bytes would give 0x0201.
  for (int i = 7; i >= 0; --i) want = want << 8 | std::stoul(out.substr(2 * i, 2), nullptr, 16);
  EXPECT_EQ(content_id(std::span<const Entry>()), want);
}

TEST(KrinMissingBlobs, TextAndDebug) {
  Key k = key_of_bytes({0xab});
  MissingBlobs m("textures", {BlobRef{k, 1000}});
  EXPECT_EQ(m.message(),
            "`.tesk` textures section needs 1 blobs (1000 B) that neither its tesk.assets nor any blob file at hand holds");
  EXPECT_EQ(m.debug(), "MissingBlobs { section: \"textures\", missing: [BlobRef { key: ab" + std::string(30, '0') +
                           ", size: 1000 }] }");
  // Caught through the base class, the error must still carry the full text, as code that handles
  // just `Error` would report it.
  try {
    throw m;
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), m.message());
  }
}

TEST(KrinFormat, EmptyAndFloors) {
  std::vector<uint8_t> empty = lead_for({});
  ASSERT_EQ(empty.size(), 4096u);
  EXPECT_EQ(parse_error(empty), "");
  KrinIndex idx = KrinIndex::parse(std::span(empty).first(64), index_span(empty), empty.size());
  EXPECT_TRUE(idx.entries.empty());
  EXPECT_FALSE(idx.position(key_of_bytes({5})));
  // 64 + 1024 + 64 * 47 is exactly 4096, so 47 entries fill the first page to its last byte; the
  // 48th pushes the payloads to 8192.
  EXPECT_EQ(sealed_floor(47), 4096u);
  EXPECT_EQ(sealed_floor(48), 8192u);
}

TEST(KrinFormat, RoundTripAndLookup) {
  auto blobs = make_blobs(60, 10);
  // Key and stored form have to be made again after the raw bytes are cleared, as both derive from
  // them. The empty blob takes the same path as the others, down to unpacking to zero bytes.
  blobs[3].raw.clear();  // an empty blob
  blobs[3].key = Key::of(blobs[3].raw);
  blobs[3].stored = payload::pack_section(blobs[3].raw);
  std::vector<uint8_t> file = sealed_of(blobs);
  // 60 entries need 64 + 1024 + 3840 = 4928 bytes, which rounds up to two pages.
  EXPECT_EQ(head_of(file).floor, 8192u);
  KrinIndex idx = KrinIndex::parse(std::span(file).first(64), index_span(file), file.size());
  ASSERT_EQ(idx.entries.size(), blobs.size());
  for (const Blob& b : blobs) {
    auto i = idx.position(b.key);
    ASSERT_TRUE(i);
    const Entry& e = idx.entries[*i];
    EXPECT_EQ(e.raw, b.raw.size());
    EXPECT_EQ(e.descriptor, b.plan().descriptor);
    EXPECT_EQ(e.descriptor.width(), 7u);
    std::span<const uint8_t> stored(file.data() + e.offset, e.stored);
    EXPECT_EQ(inflate_blob(stored, e.raw, e.key), b.raw);
  }
  Key absent = blobs[0].key;
  // Flipping a bit of the last byte keeps the first byte, so the lookup lands in the same fanout
  // bucket as a stored key and must tell the two apart by their final byte.
  absent.bytes[15] ^= 1;
  EXPECT_FALSE(idx.position(absent));
}

TEST(KrinFormat, KindsAndReservedCarried) {
  Entry e;
  e.key = key_of_bytes({9});
  e.kind = static_cast<Kind>(7);
  e.reserved = 55;
  e.offset = 4096;
  e.stored = 4;
  std::vector<uint8_t> index = encode_index(std::span(&e, 1));
  // The index opens with 256 fanout words of 4 bytes, so the first record starts at 1024; its kind
  // lies right behind the 16 key bytes.
  EXPECT_EQ(load_le<uint16_t>(index.data() + 1024 + 16), 7);
  EXPECT_EQ(load_le<uint16_t>(index.data() + 1024 + 18), 0);  // reserved written 0
}

TEST(KrinFormat, EncodeRefusals) {
  Entry a, b;
  a.key = key_of_bytes({1});
  b.key = a.key;
  a.offset = b.offset = 4096;
  // Two equal keys count as unsorted, so the same refusal keeps duplicates out of an index.
  std::vector<Entry> twice{a, b};
  try {
    encode_index(twice);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "blob entries are not sorted by key");
  }
  Entry low = a;
  low.offset = 100;
  try {
    lead_for(std::span(&low, 1));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), fmt::format("blob {} is placed below the payload floor", low.key));
  }
}

TEST(KrinFormat, VersionZeroWithCatalog) {
  auto blobs = make_blobs(3, 50);
  std::vector<uint8_t> file = v0_of(blobs, 10, 100);
  ASSERT_EQ(parse_error(file), "");
  KrinIndex idx = KrinIndex::parse(std::span(file).first(64), index_span(file), file.size());
  EXPECT_EQ(idx.head.version, 0u);
  EXPECT_EQ(idx.head.catalog, 100u);
  EXPECT_EQ(idx.head.flags, 0u);
  for (const Entry& e : idx.entries) EXPECT_EQ(e.added, 0u);
}

TEST(KrinFormat, AppendableIndexAfterPayloads) {
  auto blobs = make_blobs(3, 40);
  EXPECT_EQ(parse_error(appendable_of(blobs)), "");
  // A shift of -1 cuts the last payload byte and starts the index there, while the entry still
  // claims its full length: an overlap of a single byte.
  std::vector<uint8_t> bad = appendable_of(blobs, -1);
  EXPECT_EQ(parse_error(bad), fmt::format("`.krin` index at {} overlaps a payload", head_of(bad).index_offset));
}

TEST(KrinFormat, UnreferencedTail) {
  auto blobs = make_blobs(2, 100);
  std::vector<uint8_t> file = sealed_of(blobs);
  // A sealed file may carry up to 1 MiB behind its last payload. The byte pushed below makes it
  // 1048577 and tips it over.
  file.resize(file.size() + 1048576);
  EXPECT_EQ(parse_error(file), "");
  file.push_back(0);
  EXPECT_EQ(parse_error(file), "`.krin` carries 1048577 B no blob refers to");
}

// Every check of the lead, each shown by one mutated store and the message it gives.
TEST(KrinFormat, MutatedStores) {
  auto blobs = make_blobs(4, 64);
  const std::vector<uint8_t> good = sealed_of(blobs);
  const KrinIndex gi = KrinIndex::parse(std::span(good).first(64), index_span(good), good.size());
  const Entry& e0 = gi.entries[0];
  const Entry& e1 = gi.entries[1];
  // Two cases rely on these bytes. "bucket" sets the first byte to 0, which changes nothing if it
  // is 0 already; "order" lowers byte 15 by 1, which would wrap to 255 and give a larger key if it
  // were 0.
  ASSERT_NE(e0.key.first(), 0);
  ASSERT_NE(e0.key.bytes[15], 0);  // so that moving it to bucket 0 leaves its bucket

  using Mutate = std::function<void(std::vector<uint8_t>&)>;
  struct Case {
    const char* what;
    Mutate mutate;
    std::string message;
    uint64_t size = 0;  // 0: the file's own size
  };
  // Header fields are changed without a new digest, since the messages expected for them come from
  // checks made before the digest is compared.
  auto set32 = [](size_t at, uint32_t v) { return [=](std::vector<uint8_t>& f) { store_le<uint32_t>(f.data() + at, v); }; };
  auto set64 = [](size_t at, uint64_t v) { return [=](std::vector<uint8_t>& f) { store_le<uint64_t>(f.data() + at, v); }; };
  // The new digest lets parsing reach the check behind it. The content id stays stale on purpose:
  // it is compared after the other index checks, so it shows up just in the case that leaves
  // nothing else wrong.
  auto resealed = [](Mutate m) { return [=](std::vector<uint8_t>& f) { m(f); fix_digest(f); }; };
  // `at` counts within the 64-byte record: 24 is the offset, 32 the stored size, 40 the raw size.
  auto entry64 = [](size_t i, size_t at, uint64_t v) {
    return [=](std::vector<uint8_t>& f) { store_le<uint64_t>(entry_at(f, i) + at, v); fix_digest(f); };
  };

  const std::vector<Case> cases = {
      {"short", [](auto& f) { f.resize(63); }, "not a .krin: 63 bytes"},
      {"magic tail", [](auto& f) { f[5] = 1; }, "not a .krin: bad magic"},
      {"count", set32(32, 1048577), "`.krin` claims 1048577 blobs where a file holds at most 1048576"},
      {"v0 catalog", [&](auto& f) { set32(8, 0)(f); set32(36, 5)(f); set64(40, 0)(f); },
       "`.krin` catalog claims 5 B packed of 0 B"},
      {"v0 floor", [&](auto& f) { set32(8, 0)(f); set32(36, 0)(f); set64(40, 0)(f); set64(48, 8192)(f); },
       "`.krin` payload floor 8192 does not follow from its index and catalog"},
      {"floor page", set64(48, 4097), "`.krin` payload floor 4097 is not a page boundary it may have"},
      {"floor high", set64(48, 134221824 + 4096), "`.krin` payload floor 134225920 is not a page boundary it may have"},
      {"index in header", set64(40, 32), "`.krin` index at 32 overlaps the header"},
      {"index overflow", set64(40, UINT64_MAX - 100),
       fmt::format("`.krin` index at {} for 4 entries runs past the end of the address space", UINT64_MAX - 100)},
      {"across floor", [&](auto& f) { set32(12, 1)(f); set64(40, 4000)(f); }, "`.krin` index at 4000 runs across the payload floor"},
      {"sealed moved", set64(40, 128),
       "`.krin` sealed file keeps its index at 128 and its payloads from 4096, not behind its header"},
      {"version", set32(8, 2), "`.krin` version 2, this build reads 1 and 0"},
      {"index short", [](auto& f) { f.resize(64 + 1024 + 64 * 3); },
       fmt::format("`.krin` index is {} B where its header places {} B", 1024 + 64 * 3, 1024 + 64 * 4)},
      {"index past size", [](auto&) {}, "`.krin` index does not fit in the file", 4000},
      {"digest", [](auto& f) { entry_at(f, 0)[50] ^= 1; }, "`.krin` index does not match its digest"},
      {"fanout falls", resealed([&](auto& f) {
         // With words 0 to 199 zeroed and word 100 set to 4, the running count drops from 4 to 0
         // at byte 101, the first place where it falls.
         for (int b = 0; b < 200; ++b) store_le<uint32_t>(fanout_at(f, b), 0);
         store_le<uint32_t>(fanout_at(f, 100), 4);
       }), "`.krin` fanout falls at byte 101"},
      {"fanout total", resealed([&](auto& f) { store_le<uint32_t>(fanout_at(f, 255), 5); }),
       "`.krin` fanout counts 5 blobs of 4"},
      {"order", resealed([&](auto& f) {
         // Blob 1 takes a key just below blob 0's: its own check fails, blob 0's passes.
         Key k = e0.key;
         k.bytes[15] = static_cast<uint8_t>(k.bytes[15] - 1);
         std::memcpy(entry_at(f, 1), k.bytes.data(), 16);
       }), "`.krin` keys are out of order at blob 1"},
      {"repeated key", resealed([&](auto& f) { std::memcpy(entry_at(f, 1), entry_at(f, 0), 16); }),
       "`.krin` keys are out of order at blob 1"},
      {"bucket", resealed([&](auto& f) { entry_at(f, 0)[0] = 0; }), "`.krin` blob 0 sits outside its fanout bucket"},
      {"raw cap", entry64(0, 40, 2147483648ull), fmt::format("`.krin` blob {} claims 2147483648 B", e0.key)},
      {"below floor", entry64(0, 24, 100), fmt::format("`.krin` blob {} runs outside the file", e0.key)},
      {"tiny stored", entry64(0, 32, 3), fmt::format("`.krin` blob {} runs outside the file", e0.key)},
      {"past end", entry64(0, 32, good.size()), fmt::format("`.krin` blob {} runs outside the file", e0.key)},
      {"offset wraps", entry64(0, 24, UINT64_MAX - 2), fmt::format("`.krin` blob {} runs outside the file", e0.key)},
      {"overlap", entry64(1, 24, e0.offset + 1),
       e1.offset > e0.offset ? fmt::format("`.krin` blob {} overlaps blob {}", e1.key, e0.key) : std::string("?")},
      {"ratio", entry64(0, 40, 2147483647),
       fmt::format("`.krin` claims {} B unpacked from a {} B file",
                   2147483647 + gi.entries[1].raw + gi.entries[2].raw + gi.entries[3].raw, good.size())},
      {"content id", entry64(0, 40, e0.raw + 1), "`.krin` content id does not match its index"},
  };
  for (const Case& c : cases) {
    // A fresh copy per case keeps one mutation from leaking into the next; the check after the
    // loop confirms that the base image was sound.
    std::vector<uint8_t> f = good;
    c.mutate(f);
    EXPECT_EQ(parse_error(f, c.size ? c.size : f.size()), c.message) << c.what;
  }
  EXPECT_EQ(parse_error(good), "");
}

TEST(KrinFormat, CountLimitPassesHeader) {
  std::vector<uint8_t> f = lead_for({});
  // The largest count accepted, one below the refused value in the table above. Its index would
  // need 64 + 1024 + 64 * 1048576 = 67109952 bytes, far beyond the 4096 floor this empty lead was
  // built with, hence the later complaint.
  store_le<uint32_t>(f.data() + 32, 1048576);
  // The header check passes, so the next complaint is about the sealed layout.
  try {
    KrinHead::parse(f);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("sealed file keeps its index"), std::string::npos) << e.message();
  }
}

TEST(KrinFormat, BucketZeroEntry) {
  Entry e;
  e.key = key_of_bytes({0, 5});
  e.offset = 4096;
  e.stored = 4;
  std::vector<uint8_t> f = lead_for(std::span(&e, 1));
  f.insert(f.end(), {1, 2, 3, 4});
  EXPECT_EQ(load_le<uint32_t>(fanout_at(f, 0)), 1u);
  EXPECT_EQ(parse_error(f), "");
  // Bucket 0 has no word before it, so its lower bound is 0. With its count cleared it spans 0 to
  // 0, and blob 0, whose key starts with 0, no longer falls inside.
  store_le<uint32_t>(fanout_at(f, 0), 0);
  fix_digest(f);
  EXPECT_EQ(parse_error(f), "`.krin` blob 0 sits outside its fanout bucket");
}

// Indexes large enough to be checked in several ranges and sorted in several buckets:
// the failure reported is the one a plain walk in index order reports, also when
// faults sit at range edges, several blobs are bad at once, or payloads lie in any order.
TEST(KrinFormat, LargeIndexFailsAsAWalkInOrder) {
  const size_t n = 20000;
  const uint64_t floor = round_up_page(64 + 1024 + 64 * n);
  std::vector<Entry> entries(n);
  for (size_t i = 0; i < n; ++i) {
    // The step is 0xffffffff / 20000 = 214748, so the keys spread over nearly the whole first-byte
    // range. Writing the number high byte first makes them rise with `i`, which `encode_index`
    // needs as the entries are not sorted here.
    const uint32_t spread = static_cast<uint32_t>(i * (0xffffffffull / n));
    for (int b = 0; b < 4; ++b) entries[i].key.bytes[b] = static_cast<uint8_t>(spread >> (24 - 8 * b));
    entries[i].key.bytes[15] = 0x5a;
    // Payloads in an order unlike the keys': every 7th slot, wrapping round.
    entries[i].offset = floor + 16 * ((i * 7919) % n);
    entries[i].stored = 16;
    entries[i].raw = 40;
  }
  // 7919 and 20000 share no factor, so the slots are all different (blobs 0 to 3 take 0, 7919,
  // 15838 and 3757) and the payloads fill the space from floor to size without a gap.
  const uint64_t size = floor + 16 * n;
  auto image = [&](const std::vector<Entry>& es) {
    std::vector<uint8_t> index = encode_index(es);
    // Appendable because the same image is also read as the start of far larger files, and a
    // sealed one may not carry more than 1 MiB that no blob refers to. The payloads are left out:
    // parsing takes the file size as an argument.
    const KrinHead h = head_for(es, index, FLAG_APPENDABLE, 64, floor, 7);
    auto hb = h.encode();
    std::vector<uint8_t> f(hb.size() + index.size());
    std::memcpy(f.data(), hb.data(), hb.size());
    std::memcpy(f.data() + hb.size(), index.data(), index.size());
    return f;
  };
  // The plain walk: per-blob checks in index order, then payloads by offset.
  auto walk = [&](std::vector<uint8_t> f, uint64_t size) -> std::string {
    std::vector<Entry> es(n);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = entry_at(f, i);
      Entry& e = es[i];
      e.key = Key::from(p);
      e.offset = load_le<uint64_t>(p + 24);
      e.stored = load_le<uint64_t>(p + 32);
      e.raw = load_le<uint64_t>(p + 40);
      if (i > 0 && !(es[i - 1].key < e.key)) return fmt::format("`.krin` keys are out of order at blob {}", i);
      const uint8_t b = e.key.first();
      // The fanout is a running count, so blob `i` belongs to first byte `b` when it lies from the
      // count before `b` up to, but not including, the count at `b`.
      const uint32_t lo = b == 0 ? 0 : load_le<uint32_t>(fanout_at(f, b - 1)), hi = load_le<uint32_t>(fanout_at(f, b));
      if (lo > i || hi <= i) return fmt::format("`.krin` blob {} sits outside its fanout bucket", i);
      if (e.raw > MAX_RAW) return fmt::format("`.krin` blob {} claims {} B", e.key, e.raw);
      // The wrap test comes first: a sum that overflows turns small and would pass the comparison
      // with `size`.
      if (e.offset + e.stored < e.offset || e.offset < floor || e.stored < 4 || e.offset + e.stored > size) {
        return fmt::format("`.krin` blob {} runs outside the file", e.key);
      }
    }
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    // Stable, so payloads at one offset stay in index order and the blob named is fixed: when blob
    // 5000 moves onto blob 100's place, 5000 is reported as overlapping 100.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return es[a].offset < es[b].offset; });
    for (size_t j = 1; j < n; ++j) {
      const Entry& prev = es[order[j - 1]];
      if (prev.offset + prev.stored > es[order[j]].offset) {
        return fmt::format("`.krin` blob {} overlaps blob {}", es[order[j]].key, prev.key);
      }
    }
    return "";
  };
  using Mutate = std::function<void(std::vector<uint8_t>&)>;
  auto put64 = [](size_t i, size_t at, uint64_t v) {
    return [=](std::vector<uint8_t>& f) { store_le<uint64_t>(entry_at(f, i) + at, v); };
  };
  auto both = [](Mutate a, Mutate b) { return [=](std::vector<uint8_t>& f) { a(f); b(f); }; };
  auto key_as = [](size_t i, size_t from) {
    return [=](std::vector<uint8_t>& f) { std::memcpy(entry_at(f, i), entry_at(f, from), 16); };
  };
  const uint64_t off100 = entries[100].offset, off15000 = entries[15000].offset;
  struct Case {
    const char* what;
    Mutate mutate;
  };
  // Where a case holds two faults, the winner is fixed by the walk: 9000 before 19000, and 11999
  // before 12000. Overlaps go by offset instead: blob 15000 sits in slot 5000 and blob 100 in slot
  // 11900, so blob 7's overlap with 15000 comes first.
  const std::vector<Case> cases = {
      {"sound", [](auto&) {}},
      {"repeated key at a range edge", key_as(8192, 8191)},
      {"repeated key at the first blob of the last range", key_as(16384, 16383)},
      {"two bad blobs, the later found first by its range", both(put64(19000, 40, MAX_RAW + 1), put64(9000, 32, 3))},
      {"bad blob before a bad bucket", both(key_as(12000, 1), put64(11999, 24, floor - 16))},
      {"last blob past the end", put64(n - 1, 32, 1u << 30)},
      // Opening checks the index in pieces of 1 MiB of digest input: blob 16367 straddles
      // the first two.
      {"repeated key at the straddling blob", key_as(16367, 16366)},
      {"repeated key after the straddling blob", key_as(16368, 16367)},
      {"straddling blob too large", put64(16367, 40, MAX_RAW + 1)},
      {"two overlaps", both(put64(7, 24, off15000 + 8), put64(19999, 24, off100 + 4))},
      {"same offset twice", put64(5000, 24, off100)},
      {"one payload far off", put64(3, 24, floor + (uint64_t{1} << 40))},
      {"one payload far off, another overlapping", both(put64(3, 24, floor + (uint64_t{1} << 40)),
                                                        put64(19999, 24, off100 + 4))},
      // Sizes that still add up to the span, with a gap where the overlap came from.
      {"overlap that leaves a gap of its size", put64(100, 24, off100 + 8)},
      {"sound with gaps", [&](auto& f) {
         for (size_t i = 0; i < n; ++i) store_le<uint64_t>(entry_at(f, i) + 32, 12);
       }},
      {"offsets in order but one overlaps", [&](auto& f) {
         // Puts the payloads in key order, then lets blob 12345 claim 17 bytes in a 16-byte slot,
         // so it reaches one byte into blob 12346.
         for (size_t i = 0; i < n; ++i) store_le<uint64_t>(entry_at(f, i) + 24, floor + 16 * i);
         store_le<uint64_t>(entry_at(f, 12345) + 32, 17);
       }},
  };
  // Opening the store as a file reads its records straight into the entry table and
  // checks them there: it must come to the same verdict. Also as the start of larger
  // files: one where a payload far off crowds the others into few sort buckets, and one
  // too large for a payload's place and position to share one word.
  TempDir dir;
  const auto path = dir / "large.krin";
  auto open_error = [&](std::vector<uint8_t> f) {
    // Pads the lead with zeros to the full size, so that the file on disk really has the length
    // its entries refer to. Opening is expected to accept such payloads in the sound cases, as
    // their content is not unpacked there.
    f.resize(size, 0);
    write_bytes(path, f);
    const std::string m = message_of([&] { Krin::open(path); });
    const std::string label = path.string() + ": ";
    return m.rfind(label, 0) == 0 ? m.substr(label.size()) : m;
  };
  // The payload placed 2^40 past the floor lies outside the file at `size` but inside it at both
  // larger sizes, so one image can earn different verdicts; `want[k]` belongs to `sizes[k]`.
  const uint64_t large = uint64_t{1} << 41, huge = uint64_t{1} << 50;
  const uint64_t sizes[] = {size, large, huge};
  // Each case's file and the walk's verdicts do not depend on the thread count: made
  // once, then read at every count.
  const std::vector<uint8_t> sound = image(entries);
  struct Made {
    std::vector<uint8_t> file;
    std::string want[3];
  };
  std::vector<Made> made;
  for (const Case& c : cases) {
    Made m{sound};
    c.mutate(m.file);
    // The walk knows neither digest nor content id, so both are brought up to date, or the readers
    // could report a mismatch the walk cannot foresee.
    fix_digest(m.file);
    fix_content(m.file);
    for (size_t k = 0; k < 3; ++k) m.want[k] = walk(m.file, sizes[k]);
    // The name decides what is expected: a case starting with "sound" must pass the walk, any
    // other must fail it. This holds at the file's own size; at the larger ones a far payload may
    // be valid.
    if (std::string(c.what).rfind("sound", 0) != 0) {
      EXPECT_NE(m.want[0], "") << c.what;
    } else {
      EXPECT_EQ(m.want[0], "") << c.what;
    }
    made.push_back(std::move(m));
  }
  for (size_t threads : {1, 4}) {
    tesk::pool::set_threads(threads);
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const Made& m = made[i];
      for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(parse_error(m.file, sizes[k]), m.want[k])
            << c.what << ", " << threads << " threads, size " << sizes[k];
      }
      EXPECT_EQ(open_error(m.file), m.want[0]) << c.what << ", " << threads << " threads, opened";
    }
    // The digest covers the fanout and every record, read where they lie.
    for (size_t spot : {size_t{64}, size_t{64 + 1024 + 50}, 64 + 1024 + 64 * n - 1}) {
      // The three spots are the first fanout byte, byte 50 of the first record, which the walk
      // does not read, and the last byte of the last record. No new digest is made, so each flip
      // must be noticed.
      std::vector<uint8_t> f = sound;
      f[spot] ^= 1;
      EXPECT_EQ(parse_error(f, size), "`.krin` index does not match its digest") << spot;
      EXPECT_EQ(open_error(f), "`.krin` index does not match its digest") << spot;
    }
  }
  // The thread count outlives the test, so it is set back for the tests that run after this one in
  // the same process.
  tesk::pool::set_threads(0);
}
