#include "codec/cameras.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>

#include "cameras_bfbs_generated.h"
#include "cameras_generated.h"
#include "codec/fb_read.h"
#include "core/error.h"
#include "core/text.h"

namespace tesk {

namespace {
constexpr std::string_view PURPOSE_NAMES[4] = {"Other", "Thumbnail", "Overview", "Menu"};
}

std::string_view purpose_name(CameraPurpose p) {
  auto i = static_cast<uint8_t>(p);
  return i < 4 ? PURPOSE_NAMES[i] : "Other";
}

CameraPurpose purpose_from(uint8_t code) {
  return code < 4 ? static_cast<CameraPurpose>(code) : CameraPurpose::Other;
}

}  // namespace tesk

namespace tesk::codec {

// ---- Section ---------------------------------------------------------------------

std::vector<uint8_t> cameras_encode(std::span<const BakedCamera> cameras) {
  flatbuffers::FlatBufferBuilder b;
  std::vector<flatbuffers::Offset<fb::Camera>> items;
  items.reserve(cameras.size());
  for (const BakedCamera& c : cameras) {
    auto name = b.CreateString(c.name);
    fb::Vec3 pos(c.pos[0], c.pos[1], c.pos[2]);
    items.push_back(fb::CreateCamera(b, name, static_cast<uint8_t>(c.purpose), &pos, c.yaw, c.pitch, c.roll, c.fov_x));
  }
  b.Finish(fb::CreateCameras(b, b.CreateVector(items)));
  return detail::finished(b);
}

std::vector<BakedCamera> cameras_decode(std::span<const uint8_t> bytes) {
  detail::Payload p(bytes);
  const auto* list = p.root<fb::Cameras, fb::CamerasBinarySchema>()->cameras();
  std::vector<BakedCamera> out;
  if (!list) return out;
  out.reserve(list->size());
  for (const fb::Camera* t : *list) {
    BakedCamera c;
    c.name = detail::text_of(t->name());
    if (c.name.size() > CAMERA_NAME_CAP) fail("a camera name of {} bytes", c.name.size());
    if (const fb::Vec3* pos = t->pos()) c.pos = {pos->x(), pos->y(), pos->z()};
    c.yaw = t->yaw();
    c.pitch = t->pitch();
    c.roll = t->roll();
    c.fov_x = t->fov_x();
    for (float v : {c.pos[0], c.pos[1], c.pos[2], c.yaw, c.pitch, c.roll, c.fov_x})
      if (!std::isfinite(v)) fail("camera {} has a non-finite value", text::quoted(c.name));
    c.purpose = purpose_from(t->purpose());
    out.push_back(std::move(c));
  }
  return out;
}

// ---- JSON writing ----------------------------------------------------------------

namespace {

void put_json_string(std::string& out, std::string_view raw) {
  std::string s = text::lossy_utf8(raw);
  out += '"';
  for (unsigned char ch : s) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (ch < 0x20)
          out += fmt::format("\\u{:04x}", ch);
        else
          out += char(ch);
    }
  }
  out += '"';
}

// Shortest form that reads back to the same f32; JSON has no non-finite numbers.
void put_json_f32(std::string& out, float v) { out += std::isfinite(v) ? text::f32(v) : "null"; }

}  // namespace

std::string camera_to_json(const BakedCamera& c) {
  std::string out = "{\"name\":";
  put_json_string(out, c.name);
  out += ",\"purpose\":\"";
  out += purpose_name(c.purpose);
  out += "\",\"pos\":[";
  for (int i = 0; i < 3; ++i) {
    if (i) out += ',';
    put_json_f32(out, c.pos[i]);
  }
  out += "],\"yaw\":";
  put_json_f32(out, c.yaw);
  out += ",\"pitch\":";
  put_json_f32(out, c.pitch);
  out += ",\"roll\":";
  put_json_f32(out, c.roll);
  out += ",\"fov_x\":";
  put_json_f32(out, c.fov_x);
  out += '}';
  return out;
}

