#include "engines/source2/scene/entities/entities.h"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "engines/source2/resources/vfs/vfs.h"
#include "readers/pk3/pk3.h"

namespace tesk_bake::source2::entities {
namespace {

constexpr std::string_view LOG = "tesk_bake::source2::entities";
constexpr double PI = 3.14159265358979323846;

using q3::entities::trim;

std::optional<std::string_view> key(const RawEntity& e, std::string_view k) {
  auto it = e.keys.find(k);
  if (it == e.keys.end()) return std::nullopt;
  return std::string_view(it->second);
}

bool is(const RawEntity& e, std::string_view classname) { return key(e, "classname") == classname; }

std::optional<float> number(const RawEntity& e, std::string_view k) {
  auto v = key(e, k);
  if (!v) return std::nullopt;
  return tesk::text::parse_f32(trim(*v));
}

float positive_or_one(const RawEntity& e, std::string_view k) {
  std::optional<float> f = number(e, k);
  return f && std::isfinite(*f) && *f > 0 ? *f : 1.0f;
}

// True unless the trimmed value is exactly "0".
bool flag(const RawEntity& e, std::string_view k) {
  auto v = key(e, k);
  return !v || trim(*v) != "0";
}

bool trimmed_is(const RawEntity& e, std::string_view k, std::string_view want) {
  auto v = key(e, k);
  return v && trim(*v) == want;
}

// An optional sign, then digits only; none on overflow.
std::optional<int64_t> whole(const RawEntity& e, std::string_view k) {
  auto v = key(e, k);
  if (!v) return std::nullopt;
  std::string_view s = trim(*v);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  std::optional<uint64_t> u = tesk::text::parse_u64(s);
  if (!u || s.empty() || s[0] == '+') return std::nullopt;
  if (*u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return neg ? -int64_t(*u) : int64_t(*u);
}

Rgb linear_clamped(const Rgb& c) {
  Rgb out;
  for (size_t i = 0; i < 3; ++i) out[i] = srgb_to_linear(std::clamp(c[i], 0.0f, 1.0f));
  return out;
}

float clamp01(float f) { return std::clamp(f, 0.0f, 1.0f); }

// Accessors keeping the constness of the tree.
template <typename V>
auto* object_of(V& v) {
  return std::get_if<kv3::Object>(&v.v);
}
template <typename V>
V* member_of(V& v, std::string_view key) {
  if (auto* o = object_of(v))
    for (auto& m : *o)
      if (m.first == key) return &m.second;
  return nullptr;
}

// Keys are lower-cased in ASCII; a later repeat of a key replaces the earlier value.
void put(RawEntity& e, std::string_view key, std::string&& text) {
  std::string k(key);
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  e.keys.insert_or_assign(std::move(k), std::move(text));
}

RawEntity entity_from(const kv3::Value& value) {
  RawEntity e;
  auto* o = object_of(value);
  if (!o) return e;
  for (auto& m : *o)
    if (std::optional<std::string> t = scalar(m.second)) put(e, m.first, std::move(*t));
  return e;
}

void entities_from(const kv3::Value& root, std::vector<RawEntity>& out) {
  const kv3::Value* list = member_of(root, "m_entityKeyValues");
  auto* items = list ? std::get_if<kv3::Array>(&list->v) : nullptr;
  if (!items) return;
  for (auto& el : *items) {
    if (!el.object()) continue;
    RawEntity e;
    if (const kv3::Value* kv = member_of(el, "keyValues3Data")) {
      const kv3::Value* values = member_of(*kv, "values");
      e = entity_from(values ? *values : *kv);
    } else if (const kv3::Value* blob = el.get("m_keyValuesData")) {
      const kv3::Blob* b = std::get_if<kv3::Blob>(&blob->v);
      if (!b || b->bytes.empty()) continue;
      kv3::Value decoded;
      try {
        decoded = kv3::parse(b->bytes);
      } catch (const tesk::Error&) {
        continue;  // a broken entity blob drops that entity only
      }
      const kv3::Value* values = member_of(std::as_const(decoded), "values");
      e = entity_from(values ? *values : decoded);
    } else {
      continue;
    }
    if (!e.keys.empty()) out.push_back(std::move(e));
  }
}

void append_integer(std::string& out, auto i) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
}
// A value below 1e9 on a grid of 2^-10 (where maps place most things) and not whole is
// exactly whole + f / 2^p with f odd and p at most 10, that is whole + f x 5^p / 10^p: p
// decimals. When that decimal has at most 15 significant digits it is the shortest that
// reads back as the value (no two decimals of 15 digits read as one double), so it is
// the general rule's text, written here from the integers; false, with nothing written,
// for longer ones. `n` is the value's magnitude times 1024.
bool append_grid(std::string& out, bool negative, uint64_t n) {
  static constexpr uint64_t POW5[11] = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125, 9765625};
  static constexpr uint64_t POW10[16] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                         1000000000, 10000000000, 100000000000, 1000000000000,
                                         10000000000000, 100000000000000, 1000000000000000};
  const int zeros = std::countr_zero(n);  // below 10: not whole
  const int places = 10 - zeros;
  uint64_t whole = n >> 10;
  if (whole >= POW10[15 - places]) return false;
  uint64_t fraction = ((n & 1023) >> zeros) * POW5[places];
  char buf[24];
  char* p = buf + sizeof buf;
  for (int i = 0; i < places; ++i, fraction /= 10) *--p = char('0' + fraction % 10);
  *--p = '.';
  do {
    *--p = char('0' + whole % 10);
    whole /= 10;
  } while (whole);
  if (negative) *--p = '-';
  out.append(p, buf + sizeof buf);
  return true;
}

