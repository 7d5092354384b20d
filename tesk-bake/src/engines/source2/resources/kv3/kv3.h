// Binary KV3, the typed value tree nearly every block of a Source 2 resource holds:
// versions 2 to 5, stored plain, LZ4 or Zstandard, with values spread over lanes of 1-,
// 2-, 4- and 8-byte numbers, a string table and a stream of type bytes.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tesk_bake::source2::kv3 {

// A decoded tree keeps its values, members and texts in blocks owned by the parsed
// document, so a parse makes a handful of allocations whatever the tree's size, and
// dropping the tree frees those blocks without visiting its values. Trees built in
// code (and copies) own their parts one by one instead; both kinds read alike.
// A document's parts are read-only: asking a parsed tree's root for mutable access
// first copies the whole tree into parts of its own.
struct Value;
struct Member;

namespace detail {
// The characters of a text (followed by a zero) or the bytes of a blob.
struct Text {
  const char* data;
  size_t size;
};
struct Bytes {
  const uint8_t* data;
  size_t size;
};
// The head of a run of values or members; the items follow it.
struct Run {
  uint32_t size;
  uint32_t room;
};
struct Build;  // how the decoder makes parts inside a document
// Marks the constructors that take a part as the decoder made it.
struct Adopt {
  explicit Adopt() = default;
};
void release_document(void* doc);
}  // namespace detail

// A text value or key: a view of a document's string table or an owned copy.
class String {
 public:
  String() = default;
  String(std::string_view s);  // NOLINT: an owned copy, so trees can be written in code
  String(const std::string& s) : String(std::string_view(s)) {}
  String(const char* s) : String(std::string_view(s)) {}
  String(const String& o) : p_(copy(o.view())) {}
  String(detail::Adopt, uintptr_t p) noexcept : p_(p) {}
  String(String&& o) noexcept;
  String& operator=(const String& o);
  String& operator=(String&& o) noexcept;
  ~String() { drop(); }

  std::string_view view() const {
    const detail::Text* t = text();
    return t ? std::string_view(t->data, t->size) : std::string_view();
  }
  operator std::string_view() const { return view(); }  // NOLINT
  operator std::string() const { return std::string(view()); }  // NOLINT
  const char* data() const { return view().data(); }
  const char* c_str() const;  // zero-terminated
  size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }
  const char* begin() const { return view().data(); }
  const char* end() const { return view().data() + view().size(); }
  size_t find(std::string_view s, size_t from = 0) const { return view().find(s, from); }
  bool starts_with(std::string_view s) const { return view().starts_with(s); }
  bool ends_with(std::string_view s) const { return view().ends_with(s); }

  friend bool operator==(const String& a, const String& b) { return a.view() == b.view(); }
  friend bool operator==(const String& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const String& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const String& a, const char* b) { return a.view() == b; }
  friend auto operator<=>(const String& a, const String& b) { return a.view() <=> b.view(); }

 private:
  friend struct detail::Build;
  static constexpr uintptr_t OWNED = 1;
  static uintptr_t copy(std::string_view s);
  const detail::Text* text() const { return reinterpret_cast<const detail::Text*>(p_ & ~OWNED); }
  void drop() noexcept;
  uintptr_t p_ = 0;  // a Text, tagged OWNED when its characters follow it on the heap
};

// A blob's bytes: a view of a document's decoded data or an owned copy.
class BlobBytes {
 public:
  BlobBytes() = default;
  BlobBytes(std::span<const uint8_t> s);  // NOLINT: an owned copy
  BlobBytes(const std::vector<uint8_t>& v) : BlobBytes(std::span<const uint8_t>(v)) {}
  BlobBytes(std::initializer_list<uint8_t> v) : BlobBytes(std::span<const uint8_t>(v.begin(), v.size())) {}
  BlobBytes(const BlobBytes& o) : p_(copy(o.span())) {}
  BlobBytes(detail::Adopt, uintptr_t p) noexcept : p_(p) {}
  BlobBytes(BlobBytes&& o) noexcept;
  BlobBytes& operator=(const BlobBytes& o);
  BlobBytes& operator=(BlobBytes&& o) noexcept;
  ~BlobBytes() { drop(); }

  std::span<const uint8_t> span() const {
    const detail::Bytes* b = bytes();
    return b ? std::span<const uint8_t>(b->data, b->size) : std::span<const uint8_t>();
  }
  operator std::span<const uint8_t>() const { return span(); }  // NOLINT
  const uint8_t* data() const { return span().data(); }
  size_t size() const { return span().size(); }
  bool empty() const { return size() == 0; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }
  uint8_t operator[](size_t i) const { return data()[i]; }
  friend bool operator==(const BlobBytes& a, const BlobBytes& b);

