/*
 * Turns points and entity records into objective sites, then names and lists them. point_site and
 * cod_objective only build a value from their arguments, while autoname and note change the
 * caller's site list in place. Run autoname first: note prints the names as they stand, so a site
 * still unnamed would be listed blank.
 */
#include "passes/play/sites.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "core/text.h"
#include "scene/ir/names.h"
#include "scene/report/report.h"

namespace tesk_bake::bake::sites {

using tesk::SiteKind;

tesk::BakedSite point_site(std::string name, SiteKind kind, std::optional<std::string> team, tesk::Vec3 centre,
                           tesk::Vec3 half) {
  tesk::BakedSite s;
  s.name = std::move(name);
  s.kind = kind;
  s.team = std::move(team);
  for (int i = 0; i < 3; ++i) {
    // A negative half size would swap the ends, so they are ordered again: centre 10 with half -4
    // gives 14 and 6, stored as lo 6 and hi 14.
    float a = centre[i] - half[i], b = centre[i] + half[i];
    s.lo[i] = std::min(a, b);
    s.hi[i] = std::max(a, b);
  }
  return s;
}

namespace {

std::optional<CodObjective> objective_of(const q3::entities::RawEntity& e, std::string_view kind,
                                         std::string_view target) {
  using q3::entities::trim;
  // A flag zone needs one of two exact target names; with another one the word gives no site and
  // the caller goes on to the next word.
  if (kind == "ctf") {
    if (target == "ctf_zone_axis") return CodObjective{"blue", "blue", SiteKind::Flag};
    if (target == "ctf_zone_allies") return CodObjective{"red", "red", SiteKind::Flag};
    return std::nullopt;
  }
  if (kind == "bombzone") {
    auto label = e.get("script_label");
    // A missing label gives no site, while a label that is present but empty falls back to the
    // target name below.
    if (!label) return std::nullopt;
    std::string_view rest = trim(*label);
    // A label of underscores alone finds no other character, and the clamp to the size then
    // empties it. So "_b" becomes "B", while "__" takes the target name in its own case.
    rest.remove_prefix(std::min(rest.find_first_not_of('_'), rest.size()));
    std::string name(rest.empty() ? target : rest);
    if (!rest.empty())
      for (auto& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return CodObjective{std::move(name), std::nullopt, SiteKind::Bombsite};
  }
  return std::nullopt;
}

}  // namespace

std::optional<CodObjective> cod_objective(const q3::entities::RawEntity& e) {
  using q3::entities::trim;
  using q3::entities::white_space_at;
  auto object = e.get("script_gameobjectname");
  if (!object) return std::nullopt;
  std::string_view target = trim(e.get("targetname").value_or(""));
  // The game splits the value into words, each one game mode's object name: a zone that
  // serves several modes lists them all. The first word that makes a site gives it; each
  // kind is tried once, however often it is repeated.
  const std::string_view value = *object;
  bool tried_ctf = false, tried_bombzone = false;
  for (size_t i = 0; i < value.size();) {
    if (const size_t n = white_space_at(value, i)) {
      i += n;
      continue;
    }
    const size_t start = i;
    while (i < value.size() && white_space_at(value, i) == 0) ++i;
    const std::string_view word = value.substr(start, i - start);
    // A word that is neither kind also lands on the bombzone flag here, but the next line skips it
    // before the flag is set.
    bool& tried = word == "ctf" ? tried_ctf : tried_bombzone;
    if ((word != "ctf" && word != "bombzone") || tried) continue;
    tried = true;
    if (std::optional<CodObjective> found = objective_of(e, word, target)) return found;
  }
  return std::nullopt;
}

void autoname(std::vector<tesk::BakedSite>& sites) {
  std::array<uint32_t, 256> counters{};
  for (auto& s : sites) {
    // Named sites use up a number too: an unnamed bombsite after one named one becomes B. Letters
    // wrap after 26, so the 27th is A again.
    uint32_t c = counters[static_cast<uint8_t>(s.kind)]++;
    if (!s.name.empty()) continue;
    if (s.kind == SiteKind::Bombsite)
      s.name = std::string(1, static_cast<char>('A' + c % 26));
    else
      s.name = fmt::format("{}{}", tesk::site_kind_word(s.kind), uint64_t{c} + 1);
  }
}

void note(report::Report& report, std::vector<tesk::BakedSite>& sites) {
  for (auto& s : sites) {
    // Kept because cut_name shortens the name in place and the note quotes it whole.
    std::string whole = s.name;
    if (ir::cut_name(s.name, tesk::SITE_NAME_CAP))
      report.note(fmt::format("site name {} cut to {} bytes", tesk::text::quoted(whole), s.name.size()));
  }
  for (SiteKind k : {SiteKind::Bombsite, SiteKind::Flag, SiteKind::Capture, SiteKind::Hostage, SiteKind::Rescue,
                     SiteKind::Buyzone, SiteKind::Place}) {
    size_t n = 0;
    std::string list;
    for (const auto& s : sites) {
      if (s.kind != k) continue;
      if (n++) list += ", ";
      list += s.team ? fmt::format("{} ({})", s.name, *s.team) : s.name;
    }
    if (n) report.note(fmt::format("{} {} boxes: {}", n, tesk::site_kind_word(k), list));
  }
}

}  // namespace tesk_bake::bake::sites