void append_double(std::string& out, double d) {
  const double m = std::fabs(d);
  if (m < 1e9) {
    // One test finds the grid, whole values among them.
    const double scaled = m * 1024;  // exact
    const auto n = uint64_t(scaled);
    if (double(n) == scaled) {
      if ((n & 1023) == 0) return append_integer(out, int64_t(d));
      if (append_grid(out, d < 0, n)) return;
    }
  }
  if (m >= 1e-5 && m < 1e15) {
    // Here the library's shortest fixed form is tesk::text::f64's text, without its
    // temporaries: the shortest digits, laid out without an exponent. (Past 2^53 the
    // library prints every binary digit of a whole value; tiny values outgrow `buf`.)
    char buf[tesk::text::FLOAT_TEXT_MAX];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (r.ec == std::errc())
      out.append(buf, r.ptr);
    else
      out += tesk::text::f64(d);
  } else {
    out += tesk::text::f64(d);
  }
}

// The keys of one block by where they live in its string table (the reader hands every
// key as a reference into it): each is lower-cased once and ranked in byte order among
// the block's lower-cased keys, so an entity's keys sort as integers and enter its map
// in order, each with the one comparison of the map's hint check. Holds at most MAX_KEYS
// keys; past that `text_of` gives NONE and the caller takes the plain route.
class KeyTable {
 public:
  static constexpr uint32_t NONE = UINT32_MAX;
  static constexpr size_t MAX_KEYS = 4096;

  // The lower-cased text id of the key at `key`, or NONE when the table is full.
  uint32_t text_of(const std::string& key) {
    size_t h = slot_of(&key);
    for (; slots_[h].at; h = (h + 1) & (slots_.size() - 1))
      if (slots_[h].at == &key) return slots_[h].text;
    if (keys_ >= MAX_KEYS) return NONE;
    const uint32_t t = add_text(key);
    slots_[h] = {&key, t};
    if (++keys_ * 2 > slots_.size()) grow();
    return t;
  }
  const std::string& text(uint32_t t) const { return texts_[t]; }
  // Ranks are brought up to date here, once for all the texts added since.
  void settle() {
    if (ranks_.size() == texts_.size()) return;
    ranks_.resize(texts_.size());
    for (size_t i = 0; i < order_.size(); ++i) ranks_[order_[i]] = uint32_t(i);
  }
  // The text's place in byte order among the texts at the last `settle`.
  uint32_t rank(uint32_t t) const { return ranks_[t]; }

 private:
  struct Slot {
    const std::string* at = nullptr;
    uint32_t text = 0;
  };
  std::vector<Slot> slots_ = std::vector<Slot>(64);
  size_t keys_ = 0;
  std::vector<std::string> texts_;  // by text id
  std::vector<uint32_t> order_;     // text ids in byte order of their texts
  std::vector<uint32_t> ranks_;     // by text id: its place in order_, as of `settle`

