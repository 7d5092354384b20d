/*
 * Turns the free text of map entity keys into masks, numbers and names. The functions keep no
 * state and look only at the entity and filters they are given. Text that is missing or cannot be
 * read yields none or the caller's fallback, not an error. Door game types go through one list
 * parser, whichever key they come from, while the breakable's rule combines its flags, its
 * filter's name and the filter entity found under it.
 */
#include "scene/ir/keys.h"

#include <cctype>

#include "core/text.h"

namespace tesk_bake::ir {

namespace {

using q3::entities::eq_ascii_nocase;
using q3::entities::trim;
using tesk::text::parse_u32;

// Packs the numbers into 11 bits, leaving out 2: 0 is bit 0, 1 is bit 1, 3 is bit 2, and 11 is bit
// 10. Any other number gives 0 and so adds nothing to a mask.
uint32_t gametype_bit(uint32_t number) {
  if (number == 0) return 1;
  if (number == 1) return 2;
  if (number >= 3 && number <= 11) return 1u << (number - 1);
  return 0;
}

using tesk::text::lower_ascii;

}  // namespace

std::optional<std::string_view> key_any_case(const RawEntity& e, std::string_view key) {
  // The view returned points into the entity, so it must not outlive it.
  for (const auto& [k, v] : e.keys)
    if (eq_ascii_nocase(k, key)) return std::string_view(v);
  for (const auto& [k, v] : e.repeats)
    if (eq_ascii_nocase(k, key)) return std::string_view(v);
  return std::nullopt;
}

uint32_t spawnflags(const RawEntity& e, uint32_t fallback) {
  auto v = e.get("spawnflags");
  if (!v) return fallback;
  auto f = tesk::text::parse_f32(trim(*v));
  if (!f) return fallback;
  return tesk::text::saturate_u32(std::trunc(static_cast<double>(*f)));
}

std::optional<uint32_t> gametype_mask(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  uint32_t mask = 0;
  // A separator decides how digits are read. "0 3 4" and "034" both give 1 | 4 | 8 = 13, but "11"
  // alone is game type 1 twice, while "0,11" includes game type 11.
  if (t.find(',') != std::string_view::npos || q3::entities::has_white_space(t)) {
    size_t pieces = 0;
    size_t i = 0;
    while (i <= t.size()) {
      size_t j = t.find_first_of(", \t", i);
      if (j == std::string_view::npos) j = t.size();
      std::string_view piece = t.substr(i, j - i);
      if (!piece.empty()) {
        auto n = parse_u32(piece);
        if (!n) return std::nullopt;
        mask |= gametype_bit(*n);
        ++pieces;
      }
      i = j + 1;
    }
    if (pieces == 0) return std::nullopt;
  } else {
    for (char c : t) {
      if (c < '0' || c > '9') return std::nullopt;
      mask |= gametype_bit(static_cast<uint32_t>(c - '0'));
    }
  }
  if (mask == 0) return std::nullopt;
  return mask;
}

std::optional<uint32_t> door_gametypes(const RawEntity& e) {
  // The presence of "gametype" alone rules out "g_gametype", even when its text gives no mask;
  // "gamemode_open" is then still tried.
  if (auto g = e.get("gametype")) {
    if (auto m = gametype_mask(*g)) return m;
  } else if (auto g2 = e.get("g_gametype")) {
    if (auto m = gametype_mask(*g2)) return m;
  }
  // Inverted within the 11 bits that `gametype_bit` can set: "0 3" is mask 5, so the result is
  // 0x7fa.
  if (auto open = e.get("gamemode_open"))
    if (auto m = gametype_mask(*open)) return ~*m & 0x7ffu;
  return std::nullopt;
}

std::optional<std::string> only_team(const RawEntity& e) {
  auto v = e.get("only");
  if (!v) return std::nullopt;
  std::string_view t = trim(*v);
  if (t.empty()) return std::nullopt;
  return lower_ascii(t);
}

Harm source_harmed_by(const RawEntity& e, const Filters& filters) {
  std::string_view cls = e.get("classname").value_or("");
  // The prefix is 14 characters long, so longer class names that start with it count too. With
  // flag 1 set, the empty mask means nothing harms it, and the filter is not consulted.
  if (cls.substr(0, 14) == "func_breakable" && (spawnflags(e, 0) & 1)) return {0, false};
  auto name = key_any_case(e, "damagefilter");
  if (!name || trim(*name).empty()) return {std::nullopt, false};
  // The map's keys are the filters' names lower-cased whole; the name is looked up as given, lower-cased.
  auto it = filters.find(lower_ascii(*name));
  if (it == filters.end() || !it->second || it->second->get("classname") != std::optional<std::string_view>("filter_damage_type"))
    return {std::nullopt, true};
  const RawEntity& f = *it->second;
  uint32_t t = 0;
  if (auto d = key_any_case(f, "damagetype")) t = parse_u32(trim(*d)).value_or(0);
  uint8_t mask = 0;
  // The whole number is compared, not its single bits. Type 0, also used when the key is missing
  // or unreadable, sets all four bits.
  if (t == 0 || t == 2) mask |= 1;
  if (t == 0 || t == 4 || t == 128 || t == 132) mask |= 2;
  if (t == 0 || t == 64) mask |= 4;
  if (t == 0 || t == 1) mask |= 8;
  if (auto neg = key_any_case(f, "negated")) {
    std::string_view n = trim(*neg);
    // "0" or a value starting with "allow" keeps the mask; other values flip its four bits, so
    // type 64 goes from 4 to 0xb.
    bool keep = n == "0" || (n.size() >= 5 && eq_ascii_nocase(n.substr(0, 5), "allow"));
    if (!keep) mask ^= 0xf;
  }
  return {mask, false};
}

}  // namespace tesk_bake::ir
