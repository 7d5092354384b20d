/*
 * Ends a frontend's material work: derives from the materials how each texture is used, merges
 * materials that match, encodes textures on the pool and fills in the report. Decisions are taken
 * from the unmerged list and steer both the merge and the encoding. Texture indices stay as they
 * are, while merging renumbers materials and `remap` leads from each old index to the new one. A
 * texture may arrive already encoded; it is kept if it meets the decisions, else its source is
 * requested again through `reload`. Encoding errors are held until the pool has finished and then
 * thrown on the calling thread.
 */
#include "images/materials/finish.h"

#include <stb_image_resize.h>

#include <cmath>
#include <unordered_map>

#include "core/error.h"
#include "core/pool.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace tesk_bake::ir {

using bake::atlas::Loaded;
using bake::atlas::RgbaImage;

namespace {

// The level refuses images over this side; no use's cap goes above it.
constexpr uint32_t SIDE_CAP = 16384;

}  // namespace

// Values past the table, USE_NONE among them, read as "albedo", in line with the use 0 that
// `finish_materials` gives to textures no material names.
const char* use_name(TexUse use) {
  static const char* const NAMES[] = {"albedo", "normal", "orm", "emissive", "specular",
                                      "detail", "lightmap", "direction", "data"};
  return use < 9 ? NAMES[use] : "albedo";
}

// Gives each texture one use, though several materials may name it in different roles. Albedo wins
// whatever the order; among the other roles the first claim stays. A texture that is a normal map
// in material 0 and the albedo of material 1 ends with use 0. Textures not named keep USE_NONE.
TexDecisions decide_textures(const std::vector<tesk::Material>& materials, size_t count) {
  TexDecisions d;
  d.uses.assign(count, USE_NONE);
  d.no_mips.assign(count, false);
  d.alpha.assign(count, false);
  d.alpha_mask.assign(count, false);
  // An index at or past `count` is treated like an absent map, so it can never write outside the
  // lists.
  auto in = [&](std::optional<uint32_t> i) { return i && *i < count; };
  auto claim = [&](std::optional<uint32_t> i, TexUse use) {
    if (in(i) && d.uses[*i] == USE_NONE) d.uses[*i] = use;
  };
  for (const tesk::Material& m : materials) {
    const std::optional<uint32_t> albedo = m.texture;
    const tesk::MaterialMaps& maps = m.maps;
    if (in(albedo)) d.uses[*albedo] = 0;
    claim(maps.normal, 1);
    claim(maps.orm, 2);
    claim(maps.emissive, 3);
    // Assigned, not claimed: a second albedo overrides a use taken earlier, just as the first
    // does.
    if (in(maps.albedo_b)) d.uses[*maps.albedo_b] = 0;
    claim(maps.specular, 4);
    claim(maps.detail, 5);
    claim(maps.normal_b, 1);
    claim(maps.orm_b, 2);
    // One such material turns mips off for its textures everywhere, including in other materials
    // that share them.
    if (m.kind.no_mips) {
      for (auto i : {albedo, maps.normal, maps.orm, maps.emissive, maps.albedo_b, maps.specular, maps.detail,
                     maps.normal_b, maps.orm_b})
        if (in(i)) d.no_mips[*i] = true;
    }
    if ((m.kind.alpha_test || m.kind.blend == tesk::BlendMode::Alpha) && in(albedo)) d.alpha[*albedo] = true;
    // A positive tint component, or an environment mask read from the albedo's alpha, means that
    // the alpha holds data the encoder has to preserve.
    if (m.shading) {
      const auto& t = m.shading->selfillum_tint;
      if ((t[0] > 0 || t[1] > 0 || t[2] > 0 || m.shading->envmap_mask == tesk::EnvMask::AlbedoAlpha) && in(albedo))
        d.alpha_mask[*albedo] = true;
    }
    // The height selects whose alpha carries the mask: 1 the albedo's, another non-zero value that
    // of `albedo_b`, and 0 neither.
    if (m.mask && m.mask->height != 0) {
      if (m.mask->height == 1) {
        if (in(albedo)) d.alpha_mask[*albedo] = true;
      } else if (in(maps.albedo_b)) {
        d.alpha_mask[*maps.albedo_b] = true;
      }
    }
  }
  return d;
}

