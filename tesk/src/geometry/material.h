// Level materials: render state, texture slots, shading constants, animation and the
// special parts of water, effect cards and two-layer blends.
//
// Floats compare by value wherever records are compared (NaN is unequal to itself, +0
// equals -0), as the defaulted comparisons of the members give. Default values are
// the values a reader gives a field the stored table leaves out.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/fb_fwd.h"
#include "core/vec.h"

namespace tesk {

using Vec2f = std::array<float, 2>;
using Vec3f = Vec3;

enum class BlendMode : uint8_t { Opaque = 0, Alpha = 1, Additive = 2, Multiply = 3 };
inline constexpr uint8_t BLEND_MODE_MAX = 3;

enum class AlphaFunc : uint8_t { Gt0 = 0, Lt128 = 1, Ge128 = 2 };

// Where the environment map's mask comes from. Code 4 is valid and carried as it is.
enum class EnvMask : uint8_t { None = 0, Mask = 1, AlbedoAlpha = 2, NormalAlpha = 3, Reserved = 4 };
inline constexpr uint8_t ENV_MASK_MAX = 4;

std::string_view blend_mode_name(BlendMode b);
std::string_view alpha_func_name(AlphaFunc a);

struct MaterialKind {
  uint8_t sort = 3;
  BlendMode blend = BlendMode::Opaque;
  bool depth_write = true;
  std::optional<AlphaFunc> alpha_test;
  bool two_sided = false;
  bool polygon_offset = false;
  bool env_map = false;
  bool no_mips = false;
  bool sky = false;

  // Blended kinds that write no depth come after all others; then sort, depth_write
  // (true first), blend, alpha_test (none first), and the five flags (false first).
  std::strong_ordering cmp(const MaterialKind& o) const;
  std::strong_ordering operator<=>(const MaterialKind& o) const { return cmp(o); }
  bool operator==(const MaterialKind&) const = default;

  // Feeds the nine fields in declared order; agrees with ==.
  size_t hash() const;

  // "MaterialKind { sort: 3, blend: Opaque, depth_write: true, alpha_test: None, ... }";
  // a present alpha test shows as "Some(Gt0)".
  std::string debug() const;
};

// Bits of MaterialPbr::parms; other bits are carried unchanged.
inline constexpr uint16_t PARM_METALSTEPS = 0x001;
inline constexpr uint16_t PARM_NOLIGHTMAP = 0x002;
inline constexpr uint16_t PARM_WATER = 0x004;
inline constexpr uint16_t PARM_SLICK = 0x008;
inline constexpr uint16_t PARM_LAVA = 0x010;
inline constexpr uint16_t PARM_SLIME = 0x020;
inline constexpr uint16_t PARM_FLESH = 0x040;
inline constexpr uint16_t PARM_DUST = 0x080;
inline constexpr uint16_t PARM_ALPHASHADOW = 0x100;

// "metalsteps", "nolightmap", ... for bit 0 to 8; empty for any other bit.
std::string_view parm_word(unsigned bit);

struct MaterialPbr {
  uint16_t parms = 0;
  float surface_light = 0;
  Vec3f light_color{};
  std::optional<uint32_t> glow;
  bool operator==(const MaterialPbr&) const = default;
};

// Texture slots; an absent slot and a slot holding 0 differ.
struct MaterialMaps {
  std::optional<uint32_t> normal;
  std::optional<uint32_t> orm;
  std::optional<uint32_t> emissive;
  std::optional<uint32_t> albedo_b;
  std::optional<uint32_t> specular;
  std::optional<uint32_t> detail;
  std::optional<uint32_t> paint;
  std::optional<uint32_t> normal_b;
  std::optional<uint32_t> orm_b;