 private:
  friend struct detail::Build;
  static constexpr uintptr_t OWNED = 1;
  static uintptr_t copy(std::span<const uint8_t> s);
  const detail::Bytes* bytes() const { return reinterpret_cast<const detail::Bytes*>(p_ & ~OWNED); }
  void drop() noexcept;
  uintptr_t p_ = 0;
};

// The items of an array (`Seq<Value>`) or object (`Seq<Member>`): a vector-like handle
// over a run that is owned, a view into a document, or a document's root (which frees
// the document with it). Mutable access to a document's run copies it out first.
template <typename T>
class Seq {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  Seq() = default;
  Seq(std::initializer_list<T> items);
  Seq(const std::vector<T>& items);  // NOLINT: copies, for trees written in code
  Seq(const Seq& o);
  Seq(Seq&& o) noexcept;
  Seq(detail::Adopt, uintptr_t p) noexcept : p_(p) {}
  Seq& operator=(const Seq& o);
  Seq& operator=(Seq&& o) noexcept;
  ~Seq() { drop(); }

  size_t size() const { return p_ ? run()->size : 0; }
  bool empty() const { return size() == 0; }
  const T* data() const { return p_ ? items(run()) : nullptr; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T& operator[](size_t i) const { return data()[i]; }
  const T& at(size_t i) const;
  const T& front() const { return data()[0]; }
  const T& back() const { return data()[size() - 1]; }

  T* data() { return own(); }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  T& operator[](size_t i) { return data()[i]; }
  T& at(size_t i);
  T& front() { return data()[0]; }
  T& back() { return data()[size() - 1]; }
  void reserve(size_t n);
  void push_back(const T& x) { emplace_back(x); }
  void push_back(T&& x) { emplace_back(std::move(x)); }
  template <typename... A>
  T& emplace_back(A&&... a);
  template <typename It>
  void insert(const T* at, It first, It last);
  void insert(const T* at, T x) { insert(at, std::make_move_iterator(&x), std::make_move_iterator(&x + 1)); }
  void clear() { drop(), p_ = 0; }

  bool operator==(const Seq& o) const;

 private:
  friend struct detail::Build;
  static constexpr uintptr_t OWNED = 1, ROOT = 2, TAGS = 3;
  detail::Run* run() const { return reinterpret_cast<detail::Run*>(p_ & ~TAGS); }
  static T* items(detail::Run* r) { return reinterpret_cast<T*>(r + 1); }
  static uintptr_t copy(const Seq& o);  // an owned run holding copies of o's items
  T* own();  // makes the run owned (copying a document's) and gives its items
  void grow(size_t room);
  void drop() noexcept;
  uintptr_t p_ = 0;
};

struct Null {
  bool operator==(const Null&) const = default;
};
struct Blob {
  BlobBytes bytes;
  bool operator==(const Blob&) const = default;
};
using Array = Seq<Value>;
// Members in stored order; keys may repeat and lookups take the first.
using Object = Seq<Member>;

struct Value {
  std::variant<Null, bool, int64_t, uint64_t, double, String, Blob, Array, Object> v;

  bool operator==(const Value& o) const;

  const Object* object() const { return std::get_if<Object>(&v); }
  const Array* as_array() const { return std::get_if<Array>(&v); }
  const String* string() const { return std::get_if<String>(&v); }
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
  String first;  // the key
  Value second;
  bool operator==(const Member&) const = default;
};

extern template class Seq<Value>;
extern template class Seq<Member>;

template <typename T>
template <typename... A>
T& Seq<T>::emplace_back(A&&... a) {
  // Made first, so an argument naming one of our own items survives the growth.
  T item(std::forward<A>(a)...);
  own();
  const size_t n = size();
  if (!p_ || n == run()->room) grow(n < 4 ? 4 : 2 * n);
  T* slot = items(run()) + n;
  ::new (static_cast<void*>(slot)) T(std::move(item));
  ++run()->size;
  return *slot;
}

template <typename T>
template <typename It>
void Seq<T>::insert(const T* at, It first, It last) {
  const size_t before = static_cast<size_t>(at - static_cast<const Seq*>(this)->data()), old = size();
  for (; first != last; ++first) emplace_back(*first);
  T* all = data();
  std::rotate(all + before, all + old, all + size());
}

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
// budget of the decoded bytes plus 1,048,576 values). The tree keeps the block's
// decoded bytes while it lives, its texts and blobs being read in place; copies of it
// do not.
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
  friend Value parse(std::span<const uint8_t> bytes);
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
