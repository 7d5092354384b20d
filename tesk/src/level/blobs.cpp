/*
 * Finds which blobs a level names and where their bytes are, and turns them into images. The lists
 * come from the textures, skies and tesk.blobs sections. `stat` and `blob_payload` look a key up
 * in the store embedded in the level first and in `lf.stores` second, and `resolve_with` unpacks
 * what they find. `assets_index` parses the embedded index and keeps it in a cell reached through
 * the LevelFile for later calls. `read_resolved` attaches outside stores, so it has to come before
 * lookups that need them.
 */
#include "level/blobs.h"

#include <dirent.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "codec/image_table.h"
#include "core/cursor.h"
#include "core/error.h"
#include "core/pool.h"
#include "krin/format.h"

namespace tesk {

// Each record has 16 key bytes, an 8-byte size at 16, a 2-byte kind at 24 and 6 zero bytes, so
// three blobs encode to 4 + 96 = 100 bytes.
inline constexpr size_t BLOB_RECORD = 32;

std::vector<uint8_t> blobs_encode(std::span<const BakedBlob> blobs) {
  std::vector<uint8_t> out;
  out.reserve(4 + BLOB_RECORD * blobs.size());
  put_le(out, static_cast<uint32_t>(blobs.size()));
  for (const BakedBlob& b : blobs) {
    out.insert(out.end(), b.key.bytes.begin(), b.key.bytes.end());
    put_le(out, b.size);
    put_le(out, static_cast<uint16_t>(b.kind));
    out.insert(out.end(), 6, 0);
  }
  return out;
}

std::vector<BakedBlob> blobs_decode(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) fail("`.tesk` tesk.blobs section ends early");
  const uint32_t n = load_le<uint32_t>(bytes.data());
  // The length must match the count exactly, which also bounds `n` by the bytes at hand before
  // anything is reserved. The product is taken in 64 bits so that a large count cannot wrap into a
  // match.
  if (bytes.size() != 4 + BLOB_RECORD * uint64_t{n}) fail("`.tesk` tesk.blobs section is {} B for {} blobs", bytes.size(), n);
  std::vector<BakedBlob> out;
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* p = bytes.data() + 4 + BLOB_RECORD * i;
    BakedBlob b;
    b.key = krin::Key::from(p);
    b.size = load_le<uint64_t>(p + 16);
    b.kind = static_cast<krin::Kind>(load_le<uint16_t>(p + 24));
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace tesk

namespace tesk::file {
namespace {

using krin::BlobRef;

const Section* first_tagged(const LevelFile& lf, std::string_view name) {
  for (const Section& s : lf.sections) {
    if (s.tag.as_str() == name) return &s;
  }
  return nullptr;
}

// Searches for a neighbour that is not strictly greater than the one before it, which catches
// repeats as well as disorder; only then does it sort.
void sort_unique(std::vector<BlobRef>& refs) {
  // Lists are mostly written in order already.
  if (std::adjacent_find(refs.begin(), refs.end(), [](const BlobRef& a, const BlobRef& b) { return !(a < b); }) ==
      refs.end()) {
    return;
  }
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
}

constexpr uint64_t CHUNK = 4194304;

}  // namespace

// Version 1 of textures or skies refers to blobs, while version 0 of skies carries its images in
// the section and does not count. A tesk.blobs section counts in any version.
bool is_keyed(const LevelFile& lf) {
  if (const Section* t = first_tagged(lf, "textures"); t && t->version == 1) return true;
  if (const Section* s = first_tagged(lf, "skies"); s && s->version == 1) return true;
  return first_tagged(lf, BLOBS_TAG) != nullptr;
}

namespace {

// The sections behind the blob lists, each unpacked by `raw` (a section to its bytes).
template <typename Raw>
std::optional<std::vector<ImageRef>> texture_refs_with(const LevelFile& lf, Raw&& raw) {
  const Section* s = first_tagged(lf, "textures");
  if (!s || s->version != 1) return std::nullopt;
  const std::span<const uint8_t> bytes = raw(*s);
  return with_context("`.tesk` textures section", [&] { return codec::image_refs_decode(bytes); });
}

template <typename Raw>
std::optional<std::vector<SkyRef>> sky_refs_with(const LevelFile& lf, Raw&& raw) {
  const Section* s = first_tagged(lf, "skies");
  // None, rather than an empty list, tells `skies_with` to try the version 0 form.
  if (!s || s->version != 1) return std::nullopt;
  const std::span<const uint8_t> bytes = raw(*s);
  return with_context("`.tesk` skies section", [&] { return codec::sky_refs_decode(bytes); });
}

// `raw` is handed on as an lvalue because the same object has to serve the next section too.
template <typename Raw>
std::vector<BlobRef> image_refs_with(const LevelFile& lf, Raw&& raw) {
  std::vector<BlobRef> out;
  if (auto tex = texture_refs_with(lf, raw)) {
    for (const ImageRef& r : *tex) {
      if (r.blob) out.push_back(*r.blob);
    }
  }
  if (auto skies = sky_refs_with(lf, raw)) {
    for (const SkyRef& s : *skies) {
      if (s.cube.blob) out.push_back(*s.cube.blob);
    }
  }
  sort_unique(out);
  return out;
}

template <typename Raw>
std::vector<BlobRef> blob_refs_with(const LevelFile& lf, Raw&& raw) {
  std::vector<BlobRef> out = image_refs_with(lf, raw);
  if (const Section* s = first_tagged(lf, BLOBS_TAG)) {
    // The records as `blobs_decode` reads them, keys and sizes only.
    const std::span<const uint8_t> bytes = raw(*s);
    if (bytes.size() < 4) fail("`.tesk` tesk.blobs section ends early");
    const uint32_t n = load_le<uint32_t>(bytes.data());
    if (bytes.size() != 4 + BLOB_RECORD * uint64_t{n}) {
      fail("`.tesk` tesk.blobs section is {} B for {} blobs", bytes.size(), n);
    }
    out.reserve(out.size() + n);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* p = bytes.data() + 4 + BLOB_RECORD * i;
      out.push_back(BlobRef{krin::Key::from(p), load_le<uint64_t>(p + 16)});
    }
  }
  sort_unique(out);
  return out;
}

// Sections unpacked afresh into vectors kept here, one per section asked for.
struct Owned {
  const LevelFile& lf;
  std::vector<std::vector<uint8_t>> kept;
  // Growing `kept` moves the inner vectors but not their heap buffers, so spans given out earlier
  // stay valid.
  std::span<const uint8_t> operator()(const Section& s) { return kept.emplace_back(lf.raw_of(s)); }
};

}  // namespace

std::optional<std::vector<ImageRef>> texture_refs(const LevelFile& lf) { return texture_refs_with(lf, Owned{lf, {}}); }

std::optional<std::vector<SkyRef>> sky_refs(const LevelFile& lf) { return sky_refs_with(lf, Owned{lf, {}}); }

std::vector<BlobRef> image_refs(const LevelFile& lf) { return image_refs_with(lf, Owned{lf, {}}); }

std::vector<BakedBlob> extra_blobs(const LevelFile& lf) {
  const Section* s = first_tagged(lf, BLOBS_TAG);
  if (!s) return {};
  return blobs_decode(lf.raw_of(*s));
}

std::vector<BlobRef> blob_refs(const LevelFile& lf) { return blob_refs_with(lf, Owned{lf, {}}); }

std::vector<BlobRef> blob_refs_of(std::string_view path, RefsScratch& scratch) {
  const LevelFile lf = LevelFile::read_headed(path, scratch.head, RefsScratch::HEAD);
  // Each section's bytes are done with before the next is unpacked.
  return blob_refs_with(lf, [&](const Section& s) { return lf.raw_view(s, scratch.raw); });
}

std::optional<Section> assets_section(const LevelFile& lf) {
  const Section* s = first_tagged(lf, ASSETS_TAG);
  if (!s) return std::nullopt;
  // The raw form of a chunked payload: the bytes themselves, 12 index bytes per chunk
  // and the count. Only then do the store's bytes lie in the file as they are.
  const uint64_t chunks = (s->raw + CHUNK - 1) / CHUNK;
  // For 10000000 bytes there are 3 chunks, so `stored` must be 10000000 + 36 + 4 = 10000040.
  // `read_assets` takes ranges straight from the file and would return packed bytes if this did
  // not hold.
  if (s->stored != s->raw + 12 * chunks + 4) {
    fail("`.tesk` tesk.assets is not stored raw: {} B packed for {} B", s->stored, s->raw);
  }
  return *s;
}

std::vector<uint8_t> read_assets(const LevelFile& lf, uint64_t offset, uint64_t raw, uint64_t start,
                                 uint64_t length) {
  // `start` counts from the beginning of the store, `offset` from that of the file. Subtracting
  // avoids a sum that wraps: with `raw` 100 and `start` 90, a length of 20 is refused because only
  // 10 bytes are left.
  if (start > raw || length > raw - start) fail("`.tesk` tesk.assets ends early");
  if (length == 0) return {};
  if (offset > UINT64_MAX - start) fail("`.tesk` ends early");
  std::vector<uint8_t> out(static_cast<size_t>(length));
  lf.read_at(offset + start, out);
  return out;
}

// The lock is not held while reading, so two threads may both parse the index; the first to store
// its result wins and both return that one. A level without the section caches null. A failure
// throws before `filled` is set, so the next call tries again.
std::shared_ptr<const krin::KrinIndex> assets_index(const LevelFile& lf) {
  LevelFile::AssetsIndex& cell = *lf.assets_index;
  {
    std::lock_guard<std::mutex> g(cell.mu);
    if (cell.filled) return cell.index;
  }
  std::shared_ptr<const krin::KrinIndex> found;
  if (std::optional<Section> sec = assets_section(lf)) {
    found = with_context("`.tesk` tesk.assets section", [&] {
      const uint64_t raw = sec->raw;
      std::vector<uint8_t> lead = read_assets(lf, sec->offset, raw, 0, std::min<uint64_t>(raw, krin::PAGE));
      const krin::KrinHead head = krin::KrinHead::parse(lead);
      const uint64_t start = head.index_start(), end = head.index_end();
      // This test comes before the subtraction and the size cap before the second read, so a bad
      // head can neither wrap `len` nor ask for a huge buffer.
      if (end > raw || start > end) fail("`.krin` index does not fit in the file");
      const uint64_t len = end - start;
      if (len > krin::MAX_INDEX_READ) fail("`.krin` index of {} B", len);
      std::vector<uint8_t> index;
      // An index that ends within the first page needs no second read.
      if (end <= lead.size()) {
        index.assign(lead.begin() + static_cast<ptrdiff_t>(start), lead.begin() + static_cast<ptrdiff_t>(end));
      } else {
        index = read_assets(lf, sec->offset, raw, start, len);
      }
      return std::make_shared<const krin::KrinIndex>(
          krin::KrinIndex::parse(std::span<const uint8_t>(lead).first(krin::HEADER_SIZE), index, raw));
    });
  }
  std::lock_guard<std::mutex> g(cell.mu);
  if (!cell.filled) {
    cell.index = std::move(found);
    cell.filled = true;
  }
  return cell.index;
}

std::vector<krin::Entry> embedded(const LevelFile& lf) {
  auto idx = assets_index(lf);
  if (!idx) return {};
  return idx->entries;
}

// An embedded copy hides one in the attached stores, even when their sizes differ.
std::optional<krin::BlobStat> stat(const LevelFile& lf, const krin::Key& key) {
  auto idx = assets_index(lf);
  if (idx) {
    if (auto i = idx->position(key)) return krin::stat_of(idx->entries[*i]);
  }
  if (lf.stores) return lf.stores->stat(key);
  return std::nullopt;
}

// Searches in the same order as `stat`, so both speak of the same copy. Entry offsets count from
// the start of the store, which is why the section's offset goes along. The bytes come back still
// packed; `resolve_with` unpacks them.
std::optional<krin::Payload> blob_payload(const LevelFile& lf, const krin::Key& key) {
  auto idx = assets_index(lf);
  std::optional<Section> sec = assets_section(lf);
  if (idx && sec) {
    if (auto i = idx->position(key)) {
      const krin::Entry& e = idx->entries[*i];
      return krin::Payload{read_assets(lf, sec->offset, sec->raw, e.offset, e.stored), krin::stat_of(e)};
    }
  }
  if (lf.stores) return lf.stores->payload(key);
  return std::nullopt;
}

std::vector<BlobRef> missing_of(const LevelFile& lf, std::vector<BlobRef> refs) {
  std::vector<BlobRef> out;
  for (BlobRef& r : refs) {
    std::optional<krin::BlobStat> st = stat(lf, r.key);
    // A blob found under the right key but with another size counts as missing.
    if (!st || st->raw != r.size) out.push_back(std::move(r));
  }
  return out;
}

// Returns one image per reference, in the same order. With `lenient`, an image whose blob is
// missing keeps its dimensions but has no bytes; without it, the full list of missing blobs is
// thrown before any is unpacked.
std::vector<BakedImage> resolve_with(const LevelFile& lf, std::string_view section, std::span<const ImageRef> refs,
                                     bool lenient) {
  std::vector<BlobRef> wanted;
  for (const ImageRef& r : refs) {
    if (r.blob) wanted.push_back(*r.blob);
  }
  sort_unique(wanted);

  std::vector<BlobRef> missing;
  std::vector<BlobRef> fetch;
  for (const BlobRef& r : wanted) {
    std::optional<krin::BlobStat> st = stat(lf, r.key);
    (st && st->raw == r.size ? fetch : missing).push_back(r);
  }
  if (!missing.empty() && !lenient) throw krin::MissingBlobs(std::string(section), std::move(missing));

  // One job per distinct blob; the first failure wins and the rest return at once.
  std::vector<std::vector<uint8_t>> fetched(fetch.size());
  std::atomic<bool> stop{false};
  std::exception_ptr first;
  std::mutex mu;
  pool::for_each(fetch.size(), [&](size_t i) {
    // Seeing `stop` late only costs one more blob, so relaxed order is enough. Each job writes its
    // own place in `fetched`, and only `first` needs the lock.
    if (stop.load(std::memory_order_relaxed)) return;
    try {
      const krin::Key& key = fetch[i].key;
      std::optional<krin::Payload> p = blob_payload(lf, key);
      // `stat` found this blob above, so its absence here is an error even when `lenient`.
      if (!p) fail("blob {} went missing", key);
      fetched[i] = krin::inflate_blob_owned(std::move(p->bytes), p->stat.raw, key);
    } catch (...) {
      std::lock_guard<std::mutex> g(mu);
      if (!first) first = std::current_exception();
      stop.store(true);
    }
  });
  if (first) std::rethrow_exception(first);

  // The last image naming a blob takes its buffer; earlier ones get copies.
  std::map<BlobRef, std::pair<size_t, size_t>> slot;  // blob -> (fetched position, uses left)
  for (size_t i = 0; i < fetch.size(); ++i) slot.emplace(fetch[i], std::make_pair(i, size_t{0}));
  // For references A, B, A the counts are 2 for A and 1 for B: the first A is copied, then B and
  // the second A are moved. The count must cover the same references as the loop below, or a
  // buffer would be moved away too early.
  for (const ImageRef& r : refs) {
    if (r.blob) {
      if (auto it = slot.find(*r.blob); it != slot.end()) ++it->second.second;
    }
  }
  std::vector<BakedImage> out;
  out.reserve(refs.size());
  for (const ImageRef& r : refs) {
    BakedImage img;
    img.width = r.width;
    img.height = r.height;
    img.color = r.color;
    img.encoding = r.encoding;
    img.mips = r.mips;
    img.layers = r.layers;
    if (r.blob) {
      if (auto it = slot.find(*r.blob); it != slot.end()) {
        auto& [pos, left] = it->second;
        img.bytes = --left == 0 ? std::move(fetched[pos]) : fetched[pos];
      }
    }
    out.push_back(std::move(img));
  }
  return out;
}

// Version 1 lists cubes to resolve, version 0 carries the images in the section, and anything else
// gives no skies. `cubes`, `images` and `refs` share one index.
std::vector<BakedSky> skies_with(const LevelFile& lf, bool lenient) {
  if (std::optional<std::vector<SkyRef>> refs = sky_refs(lf)) {
    std::vector<ImageRef> cubes;
    cubes.reserve(refs->size());
    for (const SkyRef& s : *refs) cubes.push_back(s.cube);
    std::vector<BakedImage> images = resolve_with(lf, "skies", cubes, lenient);
    std::vector<BakedSky> out;
    out.reserve(refs->size());
    for (size_t i = 0; i < refs->size(); ++i) {
      out.push_back(BakedSky{std::move((*refs)[i].name), std::move(images[i]), (*refs)[i].cloud_height});
    }
    return out;
  }
  const Section* s = first_tagged(lf, "skies");
  if (!s || s->version != 0) return {};
  std::vector<uint8_t> raw = lf.raw_of(*s);
  return with_context("`.tesk` skies section", [&] { return codec::skies_decode(raw); });
}

// Lists shared.krin beside the level first, then the stores of the level's folder, of `extra` and
// of TESK_KRIN_DIRS. An entry may be a store file or a folder, and subfolders are not searched.
std::vector<std::filesystem::path> krin_paths(const std::filesystem::path& level,
                                              std::span<const std::filesystem::path> extra) {
  namespace fs = std::filesystem;
  std::vector<fs::path> out;
  std::set<fs::path> seen;
  auto take = [&](const fs::path& p) {
    std::error_code ec;
    // Different spellings of one file, or links to it, share a canonical path, so it is listed
    // once under the first. This also keeps shared.krin from coming up again with its folder.
    fs::path key = fs::canonical(p, ec);
    if (ec) key = p;
    if (seen.insert(key).second) out.push_back(p);
  };
  auto regular = [](const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);  // follows links
  };

