/*
 * Walks the map's textures once and decides for each whether it is skipped, becomes a sky material
 * or becomes a drawn material. A shared State gathers the images, the merged materials, the first
 * sky and sun, and the lists for the report. Materials name their image by its index in one
 * growing list, and a resolved path leads back to that index, so textures that use the same file
 * share it. After the walk the finishing step takes images and materials and returns a remap
 * table, which is applied to the indices held per texture and per symbol. Until that point those
 * indices count into the State's list, not the final one.
 */
#include "engines/q3/scene/classify.h"

#include <fmt/core.h>

#include <algorithm>
#include <string_view>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "engines/q3/scene/log_channel.h"
#include "engines/q3/scene/flags.h"
#include "engines/q3/scene/merge.h"
#include "images/materials/finish.h"
#include "scene/ir/names.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace tesk_bake::q3::scene {
namespace {

using bake::atlas::Loaded;
using bake::atlas::RgbaImage;

// These texts are both the keys of the report's skipped shaders and the reason stored in a skipped
// symbol.
constexpr std::string_view NOT_DRAWN = "not drawn (nodraw/clip/hint/trigger)";
constexpr std::string_view AUTOSPRITE = "autosprite (camera-facing billboard)";
constexpr uint32_t SURF_SKY = 0x4, SURF_NOLIGHTMAP = 0x400;
constexpr uint8_t DEFORM_MOVE = 3;

std::string lower(std::string_view s) { return tesk::text::lower_ascii(s); }

// Sky materials all get this kind and the same white image, so their look keys are equal. What can
// still keep two of them apart in the merge is their animation.
tesk::MaterialKind sky_kind() {
  tesk::MaterialKind k;
  k.sort = 2;
  k.blend = tesk::BlendMode::Opaque;
  k.depth_write = true;
  k.sky = true;
  return k;
}

// Every other shading value stays at the record's defaults, which are the fixed ones.
tesk::MaterialShading shading_of(std::optional<tesk::MaterialAnim> anim, bool lightmapped) {
  tesk::MaterialShading s;
  s.anim = std::move(anim);
  s.lightmapped = lightmapped;
  return s;
}

RgbaImage solid_white() { return RgbaImage{{255, 255, 255, 255}, 1, 1}; }

// Magenta and dark grey cells of 8 x 8: a missing image is plain to see in the level.
RgbaImage checkerboard() {
  // The cell colour follows the parity of its column plus row. Texel (9, 3) lies in cell (1, 0),
  // sum 1, so it is dark grey; texel (9, 12) lies in cell (1, 1), sum 2, so it is magenta.
  RgbaImage img;
  img.width = img.height = 64;
  img.pixels.resize(64 * 64 * 4);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* p = &img.pixels[(y * 64 + x) * 4];
      const bool magenta = (x / 8 + y / 8) % 2 == 0;
      p[0] = magenta ? 255 : 16;
      p[1] = magenta ? 0 : 16;
      p[2] = magenta ? 255 : 16;
      p[3] = 255;
    }
  return img;
}

// The image gets no path entry, so a caller that wants to find it again must keep the returned
// index.
uint32_t add_image(Images& images, RgbaImage pixels) {
  images.list.push_back(Loaded{std::move(pixels), std::nullopt});
  return static_cast<uint32_t>(images.list.size() - 1);
}

// Mean colour of the texels that are not fully transparent; white when none is.
tesk::Vec3 mean_colour(const RgbaImage& img) {
  // Bounded by the pixel data as well as by the dimensions, so a size larger than the buffer does
  // not read past its end.
  const size_t texels = std::min<size_t>(size_t(img.width) * img.height, img.pixels.size() / 4);
  double r = 0, g = 0, b = 0;
  size_t n = 0;
  for (size_t i = 0; i < texels; ++i) {
    const uint8_t* p = &img.pixels[i * 4];
    if (p[3] == 0) continue;
    r += p[0];
    g += p[1];
    b += p[2];
    ++n;
  }
  if (n == 0) return {1, 1, 1};
  // Brings the byte sums to the range 0 to 1. Two counted texels with red 255 and 0 give 255 / (2
  // * 255) = 0.5.
  const double d = double(n) * 255.0;
  return {static_cast<float>(r / d), static_cast<float>(g / d), static_cast<float>(b / d)};
}

// The first deform in level axes: a move's vector turns with the level's y-up frame.
std::optional<tesk::Deform> level_deform(const shader::ShaderDef& def) {
  std::optional<tesk::Deform> d = def.deform;
  // The map is z-up, so (1, 2, 3) becomes (1, 3, -2). Other kinds of deform keep their vector as
  // it is.
  if (d && d->kind == DEFORM_MOVE) d->vector = {d->vector.x, d->vector.z, -d->vector.y};
  return d;
}

