/*
 * Turns flag bits, render state, check ids and boxes into short text for people to read. The
 * functions keep no state between calls, and the two flag routines share one helper for spacing.
 */
#include "text/text.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "geometry/material.h"

namespace tesk_diag::text {

namespace {

// Adds the space before a word, never after, so the result has no leading or trailing blank.
void word(std::string& out, std::string_view w) {
  if (!out.empty()) out += ' ';
  out += w;
}

}  // namespace

std::string flags_words(uint32_t flags) {
  std::string out;
  if (flags & 0x1) word(out, "ladder");
  // Bits 1 and 2 form one number, not two flags. For 0x15, bit 0 gives "ladder", (0x15 >> 1) & 3
  // is 2 for "wood", and 0x10 adds "nodraw".
  switch ((flags >> 1) & 3) {
    case 1: word(out, "metal"); break;
    case 2: word(out, "wood"); break;
    default: word(out, "concrete"); break;
  }
  static constexpr std::array<std::pair<uint32_t, std::string_view>, 6> REST = {{{0x8, "sky"},
                                                                                 {0x10, "nodraw"},
                                                                                 {0x20, "shootthrough"},
                                                                                 {0x40, "water"},
                                                                                 {0x80, "playerthrough"},
                                                                                 {0x100, "projectilethrough"}}};
  // Table order is output order.
  for (const auto& [bit, w] : REST)
    if (flags & bit) word(out, w);
  return out;
}

std::string parms_of(uint32_t parms) {
  static constexpr std::array<std::string_view, 9> WORDS = {"metalsteps", "nolightmap", "water", "slick", "lava",
                                                            "slime",      "flesh",      "dust",  "alphashadow"};
  std::string out;
  // The position in WORDS is the bit number: 0x11 gives "metalsteps lava", while 0x200 alone
  // matches nothing and gives "-".
  for (size_t bit = 0; bit < WORDS.size(); ++bit)
    if (parms & (1u << bit)) word(out, WORDS[bit]);
  return out.empty() ? "-" : out;
}

std::string kind_of(const tesk::MaterialKind& k) {
  static constexpr std::array<std::string_view, 4> BLEND = {"opaque", "alpha", "additive", "multiply"};
  // BLEND is indexed by the enum's value, so its order must follow the enum; a value past the
  // table prints as "opaque".
  const size_t b = static_cast<size_t>(k.blend);
  std::string out(b < BLEND.size() ? BLEND[b] : std::string_view("opaque"));
  out += fmt::format(" sort{}", unsigned(k.sort));
  if (!k.depth_write) out += " nodepth";
  if (k.alpha_test) {
    switch (*k.alpha_test) {
      case tesk::AlphaFunc::Gt0: out += " test:gt0"; break;
      case tesk::AlphaFunc::Lt128: out += " test:lt128"; break;
      case tesk::AlphaFunc::Ge128: out += " test:ge128"; break;
    }
  }
  if (k.two_sided) out += " 2side";
  if (k.polygon_offset) out += " offset";
  if (k.env_map) out += " envmap";
  if (k.no_mips) out += " nomips";
  if (k.sky) out += " sky";
  return out;
}

std::string verdict_word(std::string_view check_id) {
  // An id without a dot is used whole; "collider.no_art" becomes "NO-ART".
  const size_t dot = check_id.rfind('.');
  std::string out(dot == std::string_view::npos ? check_id : check_id.substr(dot + 1));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c == '_') c = '-';
  }
  return out;
}

std::string fmt_size(Vec3 min, Vec3 max) {
  // Rounds the difference, not the ends, so it can disagree with fmt_aabb: 0.4 to 1.6 has size "1"
  // but prints there as "0..2".
  return fmt::format("{:.0f}x{:.0f}x{:.0f}", max.x - min.x, max.y - min.y, max.z - min.z);
}

std::string fmt_aabb(Vec3 min, Vec3 max) {
  return fmt::format("{:.0f}..{:.0f} {:.0f}..{:.0f} {:.0f}..{:.0f}", min.x, max.x, min.y, max.y, min.z, max.z);
}

std::string fmt_point(Vec3 p) { return fmt::format("{:.0f},{:.0f},{:.0f}", p.x, p.y, p.z); }

}  // namespace tesk_diag::text
