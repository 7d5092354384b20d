/*
 * Makes blobs and whole stores in memory, writes the stores to a temporary folder and reads them
 * back, checking both the bytes and the exact error text. The first group calls the unpacking
 * functions directly on stored bytes, so limits, damage and buffer reuse are tested without a
 * store around them. The second opens files, which reads their index, and then asks for blobs by
 * key. Messages gain a prefix on the way up: unpacking names the blob, and the opened store puts
 * its label in front.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "core/pool.h"
#include "fixtures.h"
#include "krin/read.h"

using namespace krintest;

namespace {

// The entry whose payload lies last in the file.
Entry last_payload(const Krin& k) {
  // `front()` needs at least one entry, so the caller must pass a store that holds blobs. The scan
  // compares offsets because the order of the index need not be the order of the payloads.
  Entry best = k.index().entries.front();
  for (const Entry& e : k.index().entries)
    if (e.offset > best.offset) best = e;
  return best;
}

}  // namespace

TEST(KrinInflate, LimitsComeBeforeAllocation) {
  Blob b = make_blob(100, 3);
  const uint64_t huge = 300ull << 20;
  std::string want = fmt::format("blob {} claims {} B unpacked from 4 B stored", b.key, huge);
  // Four bytes against a claim of 314572800 B is far past the ratio, so `inflate_blob` refuses
  // from the two sizes alone. The owned form gets as far as the chunk index, where these zeros add
  // up to 0 B.
  std::vector<uint8_t> four{0, 0, 0, 0};
  EXPECT_EQ(message_of([&] { inflate_blob(four, huge, b.key); }), want);
  // The owned variant has no ratio limit (its store's index bounds the raw total), but
  // its chunk index is checked against the raw size before anything is allocated.
  EXPECT_EQ(message_of([&] { inflate_blob_owned(four, huge, b.key); }),
            fmt::format("blob {}: chunks hold 0 B where the section claims {} B", b.key, huge));
  // 2147483648 is 2^31. A claim that large is refused before the ratio or the chunks are looked
  // at, so both forms give the same short message although the stored bytes themselves are sound.
  EXPECT_EQ(message_of([&] { inflate_blob(b.stored, 2147483648ull, b.key); }),
            fmt::format("blob {} claims 2147483648 B", b.key));
  EXPECT_EQ(message_of([&] { inflate_blob_owned(b.stored, 2147483648ull, b.key); }),
            fmt::format("blob {} claims 2147483648 B", b.key));
}

// 300 MiB of zeros from a few kB stored: past the ratio of `inflate_blob`, which the
// owned form does not apply.
TEST(KrinInflate, OwnedFormUnpacksAHighlyCompressibleBlob) {
  // 300u << 20 is 314572800, below the 2^31 limit that both forms share, so the ratio alone
  // decides the different outcomes here.
  const Blob zeros = zeros_blob(300u << 20);
  EXPECT_EQ(message_of([&] { inflate_blob(zeros.stored, 300u << 20, zeros.key); }),
            fmt::format("blob {} claims 314572800 B unpacked from {} B stored", zeros.key, zeros.stored.size()));
  const std::vector<uint8_t> out = inflate_blob_owned(zeros.stored, 300u << 20, zeros.key);
  EXPECT_EQ(out.size(), 300u << 20);
}

TEST(KrinInflate, DamageIsFound) {
  Blob raw = make_blob(5000, 4);         // random: stored raw
  Blob packed = make_blob(5000, 5, true);  // compresses
  // A raw-stored payload is the 5000 data bytes followed by 16 more, so its size tells which form
  // the fixture produced. The damage below depends on this: offset 100 must fall in plain data.
  ASSERT_EQ(raw.stored.size(), 5000u + 16);
  ASSERT_LT(packed.stored.size(), 1000u);
  EXPECT_EQ(inflate_blob(raw.stored, 5000, raw.key), raw.raw);
  EXPECT_EQ(inflate_blob_owned(packed.stored, 5000, packed.key), packed.raw);

  std::vector<uint8_t> bad = raw.stored;
  bad[100] ^= 1;
  // Plain data has no structure that a flipped bit could break, so the damage is caught only when
  // the result is compared with the key, and the message is predictable.
  std::string mismatch = fmt::format("blob {} does not match its key", raw.key);
  EXPECT_EQ(message_of([&] { inflate_blob(bad, 5000, raw.key); }), mismatch);
  EXPECT_EQ(message_of([&] { inflate_blob_owned(bad, 5000, raw.key); }), mismatch);

  bad = packed.stored;
  bad[5] ^= 0x40;
  // Damage in packed data may stop the decoder or let it produce wrong bytes. Both texts name the
  // blob, and either is accepted so that the test does not depend on how the decoder reacts.
  std::string m = message_of([&] { inflate_blob(bad, 5000, packed.key); });
  EXPECT_TRUE(m.starts_with(fmt::format("blob {}: ", packed.key)) ||
              m == fmt::format("blob {} does not match its key", packed.key))
      << m;
  // A raw size other than the stored one is an unpacking failure under the key.
  EXPECT_TRUE(message_of([&] { inflate_blob(raw.stored, 4999, raw.key); }).starts_with(fmt::format("blob {}: ", raw.key)));
}

// The checks alone pass and fail exactly where unpacking does, with its message: good
// payloads raw and packed, damage in either, claims past the limits, a wrong raw size.
TEST(KrinInflate, CheckingAloneFailsAsUnpacking) {
  const Blob raw = make_blob(5000, 4);
  const Blob packed = make_blob(5000, 5, true);
  // Takes the vector by value, so the good payload survives for the other cases.
  auto flipped = [](std::vector<uint8_t> b, size_t at, uint8_t bit) {
    b[at] ^= bit;
    return b;
  };
  // `raw` is the size claimed to the reader, which in some cases is deliberately not the true one.
  struct Case {
    std::string name;
    std::vector<uint8_t> stored;
    uint64_t raw;
    Key key;
  };
  // Offset 5001 is the second of the 16 bytes behind the 5000 data bytes, so that case damages the
  // chunk index and leaves the data whole. In "another key" the payload is sound but belongs to a
  // different blob.
  const std::vector<Case> cases = {
      {"raw", raw.stored, 5000, raw.key},
      {"packed", packed.stored, 5000, packed.key},
      {"raw, damaged", flipped(raw.stored, 100, 1), 5000, raw.key},
      {"packed, damaged", flipped(packed.stored, 5, 0x40), 5000, packed.key},
      {"raw, index damaged", flipped(raw.stored, 5001, 2), 5000, raw.key},
      {"another key", raw.stored, 5000, packed.key},
      {"a raw size too small", raw.stored, 4999, raw.key},
      {"past the ratio", std::vector<uint8_t>{0, 0, 0, 0}, 300ull << 20, raw.key},
      {"past a file", raw.stored, 2147483648ull, raw.key},
      {"empty", {}, 0, raw.key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are computed, so a changed message needs no edit here as long as the two
    // functions change together.
    EXPECT_EQ(message_of([&] { check_blob(c.stored, c.raw, c.key); }),
              message_of([&] { inflate_blob(c.stored, c.raw, c.key); }));
  }
  // The loop would also pass if both functions refused a good blob with the same text. This pins
  // success to the empty message.
  EXPECT_EQ(message_of([&] { check_blob(raw.stored, 5000, raw.key); }), "");
}

TEST(KrinInflate, OwnedRawPayloadIsNotCopied) {
  Blob b = make_blob(3000, 6);
  std::vector<uint8_t> buf = b.stored;
  // The address is noted before the move. Finding it again in the result shows that the buffer
  // handed in was cut down to its data in place, not copied into a new one.
  const uint8_t* at = buf.data();
  std::vector<uint8_t> out = inflate_blob_owned(std::move(buf), 3000, b.key);
  EXPECT_EQ(out.data(), at);
  EXPECT_EQ(out, b.raw);
  // A blob of zero bytes is valid and unpacks to an empty vector in both forms.
  Blob empty = make_blob(0, 1);
  EXPECT_TRUE(inflate_blob_owned(empty.stored, 0, empty.key).empty());
  EXPECT_TRUE(inflate_blob(empty.stored, 0, empty.key).empty());
}

TEST(KrinRead, OnlyRegularFilesOpen) {
  TempDir dir;
  auto fifo = dir / "fifo.krin", folder = dir / "folder.krin";
  // Opening a pipe for reading normally waits for a writer, and there is none here, so an open
  // that did not guard against this would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (const auto& p : {fifo, folder}) {
    EXPECT_EQ(message_of([&] { Krin::open(p); }), "open " + p.string() + ": not a regular file");
  }
}

TEST(KrinRead, OpenErrorsCarryThePath) {
  TempDir dir;
  auto p = dir / "s.krin";
  write_bytes(p, std::vector<uint8_t>(10, 0));
  // Ten bytes cannot hold the 64-byte header, so the size is reported before any magic is looked
  // at.
  EXPECT_EQ(message_of([&] { Krin::open(p); }), p.string() + ": not a .krin: 10 bytes");
  EXPECT_EQ(message_of([&] { Krin::open(dir / "none.krin"); }),
            "open " + (dir / "none.krin").string() + ": No such file or directory");

  auto blobs = make_blobs(5, 300);
  std::vector<uint8_t> file = sealed_of(blobs);
  write_bytes(p, file);
  Krin whole = Krin::open(p);
  // The last payload runs to the end of the file, so cutting one byte harms this entry and no
  // other. `whole` keeps its handle and the index it read before the cut.
  Entry last = last_payload(whole);
  ::truncate(p.c_str(), static_cast<off_t>(file.size() - 1));
  EXPECT_EQ(message_of([&] { Krin::open(p); }),
            fmt::format("{}: `.krin` blob {} runs outside the file", p.string(), last.key));
  // Opened before the cut: the bounds still pass, the read itself fails.
  EXPECT_EQ(message_of([&] { whole.read_payload(last); }), "read " + p.string() + ": failed to fill whole buffer");
  // Lookup by key ends in the same read, so it fails with the same text.
  EXPECT_EQ(message_of([&] { whole.payload(last.key); }), "read " + p.string() + ": failed to fill whole buffer");
}

TEST(KrinRead, LookupsGetAndVerify) {
  TempDir dir;
  auto blobs = make_blobs(70, 200);
  auto p = dir / "s.krin";
  write_bytes(p, sealed_of(blobs));
  Krin k = Krin::open(p);
  EXPECT_EQ(k.label(), p.string());
  k.verify();
  for (const Blob& b : blobs) {
    auto st = k.stat(b.key);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->raw, b.raw.size());
    EXPECT_EQ(st->stored, b.stored.size());
    EXPECT_TRUE(k.contains(b.key));
    EXPECT_EQ(k.payload(b.key)->bytes, b.stored);
  }
  // Many threads at once on one handle.
  std::atomic<int> bad{0};
  // 70 blobs times 4 gives 280 calls, and the modulo makes each blob come up four times. The
  // workers only count mismatches in an atomic, and the check follows once they are done.
  pool::for_each(blobs.size() * 4, [&](size_t i) {
    const Blob& b = blobs[i % blobs.size()];
    if (k.get(b.key) != b.raw) ++bad;
  });
  EXPECT_EQ(bad.load(), 0);
  Key absent = blobs[0].key;
  // Changing one byte of a real key gives a key that no blob has. Absence is an empty result from
  // each lookup, not an error.
  absent.bytes[9] ^= 0xff;
  EXPECT_FALSE(k.stat(absent));
  EXPECT_FALSE(k.contains(absent));
  EXPECT_FALSE(k.get(absent));
  EXPECT_FALSE(k.payload(absent));
}

TEST(KrinRead, DamagedPayloadFailsGetAndVerifyUnderLabel) {
  TempDir dir;
  std::vector<Blob> blobs{make_blob(400, 1), make_blob(401, 2), make_blob(402, 3)};
  std::vector<uint8_t> file = sealed_of(blobs);
  auto p = dir / "s.krin";
  write_bytes(p, file);
  // The index may order entries differently from `blobs`, so the blob behind entry 0 is found by
  // its key.
  Entry victim = Krin::open(p).index().entries[0];
  const Blob* b = nullptr;
  for (const Blob& x : blobs)
    if (x.key == victim.key) b = &x;
  ASSERT_TRUE(b);
  // The payload must be stored raw, since only then does a flipped data byte surely end in the key
  // mismatch expected below and not in a decoder error.
  ASSERT_EQ(b->stored.size(), b->raw.size() + 16) << "want a raw-stored blob";
  file[victim.offset + 10] ^= 1;
  write_bytes(p, file);
  Krin k = Krin::open(p);
  std::string want = fmt::format("{}: blob {} does not match its key", p.string(), victim.key);
  EXPECT_EQ(message_of([&] { k.get(victim.key); }), want);
  EXPECT_EQ(message_of([&] { k.verify(); }), want);
  EXPECT_TRUE(k.stat(victim.key));  // the index is fine
}

TEST(KrinRead, EmptyStoreAndKindCarried) {
  TempDir dir;
  auto p = dir / "e.krin";
  write_bytes(p, lead_for({}));
  Krin e = Krin::open(p);
  e.verify();
  EXPECT_TRUE(e.index().entries.empty());

  Blob b = make_blob(50, 9);
  Planned pl = b.plan();
  // 7 is cast in to show that a kind is carried through the index as a number and does not affect
  // unpacking.
  pl.kind = static_cast<Kind>(7);
  write_bytes(p, sealed_bytes({{pl, b.stored}}));
  Krin k = Krin::open(p);
  EXPECT_EQ(static_cast<uint16_t>(k.stat(b.key)->kind), 7);
  EXPECT_EQ(k.get(b.key), b.raw);

  // An empty appendable store whose index lies past the first page is read apart from
  // its lead.
  const std::vector<uint8_t> index = encode_index({});
  // The page of zeros receives the header at its front, and the index is appended behind it, which
  // puts it at offset 4096 as the header says.
  std::vector<uint8_t> file(4096, 0);
  const auto head = head_for({}, index, FLAG_APPENDABLE, 4096, 4096, 99).encode();
  std::copy(head.begin(), head.end(), file.begin());
  file.insert(file.end(), index.begin(), index.end());
  write_bytes(p, file);
  Krin a = Krin::open(p);
  EXPECT_TRUE(a.index().entries.empty());
  EXPECT_EQ(a.index().head.index_offset, 4096u);
}

// A store embedded in a larger file is read from its base; offsets count from there.
TEST(KrinRead, StoreAtABaseOffset) {
  TempDir dir;
  auto blobs = make_blobs(4, 100);
  std::vector<uint8_t> store = sealed_of(blobs);
  // The filler on both sides is not zero, so a read that strays outside the store meets foreign
  // bytes.
  std::vector<uint8_t> file(777, 0xee);
  file.insert(file.end(), store.begin(), store.end());
  file.insert(file.end(), 3000, 0xdd);
  auto p = dir / "level.bin";
  write_bytes(p, file);
  Krin k = Krin::from_file(fs::File::open_read(p.string()), 777, store.size(), "embedded");
  k.verify();
  for (const Blob& b : blobs) EXPECT_EQ(k.get(b.key), b.raw);
  // One byte too far, the header no longer starts with the magic. The given label, not the path,
  // prefixes the message.
  EXPECT_EQ(message_of([&] { Krin::from_file(fs::File::open_read(p.string()), 778, store.size(), "off"); }),
            "off: not a .krin: bad magic");
}

// The largest index a header may place is refused before it is read.
TEST(KrinRead, OversizedIndexIsNotRead) {
  TempDir dir;
  auto p = dir / "big.krin";
  std::vector<uint8_t> head(64, 0);
  std::memcpy(head.data(), "KRIN", 4);
  const uint64_t n = 1048576, catalog = 134217728;
  // The sum is 64 + 1024 + 67108864 + 134217728 = 201327680, rounded up to 201330688 with pages of
  // 4096 bytes. The index begins after the 64-byte header, hence `floor - 64` in the message.
  const uint64_t floor = round_up_page(64 + 1024 + 64 * n + catalog);
  store_le<uint32_t>(head.data() + 32, static_cast<uint32_t>(n));
  store_le<uint32_t>(head.data() + 36, 1);
  store_le<uint64_t>(head.data() + 40, catalog);
  store_le<uint64_t>(head.data() + 48, floor);
  write_bytes(p, head);
  // Growing the file this way gives it the needed length without writing some 200 MB, so the index
  // fits and only its size is left to object to.
  ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(floor)), 0);  // sparse
  EXPECT_EQ(message_of([&] { Krin::open(p); }), fmt::format("{}: `.krin` index of {} B", p.string(), floor - 64));
  // One byte less and the index no longer fits. It is still too large as well, so this message
  // shows that the fit is tested first.
  ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(floor - 1)), 0);
  EXPECT_EQ(message_of([&] { Krin::open(p); }), p.string() + ": `.krin` index does not fit in the file");
}