  size_t slot_of(const std::string* p) const {
    return size_t((reinterpret_cast<uintptr_t>(p) >> 3) * 0x9E3779B97F4A7C15ull >> 20) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(2 * slots_.size()));
    for (const Slot& s : old)
      if (s.at) {
        size_t h = slot_of(s.at);
        while (slots_[h].at) h = (h + 1) & (slots_.size() - 1);
        slots_[h] = s;
      }
  }
  uint32_t add_text(std::string_view key) {
    std::string k(key);
    for (char& c : k)
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
    auto at = std::lower_bound(order_.begin(), order_.end(), k,
                               [&](uint32_t t, const std::string& v) { return texts_[t] < v; });
    if (at != order_.end() && texts_[*at] == k) return *at;
    const auto t = uint32_t(texts_.size());
    texts_.push_back(std::move(k));
    order_.insert(at, t);
    return t;
  }
};

// One entity's keys and texts as read, put into its record at the end: in key order
// through the key table when every key has a place in it, else one by one by `put`.
// Records with the keys of an earlier one are copied from a record of that shape, which
// links the map's nodes without comparing or rebalancing, and take their texts in order.
class EntityBuilder {
 public:
  // The text of the next key goes into the string this gives; `keep` then counts it.
  std::string& next() {
    if (n_ == pending_.size()) pending_.emplace_back();
    pending_[n_].value.clear();
    return pending_[n_].value;
  }
  void keep(KeyTable* keys, const std::string& key) {
    pending_[n_].key = &key;
    pending_[n_].text = keys ? keys->text_of(key) : KeyTable::NONE;
    ++n_;
  }
  void clear() { n_ = 0; }

  // Puts the kept keys into `e`, whose map is empty, and clears.
  void finish(KeyTable* keys, RawEntity& e) {
    bool ranked = keys != nullptr;
    for (size_t i = 0; i < n_; ++i) ranked = ranked && pending_[i].text != KeyTable::NONE;
    if (!ranked) {
      for (size_t i = 0; i < n_; ++i) put(e, *pending_[i].key, std::move(pending_[i].value));
      n_ = 0;
      return;
    }
    // Records read with the last one's keys in its order, as runs of one class are, take
    // its order and shape as they are.
    if (!same_read()) {
      keys->settle();
      order_.clear();
      for (size_t i = 0; i < n_; ++i) order_.push_back(uint64_t(keys->rank(pending_[i].text)) << 32 | i);
      std::sort(order_.begin(), order_.end());
      // Of keys equal once lower-cased, the last read wins, as `put` replaces.
      size_t u = 0;
      for (size_t i = 0; i < order_.size(); ++i)
        if (i + 1 == order_.size() || order_[i + 1] >> 32 != order_[i] >> 32) order_[u++] = order_[i];
      order_.resize(u);
      last_read_.clear();
      for (size_t i = 0; i < n_; ++i) last_read_.push_back(pending_[i].text);
      last_shape_ = shape_of(*keys);
    }
    if (last_shape_ != NO_SHAPE) {
      e.keys = shapes_[last_shape_].keys;
      auto it = e.keys.begin();
      for (uint64_t o : order_) (it++)->second = std::move(pending_[uint32_t(o)].value);
    } else {
      for (uint64_t o : order_) {
        Pending& p = pending_[uint32_t(o)];
        e.keys.emplace_hint(e.keys.end(), keys->text(p.text), std::move(p.value));
      }
    }
    n_ = 0;
  }

 private:
  using Map = decltype(RawEntity::keys);
  // Shapes kept per block, and their keys in all: a bound on the copies' memory.
  static constexpr size_t MAX_SHAPES = 256, MAX_SHAPE_KEYS = 16384;
  struct Pending {
    const std::string* key = nullptr;
    uint32_t text = 0;
    std::string value;
  };
  struct Shape {
    std::vector<uint32_t> texts;  // in key order
    Map keys;                     // those keys with empty texts
  };
  std::vector<Pending> pending_;  // the first n_ are this entity's
  size_t n_ = 0;
  std::vector<uint64_t> order_;  // rank << 32 | place in pending_, one per key
  std::vector<Shape> shapes_;
  std::unordered_map<uint64_t, uint32_t> by_hash_;  // a hash of a shape's texts: its place
  size_t shape_keys_ = 0;
  // The texts of the last ranked record in read order, and its shape; order_ is its own.
  static constexpr uint32_t NO_SHAPE = UINT32_MAX;
  std::vector<uint32_t> last_read_;
  uint32_t last_shape_ = NO_SHAPE;