// The surface parms are sorted, so the text does not depend on the order of their container; the
// derived words then follow in the fixed order below. Parms "trans" and "nonsolid" with a cull
// other than 0 give "nonsolid trans nocull".
std::string props_of(const shader::ShaderDef& def) {
  std::vector<std::string> words(def.surface_parms.begin(), def.surface_parms.end());
  std::sort(words.begin(), words.end());
  const shader::Stage* diffuse = def.diffuse_stage();
  if (def.sky) words.emplace_back("sky");
  if (def.has_deform) words.emplace_back("deformed");
  if (diffuse && !diffuse->tcmods.empty()) words.emplace_back("tcmod");
  if (def.autosprite) words.emplace_back("autosprite");
  if (def.polygon_offset) words.emplace_back("polygonoffset");
  if (def.cull != 0) words.emplace_back("nocull");
  if (def.sort) words.push_back(fmt::format("sort={}", unsigned(*def.sort)));
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Whether assembly draws the material in white instead of its vertex colours.
uint8_t white_vertex_of(const shader::ShaderDef& def) {
  if (!def.stages.empty()) {
    // A filter stage in front counts when it has no map or samples a texture. If its map is
    // something else, the test falls through and the identity setting of the diffuse stage
    // decides.
    const shader::Stage& first = def.stages.front();
    if (first.blend == shader::BlendFunc::Filter && (!first.map || first.textured())) return 1;
  }
  const shader::Stage* diffuse = def.diffuse_stage();
  return diffuse && diffuse->identity ? 1 : 0;
}

// Working state of one classify call; it keeps references to the search path and the report, so it
// must not outlive them. `white` grows in step with `materials`, and both use the same index.
// `keys` holds indices into `materials`, while a look's albedo is an index into `images.list`.
// Nothing is removed from these lists during the walk, so an index once handed out stays valid.
struct State {
  State(const pk3::Vfs& v, uint32_t l, bake::report::Report& r) : vfs(v), limit(l), report(r) {}

  const pk3::Vfs& vfs;
  uint32_t limit;
  bake::report::Report& report;
  Images images;
  KeyMap keys;
  std::vector<tesk::Material> materials;
  std::vector<uint8_t> white;
  std::optional<uint32_t> sky_image;
  std::unordered_map<std::string, uint32_t> placeholders;  // by missing shader name
  std::vector<std::optional<tesk::Vec3>> colours;  // per image, filled on first use
  std::unordered_map<std::string, std::optional<tesk::Vec3>> light_colours;  // by light image name
  uint64_t animated = 0;
  std::vector<std::string> stacked, missing_frames;
  std::optional<SkyName> sky;
  std::optional<std::array<float, 6>> sun;

  // The material of a look, merged into an earlier equal one or appended.
  uint32_t material(const std::string& name, const LookKey& key, tesk::MaterialShading shading,
                    std::optional<tesk::MaterialWater> water, const tesk::MaterialPbr& evidence,
                    const tesk::MaterialFactors& factors, uint8_t white_vertex) {
    std::optional<tesk::MaterialShading> s = std::move(shading);
    // On a hit the earlier material stays as it is: the name, factors and white flag passed in
    // here are dropped, since they take no part in the comparison.
    if (auto hit = same_material(materials, keys, key, s, water, evidence)) return *hit;
    tesk::Material m;
    m.name = name;
    m.texture = key.albedo;
    m.kind = key.kind;
    m.pbr = evidence;
    m.factors = factors;
    m.shading = std::move(s);
    m.water = std::move(water);
    const auto index = static_cast<uint32_t>(materials.size());
    materials.push_back(std::move(m));
    white.push_back(white_vertex);
    // A key maps to a list, because materials with the same image and kind can still differ in
    // shading, water or evidence.
    keys[key].push_back(index);
    return index;
  }

  // The cache is grown to the image list on each call, since images are added between calls. The
  // resize must come before the reference is taken, or the reference could dangle.
  tesk::Vec3 colour_of(uint32_t image) {
    if (colours.size() < images.list.size()) colours.resize(images.list.size());
    auto& c = colours[image];
    if (!c) c = mean_colour(images.list[image].pixels);
    return *c;
  }

  // The colour of a q3map_lightimage at full size, each one read and decoded once per
  // map; none when missing or undecodable.
  std::optional<tesk::Vec3> light_image_colour(const std::string& name) {
    // The entry goes in empty before the image is looked up, so a missing or broken image is
    // remembered as none. A decode failure is also noted in the list shared with the texture
    // loaders, which then do not try that path either.
    auto [it, fresh] = light_colours.try_emplace(name);
    if (!fresh) return it->second;
    if (auto found = vfs.find_image(name); found && !images.failed.count(found->first)) {
      try {
        it->second = mean_colour(bake::atlas::decode(found->first, found->second));
      } catch (const tesk::Error& e) {
        // The albedo gives the colour instead.
        images.failed.emplace(found->first, e.message());
      }
    }
    return it->second;
  }

  uint32_t sky_material(const std::string& name, const shader::ShaderDef* def) {
    if (def) {
      // The first sky box and the first sun in texture order win, each on its own, so they can
      // come from two different shaders.
      if (!sky && def->sky_box) sky = SkyName{*def->sky_box, def->cloud_height};
      if (!sun && def->sun) sun = def->sun;
    }
    // All sky materials share one white texel. The sky box itself leaves by name through `sky`,
    // not as an image of the material.
    if (!sky_image) sky_image = add_image(images, solid_white());
    std::optional<tesk::MaterialAnim> anim;
    if (def && def->sky && !def->stages.empty()) {
      std::vector<uint32_t> frames;
      const shader::Stage* first = nullptr;
      // Each textured stage adds its image as a frame, and the first one is handed on for the
      // animation. An image that does not load is left out, so there can be fewer frames than
      // textured stages. With no textured stage, `first` stays null and the list is empty.
      for (const shader::Stage& s : def->stages) {
        if (!s.textured()) continue;
        if (!first) first = &s;
        if (auto i = intern_image(vfs, limit, images, *s.map)) frames.push_back(*i);
      }
      anim = stage_anim(first, std::move(frames), level_deform(*def));
    }
    const bool animated_here = anim.has_value();
    const uint32_t index =
        material(name, LookKey{*sky_image, sky_kind()}, shading_of(std::move(anim), false), std::nullopt, {},
                 tesk::DEFAULT_FACTORS, 1);
    if (animated_here) ++animated;
    if (def && def->deform_count >= 2) stacked.push_back(name);
    report.sky_shaders.push_back(name);
    return index;
  }

  // A checkerboard of each missing name's own, so that no later merge folds two missing
  // shaders into one material named after the first.
  uint32_t placeholder_for(const std::string& name) {
    // The 0 is overwritten at once for a new name; a name seen before gets the checkerboard it
    // already has.
    auto [it, fresh] = placeholders.try_emplace(name, 0);
    if (fresh) it->second = add_image(images, checkerboard());
    return it->second;
  }

  // The albedo is settled first, because the frames, the light colour and the look key are built
  // from it. `def` may be the empty definition, in which case the texture's own name leads to the
  // image. `sym` receives the path of the image, or the wanted name when nothing was found.
  uint32_t drawn_material(const std::string& name, const shader::ShaderDef& def, uint32_t surface_flags,
                          tesk::symbols::MaterialSym& sym) {
    const shader::Stage* diffuse = def.diffuse_stage();
    // A diffuse stage comes before the editor image, and the shader's name is the last resort. A
    // shader "a" with no diffuse stage and editor image "b" looks for "b" and then for "a". The
    // diffuse stage must have a map, as it is dereferenced unchecked.
    const std::string wanted = diffuse ? *diffuse->map : def.editor_image ? *def.editor_image : name;
    auto found = vfs.find_image(wanted);
    if (!found && wanted != name) found = vfs.find_image(name);

    uint32_t albedo = 0;
    if (!found) {
      report.unresolved_textures.push_back(fmt::format("{} (wanted {})", name, wanted));
      albedo = placeholder_for(name);
      sym.albedo = wanted;
    } else {
      auto& [path, bytes] = *found;
      sym.albedo = path;
      // The image may have been loaded here or by intern_image; both record it under its path.
      if (auto it = images.by_path.find(path); it != images.by_path.end()) {
        albedo = it->second;
      } else {
        std::optional<Loaded> loaded;
        std::optional<std::string> why;
        // A path that failed earlier is not decoded again, but the failure is still reported under
        // this shader's name.
        if (auto f = images.failed.find(path); f != images.failed.end()) {
          why = f->second;
        } else {
          try {
            loaded = bake::atlas::load_texture(path, std::move(bytes), limit);
          } catch (const tesk::Error& e) {
            why = e.message();
            images.failed.emplace(path, *why);
          }
        }
        if (why) {
          tesk::log::warn(LOG, "{}: {}", name, *why);
          report.unresolved_textures.push_back(fmt::format("{} ({} would not decode)", name, path));
        }
        // A file that does not decode keeps a checkerboard of its own, so it is tried once.
        if (loaded) {
          images.list.push_back(std::move(*loaded));
          albedo = static_cast<uint32_t>(images.list.size() - 1);
        } else {
          albedo = add_image(images, checkerboard());
        }
        // Recorded for a checkerboard too, so later shaders with this path share it. intern_image
        // looks here before it looks at the failures, so it then returns the checkerboard as well.
        images.by_path.emplace(path, albedo);
      }
    }

    tesk::MaterialPbr evidence;
    evidence.parms = def.parms();
    evidence.surface_light = def.surface_light;
    if (auto glow = def.glow_map()) evidence.glow = intern_image(vfs, limit, images, *glow);

    std::vector<uint32_t> frames;
    // Frame 0 is the albedo resolved above, so the loop starts at 1. A missing frame is filled
    // with the albedo to keep the number and order of the frames: a, b, c without b becomes a, a,
    // c.
    if (diffuse && !diffuse->frames.empty()) {
      frames.push_back(albedo);
      for (size_t f = 1; f < diffuse->frames.size(); ++f) {
        if (auto i = intern_image(vfs, limit, images, diffuse->frames[f])) {
          frames.push_back(*i);
        } else {
          frames.push_back(albedo);
          missing_frames.push_back(fmt::format("{} ({})", name, diffuse->frames[f]));
        }
      }
    }

    std::optional<tesk::Vec3> light;
    if (def.light_image) light = light_image_colour(*def.light_image);
    // The light image wins over the albedo, whose mean colour is only worked out when it is
    // needed.
    evidence.light_color = light ? *light : colour_of(albedo);

    const uint16_t parms = evidence.parms;
    // Either the shader's parms or the map's surface flags can turn the lightmap off. Lava and
    // slime go without one in any case.
    const bool lightmapped = !(parms & (tesk::PARM_NOLIGHTMAP | tesk::PARM_LAVA | tesk::PARM_SLIME)) &&
                             !(surface_flags & SURF_NOLIGHTMAP);
    std::optional<tesk::Deform> deform = level_deform(def);
    const bool animated_here = deform || (diffuse && (!diffuse->tcmods.empty() || diffuse->rgb_wave ||
                                                      diffuse->alpha_wave || frames.size() > 1));
    std::optional<tesk::MaterialAnim> anim;
    if (animated_here) {
      // A lone frame is just the albedo, which the material already names, so the list is emptied
      // and only the other motion is carried.
      if (frames.size() < 2) frames.clear();
      anim = stage_anim(diffuse, std::move(frames), std::move(deform));
    }

    std::optional<tesk::MaterialWater> water;
    if (parms & tesk::PARM_WATER) {
      tesk::MaterialWater w;
      // The fog takes the light colour found above, so this step has to come after it.
      w.fog_color = evidence.light_color;
      w.fog_start = 0;
      w.fog_end = 512;
      w.reflect_tint = w.refract_tint = {1, 1, 1};
      w.reflect_amount = 1.0f;
      w.refract_amount = 0.2f;
      water = w;
    }

    const tesk::MaterialKind kind = def.kind();
    const uint32_t index = material(name, LookKey{albedo, kind}, shading_of(std::move(anim), lightmapped),
                                    std::move(water), evidence, ir::factors_from_evidence(name, kind, evidence),
                                    white_vertex_of(def));
    if (animated_here) ++animated;
    if (def.deform_count >= 2) stacked.push_back(name);
    return index;
  }
};

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

}  // namespace

