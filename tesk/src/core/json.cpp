/*
 * Turns JSON text into a tree of Values, reads typed fields out of that tree, and writes JSON
 * back. For parsing, nlohmann's event parser drives TreeSax, which fills each Value in place, so
 * no second document tree is built. The read functions check kind and range and end in an error
 * that names what was found and what was expected; the record readers match fields by name or by
 * position and return a bit mask of those seen. Writer appends to a caller's string and keeps the
 * comma state itself, so its calls must come in document order.
 */
#include "core/json.h"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/error.h"
#include "core/text.h"

namespace tesk::json {

// ---- The tree -------------------------------------------------------------------

Value Value::boolean(bool v) {
  Value x;
  x.kind = Kind::Bool;
  x.b = v;
  return x;
}

Value Value::integer(int64_t v) {
  // A non-negative number is kept as Uint, so one value has one kind. Equality compares kinds
  // first, and read_unsigned takes Int to mean a negative number; both lean on this.
  if (v >= 0) return unsigned_integer(static_cast<uint64_t>(v));
  Value x;
  x.kind = Kind::Int;
  x.i = v;
  return x;
}

Value Value::unsigned_integer(uint64_t v) {
  Value x;
  x.kind = Kind::Uint;
  x.u = v;
  return x;
}

// NaN and infinity are accepted here, but put_float writes them as null.
Value Value::number(double v) {
  Value x;
  x.kind = Kind::Float;
  x.f = v;
  return x;
}

Value Value::string(std::string v) {
  Value x;
  x.kind = Kind::String;
  x.s = std::move(v);
  return x;
}

Value Value::array(std::vector<Value> v) {
  Value x;
  x.kind = Kind::Array;
  x.items = std::move(v);
  return x;
}

Value Value::object(std::vector<Member> v) {
  Value x;
  x.kind = Kind::Object;
  x.members = std::move(v);
  return x;
}

Value Value::empty_array() {
  Value x;
  x.kind = Kind::Array;
  return x;
}

Value Value::empty_object() {
  Value x;
  x.kind = Kind::Object;
  return x;
}

// A linear search in which the first of several equal keys wins. The pointer leads into this
// value's own members and is valid only while they stay unchanged.
const Value* Value::find(std::string_view key) const {
  for (const Member& m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

bool Value::operator==(const Value& o) const {
  // Numbers of different kinds are unequal even when they mean the same: 5 is Uint and 5.0 is
  // Float.
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::Null: return true;
    case Kind::Bool: return b == o.b;
    case Kind::Int: return i == o.i;
    case Kind::Uint: return u == o.u;
    // Bitwise, so that -0.0 and 0.0 differ and a value equals itself.
    case Kind::Float: return std::memcmp(&f, &o.f, sizeof f) == 0;
    case Kind::String: return s == o.s;
    case Kind::Array: return items == o.items;
    // Members are compared in stored order, so the same fields written in another order are
    // unequal.
    case Kind::Object: return members == o.members;
  }
  return false;
}

// ---- Parsing --------------------------------------------------------------------

namespace {

using nl = nlohmann::json;

// "line {} column {}" of the byte at `offset`, both from 1.
std::string where(std::string_view text, size_t offset) {
  size_t line = 1, col = 1;
  for (size_t k = 0; k < offset && k < text.size(); ++k) {
    if (text[k] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return fmt::format("line {} column {}", line, col);
}

// Drops nlohmann's "[json.exception.parse_error.101] " prefix.
std::string library_message(const char* what) {
  std::string_view m(what);
  if (m.starts_with("[json.exception.")) {
    size_t close = m.find("] ");
    if (close != std::string_view::npos) m.remove_prefix(close + 2);
  }
  return std::string(m);
}

// Receives the parser's events and builds the tree under `root`. Each event asks place() for the
// slot its value belongs in; returning false stops the parse, with the reason in `error`. For
// {"a":[1]} the object opens in root, the key adds a member holding null, the array opens in that
// member's value, and 1 becomes its first item.
class TreeSax {
 public:
  explicit TreeSax(std::string_view text) : text_(text) {}

  Value root;
  std::string error;

  bool null() { return put(Value{}); }
  bool boolean(bool v) {
    Value* x = place();
    x->kind = Kind::Bool;
    x->b = v;
    return leaf();
  }
  bool number_integer(nl::number_integer_t v) {
    Value* x = place();
    if (v == 0) {
      // Only "-0" arrives here as zero: keep it as the float it means.
      x->kind = Kind::Float;
      x->f = -0.0;
    } else {
      x->kind = Kind::Int;
      x->i = v;
    }
    return leaf();
  }
  bool number_unsigned(nl::number_unsigned_t v) {
    Value* x = place();
    x->kind = Kind::Uint;
    x->u = v;
    return leaf();
  }
  // Whole numbers that fit no 64-bit integer also arrive here: 18446744073709551616 becomes a
  // double.
  bool number_float(nl::number_float_t v, const nl::string_t&) {
    Value* x = place();
    x->kind = Kind::Float;
    x->f = v;
    return leaf();
  }
  bool string(nl::string_t& v) {
    Value* x = place();
    x->kind = Kind::String;
    // The parser passes its own buffer by reference and allows it to be moved from, which saves a
    // copy.
    x->s = std::move(v);
    return leaf();
  }
  bool binary(nl::binary_t&) { return fail_with("binary values are not JSON"); }
  bool start_object(size_t) { return open(Kind::Object); }
  bool key(nl::string_t& k) {
    Value* top = stack_[depth_ - 1];
    // The null is a placeholder that the next event overwrites through place(). Repeated keys are
    // all kept here; read_record_members is what refuses them.
    top->members.push_back(Member{std::move(k), Value{}});
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(size_t position, const std::string& /*token*/, const nlohmann::detail::exception& e) {
    if (!error.empty()) return false;
    if (done_) {
      // The value was whole: what follows is the fault. nlohmann reports the position
      // after the token it could not take; step back to where that token begins.
      size_t at = std::min(position, text_.size());
      if (at > 0) --at;
      auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
      auto stop = [&](char c) { return space(c) || c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':'; };
      while (at > 0 && !stop(text_[at - 1])) --at;
      error = "trailing characters at " + where(text_, at);
    } else if (e.id == 406) {
      // A number beyond the double range.
      size_t at = std::min(position, text_.size());
      while (at > 0 && text_[at - 1] != ' ' && text_[at - 1] != '[' && text_[at - 1] != ',' && text_[at - 1] != ':') --at;
      error = "number out of range at " + where(text_, at);
    } else {
      error = library_message(e.what());
    }
    return false;
  }

 private:
  std::string_view text_;
  // Containers under construction, innermost last. Only the innermost one grows, so
  // the pointers to the outer ones stay valid. A fixed array: no allocation per parse.
  std::array<Value*, DEPTH_CAP> stack_{};
  size_t depth_ = 0;
  bool done_ = false;

  bool fail_with(std::string m) {
    if (error.empty()) error = std::move(m);
    return false;
  }
  // Gives the slot for the next value: the root, a new item of the innermost array, or the member
  // that key() has just added. Growing an array may move its earlier items, but those are finished
  // and no pointer on the stack leads to them.
  Value* place() {
    if (depth_ == 0) return &root;
    Value* top = stack_[depth_ - 1];
    if (top->kind == Kind::Array) return &top->items.emplace_back();
    return &top->members.back().value;
  }
  bool leaf() {
    // A value finished outside every container is the whole document; parse_error uses this to
    // tell trailing text from a broken value.
    if (depth_ == 0) done_ = true;
    return true;
  }
  bool put(Value v) {
    *place() = std::move(v);
    return leaf();
  }
  bool open(Kind k) {
    // Tested before stack_ is written, so the index stays inside the array. The cap also bounds
    // the recursion of Writer::value over a parsed tree.
    if (depth_ >= DEPTH_CAP) return fail_with(fmt::format("JSON nested deeper than {} levels", DEPTH_CAP));
    // Most objects are small: one allocation instead of growing 1, 2, 4. Not for an
    // array's items, so that a long run of empty objects costs no more than before.
    const bool in_array = depth_ > 0 && stack_[depth_ - 1]->kind == Kind::Array;
    Value* slot = place();
    // The kind must be set before the slot goes on the stack, because place() reads it to choose
    // between items and members.
    slot->kind = k;
    if (k == Kind::Object && !in_array) slot->members.reserve(4);
    stack_[depth_++] = slot;
    return true;
  }
  bool close() {
    // Lowered first, so that leaf() sees depth 0 when the outermost container closes.
    --depth_;
    return leaf();
  }
};

}  // namespace

Value parse(std::string_view text) {
  // nlohmann would skip a byte order mark silently; here it is refused like any other stray bytes
  // before the value.
  if (text.starts_with("\xef\xbb\xbf")) fail_text("expected value at line 1 column 1");
  TreeSax sax(text);
  bool ok = false;
  try {
    // The last argument makes the parser insist on the end of the input after the value, so
    // trailing text is an error.
    ok = nl::sax_parse(text.begin(), text.end(), &sax, nl::input_format_t::json, true);
  } catch (const nl::exception& e) {
    if (sax.error.empty()) sax.error = library_message(e.what());
  }
  if (!ok) fail_text(sax.error.empty() ? std::string("malformed JSON") : sax.error);
  return std::move(sax.root);
}

Value parse(std::span<const uint8_t> bytes) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ---- Reading records ------------------------------------------------------------

std::string unexpected(const Value& v) {
  switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", v.b);
    case Kind::Int: return fmt::format("integer `{}`", v.i);
    case Kind::Uint: return fmt::format("integer `{}`", v.u);
    case Kind::Float: return fmt::format("floating point `{}`", text::f64_point(v.f));
    case Kind::String: return fmt::format("string {}", text::quoted(v.s));
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

void missing_field(std::string_view key) { fail("missing field `{}`", key); }
void duplicate_field(std::string_view key) { fail("duplicate field `{}`", key); }
void invalid_type(const Value& v, std::string_view expected) {
  fail("invalid type: {}, expected {}", unexpected(v), expected);
}
void invalid_value(const Value& v, std::string_view expected) {
  fail("invalid value: {}, expected {}", unexpected(v), expected);
}
void invalid_length(size_t n, std::string_view expected) { fail("invalid length {}, expected {}", n, expected); }

// Words the choices by their number: one gives `a`, two give `a` or `b`, three give one of `a`,
// `b`, `c`.
void unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string list;
  if (names.empty()) {
    fail("unknown variant `{}`, there are no variants", name);
  } else if (names.size() == 1) {
    list = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    list = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    list = "one of ";
    for (size_t k = 0; k < names.size(); ++k) {
      if (k) list += ", ";
      list += fmt::format("`{}`", names[k]);
    }
  }
  fail("unknown variant `{}`, expected {}", name, list);
}

std::string read_string(const Value& v, std::string_view expected) {
  if (v.kind != Kind::String) invalid_type(v, expected);
  return v.s;
}

bool read_bool(const Value& v, std::string_view expected) {
  if (v.kind != Kind::Bool) invalid_type(v, expected);
  return v.b;
}

namespace {

// Tells a wrong value from a wrong type. For uint8_t, 255 passes, 256 and -1 are invalid values,
// and 1.0 is an invalid type although it is whole.
template <typename U>
U read_unsigned(const Value& v, std::string_view expected) {
  if (v.kind == Kind::Uint) {
    if (v.u > std::numeric_limits<U>::max()) invalid_value(v, expected);
    return static_cast<U>(v.u);
  }
  if (v.kind == Kind::Int) invalid_value(v, expected);
  invalid_type(v, expected);
}

template <typename I>
I read_signed(const Value& v, std::string_view expected) {
  if (v.kind == Kind::Uint) {
    // The limit is widened to uint64_t so that both sides are unsigned. For int32_t, 2147483647
    // passes and 2147483648 is refused.
    if (v.u > static_cast<uint64_t>(std::numeric_limits<I>::max())) invalid_value(v, expected);
    return static_cast<I>(v.u);
  }
  if (v.kind == Kind::Int) {
    // Only the lower bound needs a test, since Int holds negative numbers.
    if (v.i < std::numeric_limits<I>::min()) invalid_value(v, expected);
    return static_cast<I>(v.i);
  }
  invalid_type(v, expected);
}

}  // namespace

uint64_t read_u64(const Value& v, std::string_view e) { return read_unsigned<uint64_t>(v, e); }
uint32_t read_u32(const Value& v, std::string_view e) { return read_unsigned<uint32_t>(v, e); }
uint16_t read_u16(const Value& v, std::string_view e) { return read_unsigned<uint16_t>(v, e); }
uint8_t read_u8(const Value& v, std::string_view e) { return read_unsigned<uint8_t>(v, e); }
int64_t read_i64(const Value& v, std::string_view e) { return read_signed<int64_t>(v, e); }
int32_t read_i32(const Value& v, std::string_view e) { return read_signed<int32_t>(v, e); }

double read_f64(const Value& v, std::string_view expected) {
  switch (v.kind) {
    case Kind::Int: return static_cast<double>(v.i);
    // Whole numbers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case Kind::Uint: return static_cast<double>(v.u);
    case Kind::Float: return v.f;
    default: invalid_type(v, expected);
  }
}

float read_f32(const Value& v, std::string_view expected) {
  switch (v.kind) {
    case Kind::Int: return static_cast<float>(v.i);
    // Rounding starts above 2^24 here: 16777217 becomes 16777216.
    case Kind::Uint: return static_cast<float>(v.u);
    case Kind::Float: return static_cast<float>(v.f);
    default: invalid_type(v, expected);
  }
}

// The result refers into `v`, so it must not outlive it.
const std::vector<Value>& read_array(const Value& v, std::string_view expected) {
  if (v.kind != Kind::Array) invalid_type(v, expected);
  return v.items;
}

const std::vector<Value>& read_array_of(const Value& v, size_t n, std::string_view expected) {
  if (v.kind != Kind::Array) invalid_type(v, expected);
  if (v.items.size() != n) invalid_length(v.items.size(), expected);
  return v.items;
}

size_t variant_named(std::string_view name, std::span<const std::string_view> names) {
  for (size_t k = 0; k < names.size(); ++k)
    if (names[k] == name) return k;
  unknown_variant(name, names);
}

// Accepts a name or its index in `names`. With three names, index 2 passes and 3 is an invalid
// value; a negative number is an invalid type.
size_t read_variant(const Value& v, std::span<const std::string_view> names) {
  if (v.kind == Kind::String) return variant_named(v.s, names);
  if (v.kind == Kind::Uint) {
    if (v.u >= names.size()) invalid_value(v, fmt::format("variant index 0 <= i < {}", names.size()));
    return static_cast<size_t>(v.u);
  }
  invalid_type(v, "variant identifier");
}

uint64_t read_record_members(std::span<const Member> members, const Record& r,
                             const std::function<void(size_t, const Value&)>& field, std::string_view tag) {
  // Each field owns one bit of a 64-bit mask, and a shift by 64 or more would be undefined.
  TESK_ASSERT(r.fields.size() <= 64);
  uint64_t seen = 0;
  size_t next = 0;  // writers put fields in declared order: try the one after the last match first
  for (const Member& m : members) {
    if (!tag.empty() && m.key == tag) continue;
    size_t n = r.fields.size(), f = n;
    for (size_t k = 0; k < n; ++k) {
      // Starts at `next` and wraps round once: with three fields and next = 2 the order is 2, 0,
      // 1. After a match on the last field next equals n, and the search starts again at 0.
      size_t at = next + k < n ? next + k : next + k - n;
      if (r.fields[at] == m.key) {
        f = at;
        break;
      }
    }
    if (f == n) continue;  // not ours: skipped whatever it holds
    next = f + 1;
    uint64_t bit = uint64_t{1} << f;
    // Tested before the callback, so `field` runs at most once for each field.
    if (seen & bit) duplicate_field(m.key);
    seen |= bit;
    // The callback runs in document order, and before the check for missing fields; what it has
    // stored may belong to a record that is then refused.
    field(f, m.value);
  }
  for (size_t f = 0; f < r.fields.size(); ++f) {
    uint64_t bit = uint64_t{1} << f;
    if (!(seen & bit) && !(r.optional & bit)) missing_field(r.fields[f]);
  }
  // For fields a, b, c with an optional b left out, the mask is binary 101, or 5. Callers can tell
  // from it which optional fields were present.
  return seen;
}

uint64_t read_record_items(std::span<const Value> items, const Record& r,
                           const std::function<void(size_t, const Value&)>& field) {
  TESK_ASSERT(r.fields.size() <= 64);
  uint64_t seen = 0;
  size_t n = r.fields.size();
  for (size_t f = 0; f < n; ++f) {
    // Position decides the field, and r.optional plays no part here. With three fields and two
    // items the callback has run twice; then the mask 3 is returned if short arrays are allowed,
    // else the length is refused.
    if (f >= items.size()) {
      if (r.short_array) return seen;
      invalid_length(items.size(), fmt::format("{} with {} element{}", r.expecting, n, n == 1 ? "" : "s"));
    }
    seen |= uint64_t{1} << f;
    field(f, items[f]);
  }
  // Surplus items are noticed only after the callback has run for all declared fields.
  if (items.size() > n) invalid_length(items.size(), r.too_long.empty() ? "fewer elements in array" : r.too_long);
  return seen;
}

uint64_t read_record(const Value& v, const Record& r, const std::function<void(size_t, const Value&)>& field) {
  if (v.kind == Kind::Object) return read_record_members(v.members, r, field);
  if (v.kind == Kind::Array) return read_record_items(v.items, r, field);
  invalid_type(v, r.expecting);
}

// ---- Writing --------------------------------------------------------------------

namespace {

void put_escaped(std::string& out, std::string_view s) {
  static const char HEX[] = "0123456789abcdef";
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t k = 0; k < s.size(); ++k) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters;
    // as unsigned they are copied through unchanged.
    unsigned char c = static_cast<unsigned char>(s[k]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Unescaped bytes are copied in runs: for a"b this appends a, the switch adds the escaped
    // quote, and the append after the loop adds b.
    out.append(s.data() + run, k - run);
    run = k + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
}

}  // namespace

void put_string(std::string& out, std::string_view s) {
  out += '"';
  // JSON text has to be valid UTF-8, so other bytes go through lossy_utf8 before escaping.
  if (text::valid_utf8(s)) {
    put_escaped(out, s);
  } else {
    put_escaped(out, text::lossy_utf8(s));
  }
  out += '"';
}

void put_float(std::string& out, float v) {
  // JSON has no spelling for NaN or infinity. The null written instead is refused by read_f32 and
  // read_f64 when read back.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  text::append_float(out, v);
}

void put_float(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  text::append_float(out, v);
}

// Called before anything that begins a value or a key. filled_ holds one flag per open container,
// set once it has an element: in [1,2] the 1 only sets the flag and the 2 gets a comma. A value
// right after a key gets none, since the key has already dealt with it.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!filled_.empty()) {
    if (filled_.back()) *out_ += ',';
    filled_.back() = true;
  }
}

Writer& Writer::begin_object() {
  // Must run before the push, so that the comma and the flag belong to the enclosing container.
  before_value();
  *out_ += '{';
  filled_.push_back(false);
  return *this;
}

Writer& Writer::end_object() {
  // Stops an end without a begin, and an object closed after a key that got no value.
  TESK_ASSERT(!filled_.empty() && !after_key_);
  filled_.pop_back();
  *out_ += '}';
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  *out_ += '[';
  filled_.push_back(false);
  return *this;
}

Writer& Writer::end_array() {
  TESK_ASSERT(!filled_.empty() && !after_key_);
  filled_.pop_back();
  *out_ += ']';
  return *this;
}

Writer& Writer::key(std::string_view k) {
  TESK_ASSERT(!after_key_);
  before_value();
  put_string(*out_, k);
  *out_ += ':';
  // Set last: the next before_value() clears it and writes no comma between the colon and the
  // value.
  after_key_ = true;
  return *this;
}

Writer& Writer::null() {
  before_value();
  *out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool v) {
  before_value();
  *out_ += v ? "true" : "false";
  return *this;
}

Writer& Writer::u64(uint64_t v) {
  before_value();
  // The longest uint64_t has 20 digits, so the conversion cannot run out of room and its error
  // code needs no look.
  char buf[24];
  out_->append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  return *this;
}

Writer& Writer::i64(int64_t v) {
  before_value();
  char buf[24];
  out_->append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  return *this;
}

Writer& Writer::f32(float v) {
  before_value();
  put_float(*out_, v);
  return *this;
}

Writer& Writer::f64(double v) {
  before_value();
  put_float(*out_, v);
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  put_string(*out_, s);
  return *this;
}

// The text goes in as it is and unchecked; it must be exactly one whole JSON value, or the output
// is malformed.
Writer& Writer::raw(std::string_view json) {
  before_value();
  *out_ += json;
  return *this;
}

// Calls itself for nested values. Each call it makes runs before_value() itself, so running it
// here too would double the commas.
Writer& Writer::value(const Value& v) {
  switch (v.kind) {
    case Kind::Null: return null();
    case Kind::Bool: return boolean(v.b);
    case Kind::Int: return i64(v.i);
    case Kind::Uint: return u64(v.u);
    case Kind::Float: return f64(v.f);
    case Kind::String: return string(v.s);
    case Kind::Array:
      begin_array();
      for (const Value& x : v.items) value(x);
      return end_array();
    case Kind::Object:
      begin_object();
      for (const Member& m : v.members) key(m.key).value(m.value);
      return end_object();
  }
  return *this;
}

// Gives compact text, with members in stored order and repeated keys kept.
std::string dump(const Value& v) {
  std::string out;
  Writer(out).value(v);
  return out;
}

}  // namespace tesk::json