  bool same_read() const {
    if (last_read_.size() != n_) return false;
    for (size_t i = 0; i < n_; ++i)
      if (last_read_[i] != pending_[i].text) return false;
    return true;
  }

  bool same(const Shape& s) const {
    if (s.texts.size() != order_.size()) return false;
    for (size_t i = 0; i < order_.size(); ++i)
      if (s.texts[i] != pending_[uint32_t(order_[i])].text) return false;
    return true;
  }
  // The place of the record shape of the keys in order_, made at their first record;
  // NO_SHAPE when another shape of the same hash holds its place, or past the bounds.
  uint32_t shape_of(const KeyTable& keys) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint64_t o : order_) h = (h ^ pending_[uint32_t(o)].text) * 0x100000001b3ull;
    auto [at, fresh] = by_hash_.try_emplace(h, uint32_t(shapes_.size()));
    if (!fresh) return same(shapes_[at->second]) ? at->second : NO_SHAPE;
    if (shapes_.size() >= MAX_SHAPES || shape_keys_ + order_.size() > MAX_SHAPE_KEYS) {
      by_hash_.erase(at);
      return NO_SHAPE;
    }
    Shape& s = shapes_.emplace_back();
    shape_keys_ += order_.size();
    for (uint64_t o : order_) {
      s.texts.push_back(pending_[uint32_t(o)].text);
      s.keys.emplace_hint(s.keys.end(), keys.text(s.texts.back()), std::string());
    }
    return uint32_t(shapes_.size() - 1);
  }
};

// The same records read straight from the block, without its tree: every value is read
// or skipped in stored order, so the block fails where kv3::parse fails.
struct LumpReader {
  kv3::Reader& r;
  KeyTable* keys = nullptr;  // none for a nested blob: its keys are read once
  EntityBuilder own_keys, value_keys;
  using Kind = kv3::Head::Kind;

  // append_scalar over a value as it is read.
  bool text_of(const kv3::Head& h, std::string& out) {
    switch (h.kind) {
      case Kind::Null:
      case Kind::Blob: return false;
      case Kind::Bool: out += h.boolean ? '1' : '0'; return true;
      case Kind::Int: append_integer(out, h.i); return true;
      case Kind::UInt: append_integer(out, h.u); return true;
      case Kind::Double: append_double(out, h.d); return true;
      case Kind::String: out += *h.text; return true;
      case Kind::Object: r.skip(h); return false;
      case Kind::Array: {
        bool first = true;
        for (uint64_t i = 0; i < h.count; ++i) {
          const size_t mark = out.size();
          if (!first) out += ' ';
          if (text_of(r.child(h), out))
            first = false;
          else
            out.resize(mark);
        }
        r.end(h);
        return true;
      }
    }
    return false;
  }

  // entity_from over an object as it is read, into `e` (empty).
  void entity(const kv3::Head& h, RawEntity& e) {
    if (h.kind != Kind::Object) return r.skip(h);
    value_keys.clear();
    for (uint64_t i = 0; i < h.count; ++i) {
      const std::string& k = r.key();
      if (text_of(r.child(h), value_keys.next())) value_keys.keep(keys, k);
    }
    value_keys.finish(keys, e);
  }

  // Its first "values" member's entity, else its own, into `e` (empty).
  void entity_or_values(const kv3::Head& h, RawEntity& e) {
    if (h.kind != Kind::Object) return r.skip(h);
    own_keys.clear();
    bool values = false;
    for (uint64_t i = 0; i < h.count; ++i) {
      const std::string& k = r.key();
      const kv3::Head c = r.child(h);
      if (values) {
        r.skip(c);
      } else if (k == "values") {
        values = true;
        entity(c, e);
      } else if (text_of(c, own_keys.next())) {
        own_keys.keep(keys, k);
      }
    }
    if (!values) own_keys.finish(keys, e);
  }