// Scales the longer side to 64 and keeps the proportions: 1024x256 becomes 64x16. For 4096x16 the
// short side rounds to 0 and is raised to 1.
RgbaImage preview_of(const RgbaImage& img) {
  uint32_t w = std::max(img.width, 1u), h = std::max(img.height, 1u), m = std::max(w, h);
  if (m <= 64) return img;
  float s = 64.0f / float(m);
  uint32_t pw = std::max(1u, uint32_t(std::round(float(w) * s)));
  uint32_t ph = std::max(1u, uint32_t(std::round(float(h) * s)));
  RgbaImage out{std::vector<uint8_t>(size_t(pw) * ph * 4), pw, ph};
  // An image with an empty side has no pixels to resample, so its preview stays zeroed.
  if (img.width == 0 || img.height == 0) return out;
  stbir_resize_uint8_generic(img.pixels.data(), int(img.width), int(img.height), 0, out.pixels.data(), int(pw),
                             int(ph), 0, 4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                             STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

// The source blocks can be kept only while they match the pixels, so each step that changes pixels
// also resets `source`. Shrinking comes before the alpha bleed, which therefore works on the final
// size.
EncodedTex encode_texture(Loaded loaded, TexUse use, bool alpha, bool alpha_mask, bool no_mips,
                          const bake::report::Options& o) {
  // Use 4 shares the orm limit and use 5 the emissive one. A limit of 0 means SIDE_CAP, and larger
  // settings are lowered to it.
  uint32_t cap = use == 1 ? o.normal_max : (use == 2 || use == 4) ? o.orm_max : (use == 3 || use == 5) ? o.emissive_max : o.textures_max;
  cap = cap == 0 ? SIDE_CAP : std::min(cap, SIDE_CAP);
  uint32_t w = loaded.pixels.width, h = loaded.pixels.height;
  // For a block source its own size is tested against the cap, not that of the decoded pixels.
  if (loaded.source)
    if (auto* b = std::get_if<bake::atlas::SourceBlocks>(&*loaded.source)) w = b->width, h = b->height;
  if (w > cap || h > cap) {
    loaded.full();
    while (loaded.pixels.width > cap || loaded.pixels.height > cap)
      loaded.pixels = bake::atlas::downsample(loaded.pixels, use);
    loaded.source.reset();
  }
  if (alpha && use == 0) {
    loaded.full();
    // The blocks survive when the bleed reports no change.
    if (bake::atlas::bleed_alpha_edges(loaded.pixels, 8)) loaded.source.reset();
  }
  EncodedTex out;
  // Taken before `encode` consumes `loaded`, and after the resize and bleed so that it shows their
  // result.
  if (o.minimap.resolution != 0) out.preview = preview_of(loaded.pixels);
  bool alpha_matters = alpha || alpha_mask || use == 4;
  bake::atlas::Encoded e = std::move(loaded).encode(use, alpha_matters, !no_mips, o.textures_legacy);
  out.image = std::move(e.image);
  out.kept_as_found = e.kept_as_found;
  // These record what the image was encoded for; `finish_materials` compares them with later
  // decisions.
  out.mips = !no_mips;
  out.alpha = alpha;
  out.alpha_mask = alpha_mask;
  out.use = use;
  return out;
}

// The mask and the modulo keep the enum values inside their tables. Padding lines up the keys in
// the report.
std::string kind_key(const tesk::MaterialKind& k) {
  static const char* const BLEND[] = {"opaque  ", "alpha   ", "additive", "multiply"};
  std::string s = fmt::format("sort {:<3} {}", k.sort, BLEND[size_t(k.blend) & 3]);
  if (k.depth_write) s += " depthwrite";
  if (k.alpha_test) {
    static const char* const TEST[] = {" gt0", " lt128", " ge128"};
    s += TEST[size_t(*k.alpha_test) % 3];
  }
  if (k.two_sided) s += " twosided";
  if (k.polygon_offset) s += " offset";
  if (k.env_map) s += " envmap";
  if (k.no_mips) s += " nomips";
  return s;
}

namespace {

// What merging compares first: the albedo, the maps and the kind. Only these are kept
// as the key, not a copy of the whole material with its name and parts.
struct Key {
  uint32_t texture;
  tesk::MaterialMaps maps;
  tesk::MaterialKind kind;
  bool operator==(const Key&) const = default;
};
// Built from the same three members that equality compares, so equal keys hash alike.
struct KeyHash {
  size_t operator()(const Key& k) const {
    size_t h = std::hash<uint32_t>()(k.texture);
    h = tesk::hash_combine(h, k.maps.hash());
    return tesk::hash_combine(h, k.kind.hash());
  }
};

// Lights of the same sort only: merging an emitter into a dark material (or a glow map
// into one without) would lose its light. Emitters of different strength still merge.
bool same_parts(const tesk::Material& a, const tesk::Material& b) {
  // Emitters are compared by whether they emit, so strengths 2 and 5 can merge; the result keeps
  // the strength of whichever came first.
  return a.shading == b.shading && a.water == b.water && a.mask == b.mask &&
         a.pbr.glow.has_value() == b.pbr.glow.has_value() && (a.pbr.surface_light > 0) == (b.pbr.surface_light > 0);
}

using Result = std::variant<EncodedTex, tesk::Error>;

}  // namespace

// Takes one flag per material. `reload` may be empty, but then a texture whose use changed after
// encoding makes the call fail.
FinishedMaterials finish_materials(std::vector<TexEntry> textures, std::vector<tesk::Material> materials,
                                   std::vector<uint8_t> flags, const bake::report::Options& options,
                                   bake::report::Report& report, const tesk::Progress& progress, const Reload& reload) {
  TESK_ASSERT(flags.size() == materials.size());
  const size_t count = textures.size();
  // Has to come before the merge loop, which moves materials out of the list.
  TexDecisions d = decide_textures(materials, count);

  FinishedMaterials out;
  // Merge: the key leads to the first merged material sharing it and `next` from each to
  // the following one, in insertion order (a chain, not a list allocated per key: this
  // loop runs on one thread while the pool waits).
  constexpr uint32_t END = UINT32_MAX;
  struct Chain {
    uint32_t first = END, last = END;
  };
  std::unordered_map<Key, Chain, KeyHash> by_key;
  by_key.reserve(materials.size());
  std::vector<uint32_t> next;
  next.reserve(materials.size());
  out.materials.reserve(materials.size());
  out.flags.reserve(materials.size());
  out.remap.reserve(materials.size());
  for (size_t i = 0; i < materials.size(); ++i) {
    tesk::Material& m = materials[i];
    // Taken from the albedo's decision before the key is built, so materials sharing an albedo
    // agree on mips and can still merge. An albedo index out of range clears it.
    m.kind.no_mips = m.texture < count && d.no_mips[m.texture];
    Chain& chain = by_key[Key{m.texture, m.maps, m.kind}];
    uint32_t hit = END;
    for (uint32_t j = chain.first; j != END; j = next[j])
      if (same_parts(out.materials[j], m)) {
        hit = j;
        break;
      }
    // The first of a group is kept whole with its flag; later ones add just a `remap` entry. If
    // merged materials 0 and 2 share a key but differ in parts, the chain is first = 0, next[0] =
    // 2, last = 2. `next` grows together with `out.materials`, so one index serves both.
    if (hit == END) {
      hit = uint32_t(out.materials.size());
      (chain.first == END ? chain.first : next[chain.last]) = hit;
      chain.last = hit;
      next.push_back(END);
      out.materials.push_back(std::move(m));
      out.flags.push_back(flags[i]);
    }
    out.remap.push_back(hit);
  }

  std::vector<std::optional<EncodedTex>> slots(count);
  std::vector<std::pair<size_t, Loaded>> queue;
  size_t reencoded = 0;
  for (size_t i = 0; i < count; ++i) {
    TexUse u = d.uses[i] == USE_NONE ? 0 : d.uses[i];
    if (auto* l = std::get_if<Loaded>(&textures[i])) {
      queue.emplace_back(i, std::move(*l));
      continue;
    }
    EncodedTex& e = std::get<EncodedTex>(textures[i]);
    // Having more than needed is fine, having less is not: an image encoded with alpha still fits
    // when alpha is no longer wanted, but one encoded without it is redone once a material asks
    // for it. The same holds for the mask and for mips.
    bool fits = e.use == u && (!d.alpha[i] || e.alpha) && (!d.alpha_mask[i] || e.alpha_mask) && (e.mips || d.no_mips[i]);
    if (fits) {
      slots[i] = std::move(e);
      continue;
    }
    std::optional<Loaded> again = reload ? reload(i) : std::nullopt;
    if (!again) tesk::fail("texture {} changed its use after it was encoded and cannot be decoded again", i);
    queue.emplace_back(i, std::move(*again));
    ++reencoded;
  }
  textures.clear();
  if (reencoded)
    report.note(fmt::format("{} texture(s) re-encoded from source after a later material changed their use", reencoded));

  // Encode on the pool while this thread reports progress.
  const float total = float(std::max<size_t>(1, queue.size()));
  std::vector<std::optional<Result>> results(queue.size());
  tesk::pool::for_each_watched(
      queue.size(),
      [&](size_t k) {
        size_t i = queue[k].first;
        TexUse u = d.uses[i] == USE_NONE ? 0 : d.uses[i];
        // Errors are stored per texture, so one failure does not stop the others and the pool sees
        // no tesk::Error.
        try {
          results[k].emplace(
              encode_texture(std::move(queue[k].second), u, d.alpha[i], d.alpha_mask[i], d.no_mips[i], options));
        } catch (tesk::Error& e) {
          results[k].emplace(std::move(e));
        }
      },
      [&](size_t finished) { tesk::report(progress, "textures", float(finished) / total); }, 50,
      "texture encoder");

  // Walks in queue order, so when several textures fail the error thrown does not depend on thread
  // timing.
  for (size_t k = 0; k < queue.size(); ++k) {
    TESK_ASSERT(results[k]);
    if (auto* e = std::get_if<tesk::Error>(&*results[k])) throw std::move(*e);
  }
  for (size_t k = 0; k < queue.size(); ++k) slots[queue[k].first] = std::move(std::get<EncodedTex>(*results[k]));

  out.textures.reserve(count);
  out.previews.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (!slots[i]) tesk::fail("texture not encoded");
    EncodedTex& e = *slots[i];
    // The order of the tests matters: a kept block image counts as found, not as BC. Rgba8 is
    // excluded from the block count and falls through to the PNG counter.
    if (e.kept_as_found) {
      ++report.textures_as_found;
    } else if (tesk::is_block_encoding(e.image.encoding) && e.image.encoding != tesk::ImageEncoding::Rgba8) {
      ++report.textures_bc;
    } else if (e.image.encoding == tesk::ImageEncoding::Jpeg) {
      ++report.textures_jpeg;
    } else {
      ++report.textures_png;
    }
    bake::report::Report::tally(report.slots, use_name(e.use));
    report.texture_bytes += e.image.bytes.size();
    out.textures.push_back(std::move(e.image));
    out.previews.push_back(std::move(e.preview));
  }
  // Reports completion even when the queue was empty and no encoding took place.
  tesk::report(progress, "textures", 1.0f);

  report.materials = out.materials.size();
  report.textures = count;
  // The inner loop advances i. Kinds A A B A give three tallies, A by 2, B by 1 and A by 1 again
  // under the same key.
  for (size_t i = 0; i < out.materials.size();) {
    // A run of materials of one kind is tallied at once: its key is formatted once.
    const tesk::MaterialKind& kind = out.materials[i].kind;
    const size_t from = i;
    for (; i < out.materials.size() && out.materials[i].kind == kind; ++i) {
      const tesk::Material& m = out.materials[i];
      // These counters overlap: a material with both a surface light and a glow adds to the first
      // two.
      if (m.pbr.surface_light > 0 || m.maps.emissive) ++report.emissive_materials;
      if (m.pbr.glow) ++report.emissive_glow;
      if (m.kind.blend != tesk::BlendMode::Opaque) ++report.blended;
    }
    bake::report::Report::tally(report.kinds, kind_key(kind), i - from);
  }
  return out;
}

}  // namespace tesk_bake::ir
