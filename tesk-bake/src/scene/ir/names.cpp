/*
 * Classifies surfaces by keywords in their names, and builds and shortens display names.
 * `surface_from_name` and `breakable_kind_from_name` split the name with `name_words` and want a
 * word that begins with a keyword, while `factors_from_evidence` looks for keywords anywhere in
 * the lower-cased name. In both ways the order of the rules or branches settles a name that
 * matches several, so moving one changes results.
 */
#include "scene/ir/names.h"

#include <array>
#include <initializer_list>

namespace tesk_bake::ir {

namespace {

bool lower_or_digit(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// Keywords tried in table order; the first that begins some word decides.
template <typename T>
struct Rule {
  std::initializer_list<std::string_view> keys;
  T value;
};

// Rule order outranks word order: for "metal_crate" the surface table gives 4, because its wood
// rule is tried before the metal one. A key matches the start of a word, so "corrugat" also takes
// "corrugated"; a word shorter than the key cannot match.
template <typename T, size_t N>
std::optional<T> first_match(const std::vector<std::string>& words, const std::array<Rule<T>, N>& rules) {
  for (const auto& r : rules)
    for (std::string_view k : r.keys)
      for (const auto& w : words)
        if (std::string_view(w).substr(0, k.size()) == k) return r.value;
  return std::nullopt;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> keys) {
  for (auto k : keys)
    if (s.find(k) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  std::string cur;
  // Whether the previous byte was a lower-case letter or digit, the only case in which a capital
  // splits. A run of capitals therefore stays joined to what follows: "METALDoor" gives the one
  // word metaldoor.
  bool after = false;
  // Bytes of a multi-byte character are never ASCII, so byte steps see each non-ASCII
  // character as characters that end the word and are dropped.
  for (unsigned char c : name) {
    bool alnum = lower_or_digit(c) || upper(c);
    if (!cur.empty() && ((upper(c) && after) || !alnum)) {
      words.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is emptied before the next word is
      // gathered.
      cur.clear();
    }
    if (lower_or_digit(c)) cur.push_back(static_cast<char>(c));
    else if (upper(c)) cur.push_back(static_cast<char>(c - 'A' + 'a'));
    after = lower_or_digit(c);
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

uint8_t surface_from_name(std::string_view name) {
  static const std::array<Rule<uint8_t>, 2> rules = {{
      {{"wood", "plank", "parquet", "timber", "crate", "barrel"}, 4},
      {{"metal", "grate", "grating", "steel", "iron", "catwalk", "vent", "duct", "girder", "corrugat", "alu"}, 2},
  }};
  return first_match(name_words(name), rules).value_or(0);
}

std::optional<tesk::BreakableKind> breakable_kind_from_name(std::string_view name) {
  using K = tesk::BreakableKind;
  // In "tinted_glass" the first word begins with the metal key "tin", but the glass rule stands
  // earlier and the result is Glass.
  static const std::array<Rule<K>, 5> rules = {{
      {{"glass", "window", "pane", "mirror", "windshield"}, K::Glass},
      {{"tile", "ceramic", "porcelain", "shingle"}, K::Tile},
      {{"wood", "plank", "parquet", "timber", "crate", "barrel", "plywood"}, K::Wood},
      {{"metal", "steel", "iron", "vent", "duct", "grate", "grating", "corrugat", "alu", "tin"}, K::Metal},
      {{"stone", "rock", "concrete", "cement", "brick", "cinder", "marble", "granite", "plaster", "stucco"}, K::Stone},
  }};
  return first_match(name_words(name), rules);
}

tesk::MaterialFactors factors_from_evidence(std::string_view name, const tesk::MaterialKind& kind,
                                            const tesk::MaterialPbr& pbr) {
  std::string n(name);
  for (auto& c : n)
    if (upper(static_cast<unsigned char>(c))) c = static_cast<char>(c - 'A' + 'a');
  float rough = 0.75f, metal = 0.0f;
  // Only this branch sets metalness, and blended or alpha-tested materials skip it. An
  // alpha-tested "steel_grate" without bit 8 in `parms` thus falls through to "grate" and gets
  // roughness 0.55 with metalness 0.
  if (kind.blend == tesk::BlendMode::Opaque && !kind.alpha_test && contains_any(n, {"chrome", "steel", "polishedmetal", "mirror"})) {
    rough = 0.3f;
    metal = 1.0f;
  } else if (contains_any(n, {"glass", "window"})) {
    rough = 0.1f;
  } else if (pbr.parms & 8) {
    rough = 0.25f;
  } else if (contains_any(n, {"metal", "alu", "tin", "grate", "grating", "vent", "duct", "catwalk", "tile", "marble", "polish", "wet"})) {
    rough = 0.55f;
  } else if (contains_any(n, {"wood", "plank", "door", "crate"})) {
    rough = 0.7f;
  } else if (contains_any(n, {"grass", "dirt", "sand", "rubble", "cloth", "carpet"})) {
    rough = 0.95f;
  }
  return {1, 1, 1, 1, rough, metal, 1, 1, 1, 1, 1, 0};
}

// A missing key counts as empty text, and the trim then takes away the joining space: a targetname
// "pit" alone gives "pit".
std::string hurt_name(const q3::entities::RawEntity& e) {
  std::string joined(e.get("classname").value_or(""));
  joined += ' ';
  joined += e.get("targetname").value_or("");
  return std::string(q3::entities::trim(joined));
}

bool cut_name(std::string& name, size_t cap) {
  if (name.size() <= cap) return false;
  // `name[end]` is the first byte to be dropped, and it exists because the size is above the cap.
  // For "abcéd" and a cap of 4 it is the second byte of é, so `end` steps back to 3 and "abc"
  // remains.
  size_t end = cap;
  // Step back over continuation bytes to the start of the character that crosses the cap.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80) --end;
  name.resize(end);
  return true;
}

}  // namespace tesk_bake::ir