  fs::path dir = level.parent_path();
  if (dir.empty()) dir = ".";
  if (fs::path shared = dir / "shared.krin"; regular(shared)) take(shared);

  std::vector<fs::path> entries{dir};
  entries.insert(entries.end(), extra.begin(), extra.end());
  if (const char* env = std::getenv("TESK_KRIN_DIRS")) {
    std::string_view rest(env);
    while (true) {
      // "a::b" gives "a", an empty entry and "b"; the loop below passes over the empty one.
      const size_t colon = rest.find(':');
      entries.emplace_back(std::string(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }

  for (const fs::path& e : entries) {
    if (e.empty()) continue;
    if (regular(e)) {
      take(e);
      continue;
    }
    // Listed entry by entry: an entry that cannot be read is skipped and the listing
    // goes on (a folder iterator would end at it), within a bound on repeated failures.
    DIR* d = ::opendir(e.c_str());
    if (!d) continue;
    std::vector<fs::path> found;
    for (int failures = 0; failures < 64;) {
      // readdir returns null both at the end and on failure, and only an errno cleared beforehand
      // tells them apart.
      errno = 0;
      const dirent* ent = ::readdir(d);
      if (!ent) {
        if (errno == 0) break;
        ++failures;
        continue;
      }
      const std::string_view name(ent->d_name);
      if (name == "." || name == "..") continue;
      const fs::path p = e / fs::path(std::string(name));
      if (p.extension() == ".krin" && regular(p)) found.push_back(p);
    }
    ::closedir(d);
    // readdir promises no order, so sorting keeps the result the same from run to run.
    std::sort(found.begin(), found.end());
    for (const fs::path& p : found) take(p);
  }
  return out;
}

// Opens outside stores only when a lookup leaves some blob missing. If the blob lists cannot be
// read, the level is returned as it stands, without an error. Blobs that no store holds are not
// reported here; `resolve_with` does that when they are wanted.
LevelFile read_resolved(std::string_view path, std::span<const std::filesystem::path> extra) {
  LevelFile lf = LevelFile::read(path);
  std::vector<BlobRef> missing;
  try {
    missing = missing_of(lf, blob_refs(lf));
  } catch (const Error&) {
    return lf;
  }
  if (missing.empty()) return lf;
  auto stores = std::make_shared<krin::Stores>();
  const std::vector<std::filesystem::path> paths = krin_paths(std::filesystem::path(std::string(path)), extra);
  stores->open_paths(paths);
  if (!stores->stores.empty()) lf.stores = std::move(stores);
  return lf;
}

}  // namespace tesk::file
