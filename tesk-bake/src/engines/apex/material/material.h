// Apex "matl" assets as level materials: the texture list and render-state snapshot of a
// material, its textures sorted into slots, and the table of the world's and props'
// materials sharing one image list that is decoded in parallel.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/progress.h"
#include "engines/apex/bsp/bsp.h"
#include "engines/apex/rpak/rpak.h"
#include "engines/apex/vfs/vfs.h"
#include "geometry/material.h"
#include "images/atlas/atlas.h"
#include "scene/report/options.h"

namespace tesk_bake::apex::material {

// Most texture bindings one material may have.
inline constexpr uint64_t MAX_TEXTURES = 64;

struct Matl {
  std::string name;
  std::vector<uint64_t> textures;  // binding order; 0 is an empty binding
  uint64_t snapshot = 0;
  uint32_t flags = 0;
  uint64_t guid = 0;
};

struct Resolved {
  bool masked = false;
  uint64_t mask = 0;  // meaningful when `masked`
  tesk::Material material;
  std::vector<std::pair<uint8_t, uint64_t>> slots;  // (slot, texture GUID), one per slot
  bool sky = false;
  bool unresolved = false;           // no readable matl: drawn with a placeholder of its own
  std::vector<std::string> refused;  // assets of a version this build does not read, one line each
};

struct Image {
  std::optional<uint64_t> mask;  // folded into the colour's alpha
  uint64_t guid = 0;
  uint8_t slot = 0;
  std::string placeholder;  // non-empty: no texture but the placeholder of this unresolved material
};

struct Table {
  std::vector<tesk::Material> materials;
  std::vector<bool> sky, alpha_blend;
  std::vector<Image> images;
  std::map<std::pair<uint64_t, std::optional<uint64_t>>, uint32_t> index;
  std::map<std::string, uint32_t, std::less<>> placeholders;  // unresolved name -> image
  std::vector<std::string> notes;  // the refused assets of the bound materials, in binding order, each once
  std::set<std::string, std::less<>> noted;  // what `notes` holds

  // Room for `more` materials, so pushing them moves none of the earlier ones.
  void reserve(size_t more);
  uint32_t push(Resolved r);

  // Points `m` (r's material, already in the list) at r's images, adding the new ones
  // to the image list, and appends its sky and alpha-blend flags.
  void bind(const Resolved& r, tesk::Material& m);
};

Matl read(const rpak::Rpak& pak, const rpak::AssetEntry& entry);
// Nothing when missing, not a matl or unreadable (logged at debug level as `name`; an
// unreadable one's reason, naming `name`, in `refused` when given).
std::optional<Matl> find(const vfs::ApexVfs& view, uint64_t guid, const std::string& name,
                         std::vector<std::string>* refused = nullptr);
std::string world_material_name(const std::string& name);
// (state word, translucent) of an msnp asset.
std::optional<std::pair<uint16_t, bool>> snapshot(const vfs::ApexVfs& view, uint64_t guid);
Resolved resolved(const vfs::ApexVfs& view, const std::string& name, const std::optional<Matl>& matl, bool sky,
                  bool translucent);
Resolved resolve(const vfs::ApexVfs& view, const std::string& name, uint32_t flags);
Resolved resolve_guid(const vfs::ApexVfs& view, uint64_t guid);
Table table(const vfs::ApexVfs& view, const bsp::Rbsp& rbsp);

using ImageResult = std::variant<bake::atlas::Loaded, tesk::Error>;
// One result per image, in list order; each image fails on its own (a placeholder image
// with an error the caller replaces).
std::vector<ImageResult> load_images(const vfs::ApexVfs& view, const std::vector<Image>& images,
                                     const bake::report::Options& options, const tesk::Progress& progress);

}  // namespace tesk_bake::apex::material
