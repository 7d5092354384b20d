/*
 * Reads sites and briefing text from Source-family maps without touching any shared state. site_of
 * makes its box from the entity's origin and turns it to level axes, while brush_site_of gets
 * corners already in level axes; both choose kind, name and team by class name and give nothing
 * for classes they don't know. map_briefing stands apart and splits plain text into a title and a
 * body.
 */
#include "passes/sourceents/sites.h"

#include <vector>

#include "core/text.h"

namespace tesk_bake::bake::sourceents {
namespace {

using q3::entities::RawEntity;

std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::string_view trimmed(const RawEntity& e, std::string_view key) { return trim_ws(e.get(key).value_or("")); }

}  // namespace

std::optional<std::string> team_num(const RawEntity& e) {
  const std::string_view t = trimmed(e, "TeamNum");
  if (t == "3") return "blue";
  if (t == "2") return "red";
  return std::nullopt;
}

std::optional<tesk::BakedSite> site_of(const RawEntity& e) {
  const std::string_view cls = e.get("classname").value_or("");
  tesk::BakedSite s;
  float h = 0;
  if (cls == "info_hostage_spawn" || cls == "hostage_entity") {
    s.kind = tesk::SiteKind::Hostage;
    h = 36;
  } else if (cls == "item_teamflag") {
    s.kind = tesk::SiteKind::Flag;
    s.team = team_num(e);
    h = 16;
  } else {
    return std::nullopt;
  }
  const auto o = e.vec3("origin");
  if (!o) return std::nullopt;
  // Game (x, y, z) becomes level (x, z, -y), and the box rises 2 * h from the origin. A flag at
  // 100 200 64 spans 84 to 116, 64 to 96 and -216 to -184.
  s.lo = {o->x - 16, o->z, -o->y - 16};
  s.hi = {o->x + 16, o->z + 2 * h, -o->y + 16};
  const std::string_view name = trimmed(e, "targetname");
  // An unnamed flag is called after its team; an unnamed hostage keeps an empty name.
  s.name = !name.empty() ? std::string(name) : s.team.value_or("");
  return s;
}

std::optional<tesk::BakedSite> brush_site_of(const RawEntity& e, const tesk::Vec3& a, const tesk::Vec3& b) {
  const std::string_view cls = e.get("classname").value_or("");
  tesk::BakedSite s;
  s.lo = tesk::vmin(a, b);
  s.hi = tesk::vmax(a, b);
  if (cls == "func_bomb_target") {
    s.kind = tesk::SiteKind::Bombsite;
    const auto n = tesk::text::parse_u64(trimmed(e, "bomb_site_designation"));
    // 0 to 25 give A to Z; a larger, missing or unreadable number leaves the name empty but keeps
    // the site.
    if (n && *n <= 25) s.name = std::string(1, char('A' + *n));
  } else if (cls == "func_buyzone") {
    s.kind = tesk::SiteKind::Buyzone;
    const std::string_view t = trimmed(e, "TeamNum");
    // Buy zones use the words "ct" and "t" where team_num gives "blue" and "red", so the two must
    // not be swapped.
    if (t == "3") s.team = "ct";
    if (t == "2") s.team = "t";
    s.name = s.team.value_or("");
  } else if (cls == "func_capturezone") {
    s.kind = tesk::SiteKind::Capture;
    s.name = trimmed(e, "targetname");
    s.team = team_num(e);
  } else if (cls == "func_hostage_rescue") {
    s.kind = tesk::SiteKind::Rescue;
    s.name = trimmed(e, "targetname");
  } else if (cls == "env_cs_place") {
    s.kind = tesk::SiteKind::Place;
    s.name = trimmed(e, "place_name");
    // Only a place is dropped for want of a name; the other kinds are kept unnamed.
    if (s.name.empty()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return s;
}

std::pair<std::optional<std::string>, std::optional<std::string>> map_briefing(std::string_view text) {
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  while (text.starts_with(BOM)) text.remove_prefix(BOM.size());
  std::string clean;
  for (char c : text)
    if (c != '\r') clean.push_back(c);
  std::vector<std::string_view> lines;
  // The lines are views into clean, which must stay unchanged until the body is built.
  std::string_view rest = clean;
  for (;;) {
    const size_t nl = rest.find('\n');
    // Without a further line end the view runs to the end of the text, so the last line is kept
    // too, and empty text gives one empty line.
    lines.push_back(trim_ws(rest.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::optional<std::string> title, body;
  for (const std::string_view l : lines)
    if (!l.empty()) {
      // A line without " - " is taken whole, and lines after the first filled one are not looked
      // at.
      const std::string_view t = trim_ws(l.substr(0, l.find(" - ")));
      if (!t.empty()) title = std::string(t);
      break;
    }
  std::vector<std::string> paragraphs;
  bool open = false;
  // Lines in a row are joined by a space and an empty line ends the paragraph, so "A", "B", "",
  // "C" gives "A B" and "C". The title line is part of the body as well.
  for (const std::string_view l : lines) {
    if (l.empty()) {
      open = false;
      continue;
    }
    if (open) paragraphs.back() += " ";
    else paragraphs.emplace_back();
    paragraphs.back() += l;
    open = true;
  }
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    // Set only once there is a paragraph, so blank text gives no body instead of an empty one.
    if (!body) body = std::string();
    if (i) *body += "\n\n";
    *body += paragraphs[i];
  }
  return {title, body};
}

}  // namespace tesk_bake::bake::sourceents