std::string cameras_to_json(std::span<const BakedCamera> cameras) {
  std::string out = "[";
  for (size_t i = 0; i < cameras.size(); ++i) {
    if (i) out += ',';
    out += camera_to_json(cameras[i]);
  }
  out += ']';
  return out;
}

std::string optional_cameras_to_json(const std::optional<std::vector<BakedCamera>>& cameras) {
  return cameras ? cameras_to_json(std::span<const BakedCamera>(*cameras)) : std::string("null");
}

// ---- JSON reading ----------------------------------------------------------------
//
// The SAX events build a small tree that keeps every member in order, duplicates
// included, so that the strict rules (duplicate and missing fields, exact lengths) can
// be applied with the right messages.

namespace {

constexpr size_t JSON_DEPTH_CAP = 128;

struct JVal {
  enum Kind { Null, Bool, Int, Uint, Float, String, Array, Object } kind = Null;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string s;
  std::vector<JVal> items;
  // Object members in order: keys[i] names values[i].
  std::vector<std::string> keys;
  std::vector<JVal> values;
};

class TreeSax {
 public:
  using json = nlohmann::json;
  JVal root;

  bool null() { return put(JVal{}); }
  bool boolean(bool v) {
    JVal j;
    j.kind = JVal::Bool;
    j.b = v;
    return put(std::move(j));
  }
  bool number_integer(json::number_integer_t v) {
    JVal j;
    j.kind = JVal::Int;
    j.i = v;
    return put(std::move(j));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    JVal j;
    j.kind = JVal::Uint;
    j.u = v;
    return put(std::move(j));
  }
  bool number_float(json::number_float_t v, const json::string_t&) {
    JVal j;
    j.kind = JVal::Float;
    j.f = v;
    return put(std::move(j));
  }
  bool string(json::string_t& v) {
    JVal j;
    j.kind = JVal::String;
    j.s = std::move(v);
    return put(std::move(j));
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(size_t) { return open(JVal::Object); }
  bool key(json::string_t& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(JVal::Array); }
  bool end_array() { return close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  // Containers under construction, innermost last.
  std::vector<JVal*> stack_;
  std::string pending_key_;
  std::string error_;

  JVal* place() {
    if (stack_.empty()) return &root;
    JVal* top = stack_.back();
    if (top->kind == JVal::Array) {
      top->items.emplace_back();
      return &top->items.back();
    }
    top->keys.push_back(std::move(pending_key_));
    top->values.emplace_back();
    return &top->values.back();
  }
  bool put(JVal v) {
    *place() = std::move(v);
    return true;
  }
  bool open(JVal::Kind k) {
    if (stack_.size() >= JSON_DEPTH_CAP) {
      error_ = fmt::format("JSON nested deeper than {} levels", JSON_DEPTH_CAP);
      return false;
    }
    JVal* slot = place();
    slot->kind = k;
    stack_.push_back(slot);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
};

// What a value is, in the reader's words.
std::string unexpected(const JVal& v) {
  switch (v.kind) {
    case JVal::Null: return "null";
    case JVal::Bool: return fmt::format("boolean `{}`", v.b);
    case JVal::Int: return fmt::format("integer `{}`", v.i);
    case JVal::Uint: return fmt::format("integer `{}`", v.u);
    case JVal::Float: return fmt::format("floating point `{}`", text::f64_point(v.f));
    case JVal::String: return fmt::format("string {}", text::quoted(v.s));
    case JVal::Array: return "sequence";
    case JVal::Object: return "map";
  }
  return "value";
}

[[noreturn]] void invalid_type(const JVal& v, std::string_view expected) {
  fail("invalid type: {}, expected {}", unexpected(v), expected);
}

std::string read_string(const JVal& v) {
  if (v.kind != JVal::String) invalid_type(v, "a string");
  return v.s;
}

float read_f32(const JVal& v) {
  switch (v.kind) {
    case JVal::Int: return static_cast<float>(v.i);
    case JVal::Uint: return static_cast<float>(v.u);
    case JVal::Float: return static_cast<float>(v.f);
    default: invalid_type(v, "f32");
  }
}

std::array<float, 3> read_pos(const JVal& v) {
  if (v.kind != JVal::Array) invalid_type(v, "an array of length 3");
  if (v.items.size() != 3) fail("invalid length {}, expected an array of length 3", v.items.size());
  return {read_f32(v.items[0]), read_f32(v.items[1]), read_f32(v.items[2])};
}

CameraPurpose purpose_named(const std::string& name) {
  for (uint8_t i = 0; i < 4; ++i)
    if (name == tesk::purpose_name(static_cast<CameraPurpose>(i))) return static_cast<CameraPurpose>(i);
  fail("unknown variant {}, expected one of `Other`, `Thumbnail`, `Overview`, `Menu`",
       fmt::format("`{}`", name));
}

CameraPurpose read_purpose(const JVal& v) {
  switch (v.kind) {
    case JVal::String: return purpose_named(v.s);
    case JVal::Uint:
      if (v.u > 3) fail("invalid value: integer `{}`, expected variant index 0 <= i < 4", v.u);
      return static_cast<CameraPurpose>(v.u);
    case JVal::Object: {
      if (v.values.size() != 1) fail("invalid value: map, expected map with a single key");
      CameraPurpose p = purpose_named(v.keys[0]);
      if (v.values[0].kind != JVal::Null) invalid_type(v.values[0], "unit variant");
      return p;
    }
    default: invalid_type(v, "string or map");
  }
}

constexpr const char* FIELDS[7] = {"name", "purpose", "pos", "yaw", "pitch", "roll", "fov_x"};

void read_field(BakedCamera& c, int field, const JVal& v) {
  switch (field) {
    case 0: c.name = read_string(v); break;
    case 1: c.purpose = read_purpose(v); break;
    case 2: c.pos = read_pos(v); break;
    case 3: c.yaw = read_f32(v); break;
    case 4: c.pitch = read_f32(v); break;
    case 5: c.roll = read_f32(v); break;
    case 6: c.fov_x = read_f32(v); break;
  }
}

BakedCamera read_camera(const JVal& v) {
  BakedCamera c;
  if (v.kind == JVal::Array) {
    if (v.items.size() != 7) fail("invalid length {}, expected struct BakedCamera with 7 elements", v.items.size());
    for (int f = 0; f < 7; ++f) read_field(c, f, v.items[f]);
    return c;
  }
  if (v.kind != JVal::Object) invalid_type(v, "struct BakedCamera");
  bool seen[7] = {};
  for (size_t m = 0; m < v.values.size(); ++m) {
    const std::string& key = v.keys[m];
    const JVal& value = v.values[m];
    int f = -1;
    for (int k = 0; k < 7; ++k)
      if (key == FIELDS[k]) f = k;
    if (f < 0) continue;  // other members are skipped
    if (seen[f]) fail("duplicate field `{}`", key);
    seen[f] = true;
    read_field(c, f, value);
  }
  for (int f = 0; f < 7; ++f)
    if (!seen[f]) fail("missing field `{}`", FIELDS[f]);
  return c;
}

JVal parse(std::string_view json) {
  TreeSax sax;
  bool ok = nlohmann::json::sax_parse(json.begin(), json.end(), &sax, nlohmann::json::input_format_t::json, true);
  if (!ok) fail_text(sax.error().empty() ? std::string("malformed JSON") : sax.error());
  return std::move(sax.root);
}

std::vector<BakedCamera> read_list(const JVal& v) {
  if (v.kind != JVal::Array) invalid_type(v, "a sequence");
  std::vector<BakedCamera> out;
  out.reserve(v.items.size());
  for (const JVal& item : v.items) out.push_back(read_camera(item));
  return out;
}

}  // namespace

std::vector<BakedCamera> cameras_from_json(std::string_view json) { return read_list(parse(json)); }

std::optional<std::vector<BakedCamera>> optional_cameras_from_json(std::string_view json) {
  JVal v = parse(json);
  if (v.kind == JVal::Null) return std::nullopt;
  return read_list(v);
}

}  // namespace tesk::codec
