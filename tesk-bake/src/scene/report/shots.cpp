/*
 * Reads the still settings from text, renders them back for the options text and gives the pixel
 * size of a preset. Both parsers share the comma splitter and trim each piece, but they treat an
 * empty piece differently: the preset list skips it and the pose refuses it. Bad input is reported
 * through an error naming the option, so a caller gets either a complete value or none.
 */
#include "scene/report/shots.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "core/text.h"
#include "core/text.h"

namespace tesk_bake::shots {
namespace {

// Spelled out so that the result does not depend on the locale, and so that a negative char is
// harmless, which it would not be with std::isspace.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

template <typename F>
void split_commas(std::string_view s, F&& f) {
  // The callback runs once more than there are commas, so "" yields one empty piece and "a,"
  // yields "a" and an empty one. With no comma left, substr takes the whole remainder.
  for (;;) {
    size_t c = s.find(',');
    f(s.substr(0, c));
    if (c == std::string_view::npos) return;
    s.remove_prefix(c + 1);
  }
}

}  // namespace

std::vector<tesk::ShotPreset> parse_presets(std::string_view text) {
  std::vector<tesk::ShotPreset> out;
  std::string_view t = trim(text);
  // These words mean no stills only as the entire text; inside a list a piece goes through the
  // preset lookup.
  if (t.empty() || t == "0" || t == "none") return out;
  split_commas(t, [&](std::string_view piece) {
    piece = trim(piece);
    if (piece.empty()) return;
    auto p = tesk::preset_from_word(piece);
    // Other is refused as well, because it has no pixel size to render at.
    if (!p || *p == tesk::ShotPreset::Other)
      tesk::fail("--shots {} is not one of thumb, wide, uhd or none", tesk::text::quoted(piece));
    if (std::find(out.begin(), out.end(), *p) == out.end()) out.push_back(*p);
  });
  return out;
}

Pose parse_pose(std::string_view text) {
  std::vector<float> nums;
  split_commas(text, [&](std::string_view piece) {
    piece = trim(piece);
    std::optional<float> v;
    // An empty piece leaves v unset and fails below, so "1,,3,0,0" is an error rather than a
    // shorter list.
    if (!piece.empty()) v = tesk::text::parse_f32(piece);
    if (!v)
      throw tesk::Error(piece.empty() ? "cannot parse float from empty string" : "invalid float literal")
          .context(fmt::format("--shots-pose {}", tesk::text::quoted(text)));
    nums.push_back(*v);
  });
  if (nums.size() < 5 || nums.size() > 6) tesk::fail("--shots-pose takes x,y,z,yaw,pitch[,fov]");
  float fov = nums.size() == 6 ? nums[5] : 100.0f;
  bool ok = std::all_of(nums.begin(), nums.end(), [](float v) { return std::isfinite(v); });
  // The range test is written as a negated "inside" test, so a NaN would fail it too. Both ends
  // are accepted: 1 and 179 pass, 180 does not.
  if (!ok || !(fov >= 1.0f && fov <= 179.0f))
    tesk::fail("--shots-pose {} is out of range", tesk::text::quoted(text));
  // Roll, camera and purpose keep their defaults, so a typed pose is level and tied to no level
  // camera.
  Pose p;
  p.pos = {nums[0], nums[1], nums[2]};
  p.yaw = nums[3];
  p.pitch = nums[4];
  p.fov_x = fov;
  return p;
}

std::string debug_text(const Pose& p) {
  return fmt::format(
      "Pose {{ pos: [{}, {}, {}], yaw: {}, pitch: {}, roll: {}, fov_x: {}, camera: {}, purpose: {} }}",
      tesk::text::float_text(p.pos.x), tesk::text::float_text(p.pos.y), tesk::text::float_text(p.pos.z), tesk::text::float_text(p.yaw), tesk::text::float_text(p.pitch),
      tesk::text::float_text(p.roll), tesk::text::float_text(p.fov_x), p.camera, tesk::purpose_name(p.purpose));
}

std::string debug_text(const Options& o) {
  std::string pose = o.pose ? "Some(" + debug_text(*o.pose) + ")" : "None";
  std::string out_dir = o.out_dir ? "Some(" + tesk::text::quoted(*o.out_dir) + ")" : "None";
  return fmt::format("Options {{ presets: {}, pose: {}, out_dir: {}, timeout: {}s }}",
                     tesk::presets_display(o.presets), pose, out_dir, o.timeout.count());
}

std::optional<std::pair<uint32_t, uint32_t>> preset_size(tesk::ShotPreset preset) {
  switch (preset) {
    case tesk::ShotPreset::Thumb: return std::pair<uint32_t, uint32_t>{512, 288};
    case tesk::ShotPreset::Wide: return std::pair<uint32_t, uint32_t>{1920, 816};
    case tesk::ShotPreset::Uhd: return std::pair<uint32_t, uint32_t>{3840, 2160};
    case tesk::ShotPreset::Other: break;
  }
  return std::nullopt;
}

}  // namespace tesk_bake::shots