std::optional<uint32_t> intern_image(const pk3::Vfs& vfs, uint32_t limit, Images& images, std::string_view name) {
  // A name seen before answers from the path it resolved to, without reading it again.
  if (auto seen = images.by_name.find(std::string(name)); seen != images.by_name.end()) {
    // An empty value means that an earlier lookup found nothing.
    if (!seen->second) return std::nullopt;
    if (auto it = images.by_path.find(*seen->second); it != images.by_path.end()) return it->second;
    if (images.failed.count(*seen->second)) return std::nullopt;
  }
  auto found = vfs.find_image(name);
  images.by_name.insert_or_assign(std::string(name), found ? std::optional<std::string>(found->first) : std::nullopt);
  if (!found) return std::nullopt;
  // Different names can lead to one path, so the path is checked before anything is decoded.
  if (auto it = images.by_path.find(found->first); it != images.by_path.end()) return it->second;
  if (images.failed.count(found->first)) return std::nullopt;
  try {
    // The list grows only when the load returns. A failure leaves it unchanged, so the index taken
    // below is that of the new image.
    images.list.push_back(bake::atlas::load_texture(found->first, std::move(found->second), limit));
  } catch (const tesk::Error& e) {
    images.failed.emplace(std::move(found->first), e.message());
    return std::nullopt;
  }
  const auto index = static_cast<uint32_t>(images.list.size() - 1);
  images.by_path.emplace(std::move(found->first), index);
  return index;
}

