// Binary KV3, the typed value tree nearly every block of a Source 2 resource holds:
// versions 2 to 5, stored plain, LZ4 or Zstandard, with values spread over lanes of 1-,
// 2-, 4- and 8-byte numbers, a string table and a stream of type bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tesk_bake::source2::kv3 {

struct Value;
struct Null {
  bool operator==(const Null&) const = default;
};
struct Blob {
  std::vector<uint8_t> bytes;
  bool operator==(const Blob&) const = default;
};
struct Member;
using Array = std::vector<Value>;
// Members in stored order; keys may repeat and lookups take the first.
using Object = std::vector<Member>;

struct Value {
  std::variant<Null, bool, int64_t, uint64_t, double, std::string, Blob, Array, Object> v;

  bool operator==(const Value& o) const;

  const Object* object() const { return std::get_if<Object>(&v); }
  const Array* as_array() const { return std::get_if<Array>(&v); }
  const std::string* string() const { return std::get_if<std::string>(&v); }
  // The first member named `key` (exact), or none for a missing key or a non-object.
  const Value* get(std::string_view key) const;
  // The elements of the first member named `key` when it is an array; else empty.
  std::span<const Value> array(std::string_view key) const;
  // Bool as 1 or 0, Int, UInt and Double narrowed through a double; else none.
  std::optional<float> as_f32() const;
  // The integer reading of a number: Bool 0/1, Int, UInt's bits as signed, Double
  // truncated and saturated (NaN 0); none for other kinds.
  std::optional<int64_t> as_int() const;
  // Every number, depth first through nested arrays; other kinds are skipped.
  std::vector<float> floats() const;
  // The first 12 of `floats()` of member `key` as three rows of four, when there are 12.
  std::optional<std::array<std::array<float, 4>, 3>> mat3x4(std::string_view key) const;
};

struct Member {
  std::string first;  // the key
  Value second;
  bool operator==(const Member&) const = default;
};

// Values nest at most this deep; deeper data fails instead of exhausting the stack.
inline constexpr size_t MAX_DEPTH = 256;
// Reservations made from counts in the data never exceed these.
inline constexpr size_t MAX_RESERVE = 1 << 20;
inline constexpr size_t MAX_RESERVE_MEMBERS = 1 << 16;
// The most bytes one decompressed buffer may claim.
inline constexpr uint64_t MAX_BUFFER = uint64_t{1} << 30;

// Decodes one block; bytes after the tree are not looked at. Fails, with nothing
// partial, with "not binary KV3 (magic {:#x})", "KV3 version 1 is not supported", the
// cursor's "truncated: {} bytes wanted at {} of {}", under "KV3 v{}" the decompression
// errors ("truncated KV3", "KV3 compression {} is not supported", "lz4: {}", "lz4: got
// {} bytes, wanted {}", "zstd: {}", "zstd: empty frame", "zstd: stream ended at {} of {}
// bytes"), then "unterminated string at {}", "KV3 v{} trailer is {:#x}", "blob frame {}
// has no compressed size", "lz4 blob frame {}: {}", "lz4 blob frame decoded to {} bytes,
// wanted {}", "KV3 node type {} is not known", "string {} of {}", "blob {} of {}", "KV3
// nesting deeper than 256 levels" and "KV3 block of {} bytes holds too many values" (a
// budget of the decoded bytes plus 1,048,576 values).
Value parse(std::span<const uint8_t> bytes);

// One value as `Reader` meets it: its kind and its own data; an array or object also
// gives how many children follow it.
struct Head {
  enum class Kind : uint8_t { Null, Bool, Int, UInt, Double, String, Blob, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  const std::string* text = nullptr;  // String: in the block's string table
  std::span<const uint8_t> blob;      // Blob: in the reader's decoded buffers
  uint64_t count = 0;                 // Array, Object: the children
  // How the reader reads the children.
  size_t depth = 0;
  bool typed = false;  // one element code for all children
  uint8_t element = 0;
  bool restore = false;  // a lane set to restore after the last child
  bool lanes_b = false;
};

// One block read value by value in stored order, without building the tree, for
// readers that keep little of a large block: `root`, then every container's children
// in order (an object's `key` before each member's `child`), each child's own children
// read or skipped before the next, and `end` after the last. Failures are `parse`'s,
// at the same value, so a walk that reads or skips every value fails exactly where
// `parse` fails. Views (`text`, `blob`) live as long as the reader.
class Reader {
 public:
  // Fails as `parse` does before its first value.
  explicit Reader(std::span<const uint8_t> bytes);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Head root();
  const std::string& key();
  Head child(const Head& parent);
  void end(const Head& parent);
  // Reads and drops the children of `h`, then ends it; nothing for other kinds.
  void skip(const Head& h);
  // The value of `h` with its children, as `parse` builds it.
  Value tree(const Head& h);

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

// Decodes whole standard Zstandard frames of `input` until at least `wanted` bytes are
// out, stopping there (the result holds exactly `wanted` bytes). A skippable frame or
// other magic fails "zstd: {}", as do decoder errors; "zstd: stream ended at {} of {}
// bytes" when the input ends first; "zstd: empty frame"; a `wanted` past `cap` fails
// "zstd: {} bytes is past the {} byte cap" before anything is decoded.
// A frame whose header gives its size, when that fits and is within 255 times its
// stored bytes, decodes in one call; any other, and any that fails so, streams.
std::vector<uint8_t> zstd_frames(std::span<const uint8_t> input, uint64_t wanted, uint64_t cap = MAX_BUFFER);
// The same with every frame streamed: what zstd_frames gives, by the plain route.
std::vector<uint8_t> zstd_frames_streamed(std::span<const uint8_t> input, uint64_t wanted, uint64_t cap = MAX_BUFFER);

// One LZ4 block decoded to exactly `wanted` bytes: "lz4: {}" on a decoder error, "lz4:
// got {} bytes, wanted {}" when it ends short.
std::vector<uint8_t> lz4_block(std::span<const uint8_t> input, size_t wanted);

}  // namespace tesk_bake::source2::kv3
