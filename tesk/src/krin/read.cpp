/*
 * Opens a store by reading its header and index once, then answers lookups from the index in
 * memory and goes to the file only for payload bytes. Offsets in the index count from the store's
 * start, and `base_` is added at each read, so a store may begin partway into a file. `from_file`
 * sets the file, base and size first because `read_range` depends on them.
 */
#include "krin/read.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/pool.h"
#include "core/text.h"
#include "core/unfilled.h"
#include "krin/sysio.h"

namespace tesk::krin {

Krin Krin::open(const std::filesystem::path& path) {
  fs::File f = fs::File::open_regular(path.string());
  struct stat st;
  if (::fstat(f.fd(), &st) != 0) fail_errno(fmt::format("stat {}", path.string()), errno);
  return from_file(std::move(f), 0, static_cast<uint64_t>(st.st_size), text::lossy_utf8(path.string()));
}

std::vector<uint8_t> Krin::read_range(uint64_t offset, uint64_t n) const {
  // Checked before allocating, so `n` cannot exceed the store's size. The saturating sum stops an
  // offset near 2^64 from wrapping round to a small, passing value.
  if (sat_add(offset, n) > size_) fail("`.krin` ends early");
  std::vector<uint8_t> out = unfilled_bytes(n);  // every byte is read or this fails
  if (n) sysio::read_exact(file_, sat_add(base_, offset), out);
  return out;
}

Krin Krin::from_file(fs::File file, uint64_t base, uint64_t size, std::string label) {
  Krin k;
  k.file_ = std::move(file);
  k.base_ = base;
  k.size_ = size;
  with_context(label, [&] {
    // One page often holds the whole lead: with the index at 64, 47 blobs end at 64 + 1024 + 64 *
    // 47 = 4096, and no second read is needed.
    std::vector<uint8_t> lead = k.read_range(0, std::min<uint64_t>(size, PAGE));
    KrinHead h = KrinHead::parse(lead);
    uint64_t start = h.index_start(), end = h.index_end();
    if (end > size) fail("`.krin` index does not fit in the file");
    uint64_t len = end - start;
    // Bounds the allocation and the read below, even when the file really is that large.
    if (len > MAX_INDEX_READ) fail("`.krin` index of {} B", len);
    const auto header = std::span<const uint8_t>(lead).first(HEADER_SIZE);
    if (end <= lead.size()) {
      k.index_ = KrinIndex::parse(header, std::span<const uint8_t>(lead).subspan(start, len), size);
    } else if (h.version == 0) {
      // A version 0 index runs up to the floor and is digested as one region, so it is read whole
      // before parsing.
      std::vector<uint8_t> index = unfilled_bytes(len);
      sysio::read_exact_parallel(k.file_, sat_add(base, start), index);
      k.index_ = KrinIndex::parse(header, index, size);
    } else {
      // The index is read by several threads straight into the entry table (one of a
      // million blobs is 64 MiB) and checked piece by piece as it arrives.
      k.index_ = KrinIndex::parse_reading(header, size, [&](uint64_t at, std::span<uint8_t> out) {
        // `at` counts from the start of the index, hence the three-part sum.
        sysio::read_exact(k.file_, sat_add(base, sat_add(start, at)), out);
      });
    }
  });
  // Moved only now, since `with_context` uses the label until the checks are done.
  k.label_ = std::move(label);
  return k;
}

std::vector<uint8_t> Krin::read_payload(const Entry& entry) const {
  // Tested here as well as in `read_range` so that this failure carries the plain label, without
  // the "read" prefix.
  if (sat_add(entry.offset, entry.stored) > size_) {
    throw Error("`.krin` ends early").context(label_);
  }
  try {
    return read_range(entry.offset, entry.stored);
  } catch (Error& e) {
    e.context(fmt::format("read {}", label_));
    throw;
  }
}

void Krin::verify() const {
  const auto& entries = index_.entries;
  pool::each_ordered(entries.size(), [&](size_t i) {
    const Entry& e = entries[i];
    // One reused buffer per thread, and no message built unless something fails: the
    // walk is one read, one unpack and one hash per blob.
    thread_local std::vector<uint8_t> stored, raw;
    if (sat_add(e.offset, e.stored) > size_) throw Error("`.krin` ends early").context(label_);
    stored.resize(e.stored);
    try {
      if (!stored.empty()) sysio::read_exact(file_, sat_add(base_, e.offset), stored);
    } catch (Error& err) {
      err.context(fmt::format("read {}", label_));
      throw;
    }
    with_context(label_, [&] { check_blob(stored, e.raw, e.key, raw); });
    // These buffers live as long as their thread, so one over 16 MiB is released rather than held
    // after a single large blob.
    if (stored.capacity() > (16u << 20)) std::vector<uint8_t>().swap(stored);
    if (raw.capacity() > (16u << 20)) std::vector<uint8_t>().swap(raw);
  });
}

std::optional<BlobStat> Krin::stat(const Key& key) const {
  auto i = index_.position(key);
  if (!i) return std::nullopt;
  return stat_of(index_.entries[*i]);
}

std::optional<Payload> Krin::payload(const Key& key) const {
  auto i = index_.position(key);
  if (!i) return std::nullopt;
  const Entry& e = index_.entries[*i];
  return Payload{read_payload(e), stat_of(e)};
}

}  // namespace tesk::krin
