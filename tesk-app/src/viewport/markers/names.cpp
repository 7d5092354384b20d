/*
 * Collects labels for the shown marker groups, orders them nearest first and draws the front of
 * that list over the rendered image. names_of builds the list from the level's records and the
 * findings; paint_names takes it in the order given and asks project where each anchor lands.
 * Painting stops after a fixed number of entries and does no sorting, so the order decides which
 * names can appear.
 */
#include "viewport/markers/names.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <compare>

#include <fmt/format.h>

#include "codec/sites.h"

namespace tesk_app::view::markers {

std::vector<Name> names_of(const data::DebugData& d, const tesk_diag::Findings* findings,
                           const debug::DebugView& view, tesk::Vec3 eye) {
  std::vector<Name> out;
  if (!view.labels) return out;
  const auto& r = d.retained;
  auto on = [&](uint32_t bit) { return (view.show & bit) != 0; };
  auto add = [&](tesk::Vec3 at, std::string text) {
    const float dist = tesk::length(at - eye);
    if (dist < NAME_REACH) out.push_back(Name{at, dist, std::move(text)});
  };
  // Sites skip the reach test and carry distance 0, so they sort first however far away they are:
  // with 24 or more shown, no other name gets a painted place.
  if (on(0x200))
    for (const auto& s : r.sites)
      out.push_back(Name{(s.lo + s.hi) * 0.5f, 0, fmt::format("{} {}", tesk::site_kind_word(s.kind), s.name)});
  if (on(0x400))
    for (size_t i = 0; i < r.entities.size() && i < d.origins.size(); ++i) {
      if (!d.origins[i]) continue;
      const auto& e = r.entities[i];
      // Written as a negated less-than so that a NaN distance is dropped too.
      if (!(tesk::length(*d.origins[i] - eye) < NAME_REACH)) continue;  // no text made for far ones
      std::string text = fmt::format("E{} {}", i, e.classname);
      for (const auto& [k, v] : e.keys)
        if (k == "targetname") {
          text.append(" \"").append(v).append("\"");
          break;
        }
      add(*d.origins[i], std::move(text));
    }
  if (on(0x800))
    for (size_t i = 0; i < r.lights.size(); ++i) add(r.lights[i].pos, fmt::format("L{} {:.0f}", i, r.lights[i].intensity));
  if (on(0x1))
    for (size_t i = 0; i < r.spawns.size(); ++i) {
      const auto& s = r.spawns[i];
      // The reach is measured from the raised point, not from the spawn itself.
      add({s.pos.x, s.pos.y + 80, s.pos.z}, fmt::format("W{} {}", i, s.team.value_or("")));
    }
  if (on(0x20000) && findings)
    for (const auto& f : findings->findings) add(f.at, std::string(f.check));
  // Sorted as (distance, position) keys, then moved once into place: cheaper than
  // moving whole names through the sort.
  std::vector<std::pair<float, uint32_t>> keys;
  keys.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(out[i].distance, uint32_t(i));
  // Equal distances keep the order of collection, so sites stay ahead of an entity exactly at the
  // eye.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return std::strong_order(a.first, b.first) < 0; });
  std::vector<Name> sorted;
  sorted.reserve(out.size());
  for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
  return sorted;
}

std::optional<std::array<float, 2>> project(const std::array<float, 16>& m, const std::array<float, 4>& rect,
                                            tesk::Vec3 p) {
  const float x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
  const float y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
  const float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
  // Tested before the divide, and negated so that a NaN is refused as well.
  if (!(w > 0.001f)) return std::nullopt;
  const float nx = x / w, ny = y / w;
  if (!(nx >= -1 && nx <= 1 && ny >= -1 && ny <= 1)) return std::nullopt;
  // The y axis flips, as image rows grow downwards: in a rect of 0, 0, 800, 600, nx = ny = 0.5
  // lands at (600, 150).
  return std::array<float, 2>{rect[0] + (nx + 1) / 2 * (rect[2] - rect[0]), rect[1] + (1 - ny) / 2 * (rect[3] - rect[1])};
}

size_t paint_names(ImDrawList* list, ImFont* font, const std::vector<Name>& names,
                   const std::array<float, 16>& view_proj, const std::array<float, 4>& rect) {
  constexpr float SIZE = 11;
  size_t painted = 0;
  list->PushClipRect(ImVec2(rect[0], rect[1]), ImVec2(rect[2], rect[3]), true);
  for (size_t i = 0; i < names.size() && i < NAMES_PAINTED; ++i) {
    const auto at = project(view_proj, rect, names[i].at);
    if (!at) continue;
    const std::string& t = names[i].text;
    const ImVec2 top((*at)[0] + 6, (*at)[1] - 7);
    const ImVec2 size = font->CalcTextSizeA(SIZE, 1e9f, 0, t.data(), t.data() + t.size());
    // Drawn before the text so that it lies behind it.
    list->AddRectFilled(ImVec2(top.x - 2, top.y - 2), ImVec2(top.x + size.x + 2, top.y + size.y + 2),
                        IM_COL32(0, 0, 0, 150), 2);
    list->AddText(font, SIZE, top, IM_COL32(230, 230, 230, 230), t.data(), t.data() + t.size());
    ++painted;
  }
  list->PopClipRect();
  return painted;
}

}  // namespace tesk_app::view::markers
