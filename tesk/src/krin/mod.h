// Content-addressed blob stores: keys, references, the store interface and ordered
// lists of stores.
#pragma once

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace tesk::krin {

inline constexpr uint64_t MAX_BLOBS = 1048576;
inline constexpr uint64_t MAX_RAW = 2147483647;
inline constexpr uint64_t MIN_STORED = 4;

// The first 16 bytes of the BLAKE3 hash of a blob's raw (unpacked) bytes.
struct Key {
  std::array<uint8_t, 16> bytes{};

  static Key of(std::span<const uint8_t> raw);
  static Key from(const uint8_t* p) {
    Key k;
    std::memcpy(k.bytes.data(), p, 16);
    return k;
  }
  // 32 lowercase hex digits, first byte first.
  std::string hex() const;
  static std::string hex(const Key& k) { return k.hex(); }
  uint8_t first() const { return bytes[0]; }

  friend bool operator==(const Key& a, const Key& b) { return a.half(0) == b.half(0) && a.half(1) == b.half(1); }
  // Unsigned byte order, as two big-endian words: indexes sort and search by it.
  friend std::strong_ordering operator<=>(const Key& a, const Key& b) {
    const uint64_t a0 = a.word(0), b0 = b.word(0);
    return a0 != b0 ? a0 <=> b0 : a.word(1) <=> b.word(1);
  }

 private:
  uint64_t half(size_t i) const {
    uint64_t v;
    std::memcpy(&v, bytes.data() + 8 * i, 8);
    return v;
  }
  uint64_t word(size_t i) const {
    uint64_t v;
    std::memcpy(&v, bytes.data() + 8 * i, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  }
};

struct KeyHash {
  size_t operator()(const Key& k) const noexcept {
    uint64_t v;
    std::memcpy(&v, k.bytes.data(), 8);
    return static_cast<size_t>(v);
  }
};

// A blob as a level names it.
struct BlobRef {
  Key key;
  uint64_t size = 0;
  friend bool operator==(const BlobRef&, const BlobRef&) = default;
  friend auto operator<=>(const BlobRef&, const BlobRef&) = default;
};

// What a blob holds; values other than these are carried unchanged.
enum class Kind : uint16_t { Image = 1, Mesh = 2, Audio = 3 };

// Sixteen bytes kept beside the key in an index entry; never interpreted by the store.
struct Descriptor {
  std::array<uint8_t, 16> bytes{};

  static Descriptor image(uint32_t width, uint32_t height, uint8_t encoding, uint8_t colour_space,
                          uint8_t mips, uint8_t layers);
  uint32_t width() const;
  uint32_t height() const;
  uint8_t encoding() const { return bytes[8]; }
  uint8_t colour_space() const { return bytes[9]; }
  uint8_t mips() const { return bytes[10]; }
  uint8_t layers() const { return bytes[11]; }
  friend bool operator==(const Descriptor&, const Descriptor&) = default;
};

// One blob of a store index.
struct Entry {
  Key key;
  Descriptor descriptor;
  uint64_t offset = 0;
  uint64_t stored = 0;
  uint64_t raw = 0;
  uint32_t added = 0;  // seconds since 2020-01-01 UTC; 0 when not recorded
  Kind kind = Kind::Image;
  uint16_t reserved = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Seconds between the Unix epoch and 2020-01-01 00:00:00 UTC.
inline constexpr uint64_t ADDED_EPOCH = 1577836800;

struct BlobStat {
  Descriptor descriptor;
  uint64_t raw = 0;
  uint64_t stored = 0;
  Kind kind = Kind::Image;
  friend bool operator==(const BlobStat&, const BlobStat&) = default;
};

inline BlobStat stat_of(const Entry& e) { return {e.descriptor, e.raw, e.stored, e.kind}; }

// A blob's stored (still packed) bytes with its lookup record.
struct Payload {
  std::vector<uint8_t> bytes;
  BlobStat stat;
};

// Everything a level can draw blobs from. Implementations allow concurrent calls.
class BlobStore {
 public:
  virtual ~BlobStore() = default;
  // Looks at the index only; never fails.
  virtual std::optional<BlobStat> stat(const Key& key) const = 0;
  // None when the blob is not held; an error when it is held but cannot be read.
  virtual std::optional<Payload> payload(const Key& key) const = 0;
  virtual std::string label() const = 0;

  bool contains(const Key& key) const { return stat(key).has_value(); }
  // The raw bytes, unpacked and proven against the key.
  std::optional<std::vector<uint8_t>> get(const Key& key) const;
};

// Unpacks a stored payload and proves it against its key.
std::vector<uint8_t> inflate_blob(std::span<const uint8_t> stored, uint64_t raw, const Key& key);
// The same, taking the buffer over: a payload stored raw is returned without a copy.
std::vector<uint8_t> inflate_blob_owned(std::vector<uint8_t> stored, uint64_t raw, const Key& key);
// The checks and failures of `inflate_blob` without keeping the raw bytes: a payload
// stored raw is hashed where it lies. Walks over a whole store pass `scratch`, reused
// from one blob to the next.
void check_blob(std::span<const uint8_t> stored, uint64_t raw, const Key& key, std::vector<uint8_t>& scratch);
void check_blob(std::span<const uint8_t> stored, uint64_t raw, const Key& key);

// A level section needs blobs that no store at hand holds.
class MissingBlobs : public Error {
 public:
  MissingBlobs(std::string section, std::vector<BlobRef> missing);
  const std::string& section() const { return section_; }
  const std::vector<BlobRef>& missing() const { return missing_; }
  std::string debug() const;

 private:
  std::string section_;
  std::vector<BlobRef> missing_;
};

std::string debug(const BlobRef& r);
std::string debug(std::span<const BlobRef> refs);

// An ordered list of stores answering as one: the first member holding a key answers.
class Stores final : public BlobStore {
 public:
  struct Failure {
    std::filesystem::path path;
    Error error;
  };

  std::vector<std::shared_ptr<BlobStore>> stores;

  // Appends every store found at the paths, in order; folders give their store files.
  std::vector<Failure> open_paths(std::span<const std::filesystem::path> paths);
  // Appends the store files of one folder, sorted by path.
  std::vector<Failure> open_dir(const std::filesystem::path& dir);

  std::optional<BlobStat> stat(const Key& key) const override;
  std::optional<Payload> payload(const Key& key) const override;
  std::string label() const override;
};

}  // namespace tesk::krin

template <>
struct fmt::formatter<tesk::krin::Key> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename Ctx>
  auto format(const tesk::krin::Key& k, Ctx& ctx) const {
    std::string h = k.hex();
    return std::copy(h.begin(), h.end(), ctx.out());
  }
};

template <>
struct std::hash<tesk::krin::Key> {
  size_t operator()(const tesk::krin::Key& k) const noexcept { return tesk::krin::KeyHash{}(k); }
};
