/*
 * Reads a Halo 2 shader tag into a plain record and works out the role of its bitmaps from their
 * names. read_shader takes base and self-illumination from the properties block when they are
 * given there, then fills the gaps by running is_bump, is_detail and is_utility over the
 * postprocess block's bitmaps. classify_template and family_of read the template's name for its
 * traits, and detail_tiling searches the constants for a repeat count. Names are lower-cased
 * before they are tested, so the word lists must be lower case.
 */
#include "engines/halo2/material/shader.h"

#include <cmath>

#include "core/error.h"
#include "core/text.h"

namespace tesk_bake::halo2::material {
namespace {

std::string lower(std::string_view s) { return tesk::text::lower_ascii(s); }

// Returns a view into the caller's string, which must outlive it. A name with no separator comes
// back whole.
std::string_view file_of(std::string_view s) {
  const size_t cut = s.find_last_of("\\/");
  return cut == std::string_view::npos ? s : s.substr(cut + 1);
}

bool has(std::string_view s, std::string_view w) { return s.find(w) != std::string_view::npos; }

// A word is a folder of t when "\word\" is inside it or t starts with the word.
bool folder(std::string_view t, std::string_view w) {
  // The two tests differ in strictness: "decals\x" matches "decal" by its start, but
  // "shaders\decals\x" does not, since an inner folder must match exactly.
  return t.starts_with(w) || has(t, "\\" + std::string(w) + "\\");
}

// Columns after the name: blend, tiling slot, detail, env, illum, alpha test, lightmapped.
// family_of takes the first row whose name occurs in the file name, so a longer name must stand
// before any shorter one it contains: "tex_bump_env_illum" before "tex_bump_env", and both before
// "tex_bump".
constexpr TemplateFamily FAMILIES[] = {
    {"tex_bump_detail_blend_detail", 0, 0, true, false, false, false, true},
    {"tex_bump_detail_blend", 0, 0, true, false, false, false, true},
    {"tex_bump_detail_overlay", 0, 1, true, false, false, false, true},
    {"tex_bump_env_illum_combined", 0, 1, true, true, true, false, true},
    {"tex_bump_env_combined", 0, 1, true, true, false, false, true},
    {"tex_bump_env_no_detail", 0, 2, false, true, false, false, true},
    {"tex_bump_env_illum", 0, 1, true, true, true, false, true},
    {"tex_bump_env", 0, 1, true, true, false, false, true},
    {"tex_bump_illum_bloom", 0, 1, true, false, true, false, true},
    {"tex_bump_illum", 0, 1, true, false, true, false, true},
    {"tex_bump_alpha_test_single_pass", 0, 1, true, false, false, true, true},
    {"tex_bump_alpha_test", 0, 1, true, false, false, true, true},
    {"tex_alpha_test", 0, 1, true, false, false, true, true},
    {"tex_bump", 0, 1, true, false, false, false, true},
    {"two_alpha_env_detail", 1, 0, true, true, false, false, true},
    {"one_alpha_env_illum", 1, 2, false, true, true, false, true},
    {"one_alpha_env", 1, 2, false, true, false, false, true},
    {"water_pool_cube", 1, 2, false, true, false, false, false},
    {"plasma", 2, 2, false, false, true, false, false},
    {"one_add_two_plus_two", 2, 2, false, false, true, false, false},
    {"add", 2, 2, false, false, true, false, false},
};

bool near0(float v) { return std::fabs(v) < 0.001f; }

std::string tag_name(const vfs::Maps& maps, uint32_t tag) {
  const auto& tags = maps.map->tags;
  return tag < tags.size() ? tags[tag].name : std::string();
}

}  // namespace

bool is_utility(std::string_view name) {
  const std::string n = lower(name);
  if (n.starts_with("rasterizer\\")) return true;
  for (std::string_view w : {"reflection_maps", "cube_maps", "default_bitmaps", "corner_fade", "default_2d",
                             "default_detail", "default_vector"})
    if (has(n, w)) return true;
  return false;
}

bool is_bump(std::string_view name) {
  // Looks at the file name alone, so a folder called "x_bump_maps" does not make its contents bump
  // maps.
  const std::string f = lower(file_of(name));
  return f.ends_with("_bump") || f.ends_with("_bump_detail") || has(f, "_bump_");
}

bool is_detail(std::string_view name) {
  return has(lower(name), "detail_maps\\") || has(lower(file_of(name)), "detail");
}

TemplateFlags classify_template(std::string_view name) {
  const std::string t = lower(name);
  TemplateFlags f;
  // Substring tests on the whole path, so one template can raise several flags;
  // Materials::classify decides which of them count.
  f.sky = folder(t, "sky") || has(t, "\\sky_");
  f.transparent = folder(t, "transparent") || folder(t, "effect") || folder(t, "glass");
  f.additive = has(t, "add") || has(t, "glow") || has(t, "plasma");
  f.alpha_test = has(t, "alpha_test") || has(t, "alphatest");
  f.two_sided = has(t, "two_sided") || has(t, "double_sided") || has(t, "_2sided");
  f.decal = folder(t, "decal");
  f.illum = has(t, "illum");
  f.env = has(t, "env") || has(t, "reflect") || has(t, "chrome");
  return f;
}

std::optional<TemplateFamily> family_of(std::string_view name) {
  const std::string f = lower(file_of(name));
  for (const TemplateFamily& row : FAMILIES)
    if (has(f, row.name)) return row;
  return std::nullopt;
}

float detail_tiling(const std::vector<std::array<float, 4>>& c, uint8_t slot) {
  if (slot < 2) {
    // Slot 0 prefers constant 0 and slot 1 constant 2; slot 2 goes straight to the search below.
    const size_t k = slot == 0 ? 0 : 2;
    if (k < c.size() && c[k][0] > 0) {
      const float x = c[k][0], y = c[k][1];
      // In the preferred slot x and y may differ: (4, 8) gives 4.
      if (y > 0 && x > 1) return x;
      // Also accepts a scale spread over two constants: (4, 0) followed by (0, 4) gives 4.
      if (near0(y) && k + 1 < c.size() && near0(c[k + 1][0]) && c[k + 1][1] > 0 && x > 1) return x;
    }
  }
  for (size_t k = 0; k < c.size(); ++k) {
    const float x = c[k][0], y = c[k][1];
    if (!(x > 0 && x > 1)) continue;
    // Outside the preferred slot x and y must agree within 0.001: (4, 4) gives 4, while (4, 8) is
    // passed over.
    if (y > 0 && std::fabs(x - y) < 0.001f) return x;
    if (near0(y) && k + 1 < c.size() && near0(c[k + 1][0]) && c[k + 1][1] > 0 && std::fabs(x - c[k + 1][1]) < 0.001f)
      return x;
  }
  return 1.0f;
}

std::optional<Shader> read_shader(const vfs::Maps& maps, uint32_t tag) {
  Shader s;
  s.name = tag_name(maps, tag);
  cache::Block props, post;
  // Both blocks are fetched before anything is used; a failure here rejects the shader, while a
  // bitmap or constant list that fails later is merely emptied.
  try {
    const cache::Ref r = maps.meta(tag);
    props = r.block(cache::SHADER.properties);
    post = r.block(cache::SHADER.postprocess);
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
  if (!props.empty()) {
    s.base = props.at(0).tag(cache::SHADER_PROPERTIES.base);
    s.illum = props.at(0).tag(cache::SHADER_PROPERTIES.illum);
  }
  if (!post.empty()) {
    const cache::Ref p = post.at(0);
    if (const auto t = p.short_(cache::SHADER_POSTPROCESS.template_)) s.template_ = tag_name(maps, *t);
    try {
      for (cache::Ref b : p.block(cache::SHADER_POSTPROCESS.bitmaps))
        if (const auto i = b.short_(cache::SHADER_BITMAP.bitmap)) s.bitmaps.push_back({*i, tag_name(maps, *i)});
    } catch (const tesk::Error&) {
      s.bitmaps.clear();
    }
    try {
      for (cache::Ref k : p.block(cache::SHADER_POSTPROCESS.constants)) {
        try {
          constexpr auto L = cache::SHADER_CONSTANT;
          s.constants.push_back({k.f32(L.x), k.f32(L.y), k.f32(L.z), k.f32(L.w)});
        } catch (const tesk::Error&) {
        }
      }
    } catch (const tesk::Error&) {
      s.constants.clear();
    }
  }
  for (const Bitmap& b : s.bitmaps) {
    // Bump is tested first, so "wall_bump_detail" is never taken as a detail map. The nested test
    // keeps the first bump and stops later ones from reaching the detail branch.
    if (is_bump(b.name)) {
      if (!s.bump) s.bump = b.tag;
    } else if (is_detail(b.name) && !is_utility(b.name) && !s.detail) {
      s.detail = b.tag;
    }
  }
  // Falls back to the first listed bitmap that has none of the three other roles.
  if (!s.base)
    for (const Bitmap& b : s.bitmaps)
      if (!is_bump(b.name) && !is_utility(b.name) && !is_detail(b.name)) {
        s.base = b.tag;
        break;
      }
  if (!s.illum)
    for (const Bitmap& b : s.bitmaps) {
      // Skipping the base keeps a base map with "glow" in its name from also becoming the
      // self-illumination map.
      if ((s.base && b.tag == *s.base) || is_bump(b.name) || is_utility(b.name)) continue;
      const std::string f = lower(file_of(b.name));
      if (has(f, "illum") || has(f, "glow") || has(f, "emissive") || f.ends_with("_light") || f.ends_with("_lights")) {
        s.illum = b.tag;
        break;
      }
    }
  // With no postprocess block the base can only have come from the properties; a utility texture
  // there is dropped, and Materials::classify then uses "$white" or "$placeholder".
  if (s.base && is_utility(tag_name(maps, *s.base)) && post.empty()) s.base.reset();
  // Without constants the default (1, 1, 0, 0) stays.
  if (!s.constants.empty()) s.first_constant = s.constants[0];
  return s;
}

}  // namespace tesk_bake::halo2::material
