/*
 * Finds materials that are never drawn, lack their texture, use a small one or ask for what play
 * cannot honour, and textures nobody refers to. A first pass over the batches sums triangles and
 * lists batches per material, and the material loop then reads both. That loop also marks the
 * textures in use, and the lighting profiles add theirs. The unused textures can therefore be
 * counted only at the end.
 */
#include <fmt/format.h>

#include <algorithm>

#include "checks/checks.h"
#include "checks/ids.h"
#include "core/text.h"
#include "symbols/symbols.h"
#include "text/text.h"

namespace tesk_diag::checks::material {
namespace {

std::string lower(std::string_view s) { return tesk::text::lower_ascii(s); }

// The size test must come first: for a longer tail the subtraction would wrap round.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

void run(const Context& cx, Sink& sink) {
  const view::LevelView& lv = cx.level;
  const size_t nm = lv.materials.size(), nt = lv.textures.size();
  std::vector<uint64_t> tris(nm, 0);
  std::vector<std::vector<uint32_t>> batches(nm);
  for (size_t b = 0; b < lv.batches.size(); ++b) {
    const uint32_t m = lv.batches[b].material;
    // An index past the table would write outside both vectors; level.invalid reports such
    // batches.
    if (m >= nm) continue;
    tris[m] += lv.batches[b].index_count / 3;
    batches[m].push_back(uint32_t(b));
  }
  std::vector<uint8_t> used(nt, 0);
  // Accepts slots without a value and indices past the table and ignores both, so callers can pass
  // any reference unchecked.
  auto mark = [&](std::optional<uint32_t> t) {
    if (t && *t < nt) used[*t] = 1;
  };
  // The sidecar's unresolved names, cut before their details. Empty entries are left
  // out: every name ends with the empty text.
  std::vector<std::string> unresolved;
  if (cx.symbols)
    for (const std::string& u : cx.symbols->report.unresolved) {
      // "Brick/Wall01 (not found)" becomes "brick/wall01". Text without " (" is kept whole.
      const size_t cut = u.find(" (");
      std::string e = lower(cut == std::string::npos ? std::string_view(u) : std::string_view(u).substr(0, cut));
      if (!e.empty()) unresolved.push_back(std::move(e));
    }
  for (size_t mi = 0; mi < nm; ++mi) {
    const tesk::Material& m = lv.materials[mi];
    const tesk::MaterialMaps& mp = m.maps;
    // Marked whether or not the material draws, so a texture used only by an undrawn material is
    // not reported as unused.
    mark(m.texture);
    for (const auto& slot : {mp.normal, mp.orm, mp.emissive, mp.albedo_b, mp.specular, mp.detail, mp.paint, mp.normal_b,
                             mp.orm_b})
      mark(slot);
    if (m.shading) mark(m.shading->lightwarp);
    const Ref self = Ref::of(RefKind::Material, uint32_t(mi));
    const uint64_t t = tris[mi];
    std::vector<Ref> sm;
    // At most 16 batches are attached as refs, while the triangle count covers all of them.
    for (size_t k = 0; k < batches[mi].size() && k < 16; ++k) sm.push_back(Ref::of(RefKind::Surface, batches[mi][k]));
    Aabb fm{};
    // The extent is that of the first batch alone, a place to look rather than the full area;
    // without batches it stays a zero box.
    if (!batches[mi].empty()) fm = lv.batches[batches[mi].front()].bounds;
    auto located = [&](std::string_view id, Severity sev, std::string msg) {
      return Finding(id, sev, std::move(msg)).item(self).with_extent(fm.lo, fm.hi);
    };
    if (t == 0) sink.push(Finding(MATERIAL_UNUSED, Severity::Info, fmt::format("{} is never drawn", m.name)).item(self));
    bool is_unresolved = false;
    if (cx.symbols) {
      const std::string n = lower(m.name);
      // The suffix match lets a longer material name meet a shorter entry:
      // "materials/brick/wall01" ends with "brick/wall01". Both sides are in lower case by now.
      for (const std::string& u : unresolved)
        if (n == u || ends_with(n, u)) {
          is_unresolved = true;
          break;
        }
    }
    // A placeholder that draws nothing shows the player nothing.
    if (is_unresolved && t > 0) {
      sink.push(located(MATERIAL_UNRESOLVED, Severity::Warn,
                        fmt::format("{} could not find its texture at bake time and draws a placeholder over {} triangles",
                                    m.name, t))
                    .with_items(sm)
                    .with_value(float(t)));
    } else if (m.texture < nt && lv.textures[m.texture].width <= 64 && lv.textures[m.texture].height <= 64 &&
               !m.kind.sky && m.kind.blend != tesk::BlendMode::Additive) {
      const view::TextureInfo& ti = lv.textures[m.texture];
      sink.push(located(MATERIAL_SMALL_TEXTURE, Severity::Info,
                        fmt::format("{} draws {} triangles with a small {}x{} texture", m.name, t, ti.width, ti.height))
                    .with_items(sm)
                    .with_value(float(t)));
    }
    // The mask keeps bits 3 to 6: parms 0x0a gives 0x08 and is reported, 0x07 gives 0 and is not.
    if ((m.pbr.parms & 0x78) && t > 0)
      sink.push(located(MATERIAL_PARM_UNSUPPORTED, Severity::Info,
                        fmt::format("{} carries {} which the collider flag word cannot hold, so play ignores it", m.name,
                                    text::parms_of(m.pbr.parms & 0x78)))
                    .with_items(sm));
    if (m.kind.sky && lv.sky_count == 0 && t > 0)
      sink.push(located(MATERIAL_SKY_NO_SKYBOX, Severity::Warn,
                        fmt::format("{} is a sky material but the level has no skybox", m.name)));
  }
  // Post-processing tables are textures too; without this step they would be listed as unused.
  if (lv.lighting)
    for (const tesk::LightingProfile& p : lv.lighting->profiles)
      if (p.post) mark(p.post->lut);
  std::vector<Ref> unused;
  uint64_t k = 0;
  for (size_t ti = 0; ti < nt; ++ti) {
    if (used[ti]) continue;
    // Refs stop at 64, but k goes on counting for the message and the value.
    if (k < 64) unused.push_back(Ref::of(RefKind::Texture, uint32_t(ti)));
    ++k;
  }
  if (k > 0)
    sink.push(Finding(TEXTURE_UNUSED, Severity::Info, fmt::format("{} textures are referenced by no material", k))
                  .with_items(unused)
                  .with_value(float(k)));
}

}  // namespace tesk_diag::checks::material
