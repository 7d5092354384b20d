// Source 2 entity lumps as the program-wide entity records, and the environment
// entities the baker reads: sky, sky tint, fog and sun.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/source2/resources/kv3/kv3.h"
#include "engines/source2/resources/resource/resource.h"
#include "readers/entities/entities.h"

namespace tesk_bake::source2::vfs {
class Source2Vfs;
}

namespace tesk_bake::source2::entities {

using q3::entities::RawEntity;
using Rgb = std::array<float, 3>;
// A resource by name as the file system finds it (appending "_c"), none when absent.
using ResourceReader = std::function<std::optional<resource::Resource>(std::string_view)>;

// Child lumps nest at most this deep; deeper ones are skipped with a warning.
inline constexpr size_t MAX_LUMP_DEPTH = 64;

struct Fog {
  std::optional<Rgb> color;  // linear, times the strength; none for cube-map fog
  std::string source;        // "env_gradient_fog" or "env_cubemap_fog"
  bool height = false;
  float height_start = 0;
  float height_end = 0;
  float start = 0;
  float end = 4000;
  float max_opacity = 1;
  float falloff = 1;
  float height_exponent = 1;
  bool operator==(const Fog&) const = default;
};

struct SunEnv {
  std::array<float, 3> direction{};  // level axes, toward the sun
  Rgb color{1, 1, 1};                // linear, divided by its largest component
  float intensity = 0;
  float angular_diameter = 0.5f;
  std::optional<uint8_t> shadow_channel;
  bool baked = true;
  bool specular = true;
  bool shadows = true;
  bool operator==(const SunEnv&) const = default;
};

// Appends the entities of lump `lump`, then of its child lumps depth first. A missing
// lump warns "{}: missing entity lump"; one already read in this call warns "{}: entity
// lump already read" and one nested past MAX_LUMP_DEPTH "{}: entity lumps nested deeper
// than 64"; both are skipped. Read and decode errors fail under the lump name.
void parse(const vfs::Source2Vfs& vfs, std::string_view lump, std::vector<RawEntity>& out);
void parse(const ResourceReader& read, std::string_view lump, std::vector<RawEntity>& out);
// The entities of one decoded lump root, without its child lumps.
void entities_of_lump(const kv3::Value& root, std::vector<RawEntity>& out);

RawEntity entity_of(const kv3::Value& value);
std::optional<std::string> scalar(const kv3::Value& value);

const RawEntity* sky_entity(const std::vector<RawEntity>& entities);
std::optional<std::string> sky_material(const std::vector<RawEntity>& entities);
Rgb sky_tint(const std::vector<RawEntity>& entities);
std::optional<Fog> fog_of(const std::vector<RawEntity>& entities);
std::optional<SunEnv> sun_env(const RawEntity& entity);
std::optional<Rgb> color_of(const RawEntity& entity, std::string_view key);

// IEC 61966-2-1 decoding of one channel in 0..1.
float srgb_to_linear(float c);

}  // namespace tesk_bake::source2::entities
