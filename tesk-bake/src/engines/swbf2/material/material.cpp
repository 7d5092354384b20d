/*
 * Builds level materials from requests and loads their textures on first use. resolve looks in its
 * cache, asks texture for the first slot's image, decodes the flags into blending, sorting and
 * factors, and appends the material with its symbol. Indices handed out stay valid because the
 * vectors here only grow.
 */
#include "engines/swbf2/material/material.h"

#include <algorithm>

#include <fmt/core.h>

#include "core/error.h"
#include "engines/swbf2/texture/texture.h"
#include "scene/ir/names.h"

namespace tesk_bake::swbf2::material {

namespace {

// Opaque white, 4 by 4 pixels of four bytes each, so the material's own colour factors show
// unchanged.
bake::atlas::Loaded placeholder() {
  bake::atlas::Loaded l;
  l.pixels.width = 4;
  l.pixels.height = 4;
  l.pixels.pixels.assign(4 * 4 * 4, 255);
  return l;
}

}  // namespace

// Failures are cached as an empty index, so a missing or unreadable texture is looked up and
// recorded once per lower-case name.
std::pair<bool, uint32_t> Materials::texture(const std::string& name, bake::report::Report& report) {
  std::string key = ucfb::lower(name);
  if (auto it = texture_cache.find(key); it != texture_cache.end())
    return {it->second.has_value(), it->second.value_or(0)};
  std::optional<uint32_t> index;
  if (auto chunk = level.asset("tex_", key, mode_layer)) {
    try {
      // If load throws, nothing has been appended and the index stays empty.
      textures.push_back(texture::load(*chunk));
      index = static_cast<uint32_t>(textures.size() - 1);
    } catch (const tesk::Error& e) {
      report.unresolved_textures.push_back(fmt::format("texture {}: {}", name, e.message()));
    }
  } else {
    side_pack_textures.push_back(key);
  }
  texture_cache.emplace(key, index);
  return {index.has_value(), index.value_or(0)};
}

Resolved Materials::resolve(const Request& request, bake::report::Report& report) {
  const std::string name = request.textures[0].value_or("");
  std::string key = name;
  // The NUL keeps name and flags apart: without it, "a1" with flags 2 and "a" with flags 12 would
  // share a key.
  key.push_back('\0');
  key += std::to_string(request.material_flags);
  if (auto it = resolved.find(key); it != resolved.end()) return it->second;

  // Slots 1 to 3 are only counted, and only when the material is first made; the image comes from
  // slot 0.
  for (size_t i = 1; i < 4; ++i) extra_slot_names += request.textures[i].has_value();
  uint32_t tex = 0;
  bool found = false;
  if (!name.empty()) std::tie(found, tex) = texture(name, report);
  if (!found) {
    textures.push_back(placeholder());
    tex = static_cast<uint32_t>(textures.size() - 1);
  }

  const uint32_t f = request.material_flags;
  tesk::MaterialKind kind;
  kind.two_sided = f & 0x2;
  kind.env_map = f & 0x100;
  // Additive is tested before alpha, so flags 0x44 give an additive material. Neither of these
  // writes depth.
  if (f & 0x40) {
    kind.blend = tesk::BlendMode::Additive, kind.depth_write = false, kind.sort = 9;
  } else if (f & 0x4) {
    kind.blend = tesk::BlendMode::Alpha, kind.depth_write = false, kind.sort = 6;
  } else {
    kind.blend = tesk::BlendMode::Opaque, kind.depth_write = true;
    if (f & 0x2) kind.alpha_test = tesk::AlphaFunc::Ge128, kind.sort = 5;
    else kind.sort = 3;
  }
  const uint16_t surface = ir::surface_from_name(name);
  tesk::Material m;
  m.name = name.empty() ? fmt::format("swbf2/untextured_{:x}", f) : fmt::format("swbf2/{}", name);
  m.kind = kind;
  m.texture = tex;
  m.pbr.parms = surface;
  m.factors = ir::factors_from_evidence(name, kind, m.pbr);
  // Overwrites the first four factors, so it must follow factors_from_evidence.
  for (int i = 0; i < 4; ++i) m.factors[i] = request.diffuse[i] / 255.0f;
  // A higher specular power gives a lower factor: 50 gives about 0.61, and 128 or more stops at
  // 0.05.
  if (f & 0x80) m.factors[4] = std::clamp(1.0f - std::clamp(request.specular_power / 128.0f, 0.0f, 1.0f), 0.05f, 1.0f);
  if (f & 0x10) m.factors[11] = 1.0f;

  tesk::symbols::MaterialSym sym;
  sym.name = m.name;
  sym.shader = fmt::format("swbf2 flags {:#x}", f);
  sym.albedo = name;
  sym.surface_parms = surface;

  // The three vectors grow together, so one index serves them all.
  materials.push_back(std::move(m));
  material_bytes.push_back(0);
  symbols.push_back(std::move(sym));
  Resolved r{static_cast<uint32_t>(materials.size() - 1), (f & 0x200) != 0};
  resolved.emplace(std::move(key), r);
  return r;
}

uint32_t Materials::terrain_layer(const std::string& layer, bake::report::Report& report) {
  Request r;
  // Sets 0x200 for vertex colours and none of the blend bits, so a layer resolves as opaque with
  // sort 3.
  r.material_flags = 0x201;
  r.textures[0] = layer;
  return resolve(r, report).material;
}

}  // namespace tesk_bake::swbf2::material