  // One element of "m_entityKeyValues", as entities_from takes it, into `e` (empty);
  // `e` is left empty where that gives no entity.
  void element(const kv3::Head& h, RawEntity& e) {
    if (h.kind != Kind::Object) return r.skip(h);
    bool kv = false;
    bool blob_seen = false;
    std::span<const uint8_t> blob;
    for (uint64_t i = 0; i < h.count; ++i) {
      const std::string& k = r.key();
      const kv3::Head c = r.child(h);
      if (!kv && k == "keyValues3Data") {
        kv = true;
        entity_or_values(c, e);
      } else if (!blob_seen && k == "m_keyValuesData") {
        blob_seen = true;
        if (c.kind == Kind::Blob) blob = c.blob;
        r.skip(c);
      } else {
        r.skip(c);
      }
    }
    if (kv || blob.empty()) return;
    try {
      kv3::Reader nested(blob);
      LumpReader n{nested};
      n.entity_or_values(nested.root(), e);
    } catch (const tesk::Error&) {
      e.keys.clear();  // a broken entity blob drops that entity only
    }
  }

  // The root's entities and its "m_childLumps" texts as stored.
  void lump(std::vector<RawEntity>& out, std::vector<std::string>& children) {
    const kv3::Head h = r.root();
    if (h.kind != Kind::Object) return r.skip(h);
    bool ents_seen = false, children_seen = false;
    for (uint64_t i = 0; i < h.count; ++i) {
      const std::string& k = r.key();
      const kv3::Head c = r.child(h);
      if (!ents_seen && k == "m_entityKeyValues") {
        ents_seen = true;
        if (c.kind != Kind::Array) {
          r.skip(c);
          continue;
        }
        const size_t need = out.size() + static_cast<size_t>(std::min<uint64_t>(c.count, kv3::MAX_RESERVE));
        if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
        // Each record is built in place and taken back when it has no keys.
        for (uint64_t j = 0; j < c.count; ++j) {
          element(r.child(c), out.emplace_back());
          if (out.back().keys.empty()) out.pop_back();
        }
        r.end(c);
      } else if (!children_seen && k == "m_childLumps") {
        children_seen = true;
        if (c.kind != Kind::Array) {
          r.skip(c);
          continue;
        }
        for (uint64_t j = 0; j < c.count; ++j) {
          const kv3::Head s = r.child(c);
          if (s.kind == Kind::String) children.push_back(*s.text);
          r.skip(s);
        }
        r.end(c);
      } else {
        r.skip(c);
      }
    }
  }
};

void parse_lump(const ResourceReader& read, const std::string& lump, std::vector<RawEntity>& out,
                std::set<std::string>& seen, size_t depth) {
  if (depth >= MAX_LUMP_DEPTH) {
    tesk::log::warn(LOG, "{}: entity lumps nested deeper than {}", lump, MAX_LUMP_DEPTH);
    return;
  }
  if (!seen.insert(q3::pk3::normalize(lump)).second) {
    tesk::log::warn(LOG, "{}: entity lump already read", lump);
    return;
  }
  // The entities go straight into `out` and are taken back if the block fails.
  const size_t mark = out.size();
  std::optional<std::vector<std::string>> children =
      tesk::with_context(lump, [&]() -> std::optional<std::vector<std::string>> {
        std::optional<resource::Resource> r = read(lump);
        if (!r) return std::nullopt;
        auto found = r->blocks("DATA");
        if (found.empty()) tesk::fail("no DATA block");
        return tesk::with_context("DATA block", [&] {
          std::vector<std::string> names;
          try {
            kv3::Reader reader(found.front());
            KeyTable keys;
            LumpReader{reader, &keys}.lump(out, names);
          } catch (...) {
            out.erase(out.begin() + static_cast<ptrdiff_t>(mark), out.end());
            throw;
          }
          return names;
        });
      });
  if (!children) {
    tesk::log::warn(LOG, "{}: missing entity lump", lump);
    return;
  }
  for (std::string& child : *children) {
    std::replace(child.begin(), child.end(), '\\', '/');
    parse_lump(read, child, out, seen, depth + 1);
  }
}

}  // namespace

float srgb_to_linear(float c) {
  return c <= 0.04045f ? c / 12.92f : float(std::pow((double(c) + 0.055) / 1.055, 2.4));
}

