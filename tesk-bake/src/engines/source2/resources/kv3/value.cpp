// The value tree's parts: owned copies made in code, views into a parsed document, and
// the accessors every reader of a tree uses.
#include <cstring>
#include <stdexcept>

#include "core/text.h"
#include "engines/source2/resources/kv3/kv3.h"

namespace tesk_bake::source2::kv3 {

// Puts the Text header, the characters and a closing zero in one heap block, so a single delete
// frees it all. The low bit of the address is free to hold OWNED because operator new returns
// aligned memory. Empty text gets no block and becomes 0, the same as a default String. The stored
// size leaves out the zero: "abc" stores size 3 and takes four bytes after the header.
uintptr_t String::copy(std::string_view s) {
  if (s.empty()) return 0;
  void* m = ::operator new(sizeof(detail::Text) + s.size() + 1);
  char* chars = static_cast<char*>(m) + sizeof(detail::Text);
  std::memcpy(chars, s.data(), s.size());
  chars[s.size()] = 0;
  return reinterpret_cast<uintptr_t>(::new (m) detail::Text{chars, s.size()}) | OWNED;
}

String::String(std::string_view s) : p_(copy(s)) {}

// A view is only ever reached through a document's read-only parts, so moving one
// copies it: the copy may outlive the document.
String::String(String&& o) noexcept : p_(o.p_ & OWNED ? std::exchange(o.p_, 0) : copy(o.view())) {}

String& String::operator=(const String& o) {
  // The temporary finishes its copy before the old text is dropped, so a failed allocation leaves
  // this value as it was.
  if (this != &o) *this = String(o.view());
  return *this;
}

String& String::operator=(String&& o) noexcept {
  if (this != &o) {
    drop();
    p_ = o.p_ & OWNED ? std::exchange(o.p_, 0) : copy(o.view());
  }
  return *this;
}

// A word of 0 has no Text to read, so it gives a literal; callers get a terminated string, not
// null.
const char* String::c_str() const { return p_ ? text()->data : ""; }

// Frees only an owned block; a view's characters belong to the document. The word itself is left
// stale, so assignment must overwrite it straight after.
void String::drop() noexcept {
  if (p_ & OWNED) ::operator delete(const_cast<detail::Text*>(text()));
}

// Same single-block layout and tag as String::copy, but with no closing zero.
uintptr_t BlobBytes::copy(std::span<const uint8_t> s) {
  if (s.empty()) return 0;
  void* m = ::operator new(sizeof(detail::Bytes) + s.size());
  uint8_t* bytes = static_cast<uint8_t*>(m) + sizeof(detail::Bytes);
  std::memcpy(bytes, s.data(), s.size());
  return reinterpret_cast<uintptr_t>(::new (m) detail::Bytes{bytes, s.size()}) | OWNED;
}

BlobBytes::BlobBytes(std::span<const uint8_t> s) : p_(copy(s)) {}

BlobBytes::BlobBytes(BlobBytes&& o) noexcept : p_(o.p_ & OWNED ? std::exchange(o.p_, 0) : copy(o.span())) {}

BlobBytes& BlobBytes::operator=(const BlobBytes& o) {
  if (this != &o) *this = BlobBytes(o.span());
  return *this;
}

BlobBytes& BlobBytes::operator=(BlobBytes&& o) noexcept {
  if (this != &o) {
    drop();
    p_ = o.p_ & OWNED ? std::exchange(o.p_, 0) : copy(o.span());
  }
  return *this;
}

bool operator==(const BlobBytes& a, const BlobBytes& b) {
  // Empty blobs may have a null data pointer, so they are settled by size and never reach memcmp.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

void BlobBytes::drop() noexcept {
  if (p_ & OWNED) ::operator delete(const_cast<detail::Bytes*>(bytes()));
}

template <typename T>
Seq<T>::Seq(std::initializer_list<T> items) {
  reserve(items.size());
  for (const T& x : items) emplace_back(x);
}

template <typename T>
Seq<T>::Seq(const std::vector<T>& items) {
  reserve(items.size());
  for (const T& x : items) emplace_back(x);
}

template <typename T>
uintptr_t Seq<T>::copy(const Seq& o) {
  Seq out;
  const size_t n = o.size();
  // An empty sequence is the word 0, with no zero-length run allocated, whatever kind of run the
  // source had.
  if (n == 0) return 0;
  out.grow(n);
  T* to = items(out.run());
  const T* from = o.data();
  // Counted as they are made, so a failing copy frees what it made.
  for (size_t i = 0; i < n; ++i, ++out.run()->size) ::new (static_cast<void*>(to + i)) T(from[i]);
  return std::exchange(out.p_, 0);
}

template <typename T>
Seq<T>::Seq(const Seq& o) : p_(copy(o)) {}

// A view: see String's move.
template <typename T>
Seq<T>::Seq(Seq&& o) noexcept : p_(o.p_ & (OWNED | ROOT) ? std::exchange(o.p_, 0) : copy(o)) {}

template <typename T>
Seq<T>& Seq<T>::operator=(const Seq& o) {
  if (this != &o) *this = Seq(o);
  return *this;
}

template <typename T>
Seq<T>& Seq<T>::operator=(Seq&& o) noexcept {
  if (this != &o) {
    // `o` may lie inside what we drop (an item of ours), so it is taken first.
    Seq taken(std::move(o));
    drop();
    p_ = std::exchange(taken.p_, 0);
  }
  return *this;
}

template <typename T>
const T& Seq<T>::at(size_t i) const {
  if (i >= size()) throw std::out_of_range("kv3 item index past the end");
  return data()[i];
}

template <typename T>
T& Seq<T>::at(size_t i) {
  // Checked before the mutable data() call, so a bad index throws without first copying a
  // document's run.
  if (i >= size()) throw std::out_of_range("kv3 item index past the end");
  return data()[i];
}

template <typename T>
void Seq<T>::reserve(size_t n) {
  // Owning comes first because grow relocates items by their bytes and deletes the old run, which
  // is only valid for a heap run of our own.
  own();
  if (n > (p_ ? run()->room : 0)) grow(n);
}

template <typename T>
T* Seq<T>::own() {
  if (!p_) return nullptr;
  if (!(p_ & OWNED)) {
    // The copy must be complete before drop: for a root, drop releases the document that holds the
    // items being copied. Pointers into the old run do not carry over to the new one.
    const uintptr_t mine = copy(*this);
    drop();
    p_ = mine;  // none for an empty run
  }
  return p_ ? items(run()) : nullptr;
}

// Every part is one tagged word that no other part points at, so items move by their
// bytes.
template <typename T>
void Seq<T>::grow(size_t room) {
  // Run keeps its counts in 32 bits, so a larger room would be cut short when stored below.
  if (room > UINT32_MAX) throw std::length_error("kv3 run too long");
  auto* r = static_cast<detail::Run*>(::operator new(sizeof(detail::Run) + room * sizeof(T)));
  r->size = 0;
  r->room = static_cast<uint32_t>(room);
  if (p_) {
    r->size = run()->size;
    // The old run is then freed without running destructors, since the new bytes now own whatever
    // the items owned. Pointers to items are invalid afterwards.
    std::memcpy(static_cast<void*>(items(r)), static_cast<const void*>(items(run())), r->size * sizeof(T));
    ::operator delete(run());
  }
  p_ = reinterpret_cast<uintptr_t>(r) | OWNED;
}

template <typename T>
void Seq<T>::drop() noexcept {
  // An owned run destroys its items, which in turn free their own parts; a root releases the whole
  // document without visiting items; a plain view or 0 does nothing.
  if (p_ & OWNED) {
    detail::Run* r = run();
    for (size_t i = 0; i < r->size; ++i) items(r)[i].~T();
    ::operator delete(r);
  } else if (p_ & ROOT) {
    // A document's root run follows the document's address.
    detail::release_document(reinterpret_cast<void* const*>(run())[-1]);
  }
}

template <typename T>
bool Seq<T>::operator==(const Seq& o) const {
  // Sizes are compared first because std::equal is given no end for the second range.
  return size() == o.size() && std::equal(begin(), end(), o.begin());
}

// The header declares these two instantiations extern, so the member bodies above are emitted here
// for every user of the header.
template class Seq<Value>;
template class Seq<Member>;

// The kinds must match as well as the contents: an int64_t 1 differs from a uint64_t 1, and a NaN
// double makes a tree unequal to itself.
bool Value::operator==(const Value& o) const { return v == o.v; }

const Value* Value::get(std::string_view key) const {
  if (const Object* o = object())
    for (const Member& m : *o)
      if (m.first.view() == key) return &m.second;
  return nullptr;
}

// A missing key, a non-array member and an empty array all give an empty span, so use get to tell
// them apart.
std::span<const Value> Value::array(std::string_view key) const {
  if (const Value* m = get(key))
    if (const Array* a = m->as_array()) return {a->data(), a->size()};
  return {};
}

std::optional<float> Value::as_f32() const {
  if (const bool* b = std::get_if<bool>(&v)) return *b ? 1.0f : 0.0f;
  if (const int64_t* i = std::get_if<int64_t>(&v)) return static_cast<float>(static_cast<double>(*i));
  if (const uint64_t* u = std::get_if<uint64_t>(&v)) return static_cast<float>(static_cast<double>(*u));
  if (const double* d = std::get_if<double>(&v)) return static_cast<float>(*d);
  return std::nullopt;
}

std::optional<int64_t> Value::as_int() const {
  if (const bool* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (const int64_t* i = std::get_if<int64_t>(&v)) return *i;
  // Keeps the bits, so values from 2^63 up come out negative: 18446744073709551615 reads as -1.
  if (const uint64_t* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
  if (const double* d = std::get_if<double>(&v)) return tesk::text::saturate_i64(*d);
  return std::nullopt;
}

namespace {

void collect(const Value& value, std::vector<float>& out, size_t depth) {
  // Tested before the depth limit, so a number sitting exactly at MAX_DEPTH is still collected,
  // while an array there is not entered.
  if (auto f = value.as_f32()) {
    out.push_back(*f);
    return;
  }
  // Decoded trees are at most MAX_DEPTH deep; a tree built in code is held to it too.
  if (depth >= MAX_DEPTH) return;
  if (const Array* a = value.as_array())
    for (const Value& e : *a) collect(e, out, depth + 1);
}

}  // namespace

std::vector<float> Value::floats() const {
  std::vector<float> out;
  collect(*this, out, 0);
  return out;
}

std::optional<std::array<std::array<float, 4>, 3>> Value::mat3x4(std::string_view key) const {
  const Value* m = get(key);
  if (!m) return std::nullopt;
  std::vector<float> f = m->floats();
  // Nesting is already flattened, so three arrays of four and one array of twelve read alike.
  // Extra numbers are ignored; row 1, column 2 is f[6].
  if (f.size() < 12) return std::nullopt;
  std::array<std::array<float, 4>, 3> out;
  for (size_t r = 0; r < 3; ++r)
    for (size_t c = 0; c < 4; ++c) out[r][c] = f[r * 4 + c];
  return out;
}

}  // namespace tesk_bake::source2::kv3
