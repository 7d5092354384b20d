// The material registry of one Call of Duty 4, Modern Warfare 2 or Black Ops bake. The
// scene builders ask it, for a zone material given by its asset index, how the
// surfaces using it are baked: their level material, the symbol telling where it came
// from, whether they take the lightmap, their footstep class and a few per-surface
// flags. Materials not meant to be seen (shadow casters, tools, portals, particles,
// distortion, cut-outs without their texture, references into another zone) answer
// "not drawn" with a symbol and a counted report line saying why. Every answer is
// cached per asset index; equal level materials are merged. One shared sky material
// stands for every sky material of the map.
//
// One registry serves the three zone types; what differs is in the material record the
// zone reader fills and in the registry's family.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engines/iw/matread/textures.h"
#include "engines/iw/zone/material.h"
#include "geometry/material.h"
#include "symbols/symbols.h"

namespace tesk_bake::iw::zone {
template <typename Game>
struct Zone;
}

namespace tesk_bake::iw::matread {

// Call of Duty 4 and Modern Warfare 2 classify as `Iw`, Black Ops as `T5`.
enum class MaterialFamily : uint8_t { Iw, T5 };

// The answer for a drawn zone material.
struct Classified {
  uint32_t material = 0;  // level material index
  uint32_t surface = 0;   // footstep class: 0 plain, 2 metal, 4 wood; 8 the sky
  uint32_t sym = 0;       // material symbol index
  uint8_t blend = 0;      // the level material's `tesk::BlendMode`
  bool sky = false;
  bool lit = false;           // the surface takes its lightmap
  bool depthless = false;     // blended and writing no depth
  bool vertex_alpha = false;  // the technique set uses the vertex alpha ("_ua")
  bool two_layer = false;     // a second colour map resolved
  bool vertex_color = true;   // false only for Black Ops tree canopies
  bool operator==(const Classified&) const = default;
};

class Materials {
 public:
  std::vector<tesk::Material> materials;  // a level material's index is its position
  std::vector<uint8_t> marks;             // in step with `materials`: 1 sky and multiply
  std::vector<tesk::symbols::MaterialSym> syms;
  uint64_t dropped = 0;  // zone materials answered "not drawn"
  std::optional<Classified> sky_entry;
  MaterialFamily family;

  explicit Materials(MaterialFamily f) : family(f) {}

  // The classification of the zone asset at `index`; none is "not drawn". The first
  // call for an index pushes textures, adds level materials, symbols, report lines and
  // unresolved names; later calls give the cached answer without further effect. An
  // index (or a texture entry's image index) outside the zone is the caller's fault.
  template <typename Game>
  std::optional<Classified> classify(const zone::Zone<Game>& zone, uint32_t index, Textures& textures,
                                     bake::report::Report& report);
  // The shared sky material, made on the first call with `name` and the registry's
  // "$white"; later calls return it unchanged.
  Classified sky(Textures& textures, std::string_view name);
  // Appends a symbol; its index.
  uint32_t sym(tesk::symbols::MaterialSym symbol);
  // The index of an equal level material (same colour texture, maps, kind and merge
  // key of the shading, water and falloff parts), or of a new one made from these.
  uint32_t insert(std::string name, uint32_t texture, const tesk::MaterialKind& kind, const tesk::MaterialMaps& maps,
                  uint8_t mark, std::optional<tesk::MaterialShading> shading, const tesk::MaterialPbr& params,
                  std::optional<tesk::MaterialWater> water, std::optional<tesk::MaterialFalloff> falloff);

  // The cached answers, every "not drawn" included, by zone asset index.
  const std::unordered_map<uint32_t, std::optional<Classified>>& cache() const { return cache_; }

 private:
  // A zone asset as the classifier sees it: its name, and its material record when it
  // is one; `image_of` resolves a texture entry's image index against the same zone.
  struct Asset {
    std::string_view name;
    const material::Material* material = nullptr;
  };
  using ImageOf = std::function<ImageRef(uint32_t image)>;
  std::optional<Classified> classify_record(const Asset& asset, const ImageOf& image_of, Textures& textures,
                                            bake::report::Report& report);
  std::optional<Classified> not_drawn(tesk::symbols::MaterialSym symbol, const std::string& reason,
                                      bake::report::Report& report);

  struct MergeKey {
    uint32_t texture = 0;
    tesk::MaterialMaps maps;
    tesk::MaterialKind kind;
    uint32_t phong = 0;
    bool lightmapped = false;
    std::optional<std::array<uint8_t, 3>> water;
    std::optional<std::array<int32_t, 8>> falloff;
    bool operator==(const MergeKey&) const = default;
  };
  struct MergeHash {
    size_t operator()(const MergeKey& k) const;
  };

  std::unordered_map<uint32_t, std::optional<Classified>> cache_;
  std::unordered_map<MergeKey, uint32_t, MergeHash> merge_;
};

// Whether a technique set (its tail) is lit from the lightmap.
bool lit_family(std::string_view tail, MaterialFamily family);
// The render state (low word, high word << 32) a material's surfaces use: the first
// technique of (lit: lit, 4, 5, 0; unlit: 4, 5, lit, 0) with a state, else the first
// state of the table, else 0.
uint64_t state_bits(const material::Material& material, bool lit);
// The level kind of a render state (blend, alpha test, depth write, sort, polygon
// offset, two-sided); `t5` reads alpha-test code 2 as `Ge128`.
tesk::MaterialKind kind_of(uint64_t state, std::string_view tail, bool t5);
// The falloff record of a "falloff" technique set with a "falloffParms" constant.
std::optional<tesk::MaterialFalloff> falloff_of(const material::Material& material, std::string_view tail);
// The flat colour standing in for a missing colour map: the "colortint" constant unless
// nearly white, else mid grey 127; packed red in the low byte.
uint32_t unresolved_tint(const material::Material& material);
// The surface-type index of a surface-type bit set: its highest set bit; none for 0.
std::optional<uint32_t> surface_type_of_bits(uint32_t bits);
// The name of a surface-type index ("default" ... "painted_metal"); "?" past the table.
std::string_view surface_type_name(uint32_t index);
// The footstep class of a surface-type index: 4 bark and wood, 2 metal and
// painted_metal, else 0.
uint32_t collider_surface(uint32_t index);

// The surface-type names by index.
inline constexpr std::array<std::string_view, 29> SURFACE_TYPES = {
    "default", "bark",    "brick",  "carpet", "cloth",   "concrete", "dirt",    "flesh",
    "foliage", "glass",   "grass",  "gravel", "ice",     "metal",    "mud",     "paper",
    "plaster", "rock",    "sand",   "snow",   "water",   "wood",     "asphalt", "ceramic",
    "plastic", "rubber",  "cushion", "fruit", "painted_metal",
};

// The first constant whose name equals `name` in any ASCII case, or null.
const material::Constant* find_constant(const material::Material& material, std::string_view name);

// The technique-set name lower-cased, with every leading "sm2/" removed.
std::string technique_tail(std::string_view techset_lower);

}  // namespace tesk_bake::iw::matread