namespace {

// Appends the text of one scalar; false (nothing appended) for kinds without one.
// Arrays append their elements' texts joined with spaces.
bool append_scalar(const kv3::Value& value, std::string& out) {
  struct Visit {
    std::string& out;
    bool operator()(const kv3::Null&) const { return false; }
    bool operator()(bool b) const { return out += b ? '1' : '0', true; }
    bool operator()(int64_t i) const { return append_integer(out, i), true; }
    bool operator()(uint64_t u) const { return append_integer(out, u), true; }
    bool operator()(double d) const { return append_double(out, d), true; }
    bool operator()(const std::string& s) const { return out += s, true; }
    bool operator()(const kv3::Blob&) const { return false; }
    bool operator()(const kv3::Object&) const { return false; }
    bool operator()(const kv3::Array& a) const {
      bool first = true;
      for (const kv3::Value& e : a) {
        const size_t mark = out.size();
        if (!first) out += ' ';
        if (append_scalar(e, out))
          first = false;
        else
          out.resize(mark);
      }
      return true;
    }
  };
  return std::visit(Visit{out}, value.v);
}

}  // namespace

std::optional<std::string> scalar(const kv3::Value& value) {
  std::string out;
  if (!append_scalar(value, out)) return std::nullopt;
  return out;
}

RawEntity entity_of(const kv3::Value& value) { return entity_from(value); }

void entities_of_lump(const kv3::Value& root, std::vector<RawEntity>& out) { entities_from(root, out); }

void parse(const vfs::Source2Vfs& vfs, std::string_view lump, std::vector<RawEntity>& out) {
  parse([&](std::string_view name) { return vfs.read_resource(name); }, lump, out);
}

void parse(const ResourceReader& read, std::string_view lump, std::vector<RawEntity>& out) {
  std::set<std::string> seen;
  parse_lump(read, std::string(lump), out, seen, 0);
}

const RawEntity* sky_entity(const std::vector<RawEntity>& entities) {
  const RawEntity* any = nullptr;
  for (const RawEntity& e : entities) {
    if (!is(e, "env_sky")) continue;
    auto name = key(e, "skyname");
    if (!name || name->empty()) continue;
    if (!trimmed_is(e, "startdisabled", "1")) return &e;
    if (!any) any = &e;
  }
  return any;
}

std::optional<std::string> sky_material(const std::vector<RawEntity>& entities) {
  std::optional<std::string_view> name;
  if (const RawEntity* sky = sky_entity(entities)) name = key(*sky, "skyname");
  if (!name) {
    for (const RawEntity& e : entities)
      if (is(e, "worldspawn")) {
        name = key(e, "skyname");
        break;
      }
  }
  if (!name || name->empty()) return std::nullopt;
  std::string n(*name);
  for (char& c : n) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  while (n.ends_with("_c")) n.resize(n.size() - 2);
  while (n.ends_with(".vmat")) n.resize(n.size() - 5);
  if (n.size() >= 10 && n.starts_with("materials/")) return n + ".vmat";
  return "materials/skybox/" + n + ".vmat";
}

std::optional<Rgb> color_of(const RawEntity& entity, std::string_view k) {
  auto v = key(entity, k);
  if (!v) return std::nullopt;
  std::vector<float> nums;
  std::string_view s = *v;
  size_t i = 0;
  while (i < s.size() && nums.size() < 3) {
    while (i < s.size() && q3::entities::white_space_at(s, i)) i += q3::entities::white_space_at(s, i);
    size_t j = i;
    while (j < s.size() && !q3::entities::white_space_at(s, j)) ++j;
    if (j > i)
      if (std::optional<float> f = tesk::text::parse_f32(s.substr(i, j - i))) nums.push_back(*f);
    i = j;
  }
  if (nums.size() < 3) return std::nullopt;
  Rgb c{nums[0], nums[1], nums[2]};
  if (c[0] > 1.5f || c[1] > 1.5f || c[2] > 1.5f)
    for (float& x : c) x /= 255.0f;
  return c;
}