  bool operator==(const MaterialMaps&) const = default;
  // Feeds each slot's presence and, when present, its number; agrees with ==.
  size_t hash() const;
};

// Twelve factors the bakers fill; the level format only stores them.
using MaterialFactors = std::array<float, 12>;
inline constexpr MaterialFactors DEFAULT_FACTORS = {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0};

struct Wave {
  uint8_t func = 0;  // 0 sine, 1 triangle, 2 square, 3 sawtooth, 4 inverse sawtooth, 5 noise
  float base = 0;
  float amp = 0;
  float phase = 0;
  float freq = 0;
  bool operator==(const Wave&) const = default;
};

struct TcMod {
  uint8_t kind = 0;  // 0 scroll, 1 scale, 2 rotate, 3 turb, 4 stretch, 5 transform
  float a = 0;
  float b = 0;
  float c = 0;
  float d = 0;
  std::optional<Wave> wave;
  bool operator==(const TcMod&) const = default;
};

struct Deform {
  uint8_t kind = 0;  // 0 wave, 1 normal, 2 bulge, 3 move, 4 autosprite, 5 autosprite2
  float spread = 0;
  std::optional<Wave> wave;
  Vec3f vector{};
  Vec3f bulge{};
  bool operator==(const Deform&) const = default;
};

struct MaterialAnim {
  std::vector<TcMod> tcmods;
  std::optional<Wave> rgb_wave;
  std::optional<Wave> alpha_wave;
  std::vector<uint32_t> frames;
  float fps = 0;
  std::optional<Deform> deform;
  bool operator==(const MaterialAnim&) const = default;
};

struct MaterialShading {
  float phong_exponent = 0;
  float phong_boost = 1;
  Vec3f phong_fresnel{};
  float phong_albedo_tint = 0;
  Vec3f envmap_tint{};
  EnvMask envmap_mask = EnvMask::None;
  float envmap_contrast = 0;
  float envmap_saturation = 1;
  Vec3f selfillum_tint{};
  float rim_boost = 0;
  float rim_exponent = 4;
  std::optional<uint32_t> lightwarp;
  uint8_t detail_blend = 0;
  float detail_scale = 1;
  float detail_factor = 1;
  float seamless_scale = 0;
  bool halflambert = false;
  bool lightmapped = true;
  std::optional<MaterialAnim> anim;
  float envmap_scale = 1;
  float lightmap_scale = 1;
  bool operator==(const MaterialShading&) const = default;
};

struct MaterialWater {
  Vec3f fog_color{};
  float fog_start = 0;
  float fog_end = 0;
  Vec3f reflect_tint{};
  Vec3f refract_tint{};
  float reflect_amount = 0;
  float refract_amount = 0;
  Vec2f scroll_a{};
  Vec2f scroll_b{};
  bool operator==(const MaterialWater&) const = default;
};

struct MaterialFalloff {
  Vec3f begin{};
  Vec3f end{};
  float scale = 0;
  float bias = 0;
  bool operator==(const MaterialFalloff&) const = default;
};

// Weighs the second albedo layer against the first.
struct MaterialMask {
  bool vertex = true;
  uint8_t height = 0;  // 0 nowhere, 1 the albedo's alpha, 2 the second albedo's alpha
  bool invert_height = false;
  float gain = 1;
  float power = 1;
  bool operator==(const MaterialMask&) const = default;
};
inline constexpr uint8_t MASK_HEIGHT_MAX = 2;

struct Material {
  std::string name;
  uint32_t texture = 0;
  MaterialKind kind;
  MaterialPbr pbr;
  MaterialMaps maps;
  MaterialFactors factors = DEFAULT_FACTORS;
  std::optional<MaterialShading> shading;
  std::optional<MaterialWater> water;
  std::optional<MaterialFalloff> falloff;
  std::optional<MaterialMask> mask;
  bool operator==(const Material&) const = default;
};

// Mixes a further member into a key's hash, for tuple keys such as (u32, MaterialKind).
inline size_t hash_combine(size_t seed, size_t v) {
  return seed ^ (v + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

}  // namespace tesk

template <>
struct std::hash<tesk::MaterialKind> {
  size_t operator()(const tesk::MaterialKind& k) const noexcept { return k.hash(); }
};
template <>
struct std::hash<tesk::MaterialMaps> {
  size_t operator()(const tesk::MaterialMaps& m) const noexcept { return m.hash(); }
};

namespace tesk::fb::geometry {
struct Material;
struct MaterialAnim;
struct Wave;
}  // namespace tesk::fb::geometry

namespace tesk::codec {

// Writes one material as a `Material` table: name, pbr, maps, mask, the animation and
// shading, water, falloff, then the table. Scalars at their read defaults are left out.
flatbuffers::Offset<fb::geometry::Material> material_out(flatbuffers::FlatBufferBuilder& fbb,
                                                        const Material& m);

// Reads one `Material` table of a verified buffer. Fails with "unknown blend mode {}",
// "unknown alpha test {}", "unknown environment mask {}" or "mask height {}", in that order.
Material material_in(const fb::geometry::Material& t);

// Reads one verified `MaterialAnim` table; cannot fail.
MaterialAnim anim_in(const fb::geometry::MaterialAnim& t);

// Reads one verified `Wave` table; `func` is carried as stored.
Wave wave_in(const fb::geometry::Wave& t);

// Adds freq, phase, amp, base (each left out when 0.0), then func (left out when 0).
flatbuffers::Offset<fb::geometry::Wave> wave_out(flatbuffers::FlatBufferBuilder& fbb, const Wave& w);

}  // namespace tesk::codec
