// The pure decisions of the classifier: lit technique sets, render states to level
// kinds, falloff records, the tint of a missing colour map and the surface types.
#include <algorithm>
#include <bit>
#include <cmath>

#include "core/text.h"
#include "engines/iw/matread/materials.h"

namespace tesk_bake::iw::matread {

namespace {

bool holds(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

}  // namespace

// Returns the first match in record order, or null. The pointer points into `m.constants`, so it
// lasts only as long as that vector stays unchanged.
const material::Constant* find_constant(const material::Material& m, std::string_view name) {
  for (const material::Constant& c : m.constants)
    if (iequal(c.name, name)) return &c;
  return nullptr;
}

// Strips the prefix as often as it repeats: "sm2/sm2/x" gives "x". The prefix test is
// case-sensitive, so the input must already be lower case.
std::string technique_tail(std::string_view techset_lower) {
  while (techset_lower.starts_with("sm2/")) techset_lower.remove_prefix(4);
  return std::string(techset_lower);
}

// "_l_" and "ambient" win over "unlit", which only cancels the "wc_" rule. The last two patterns
// count for T5 alone.
bool lit_family(std::string_view tail, MaterialFamily family) {
  if (holds(tail, "_l_") || (tail.starts_with("wc_") && !holds(tail, "unlit")) || holds(tail, "ambient")) return true;
  return family == MaterialFamily::T5 && (tail.starts_with("l_") || holds(tail, "treecanopy"));
}

// Takes the first technique in the order that has a state, so `lit` decides whether the lit
// technique is tried first or third. An entry of 255, or one past either table, moves on to the
// next; then the first state serves, and 0 when there are none.
uint64_t state_bits(const material::Material& m, bool lit) {
  const size_t lt = m.lit_technique;
  const std::array<size_t, 4> order = lit ? std::array<size_t, 4>{lt, 4, 5, 0} : std::array<size_t, 4>{4, 5, lt, 0};
  auto word = [](const std::array<uint32_t, 2>& s) { return uint64_t{s[0]} | uint64_t{s[1]} << 32; };
  for (size_t t : order) {
    if (t >= m.technique_states.size()) continue;
    const uint8_t i = m.technique_states[t];
    if (i != 255 && i < m.states.size()) return word(m.states[i]);
  }
  return m.states.empty() ? 0 : word(m.states[0]);
}

tesk::MaterialKind kind_of(uint64_t state, std::string_view tail, bool t5) {
  using tesk::BlendMode;
  const auto lo = static_cast<uint32_t>(state), hi = static_cast<uint32_t>(state >> 32);
  const uint32_t src = lo & 15, dst = (lo >> 4) & 15;
  tesk::MaterialKind k;
  k.blend = BlendMode::Opaque;
  // With 0x700 clear the factors are ignored. For example 0x165 (src 5, dst 6) is Alpha, 0x125
  // (src 5, dst 2) is Additive and 0x112 (src 2, dst 1) stays Opaque.
  if ((lo & 0x700) != 0 && !(src == 0 && dst == 0) && !(src == 2 && dst == 1))
    k.blend = dst == 2 && (src == 2 || src == 3 || src == 5 || src == 10) ? BlendMode::Additive : BlendMode::Alpha;
  uint8_t base = 3;
  const uint32_t test = (lo >> 12) & 3;
  // Bit 0x800 switches the test off whatever the two test bits hold. Value 2 is the one whose
  // meaning depends on the game.
  if (!(lo & 0x800) && test != 0) {
    k.alpha_test = test == 1   ? tesk::AlphaFunc::Gt0
                   : test == 3 ? tesk::AlphaFunc::Ge128
                   : t5        ? tesk::AlphaFunc::Ge128
                               : tesk::AlphaFunc::Lt128;
    base = 5;
  }
  const bool writes = (hi & 1) != 0;
  // Opaque surfaces write depth even when the state bit is clear.
  k.depth_write = k.blend == BlendMode::Opaque || writes;
  const bool decal = holds(tail, "decal");
  // Offset bits in the state take precedence over the tail. Additive sorts at 9 here even when it
  // writes depth, Alpha only when it does not.
  if (hi & 0x30) {
    k.polygon_offset = true;
    k.sort = k.blend == BlendMode::Additive || (k.blend == BlendMode::Alpha && !writes) ? 9 : 4;
  } else {
    k.polygon_offset = decal;
    const uint8_t opaque = decal ? 4 : base;
    switch (k.blend) {
      case BlendMode::Alpha: k.sort = writes ? opaque : 9; break;
      case BlendMode::Additive: k.sort = 9; break;
      default: k.sort = opaque; break;
    }
  }
  // Both bits are compared, so 0x8000 and 0xc000 are not two-sided.
  k.two_sided = (lo & 0xc000) == 0x4000;
  return k;
}

// "distfalloff" contains "falloff", so it needs its own exclusion. Without the parameter constant
// there is no falloff, even if the colours are present.
std::optional<tesk::MaterialFalloff> falloff_of(const material::Material& m, std::string_view tail) {
  if (!holds(tail, "falloff") || holds(tail, "distfalloff")) return std::nullopt;
  // The games cut constant names to 12 characters.
  const material::Constant* parms = find_constant(m, "falloffParms");
  if (!parms) return std::nullopt;
  auto colour = [&](std::string_view name) {
    tesk::Vec3f c{1, 1, 1};
    if (const material::Constant* k = find_constant(m, name))
      for (size_t i = 0; i < 3; ++i) c[i] = k->value[i] >= 0 ? k->value[i] : 0.0f;  // NaN gives 0
    return c;
  };
  tesk::MaterialFalloff f;
  f.begin = colour("falloffBegin");
  f.end = colour("falloffEndCo");
  f.scale = parms->value[2];
  f.bias = parms->value[3];
  return f;
}

// Red goes in the lowest byte, so a tint of (1, 0, 0) gives 0x0000ff. A tint of 0.99 or more in
// all three channels counts as no tint and gives the grey.
uint32_t unresolved_tint(const material::Material& m) {
  uint32_t grey = 127 | 127 << 8 | 127 << 16;
  const material::Constant* tint = find_constant(m, "colortint");
  if (!tint) return grey;
  const auto& v = tint->value;
  if (v[0] >= 0.99f && v[1] >= 0.99f && v[2] >= 0.99f) return grey;
  uint32_t rgb = 0;
  for (size_t i = 0; i < 3; ++i) {
    // NaN is caught first because `std::clamp` would not turn it into a number in range.
    const float c = std::isnan(v[i]) ? 0.0f : std::clamp(v[i], 0.0f, 1.0f);
    rgb |= tesk::text::saturate_u32(c * 255.0f) << (8 * i);
  }
  return rgb;
}

// The highest set bit wins: 0x6 gives 2. Zero has no highest bit and would come out as −1, hence
// the early return.
std::optional<uint32_t> surface_type_of_bits(uint32_t bits) {
  if (bits == 0) return std::nullopt;
  return static_cast<uint32_t>(31 - std::countl_zero(bits));
}

std::string_view surface_type_name(uint32_t index) {
  return index < SURFACE_TYPES.size() ? SURFACE_TYPES[index] : std::string_view("?");
}

uint32_t collider_surface(uint32_t index) {
  if (index == 1 || index == 21) return 4;
  if (index == 13 || index == 28) return 2;
  return 0;
}

}  // namespace tesk_bake::iw::matread
