// The diagnostic probe: one baked level opened with the stores at hand, checked, and
// told as plain text: what it holds, its sidecar, which spawns fall or start inside
// solid, and on request the diagnostics reports, drawn-material listings, one texture
// or lightmap page written out as a PNG, and the provenance of a collider or triangle.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {
struct BakedLevel;
}
namespace tesk_diag::view {
struct Retained;
}

namespace tesk_bake::probe {

struct Region {
  double x = 0;  // centre
  double z = 0;
  double radius = 0;
};

// An eye and its view, angles in degrees.
struct View {
  float x = 0, y = 0, z = 0;
  float yaw = 0, pitch = 0;
};

struct Options {
  std::optional<Region> region;
  float region_scale = 0;  // level units per region unit
  std::vector<std::string> select;
  std::optional<std::string> material;
  std::optional<std::string> texture_out;
  std::optional<std::string> slot;  // none: "albedo"
  std::optional<std::string> lightmap_out;
  std::optional<std::string> dump;  // "map", "near", "problems" or "selection"
  std::optional<std::array<float, 3>> at;
  std::optional<View> view;
  std::optional<uint32_t> lightmap_band;
  std::optional<uint32_t> collider;
  std::optional<uint32_t> triangle;
  std::array<float, 3> player_half{15, 28, 15};
  float skin = 0.125f;
  bool material_lists = false;
  bool list_problems = false;
  bool breakables = false;
  bool problems = false;

  static Options defaults() { return Options{}; }
};

// Receives the probe's text, whole lines each ending in "\n".
using Out = std::function<void(std::string_view text)>;

// Writes to standard output as it goes, so lines printed before a failure stay.
Out standard_output();
// Hands `text` and a newline to `out` as one piece.
void line(const Out& out, std::string text);

// Probes the level at `path`. True when a counted spawn finding is an ERROR (a team
// spawn that falls or starts inside solid). Fails when the level cannot be read or
// decoded and when an image dump fails; what was printed stays printed.
bool run(std::string_view path, const Options& options, const Out& out);
bool run(std::string_view path, const Options& options);

// The drawn-material listings: the four rankings without a filter, else the entries
// whose material name holds the filter (ASCII case ignored).
void batches(const tesk::BakedLevel& level, const tesk_diag::view::Retained& retained,
             std::optional<std::string_view> filter, const Out& out);

// One texture of the first material matching `options.material`, decoded, measured and
// written to `options.texture_out`. Nothing without both options.
void texture_dump(const tesk::BakedLevel& level, const Options& options, const Out& out);
// The first lightmap page (or one of its bands), measured, tone mapped where HDR and
// written to `options.lightmap_out`. Nothing without that option.
void lightmap_dump(const tesk::BakedLevel& level, const Options& options, const Out& out);

// One channel of a BC6H texel to a display byte: c / (c + 1), sRGB-encoded.
uint8_t tone_byte(float c);

}  // namespace tesk_bake::probe
