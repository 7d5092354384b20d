/*
 * Reports entities that play ignores, targets that lead nowhere and entities the bake dropped. The
 * run first collects targetnames and then groups unhandled entities by classname. Both collections
 * hold views into the level's strings, so the level must not change while it runs. Findings follow
 * in that order, with the dropped ones last and only when symbols are present. Positions are
 * parsed from the raw origin text, and a finding for which none can be read is placed at zero.
 */
#include <fmt/format.h>

#include <map>
#include <unordered_set>

#include "checks/checks.h"
#include "checks/ids.h"
#include "core/text.h"
#include "symbols/symbols.h"

namespace tesk_diag::checks::entity {
namespace {

// Length of the Unicode white-space character starting at s[i] (UTF-8), else 0.
size_t space_at(std::string_view s, size_t i) {
  // Past the end this gives 0, which no test below accepts, so a sequence cut short is not a
  // space. Where char is signed, 0xc2 would compare as negative without the cast.
  const auto b = [&](size_t k) { return i + k < s.size() ? uint8_t(s[i + k]) : uint8_t(0); };
  const uint8_t c = b(0);
  if ((c >= 0x09 && c <= 0x0d) || c == 0x20) return 1;
  if (c == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;
  // U+2000 to U+200A, the separators U+2028 and U+2029, and U+202F.
  if (c == 0xe2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8a) || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf))
    return 3;
  if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;
  if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

// On a repeated key the earliest pair wins. The pointer looks into the pairs and lasts only as
// long as they do.
const std::string* first_value(std::span<const std::pair<std::string, std::string>> pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace

// Entries must be lower case, since only the classname is lowered before the comparison. The size
// must equal the number of entries: a larger one would leave empty prefixes, which match any
// classname.
const std::array<std::string_view, 36> HANDLED_PREFIXES = {
    "worldspawn",   "info_player",  "info_ut_spawn",  "team_ctf",       "team_",        "func_door",
    "func_breakable", "func_glass", "func_brush",     "func_detail",    "func_group",   "func_static",
    "trigger_push", "trigger_teleport", "misc_teleporter_dest", "target_position", "target_", "info_null",
    "info_notnull", "light",        "env_",           "prop_static",    "prop_dynamic", "prop_physics",
    "misc_model",   "sky_camera",   "shadow_control", "info_target",    "playerspawn",  "pointlight",
    "effect",       "prefab",       "teleporter",     "jumppad",        "target",       "reflectionprobe",
};

bool handled(std::string_view classname) {
  std::string low(classname);
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (std::string_view p : HANDLED_PREFIXES)
    if (low.size() >= p.size() && std::string_view(low).substr(0, p.size()) == p) return true;
  return false;
}

// Needs exactly three numbers. Words that do not parse are skipped, so "1 x 2 3" is accepted,
// while "1 2" and "1 2 3 4" give nothing.
std::optional<Vec3> origin_of(std::span<const std::pair<std::string, std::string>> pairs) {
  const std::string* v = first_value(pairs, "origin");
  if (!v) return std::nullopt;
  const std::string_view s = *v;
  float n[3];
  size_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (const size_t w = space_at(s, i)) {
      i += w;
      continue;
    }
    size_t j = i;
    while (j < s.size() && space_at(s, j) == 0) ++j;
    if (const auto f = tesk::text::parse_f32(s.substr(i, j - i))) {
      if (count == 3) return std::nullopt;
      n[count++] = *f;
    }
    i = j;
  }
  if (count != 3) return std::nullopt;
  // Turns the text's z-up axes into the y-up ones used here: "10 20 30" becomes (10, 30, -20).
  return Vec3{n[0], n[2], -n[1]};
}

void run(const Context& cx, Sink& sink) {
  const auto& es = cx.level.entities;
  std::unordered_set<std::string_view> names;
  for (const tesk::Entity& e : es)
    if (const std::string* v = first_value(e.keys, "targetname")) names.insert(*v);
  // An ordered map, so findings come out sorted by classname. Spelling counts: two cases of one
  // name form two groups.
  std::map<std::string_view, std::vector<uint32_t>> groups;
  for (size_t i = 0; i < es.size(); ++i)
    if (!handled(es[i].classname)) groups[es[i].classname].push_back(uint32_t(i));
  for (const auto& [cls, members] : groups) {
    Vec3 at{};
    for (uint32_t m : members)
      if (const auto o = origin_of(es[m].keys)) {
        at = *o;
        break;
      }
    std::vector<Ref> refs;
    // Only the refs stop at 32; the message and the value carry the full count.
    for (size_t k = 0; k < members.size() && k < 32; ++k) refs.push_back(Ref::of(RefKind::Entity, members[k]));
    sink.push(Finding(ENTITY_UNHANDLED, Severity::Info,
                      fmt::format("{} {} entities are kept as text and do nothing in play", members.size(), cls))
                  .with_items(refs)
                  .at_point(at)
                  .with_value(float(members.size())));
  }
  for (size_t i = 0; i < es.size(); ++i) {
    const std::string* v = first_value(es[i].keys, "target");
    if (!v || names.count(*v)) continue;
    sink.push(Finding(ENTITY_TARGET_MISSING, Severity::Warn,
                      fmt::format("{} targets `{}` and nothing has that targetname", es[i].classname, *v))
                  .item(Ref::of(RefKind::Entity, uint32_t(i)))
                  .at_point(origin_of(es[i].keys).value_or(Vec3{})));
  }
  if (cx.symbols)
    for (const auto& [cls, count] : cx.symbols->report.dropped_entities)
      sink.push(Finding(ENTITY_DROPPED, Severity::Info, fmt::format("the bake dropped {} {} entities", count, cls))
                    .with_value(float(count)));
}

}  // namespace tesk_diag::checks::entity
