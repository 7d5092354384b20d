/*
 * Converts camera lists to and from a FlatBuffers payload, and to and from compact JSON. Decoding
 * verifies the buffer through Payload before any table is read, then applies the limits a schema
 * cannot express: name length and finite floats. JSON reading goes from json::parse through
 * read_list to read_camera, which picks members by their index in FIELDS. Both forms share the
 * CameraPurpose values, stored as a number in the payload and written as a name in JSON.
 */
#include "codec/cameras.h"

#include <cmath>
#include <memory>

#include "cameras_bfbs_generated.h"
#include "cameras_generated.h"
#include "codec/fb_read.h"
#include "core/error.h"
#include "core/json.h"
#include "core/text.h"

namespace tesk {

namespace {
// Indexed by the CameraPurpose value, and read_purpose casts a found index straight back to the
// enum, so the order must follow the enum: "Overview" sits at 2, as CameraPurpose::Overview does.
// The literal 4 in the two functions below has to grow with it.
constexpr std::string_view PURPOSE_NAMES[4] = {"Other", "Thumbnail", "Overview", "Menu"};
}

std::string_view purpose_name(CameraPurpose p) {
  auto i = static_cast<uint8_t>(p);
  // A value cast from outside the enum, such as 9, gets "Other" instead of an index past the
  // table.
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
    // The string must be complete before CreateCamera starts its table, since a FlatBuffers
    // builder cannot nest objects.
    auto name = b.CreateString(c.name);
    fb::Vec3 pos(c.pos[0], c.pos[1], c.pos[2]);
    items.push_back(fb::CreateCamera(b, name, static_cast<uint8_t>(c.purpose), &pos, c.yaw, c.pitch, c.roll, c.fov_x));
  }
  b.Finish(fb::CreateCameras(b, b.CreateVector(items)));
  return detail::finished(b);
}

std::vector<BakedCamera> cameras_decode(std::span<const uint8_t> bytes) {
  detail::Payload p(bytes);
  // The list points into the buffer held by p, so p has to live until the loop has copied
  // everything out.
  const auto* list = p.root<fb::Cameras, fb::CamerasBinarySchema>()->cameras();
  std::vector<BakedCamera> out;
  if (!list) return out;
  out.reserve(list->size());
  for (const fb::Camera* t : *list) {
    BakedCamera c;
    c.name = detail::text_of(t->name());
    // The cap counts bytes, not characters, and is inclusive: 256 pass, 257 throw.
    if (c.name.size() > CAMERA_NAME_CAP) fail("a camera name of {} bytes", c.name.size());
    if (const fb::Vec3* pos = t->pos()) c.pos = {pos->x(), pos->y(), pos->z()};
    c.yaw = t->yaw();
    c.pitch = t->pitch();
    c.roll = t->roll();
    c.fov_x = t->fov_x();
    // One NaN or infinity in any of the seven floats rejects the whole list.
    for (float v : {c.pos[0], c.pos[1], c.pos[2], c.yaw, c.pitch, c.roll, c.fov_x})
      if (!std::isfinite(v)) fail("camera {} has a non-finite value", text::quoted(c.name));
    c.purpose = purpose_from(t->purpose());
    out.push_back(std::move(c));
  }
  return out;
}

// ---- JSON writing ----------------------------------------------------------------

std::string camera_to_json(const BakedCamera& c) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("name").string(c.name).key("purpose").string(purpose_name(c.purpose));
  w.key("pos").begin_array().f32(c.pos[0]).f32(c.pos[1]).f32(c.pos[2]).end_array();
  w.key("yaw").f32(c.yaw).key("pitch").f32(c.pitch).key("roll").f32(c.roll).key("fov_x").f32(c.fov_x);
  w.end_object();
  return out;
}

std::string cameras_to_json(std::span<const BakedCamera> cameras) {
  std::string out = "[";
  for (size_t i = 0; i < cameras.size(); ++i) {
    // A comma goes before all items but the first, so an empty list comes out as "[]".
    if (i) out += ',';
    out += camera_to_json(cameras[i]);
  }
  out += ']';
  return out;
}

std::string optional_cameras_to_json(const std::optional<std::vector<BakedCamera>>& cameras) {
  // An absent list ("null") and an empty one ("[]") stay distinct, and optional_cameras_from_json
  // tells them apart again.
  return cameras ? cameras_to_json(std::span<const BakedCamera>(*cameras)) : std::string("null");
}

// ---- JSON reading ----------------------------------------------------------------

namespace {

using json::Kind;
using json::Value;

// Accepts three spellings of one purpose: the string "Menu", the unsigned number 3, or the
// single-key object {"Menu": null}.
CameraPurpose read_purpose(const Value& v) {
  switch (v.kind) {
    case Kind::String: return static_cast<CameraPurpose>(json::variant_named(v.s, PURPOSE_NAMES));
    case Kind::Uint: return static_cast<CameraPurpose>(json::read_variant(v, PURPOSE_NAMES));
    case Kind::Object: {
      if (v.members.size() != 1) json::invalid_value(v, "map with a single key");
      auto p = static_cast<CameraPurpose>(json::variant_named(v.members[0].key, PURPOSE_NAMES));
      // The key alone names the purpose, so the value beside it has to be null.
      if (!v.members[0].value.is_null()) json::invalid_type(v.members[0].value, "unit variant");
      return p;
    }
    default: json::invalid_type(v, "string or map");
  }
}

// A name's position here is the field number in read_camera's switch; reordering one means
// reordering the other.
constexpr std::string_view FIELDS[7] = {"name", "purpose", "pos", "yaw", "pitch", "roll", "fov_x"};
const json::Record CAMERA{"struct BakedCamera", FIELDS, 0, false, "struct BakedCamera with 7 elements"};

BakedCamera read_camera(const Value& v) {
  BakedCamera c;
  json::read_record(v, CAMERA, [&](size_t field, const Value& x) {
    switch (field) {
      case 0: c.name = json::read_string(x); break;
      case 1: c.purpose = read_purpose(x); break;
      case 2: {
        const auto& p = json::read_array_of(x, 3, "an array of length 3");
        c.pos = {json::read_f32(p[0]), json::read_f32(p[1]), json::read_f32(p[2])};
        break;
      }
      case 3: c.yaw = json::read_f32(x); break;
      case 4: c.pitch = json::read_f32(x); break;
      case 5: c.roll = json::read_f32(x); break;
      case 6: c.fov_x = json::read_f32(x); break;
    }
  });
  return c;
}

std::vector<BakedCamera> read_list(const Value& v) {
  std::vector<BakedCamera> out;
  const auto& items = json::read_array(v);
  out.reserve(items.size());
  for (const Value& item : items) out.push_back(read_camera(item));
  return out;
}

}  // namespace

std::vector<BakedCamera> cameras_from_json(std::string_view text) { return read_list(json::parse(text)); }

std::optional<std::vector<BakedCamera>> optional_cameras_from_json(std::string_view text) {
  Value v = json::parse(text);
  // Null is caught before read_list, which expects an array.
  if (v.is_null()) return std::nullopt;
  return read_list(v);
}

}  // namespace tesk::codec