Classified classify(std::span<const bsp::Texture> textures, const shader::ShaderSet& shaders, const pk3::Vfs& vfs,
                    const bake::report::Options& options, bake::report::Report& report,
                    const tesk::Progress& progress) {
  State st(vfs, options.textures_max, report);
  Classified out;
  // Serves textures without a shader definition, so drawn_material needs no null case.
  const shader::ShaderDef empty;
  const size_t n = textures.size();
  out.texture_materials.reserve(n);
  out.texture_symbols.reserve(n);
  out.material_symbols.reserve(n);

  for (size_t i = 0; i < n; ++i) {
    tesk::report(progress, "textures", float(double(i) / double(std::max<size_t>(n, 1))));
    const bsp::Texture& tex = textures[i];
    // The lower-case name is used for the shader, the image lookup and the symbol, so spellings
    // that differ only in case lead to the same result.
    const std::string name = lower(tex.name);
    const shader::ShaderDef* def = shaders.get(name);
    const auto surface = static_cast<uint32_t>(tex.flags);

    tesk::symbols::MaterialSym sym;
    sym.name = name;
    sym.flags_label = bsp::describe(tex.flags, tex.contents);
    sym.surface_flags = surface;
    sym.contents_flags = static_cast<uint32_t>(tex.contents);
    if (def) {
      sym.shader = def->name;
      sym.script = def->file;
      sym.surface_parms = def->parms();
      sym.props = props_of(*def);
    }

    std::optional<std::string_view> skip;
    std::optional<uint32_t> material;
    // The order of the tests matters. An invisible sky texture is skipped, and a sky shader with
    // autosprite still becomes a sky material.
    if (is_invisible(tex, shaders)) {
      skip = NOT_DRAWN;
    } else if ((surface & SURF_SKY) || (def && (def->sky || def->surface_parms.contains("sky")))) {
      material = st.sky_material(name, def);
    } else if (def && def->autosprite) {
      skip = AUTOSPRITE;
    } else {
      material = st.drawn_material(name, def ? *def : empty, surface, sym);
    }
    if (skip) {
      report.skipped_shaders[std::string(*skip)].push_back(name);
      sym.skipped = std::string(*skip);
    }
    sym.baked = material;
    out.texture_materials.push_back(material);
    // Read before the push below. Each texture adds one symbol, skipped or not, so texture i gets
    // symbol i.
    out.texture_symbols.push_back(static_cast<uint32_t>(out.material_symbols.size()));
    out.material_symbols.push_back(std::move(sym));
  }

  std::vector<ir::TexEntry> entries;
  entries.reserve(st.images.list.size());
  // The images move over in list order, so the texture indices inside the materials still fit the
  // entries.
  for (Loaded& l : st.images.list) entries.emplace_back(std::move(l));
  st.images.list.clear();
  ir::FinishedMaterials fin =
      ir::finish_materials(std::move(entries), std::move(st.materials), std::move(st.white), options, report, progress,
                           [](size_t) { return std::optional<Loaded>{}; });

  auto remap = [&](std::optional<uint32_t>& m) {
    // With a remap table of 0, 0, 1, materials 0 and 1 both become 0 and material 2 becomes 1. An
    // index past the table becomes none.
    if (m) m = *m < fin.remap.size() ? std::optional<uint32_t>(fin.remap[*m]) : std::nullopt;
  };
  for (auto& m : out.texture_materials) remap(m);
  for (auto& s : out.material_symbols) remap(s.baked);
  out.images = std::move(fin.textures);
  out.texture_sources = std::move(fin.previews);
  out.materials = std::move(fin.materials);
  out.white_vertex = std::move(fin.flags);
  out.sky = std::move(st.sky);
  out.sun = st.sun;

  if (st.animated)
    report.note(fmt::format("{} materials carry shader animation (tcMod, rgbGen/alphaGen wave, animMap, deformVertexes)",
                            st.animated));
  if (!st.stacked.empty())
    report.note(fmt::format("{} shaders stack more than one deformVertexes; only the first is carried", st.stacked.size()));
  if (!st.missing_frames.empty())
    report.note(fmt::format("{} animMap frames not found, replaced by the first frame: {}", st.missing_frames.size(),
                            joined(st.missing_frames)));
  return out;
}

}  // namespace tesk_bake::q3::scene
