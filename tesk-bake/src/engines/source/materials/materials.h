// The material table of one Source map's bake: material names (faces, prop skins,
// sprites, ropes, overlays) classified into level materials through their VMT files and
// the texture cache, merged when they would render alike, with one symbol record per
// name for the sidecar. Unresolved textures, tool materials and sky shaders go into the
// bake report. Single-threaded, one table per map.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engines/source/vmt/vmt.h"
#include "geometry/material.h"
#include "symbols/symbols.h"

namespace tesk_bake::bake::report {
struct Report;
}
namespace tesk_bake::source::vfs {
class SourceVfs;
}

namespace tesk_bake::source::scene {

struct TextureCache;

struct Classified {
  uint32_t material = 0;
  uint32_t surface = 0;  // footstep class and surface kind, or 8 for the sky
  uint8_t ladder = 0;
  uint8_t blend = 0;  // a second layer was found
  uint8_t water = 0;
  bool operator==(const Classified&) const = default;
};

// "materials/{name}.vmt" parsed and its patch chain resolved (includes read through the
// file system): the file name and the material. A file that fails warns (target
// `tesk_bake::source::scene`) "{file}: {error}" and gives nothing.
std::optional<std::pair<std::string, vmt::MaterialDef>> load_vmt(const vfs::SourceVfs& vfs, std::string_view name);

struct MaterialTable {
  std::vector<tesk::Material> materials;
  std::vector<uint8_t> unlit;
  std::vector<tesk::symbols::MaterialSym> symbols;
  std::map<std::tuple<uint32_t, size_t, size_t>, std::vector<uint32_t>> by_key;  // (base, maps hash, kind hash)
  std::map<std::string, std::optional<Classified>, std::less<>> classified;
  std::map<std::string, std::optional<uint32_t>, std::less<>> overlays;
  std::map<std::string, uint32_t, std::less<>> symbol_ids;

  // The drawn material of `name` (any case), once per name; nothing for tool materials
  // (listed under "not drawn (nodraw/clip/hint/trigger)"). A missing VMT draws
  // "$basetexture" = the name; a missing base texture the placeholder, reported as
  // "{} (wanted {}.vtf)".
  std::optional<Classified> classify(const vfs::SourceVfs& vfs, std::string_view name, TextureCache& textures,
                                     bake::report::Report& report);
  // An overlay or decal material: no depth writes, polygon offset, sort 4; nothing for
  // tool and sky materials.
  std::optional<uint32_t> classify_overlay(const vfs::SourceVfs& vfs, std::string_view name, TextureCache& textures,
                                           bake::report::Report& report);
  // A sky material on a new 1x1 white image (so skies never merge).
  uint32_t sky(std::string_view name, TextureCache& textures);
  // The material of these parts: an existing one of equal base, maps, kind, shading and
  // water, else a new one (the first name's evidence, tint and unlit stay).
  uint32_t insert(std::string_view name, uint32_t base, const tesk::MaterialKind& kind, const tesk::MaterialPbr& evidence,
                  float envmap_tint, bool unlit, bool has_envmap, const tesk::MaterialMaps& maps,
                  std::optional<tesk::MaterialShading> shading, std::optional<tesk::MaterialWater> water);
  // The symbol record of `name` (any case), made at the first call.
  uint32_t sym_for(const vfs::SourceVfs& vfs, std::string_view name, bool resolved, uint32_t material);
};

}  // namespace tesk_bake::source::scene