Rgb sky_tint(const std::vector<RawEntity>& entities) {
  const RawEntity* sky = sky_entity(entities);
  if (!sky) return {1, 1, 1};
  float brightness = positive_or_one(*sky, "brightnessscale");
  Rgb c = linear_clamped(color_of(*sky, "tint_color").value_or(Rgb{1, 1, 1}));
  for (float& x : c) x *= brightness;
  return c;
}

std::optional<Fog> fog_of(const std::vector<RawEntity>& entities) {
  for (const RawEntity& e : entities) {
    if (!is(e, "env_gradient_fog") || trimmed_is(e, "startdisabled", "1")) continue;
    Fog f;
    float strength = positive_or_one(e, "fogstrength");
    Rgb c = linear_clamped(color_of(e, "fogcolor").value_or(Rgb{1, 1, 1}));
    for (float& x : c) x *= strength;
    f.color = c;
    f.source = "env_gradient_fog";
    f.start = number(e, "fogstart").value_or(0);
    f.end = number(e, "fogend").value_or(4000);
    f.max_opacity = clamp01(number(e, "fogmaxopacity").value_or(1));
    f.falloff = number(e, "fogfalloffexponent").value_or(1);
    f.height_exponent = number(e, "fogverticalexponent").value_or(1);
    std::optional<float> hs = number(e, "fogstartheight"), he = number(e, "fogendheight");
    if (hs && he) f.height = true, f.height_start = *hs, f.height_end = *he;
    return f;
  }
  for (const RawEntity& e : entities) {
    if (!is(e, "env_cubemap_fog") || trimmed_is(e, "startdisabled", "1")) continue;
    Fog f;
    f.source = "env_cubemap_fog";
    f.start = number(e, "cubemapfogstartdistance").value_or(0);
    f.end = number(e, "cubemapfogenddistance").value_or(4000);
    f.max_opacity = clamp01(number(e, "cubemapfogmaxopacity").value_or(1));
    f.falloff = number(e, "cubemapfogfalloffexponent").value_or(1);
    f.height_exponent = number(e, "cubemapfogheightexponent").value_or(1);
    std::optional<float> hs = number(e, "cubemapfogheightstart"), he = number(e, "cubemapfogheightend");
    if (hs && he && !trimmed_is(e, "cubemapheightfog", "0")) f.height = true, f.height_start = *hs, f.height_end = *he;
    return f;
  }
  return std::nullopt;
}

std::optional<SunEnv> sun_env(const RawEntity& e) {
  if (!is(e, "light_environment")) return std::nullopt;
  std::array<double, 3> angles{0, 0, 0};
  if (std::optional<tesk::Vec3> a = e.vec3("angles")) angles = {a->x, a->y, a->z};
  std::optional<float> pitch_key = number(e, "pitch");
  double p = (pitch_key ? double(*pitch_key) : -angles[0]) * PI / 180.0;
  double y = angles[1] * PI / 180.0;
  double d[3] = {-std::cos(p) * std::cos(y), -std::sin(p), std::cos(p) * std::sin(y)};
  double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!std::isfinite(len) || len <= 0) return std::nullopt;
  SunEnv s;
  for (size_t i = 0; i < 3; ++i) s.direction[i] = float(d[i] / len);
  if (!std::isfinite(s.direction[0]) || !std::isfinite(s.direction[1]) || !std::isfinite(s.direction[2]))
    return std::nullopt;
  Rgb c = linear_clamped(color_of(e, "color").value_or(Rgb{1, 1, 1}));
  float m = std::max({0.0f, c[0], c[1], c[2]});
  for (size_t i = 0; i < 3; ++i) s.color[i] = m > 0 ? c[i] / m : 1.0f;
  s.intensity = m * positive_or_one(e, "brightness") * positive_or_one(e, "brightnessscale");
  std::optional<int64_t> direct = whole(e, "directlight");
  std::optional<int64_t> index = whole(e, "bakedshadowindex");
  if (index && *index >= 0 && *index <= 3 && flag(e, "baked_light_indexing") && (!direct || *direct != 0))
    s.shadow_channel = uint8_t(*index);
  s.baked = !s.shadow_channel && (!direct || *direct == 0 || *direct == 1);
  s.angular_diameter = number(e, "angulardiameter").value_or(0.5f);
  s.specular = flag(e, "renderspecular");
  s.shadows = flag(e, "castshadows");
  return s;
}

}  // namespace tesk_bake::source2::entities
