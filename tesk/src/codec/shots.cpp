/*
 * Converts level stills to and from a FlatBuffers payload and maps preset codes to text. Encoding
 * writes enums as raw bytes; decoding turns them back through range-checked lookups, so an unknown
 * preset becomes `Other` while bad names, numbers or a missing image go to `fail`. The name tables
 * are indexed by the enum's numeric value, so their order has to follow `ShotPreset`.
 */
#include "codec/shots.h"

#include <cmath>

#include "codec/fb_read.h"
#include "codec/image_table.h"
#include "core/error.h"
#include "core/text.h"
#include "shots_bfbs_generated.h"
#include "shots_generated.h"

namespace tesk {

namespace {
constexpr std::string_view PRESET_NAMES[4] = {"Other", "Thumb", "Wide", "Uhd"};
constexpr std::string_view PRESET_WORDS[4] = {"other", "thumb", "wide", "uhd"};
}  // namespace

std::string_view preset_name(ShotPreset p) {
  // An enum with a fixed underlying type can hold any byte, so the index is checked before the
  // lookup: a value of 7 yields "Other" instead of reading past the table.
  auto i = static_cast<uint8_t>(p);
  return i < 4 ? PRESET_NAMES[i] : PRESET_NAMES[0];
}

std::string_view preset_word(ShotPreset p) {
  auto i = static_cast<uint8_t>(p);
  return i < 4 ? PRESET_WORDS[i] : PRESET_WORDS[0];
}

std::optional<ShotPreset> preset_from_word(std::string_view word) {
  // The match is exact and case-sensitive: "wide" gives code 2, "Wide" gives none.
  for (uint8_t i = 0; i < 4; ++i)
    if (word == PRESET_WORDS[i]) return static_cast<ShotPreset>(i);
  return std::nullopt;
}

std::string presets_display(std::span<const ShotPreset> presets) {
  std::string out = "[";
  for (size_t i = 0; i < presets.size(); ++i) {
    // The separator goes before every entry but the first, so an empty span gives "[]".
    if (i) out += ", ";
    out += preset_name(presets[i]);
  }
  return out + "]";
}

ShotPreset preset_from(uint8_t code) { return code < 4 ? static_cast<ShotPreset>(code) : ShotPreset::Other; }

}  // namespace tesk

namespace tesk::codec {

std::vector<uint8_t> shots_encode(std::span<const BakedShot> shots) {
  flatbuffers::FlatBufferBuilder b;
  std::vector<flatbuffers::Offset<fb::Shot>> items;
  items.reserve(shots.size());
  for (const BakedShot& s : shots) {
    // FlatBuffers cannot build a string or table while another table is open, so the name and
    // image are finished before `CreateShot` starts.
    auto name = b.CreateString(s.name);
    auto image = image_out(b, s.image);
    fb::Vec3 pos(s.pos[0], s.pos[1], s.pos[2]);
    items.push_back(fb::CreateShot(b, name, static_cast<uint8_t>(s.preset), static_cast<uint8_t>(s.purpose),
                                   s.camera, &pos, s.yaw, s.pitch, s.roll, s.fov_x, image));
  }
  b.Finish(fb::CreateShots(b, b.CreateVector(items)));
  return detail::finished(b);
}

std::vector<BakedShot> shots_decode(std::span<const uint8_t> bytes) {
  detail::Payload p(bytes);
  const auto* list = p.root<fb::Shots, fb::ShotsBinarySchema>()->shots();
  std::vector<BakedShot> out;
  if (!list) return out;
  out.reserve(list->size());
  for (const fb::Shot* t : *list) {
    BakedShot s;
    s.name = detail::text_of(t->name());
    if (s.name.size() > SHOT_NAME_CAP) fail("a shot name of {} bytes", s.name.size());
    if (const fb::Vec3* pos = t->pos()) s.pos = {pos->x(), pos->y(), pos->z()};
    s.yaw = t->yaw();
    s.pitch = t->pitch();
    s.roll = t->roll();
    s.fov_x = t->fov_x();
    // Runs after the name is read, so that the message can quote it.
    for (float v : {s.pos[0], s.pos[1], s.pos[2], s.yaw, s.pitch, s.roll, s.fov_x})
      if (!std::isfinite(v)) fail("shot {} has a non-finite value", text::quoted(s.name));
    if (!t->image()) fail("shot {} has no image", text::quoted(s.name));
    s.image = image_in(*t->image());
    s.preset = preset_from(t->preset());
    s.purpose = purpose_from(t->purpose());
    s.camera = t->camera();
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tesk::codec
