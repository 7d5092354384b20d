/*
 * Turns raw bytes into keys, unpacks stored payloads and proves them against those keys, and lets
 * a list of stores answer as one. A fetch goes from `BlobStore::get` through the store's own
 * `payload` to `inflate_blob_owned`, with size limits checked before unpacking and the hash
 * checked after. Errors pick up context on the way out: the blob's key from the unpacking
 * functions, the store's label from `get`. Opening paths appends a `Krin` for each file that
 * passes its checks and returns the failures as a list, so one bad file does not stop the others.
 */
#include "krin/mod.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>

#include "core/blake3.h"
#include "core/cursor.h"
#include "core/fs.h"
#include "core/text.h"
#include "krin/format.h"
#include "krin/read.h"
#include "payload/payload.h"

namespace tesk::krin {

Key Key::of(std::span<const uint8_t> raw) {
  blake3::Hash h = blake3::hash(raw);
  return Key::from(h.data());
}

std::string Key::hex() const { return blake3::hex(bytes); }

// Little-endian layout: width in bytes 0 to 3, height in 4 to 7, then one byte each for the rest.
// A width of 256 is stored as 00 01 00 00. Bytes 12 to 15 stay zero, which matters because `==`
// compares all sixteen.
Descriptor Descriptor::image(uint32_t width, uint32_t height, uint8_t encoding, uint8_t colour_space,
                             uint8_t mips, uint8_t layers) {
  Descriptor d;
  store_le<uint32_t>(d.bytes.data(), width);
  store_le<uint32_t>(d.bytes.data() + 4, height);
  d.bytes[8] = encoding;
  d.bytes[9] = colour_space;
  d.bytes[10] = mips;
  d.bytes[11] = layers;
  return d;
}

uint32_t Descriptor::width() const { return load_le<uint32_t>(bytes.data()); }
uint32_t Descriptor::height() const { return load_le<uint32_t>(bytes.data() + 4); }

namespace {

// Raw size limits of `inflate_blob`: nothing is allocated for a raw size that the
// stored bytes cannot plausibly unpack to. The owned form has the first limit only: its
// callers read blobs of a store whose index already bounds the raw total.
void check_raw(uint64_t stored, uint64_t raw, const Key& key) {
  if (raw > MAX_RAW) fail("blob {} claims {} B", key, raw);
  // For 1000 B stored the cap is 16 * 1000 + 268435456 = 268451456 B. From 117440512 B stored
  // upwards the cap passes MAX_RAW, and the test above is the tighter one.
  if (raw > ratio_cap(stored)) {
    fail("blob {} claims {} B unpacked from {} B stored", key, raw, stored);
  }
}

void check_key(std::span<const uint8_t> raw, const Key& key) {
  if (Key::of(raw) != key) fail("blob {} does not match its key", key);
}

}  // namespace

std::vector<uint8_t> inflate_blob(std::span<const uint8_t> stored, uint64_t raw, const Key& key) {
  check_raw(stored.size(), raw, key);
  std::vector<uint8_t> out;
  try {
    out = payload::inflate_chunks(stored, raw);
  } catch (Error& e) {
    e.context(fmt::format("blob {}", key));
    throw;
  }
  check_key(out, key);
  return out;
}

void check_blob(std::span<const uint8_t> stored, uint64_t raw, const Key& key, std::vector<uint8_t>& scratch) {
  check_raw(stored.size(), raw, key);
  // This view may lie in `stored` or in `scratch`, so it is hashed before either buffer is touched
  // again.
  std::span<const uint8_t> bytes;
  try {
    bytes = payload::inflate_chunks_reusing(stored, raw, scratch);
  } catch (Error& e) {
    e.context(fmt::format("blob {}", key));  // built only on failure: a walk checks many blobs
    throw;
  }
  check_key(bytes, key);
}

std::vector<uint8_t> inflate_blob_owned(std::vector<uint8_t> stored, uint64_t raw, const Key& key) {
  if (raw > MAX_RAW) fail("blob {} claims {} B", key, raw);
  std::vector<uint8_t> out;
  try {
    payload::ChunkIndex idx = payload::chunk_index(stored, raw);
    // One packed chunk is enough to need a second buffer; only a payload whose chunks are all raw
    // can be returned in place.
    bool packed = std::any_of(idx.chunks.begin(), idx.chunks.end(),
                              [](const payload::Chunk& c) { return c.codec != payload::CODEC_RAW; });
    if (packed) {
      out = payload::inflate_chunks(stored, raw);
      // Swapping with an empty vector frees the packed bytes before the hash runs; `clear` would
      // keep the memory.
      std::vector<uint8_t>().swap(stored);
    } else {
      // The raw bytes come first, so the cut drops whatever follows them: raw 1000 in a 1016 B
      // payload keeps the first 1000. The `min` keeps `resize` from padding a short buffer with
      // zeros.
      stored.resize(std::min<uint64_t>(raw, stored.size()));
      out = std::move(stored);
    }
  } catch (Error& e) {
    e.context(fmt::format("blob {}", key));  // built only on failure
    throw;
  }
  // Outside the `try` because its message already names the key, which the handler would add a
  // second time.
  check_key(out, key);
  return out;
}

std::optional<std::vector<uint8_t>> BlobStore::get(const Key& key) const {
  // Left outside the `try`: `Krin::payload` already adds the store's label to its read errors.
  std::optional<Payload> p = payload(key);
  if (!p) return std::nullopt;
  try {
    // The limits of inflate_blob, then the payload read is unpacked in its own buffer:
    // one stored raw is the blob itself, the same bytes without a copy.
    check_raw(p->bytes.size(), p->stat.raw, key);
    return inflate_blob_owned(std::move(p->bytes), p->stat.raw, key);
  } catch (Error& e) {
    e.context(label());  // named only on failure: resolving a level fetches many blobs
    throw;
  }
}

void check_blob(std::span<const uint8_t> stored, uint64_t raw, const Key& key) {
  std::vector<uint8_t> scratch;
  check_blob(stored, raw, key, scratch);
}

MissingBlobs::MissingBlobs(std::string section, std::vector<BlobRef> missing)
    : Error([&] {
        // The base class is built before the members, so this lambda reads both parameters before
        // they are moved from. The total saturates instead of wrapping on huge claimed sizes.
        uint64_t total = 0;
        for (const BlobRef& r : missing) total = sat_add(total, r.size);
        return fmt::format(
            "`.tesk` {} section needs {} blobs ({} B) that neither its tesk.assets nor any blob file at hand holds",
            section, missing.size(), total);
      }()),
      section_(std::move(section)),
      missing_(std::move(missing)) {}

std::string debug(const BlobRef& r) { return fmt::format("BlobRef {{ key: {}, size: {} }}", r.key, r.size); }

std::string debug(std::span<const BlobRef> refs) {
  std::string s = "[";
  for (size_t i = 0; i < refs.size(); ++i) {
    if (i) s += ", ";
    s += debug(refs[i]);
  }
  return s + "]";
}

std::string MissingBlobs::debug() const {
  return fmt::format("MissingBlobs {{ section: {}, missing: {} }}", text::quoted(section_),
                     krin::debug(std::span<const BlobRef>(missing_)));
}

// ---- store lists ----

std::optional<BlobStat> Stores::stat(const Key& key) const {
  for (const auto& s : stores) {
    if (auto st = s->stat(key)) return st;
  }
  return std::nullopt;
}

// Searches in the same order as `stat`. An error from a store that holds the key ends the search;
// later stores are not tried.
std::optional<Payload> Stores::payload(const Key& key) const {
  for (const auto& s : stores) {
    if (auto p = s->payload(key)) return p;
  }
  return std::nullopt;
}

std::string Stores::label() const {
  std::string s;
  for (size_t i = 0; i < stores.size(); ++i) {
    if (i) s += ", ";
    s += stores[i]->label();
  }
  return s;
}

namespace {

Error errno_error(std::string ctx, int err) {
  Error e(std::strerror(err));
  e.context(std::move(ctx));
  return e;
}

}  // namespace

std::vector<Stores::Failure> Stores::open_paths(std::span<const std::filesystem::path> paths) {
  std::vector<Failure> failures;
  for (const std::filesystem::path& path : paths) {
    struct stat st;
    // A failed lookup is not reported here: the path goes on to `open`, whose error is the one
    // recorded.
    bool known = ::stat(path.c_str(), &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
      // `open_dir` passes back only regular files with the right extension, so subfolders are not
      // descended into.
      auto more = open_dir(path);
      for (auto& f : more) failures.push_back(std::move(f));
      continue;
    }
    // Pipes, sockets and devices are not stores; opening a pipe would block.
    if (known && !S_ISREG(st.st_mode)) {
      failures.push_back({path, Error(fmt::format("{} is not a regular file", path.string()))});
      continue;
    }
    int fd;
    do {
      // O_NONBLOCK keeps this from hanging if the path has become a pipe since the lookup. The
      // flag is cleared once `fstat` has shown a regular file.
      fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      failures.push_back({path, errno_error(fmt::format("open {}", path.string()), errno)});
      continue;
    }
    fs::File file(fd);
    struct stat fst;
    if (::fstat(fd, &fst) != 0) {
      failures.push_back({path, errno_error(fmt::format("stat {}", path.string()), errno)});
      continue;
    }
    // The path may have been swapped for something else since it was looked at.
    if (!S_ISREG(fst.st_mode)) {
      failures.push_back({path, Error(fmt::format("{} is not a regular file", path.string()))});
      continue;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string label = text::lossy_utf8(path.string());
    try {
      // The size comes from `fstat` on the open descriptor, not from the earlier lookup by path,
      // so it belongs to the file being read. The store is appended only after its header and
      // index have passed.
      auto k = std::make_shared<Krin>(Krin::from_file(std::move(file), 0, static_cast<uint64_t>(fst.st_size), label));
      stores.push_back(std::move(k));
    } catch (Error& e) {
      failures.push_back({path, std::move(e)});
    }
  }
  return failures;
}

std::vector<Stores::Failure> Stores::open_dir(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A folder that cannot be listed gives an empty result, just like one without store files.
  if (ec) return {};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::filesystem::path p = dir / it->path().filename();
    std::error_code tc;
    if (!std::filesystem::is_regular_file(p, tc) || tc) continue;
    std::string name = p.filename().string();
    size_t dot = name.rfind('.');
    // Accepts `a.krin`, but not `.krin` (the dot is first), `a.krin.bak` or `a.KRIN`.
    if (dot == std::string::npos || dot == 0) continue;
    if (name.compare(dot + 1, std::string::npos, "krin") != 0) continue;
    found.push_back(std::move(p));
  }
  // Directory order is unspecified, and the order of `stores` decides which one answers for a key
  // held twice.
  std::sort(found.begin(), found.end());
  return open_paths(found);
}

}  // namespace tesk::krin
