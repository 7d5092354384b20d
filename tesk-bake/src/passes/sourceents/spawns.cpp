/*
 * Turns one entity record into a spawn and tells where its numbers had to be read loosely.
 * spawn_of rejects disabled entities and unknown classes first, then reads origin and angles
 * through game_vec3 and adds a line to the caller's list for each inexact value. Once the entities
 * are done, note_spawn_values moves that list into the report.
 */
#include "passes/sourceents/spawns.h"

#include <fmt/core.h>

#include "core/text.h"
#include "scene/report/report.h"

namespace tesk_bake::bake::sourceents {
namespace {

using q3::entities::RawEntity;

}  // namespace

std::string_view trim_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Tries each piece as a whole number first and only then its leading part, so "10 20x abc" gives
// 10, 20 and 0 with exact false.
GameVec3 game_vec3(std::string_view value) {
  GameVec3 out;
  float got[3] = {0, 0, 0};
  int n = 0;
  size_t i = 0;
  while (i < value.size() && n < 3) {
    if (const size_t w = q3::entities::white_space_at(value, i)) {
      i += w;
      continue;
    }
    const size_t start = i;
    while (i < value.size() && !q3::entities::white_space_at(value, i)) ++i;
    const std::string_view piece = value.substr(start, i - start);
    if (auto f = tesk::text::parse_f32(piece)) {
      got[n++] = *f;
      continue;
    }
    // The longest leading decimal: sign, digits, point, digits, exponent.
    size_t k = 0;
    if (k < piece.size() && (piece[k] == '+' || piece[k] == '-')) ++k;
    const auto digits = [&] {
      const size_t from = k;
      while (k < piece.size() && piece[k] >= '0' && piece[k] <= '9') ++k;
      return k > from;
    };
    bool any = digits();
    if (k < piece.size() && piece[k] == '.') {
      ++k;
      // digits must run first, because it moves k past the fraction; with the operands swapped,
      // "12.5x" would stop after the point. Either side of the point may be empty, but not both.
      any = digits() || any;
    }
    if (any && k < piece.size() && (piece[k] == 'e' || piece[k] == 'E')) {
      const size_t mark = k++;
      if (k < piece.size() && (piece[k] == '+' || piece[k] == '-')) ++k;
      // An exponent mark without digits is not part of the number: "3e+" steps back to the mark
      // and reads as 3.
      if (!digits()) k = mark;
    }
    const auto f = any ? tesk::text::parse_f64(piece.substr(0, k)) : std::nullopt;
    got[n++] = f ? float(*f) : 0.0f;
    out.exact = false;
  }
  // Missing pieces keep their 0 but count as inexact; extra pieces do not.
  if (n < 3) out.exact = false;
  out.v = {got[0], got[1], got[2]};
  return out;
}

void note_spawn_values(std::vector<std::string>& notes, bake::report::Report& report) {
  constexpr size_t SHOWN = 16;
  // The strings are moved out, so the caller's list has no usable text afterwards. With 20 notes,
  // 16 are moved and the last line counts 4 more.
  for (size_t i = 0; i < notes.size() && i < SHOWN; ++i) report.notes.push_back(std::move(notes[i]));
  if (notes.size() > SHOWN)
    report.notes.push_back(fmt::format("{} more spawn values read as the game reads them", notes.size() - SHOWN));
}

std::optional<tesk::Spawn> spawn_of(const RawEntity& e, std::vector<std::string>* notes) {
  auto trimmed = [&](std::string_view key) -> std::optional<std::string_view> {
    auto v = e.get(key);
    if (!v) return std::nullopt;
    return trim_space(*v);
  };
  // Checked before the class, so it holds for all spawn classes; a missing key means enabled.
  if (auto en = trimmed("enabled")) {
    const std::string l = tesk::text::lower_ascii(*en);
    if (l == "0" || l == "false") return std::nullopt;
  }
  const std::string cls(e.get("classname").value_or(""));
  tesk::Spawn s;
  if (cls == "info_player_deathmatch" || cls == "info_deathmatch_spawn") {
    s.kind = tesk::SpawnKind::Deathmatch;
  } else if (cls == "info_player_start") {
    s.kind = tesk::SpawnKind::Start;
  } else if (cls == "info_player_terrorist" || cls == "info_player_counterterrorist") {
    s.kind = tesk::SpawnKind::Team;
    s.team = cls == "info_player_terrorist" ? "t" : "ct";
  } else if (cls == "info_player_teamspawn") {
    if (trimmed("StartDisabled") == "1") return std::nullopt;
    s.kind = tesk::SpawnKind::Team;
    // Any value but "3", and a missing key too, gives red, unlike team_num, which gives no team
    // then.
    s.team = trimmed("TeamNum") == "3" ? "blue" : "red";
  } else if (cls == "info_team_spawn") {
    if (trimmed("startdisabled") == "1") return std::nullopt;
    const auto t = trimmed("teamnumber");
    if (t == "1" || t == "2") {
      s.kind = tesk::SpawnKind::Team;
      s.team = t == "1" ? "amber" : "sapphire";
    } else {
      // Without one of the two team numbers the spawn is kept as a plain start.
      s.kind = tesk::SpawnKind::Start;
    }
  } else {
    return std::nullopt;
  }
  const auto read = [&](std::string_view key) -> std::optional<tesk::Vec3> {
    const auto v = e.get(key);
    if (!v) return std::nullopt;
    const GameVec3 g = game_vec3(*v);
    // Without a notes list the loosely read value is used all the same, just not mentioned.
    if (!g.exact && notes) {
      std::string who = cls;
      if (const auto name = trimmed("targetname"); name && !name->empty())
        who += " " + tesk::text::quoted(*name);
      notes->push_back(fmt::format("{} {} {} read as {} {} {}", who, key, tesk::text::quoted(*v), tesk::text::f32(g.v.x),
                                   tesk::text::f32(g.v.y), tesk::text::f32(g.v.z)));
    }
    return g.v;
  };
  const auto o = read("origin");
  // Only a missing key drops the spawn; an origin that cannot be read still gives a position made
  // of zeros.
  if (!o) return std::nullopt;
  // Game up is z and level up is y, so "10 20 30" becomes (10, 30, -20).
  s.pos = {o->x, o->z, -o->y};
  const auto a = read("angles");
  // The second angle is the yaw, turned by 90 degrees to suit the level axes: "0 90 0" gives 0,
  // and missing angles give -90. The result is not wrapped.
  s.yaw = (a ? a->y : 0.0f) - 90.0f;
  return s;
}

}  // namespace tesk_bake::bake::sourceents
