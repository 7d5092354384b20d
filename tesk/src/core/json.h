// Strict JSON: one value tree that every reader of JSON text works from, the record
// helpers that turn its values into our types with the readers' message style, and
// the writers of compact JSON text.
//
// The tree keeps what a strict reader needs to see: object members in file order with
// repeated keys kept, integers exact over the whole u64 and i64 ranges, floats apart
// from integers. Text is parsed by nlohmann-json's SAX parser (kept out of this header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::json {

// Containers nest at most this deep; the 129th level fails.
inline constexpr size_t DEPTH_CAP = 128;

// Uint holds every integer written without a minus sign, Int every negative one;
// "-0" is the float -0.0, so its sign survives.
enum class Kind : uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };

struct Member;

struct Value {
  Kind kind = Kind::Null;
  bool b = false;
  // The number, by kind: Int in `i`, Uint in `u`, Float in `f`.
  union {
    int64_t i = 0;
    uint64_t u;
    double f;
  };
  std::string s;
  std::vector<Value> items;      // Array
  std::vector<Member> members;   // Object, in file order, repeats kept

  // Defined below, once `Member` is complete.
  Value();
  ~Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;

  static Value null_value() { return {}; }
  static Value boolean(bool v);
  static Value integer(int64_t v);  // Uint when v >= 0
  static Value unsigned_integer(uint64_t v);
  static Value number(double v);
  static Value string(std::string v);
  static Value array(std::vector<Value> v);
  static Value object(std::vector<Member> v);
  static Value empty_array();
  static Value empty_object();

  bool is_null() const { return kind == Kind::Null; }
  bool is_number() const { return kind == Kind::Int || kind == Kind::Uint || kind == Kind::Float; }
  // The first member named `key`, or null.
  const Value* find(std::string_view key) const;

  bool operator==(const Value&) const;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Value::Value() = default;
inline Value::~Value() = default;
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;

// Parses one JSON text. Fails on malformed text, invalid UTF-8, a byte order mark,
// numbers out of the double range, nesting deeper than DEPTH_CAP and anything after
// the value but white space ("trailing characters at line {} column {}").
Value parse(std::string_view text);
Value parse(std::span<const uint8_t> bytes);

// ---- Reading records ------------------------------------------------------------
//
// Messages: "missing field `k`", "duplicate field `k`", "unknown variant `v`, expected
// ...", "invalid type: {what}, expected {what}", "invalid value: ..., expected ...",
// "invalid length {n}, expected ...". Each throws tesk::Error.

// What a value is in messages: "null", "boolean `true`", "integer `5`", "floating point
// `1.5`" (always with a point), "string \"x\"", "sequence", "map".
std::string unexpected(const Value& v);

[[noreturn]] void missing_field(std::string_view key);
[[noreturn]] void duplicate_field(std::string_view key);
[[noreturn]] void invalid_type(const Value& v, std::string_view expected);
[[noreturn]] void invalid_value(const Value& v, std::string_view expected);
[[noreturn]] void invalid_length(size_t n, std::string_view expected);
// "expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`".
[[noreturn]] void unknown_variant(std::string_view name, std::span<const std::string_view> names);

// Scalars. Integers only from JSON integers that fit ("invalid value: integer `-1`,
// expected u32"; a float fails as an invalid type); floats from any number, narrowed.
// `expected` names the field's kind in messages.
std::string read_string(const Value& v, std::string_view expected = "a string");
bool read_bool(const Value& v, std::string_view expected = "a boolean");
uint64_t read_u64(const Value& v, std::string_view expected = "u64");
uint32_t read_u32(const Value& v, std::string_view expected = "u32");
uint16_t read_u16(const Value& v, std::string_view expected = "u16");
uint8_t read_u8(const Value& v, std::string_view expected = "u8");
int64_t read_i64(const Value& v, std::string_view expected = "i64");
int32_t read_i32(const Value& v, std::string_view expected = "i32");
float read_f32(const Value& v, std::string_view expected = "f32");
double read_f64(const Value& v, std::string_view expected = "f64");

// Null reads as none; anything else through `read`.
template <typename F>
auto read_optional(const Value& v, F&& read) -> std::optional<decltype(read(v))> {
  if (v.is_null()) return std::nullopt;
  return read(v);
}

// The elements of an array ("invalid type: ..., expected {expected}" otherwise).
const std::vector<Value>& read_array(const Value& v, std::string_view expected = "a sequence");
// An array of exactly `n` elements: "invalid length {m}, expected {expected}".
const std::vector<Value>& read_array_of(const Value& v, size_t n, std::string_view expected);

// A variant named by a string (compared exactly) or by its index as a non-negative
// integer: unknown names, "invalid value: integer `n`, expected variant index 0 <= i <
// {count}", anything else "invalid type: ..., expected variant identifier".
size_t read_variant(const Value& v, std::span<const std::string_view> names);
size_t variant_named(std::string_view name, std::span<const std::string_view> names);

// A record with named fields, read from an object or from an array of its field values
// in declaration order.
struct Record {
  std::string_view expecting;                // "struct Phase": invalid type of the whole
  std::span<const std::string_view> fields;  // declaration order, at most 64
  uint64_t optional = 0;                     // bit i: field i may be missing
  bool short_array = false;                  // the array form may stop early
  // What an array with too many values expects; empty gives "fewer elements in array".
  std::string_view too_long = {};
};

// Calls `field(i, value)` for every member naming a field (object form: any order,
// other members skipped, a repeated field refused) or every element (array form: a
// shorter array fails with "invalid length {n}, expected {expecting} with {N}
// elements" unless `short_array`). A required field missing from an object fails with
// "missing field". Returns the fields seen, bit i for field i.
uint64_t read_record(const Value& v, const Record& r, const std::function<void(size_t, const Value&)>& field);
// The array form over given elements (for tagged variants whose first element is the tag).
uint64_t read_record_items(std::span<const Value> items, const Record& r,
                           const std::function<void(size_t, const Value&)>& field);
// The object form over given members, skipping the key `tag` when not empty.
uint64_t read_record_members(std::span<const Member> members, const Record& r,
                             const std::function<void(size_t, const Value&)>& field,
                             std::string_view tag = {});

// ---- Writing --------------------------------------------------------------------

// A JSON string: UTF-8 (invalid sequences become U+FFFD), escaping the quote, the
// backslash and control characters; every other character as it is.
void put_string(std::string& out, std::string_view s);
// The float rule of tesk::text at the value's width; non-finite values are null.
void put_float(std::string& out, float v);
void put_float(std::string& out, double v);

// Compact JSON text built in order; commas are placed by the writer.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(&out) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  Writer& null();
  Writer& boolean(bool v);
  Writer& u64(uint64_t v);
  Writer& i64(int64_t v);
  Writer& f32(float v);
  Writer& f64(double v);
  Writer& string(std::string_view s);
  // Appends already formed JSON text as one value.
  Writer& raw(std::string_view json);
  Writer& value(const Value& v);

  std::string& out() { return *out_; }

 private:
  void before_value();
  std::string* out_;
  // One entry per open container: whether a value was written in it.
  std::vector<bool> filled_;
  bool after_key_ = false;
};

// The value tree as compact JSON text; floats by the f64 rule.
std::string dump(const Value& v);

}  // namespace tesk::json
