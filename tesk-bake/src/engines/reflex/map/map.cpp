/*
 * Turns map text into entities line by line, taking the number of leading tabs as the nesting
 * depth. `parse` cuts the text into lines and hands each non-blank one to a `Parser`, which
 * remembers the open section, the current block and whether a section is being left out. Depth 0
 * starts a section, depth 1 an entity or brush, depth 2 a property or a list header, and deeper
 * rows are vertex or face data. Entities collect in `section` and reach the `Map` only through
 * `close`, which runs at the next top-level line and once more after the last line.
 */
#include "engines/reflex/map/map.h"

#include <fmt/core.h>

#include <cctype>
#include <charconv>
#include <cstring>

#include "core/error.h"
#include "core/text.h"
#include "readers/entities/entities.h"

namespace tesk_bake::reflex::map {

namespace {

using q3::entities::eq_ascii_nocase;
using q3::entities::lower_ascii;

// Bytes of the Unicode whitespace character starting at s[i], or 0. Matched as byte
// sequences, so invalid UTF-8 is simply not whitespace.
size_t space_at(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 9 && c <= 13)) return 1;
  // ASCII and UTF-8 continuation bytes all lie below 0xC2, so an index inside a character never
  // matches.
  if (c < 0xC2) return 0;
  // Reads 0 past the end, which matches none of the bytes tested below, so a sequence cut short is
  // not whitespace.
  auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (c == 0xC2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
  if (c == 0xE1) return (b(1) == 0x9A && b(2) == 0x80) ? 3 : 0;
  if (c == 0xE2) {
    if (b(1) == 0x80) {
      // Third bytes 0x80 to 0x8A are U+2000 to U+200A; 0xA8, 0xA9 and 0xAF are U+2028, U+2029 and
      // U+202F.
      unsigned t = b(2);
      return ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) ? 3 : 0;
    }
    return (b(1) == 0x81 && b(2) == 0x9F) ? 3 : 0;
  }
  if (c == 0xE3) return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;
  return 0;
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0, n;
  while (i < s.size() && (n = space_at(s, i)) != 0) i += n;
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    const auto last = static_cast<unsigned char>(s.back());
    if (last < 0x80) {
      if (last == ' ' || (last >= 9 && last <= 13)) {
        s.remove_suffix(1);
        continue;
      }
      break;
    }
    // The start of the last character: at most three continuation bytes back.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The whitespace must reach exactly to the end of the string. A tail of E3 80 without its
    // third byte gives 0 against a length of 2 and is kept.
    if (space_at(s, start) != s.size() - start) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Splits at runs of whitespace into `out` (cleared first).
void split_ws(std::string_view s, std::vector<std::string_view>& out) {
  // The pieces are views into `s`, so they last only as long as its text; the vector is reused
  // from row to row to save allocations.
  out.clear();
  size_t i = 0, n;
  while (i < s.size()) {
    while (i < s.size() && (n = space_at(s, i)) != 0) i += n;
    if (i >= s.size()) break;
    size_t start = i;
    while (i < s.size() && space_at(s, i) == 0) ++i;
    out.push_back(s.substr(start, i - start));
  }
}

// Hex digits of either case after an optional "+", within 32 bits.
std::optional<uint32_t> parse_hex32(std::string_view s) {
  // std::from_chars takes no leading "+", so it is removed first.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  // Both overflow and leftover characters reject the whole text: "12g" and the nine digits
  // "100000000" give none.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A colour: hex digits as `parse_hex32` reads them, behind an optional 0x or 0X.
std::optional<uint32_t> parse_colour(std::string_view s) {
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    // Without this check "0x+ff" would pass, because `parse_hex32` drops a plus itself.
    if (!s.empty() && s[0] == '+') return std::nullopt;
  }
  return parse_hex32(s);
}

// Exactly eight hex digits: a face colour written without its 0x, which no vertex
// index of a real brush spells.
bool bare_colour(std::string_view s) {
  if (s.size() != 8) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A signed 64-bit decimal with an optional sign.
std::optional<int64_t> parse_i64(std::string_view s) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    // from_chars accepts a minus, so "+-5" would otherwise read as -5.
    if (!s.empty() && s[0] == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Picks the variant alternative from the declared type, compared case-sensitively. Unknown types
// and unreadable values fall through to the text at the end. `pieces` is scratch space lent by the
// caller.
Value value_of(std::string_view type, std::string_view text, std::vector<std::string_view>& pieces) {
  auto is = [&](std::initializer_list<std::string_view> words) {
    for (auto w : words)
      if (type == w) return true;
    return false;
  };
  const std::string_view t = trim(text);
  // All integer types share int64_t, so a UInt64 above 9223372036854775807 does not read and stays
  // text.
  if (is({"Int8", "Int16", "Int32", "UInt8", "UInt16", "UInt32", "UInt64"})) {
    if (auto v = parse_i64(t)) return Value{*v};
  } else if (type == "Float") {
    if (auto v = tesk::text::parse_f32(t)) return Value{*v};
  } else if (type == "Bool8") {
    return Value{t != "0"};
  } else if (is({"Vector3", "Vector3_AnglesDegrees16XY", "Vector3_AnglesRadians16XY"})) {
    split_ws(text, pieces);
    std::array<float, 3> xyz{};
    size_t got = 0;
    // Pieces that are not numbers are passed over and reading stops at the third number: "1 x 2 3
    // 4" gives 1 2 3. With fewer than three numbers the value stays text.
    for (auto p : pieces) {
      if (auto v = tesk::text::parse_f32(p)) xyz[got++] = *v;
      if (got == 3) return Value{xyz};
    }
  } else if (type == "ColourARGB32" || type == "ColourXRGB32") {
    if (auto v = parse_colour(t)) return Value{Colour{*v}};
  }
  // Keeps `text`, not the trimmed `t`, so leading spaces survive.
  return Value{std::string(text)};
}

// `Skipped`: the rows of a brush left out.
enum class Block { None, Entity, Brush, Vertices, Faces, Skipped };

// Sections and brushes left out beyond this many are noted as one count.
constexpr size_t MAX_SKIP_NOTES = 16;

// State carried between lines. `block` tells what the next deeper row belongs to, and rows go to
// the last entity of `section` and its last brush, so `line` has to make sure both exist before
// calling `property`, `vertex` or `face`.
struct Parser {
  Map map;
  // `open` and `open_global` describe the section being collected; `seen_global` stays set to the
  // end, to judge later sections and the final check.
  bool open = false, open_global = false, seen_global = false;
  bool skipping = false;  // inside a prefab section that is left out
  size_t skipped = 0;
  std::string prefab_name;
  std::vector<Entity> section;
  Block block = Block::None;
  std::vector<std::string_view> fields;

  // Does nothing when no section is open, so it can run before every top-level line. Prefabs are
  // stored by assignment: of two whose names differ only in case, the later replaces the earlier.
  void close() {
    if (!open) return;
    open = false;
    if (open_global) map.entities = std::move(section);
    else map.prefabs[lower_ascii(prefab_name)] = std::move(section);
    section.clear();
  }

  // A section or brush left out: the map means the same without it, so the rest bakes.
  void skip(std::string note) {
    // Every omission is counted but only the first 16 get their own note. With 20 of them, `parse`
    // adds a last note saying 4 more.
    if (++skipped <= MAX_SKIP_NOTES) map.notes.push_back(std::move(note));
  }

  void top(size_t line, std::string_view content) {
    // Must come first: the finished section is stored under the old `prefab_name`, which the code
    // below overwrites.
    close();
    block = Block::None;
    skipping = false;
    if (content.size() >= 18 && content.substr(0, 18) == "reflex map version") {
      std::string_view rest = trim(content.substr(18));
      // The number is checked but not stored.
      if (!tesk::text::parse_u32(rest)) tesk::fail("line {}: bad map version `{}`", line, rest);
    } else if (content.substr(0, 6) == "prefab") {
      if (seen_global) {
        skip(fmt::format("line {}: a prefab after the global section: the section is left out", line));
        // `open` is false here after `close`; `skipping` is what lets the indented lines that
        // follow be ignored instead of failing as outside a section.
        skipping = true;
        return;
      }
      open = true;
      open_global = false;
      prefab_name = std::string(trim(content.substr(6)));
    } else if (content == "global") {
      if (seen_global) tesk::fail("line {}: a second global section", line);
      open = open_global = seen_global = true;
    } else {
      tesk::fail("line {}: unexpected `{}` at the top level", line, content);
    }
  }

  // Splits at the first two spaces only, so the value may hold spaces itself: "Vector3 position 1
  // 2 3" gives type Vector3, name position and text "1 2 3".
  void property(std::string_view content) {
    Entity& e = section.back();
    size_t sp = content.find(' ');
    std::string_view type = content.substr(0, sp);
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : content.substr(sp + 1);
    // Sets the kind only while it is empty; a later "type" line is stored as an ordinary property.
    if (type == "type" && e.kind.empty()) {
      e.kind = std::string(trim(rest));
      return;
    }
    sp = rest.find(' ');
    std::string_view name = rest.substr(0, sp);
    std::string_view text = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    e.properties.emplace_back(std::string(name), value_of(type, trim_end(text), fields));
  }

  void vertex(size_t line, std::string_view content) {
    split_ws(content, fields);
    std::array<float, 3> v{};
    for (size_t i = 0; i < fields.size(); ++i) {
      auto f = tesk::text::parse_f32(fields[i]);
      if (!f) tesk::fail("line {}: vertex `{}` is not a number", line, fields[i]);
      // Surplus fields are still checked as numbers but not stored; the count is judged after the
      // loop, so a bad number is reported before a wrong count.
      if (i < 3) v[i] = *f;
    }
    if (fields.size() != 3) tesk::fail("line {}: vertex row has {} fields", line, fields.size());
    section.back().brushes.back().vertices.push_back(v);
  }

  // A row is five numbers, vertex indices, a colour and an optional material. In "0 0 1 1 0 0 1 2
  // 3 0xff00ff00 wood" the colour is field 9, fields 5 to 8 are the indices and field 10 is the
  // material. Later fields are ignored.
  void face(size_t line, std::string_view content) {
    split_ws(content, fields);
    if (fields.size() < 6) tesk::fail("line {}: face row has {} fields", line, fields.size());
    Face f;
    float* nums[5] = {&f.offset_u, &f.offset_v, &f.scale_u, &f.scale_v, &f.rotation};
    for (size_t i = 0; i < 5; ++i) {
      auto v = tesk::text::parse_f32(fields[i]);
      if (!v) tesk::fail("line {}: face field {} `{}` is not a number", line, i, fields[i]);
      *nums[i] = *v;
    }
    // `fields.size()` stands for "no colour found yet".
    size_t colour = fields.size();
    for (size_t i = 0; i < fields.size(); ++i) {
      auto x = fields[i];
      if (x.size() > 1 && x[0] == '0' && (x[1] == 'x' || x[1] == 'X')) {
        colour = i;
        break;
      }
    }
    bool bare = false;
    // Runs only when no field starts with 0x, and ends at its first hit because `colour` then
    // changes. It starts at 5 so that the leading numbers are not taken for a colour.
    for (size_t i = 5; colour == fields.size() && i < fields.size(); ++i)
      if (bare_colour(fields[i])) colour = i, bare = true;
    if (colour == fields.size()) tesk::fail("line {}: face row has no colour", line);
    // Also keeps `colour - 5` below from wrapping around.
    if (colour <= 5) tesk::fail("line {}: face row has no vertex indices", line);
    f.indices.reserve(colour - 5);
    for (size_t i = 5; i < colour; ++i) {
      auto v = tesk::text::parse_u64(fields[i]);
      if (!v) tesk::fail("line {}: vertex index `{}` is not a number", line, fields[i]);
      f.indices.push_back(*v);
    }
    auto c = parse_hex32(bare ? fields[colour] : fields[colour].substr(2));
    if (!c) tesk::fail("line {}: colour `{}` is not hex", line, fields[colour]);
    f.colour = *c;
    if (colour + 1 < fields.size()) f.material = std::string(fields[colour + 1]);
    section.back().brushes.back().faces.push_back(std::move(f));
  }

  void line(size_t n, std::string_view piece) {
    size_t depth = 0;
    while (depth < piece.size() && piece[depth] == '\t') ++depth;
    // Only tabs count as depth. A line indented with spaces has depth 0 and is handled as a
    // top-level line.
    std::string_view content = trim_end(piece.substr(depth));
    if (depth == 0) return top(n, content);
    // Tested after depth 0, so the next top-level line can end the omission, and before `open`,
    // which is false meanwhile.
    if (skipping) return;
    if (!open) tesk::fail("line {}: `{}` outside any section", n, content);
    if (depth == 1) {
      if (content == "entity") {
        section.emplace_back();
        block = Block::Entity;
      } else if (content == "brush") {
        if (section.empty()) {
          skip(fmt::format("line {}: a brush before any entity: the brush is left out", n));
          block = Block::Skipped;
          return;
        }
        section.back().brushes.emplace_back();
        block = Block::Brush;
      } else {
        tesk::fail("line {}: unexpected `{}` in a section", n, content);
      }
      return;
    }
    // Drops the rows of a left-out brush until a depth 1 or top-level line sets another block.
    if (block == Block::Skipped) return;
    if (depth == 2) {
      if (section.empty()) tesk::fail("line {}: `{}` before any entity", n, content);
      // The two list headers may come in either order and may repeat; their rows are appended to
      // the same brush.
      switch (block) {
        case Block::Brush:
        case Block::Vertices:
        case Block::Faces:
          if (content == "vertices") block = Block::Vertices;
          else if (content == "faces") block = Block::Faces;
          else tesk::fail("line {}: unexpected `{}` in a brush", n, content);
          return;
        case Block::Entity: return property(content);
        case Block::None: tesk::fail("line {}: `{}` outside a block", n, content);
        case Block::Skipped: return;
      }
      return;
    }
    // `vertex` and `face` call `back()` on both lists, which must not be empty.
    if (section.empty() || section.back().brushes.empty()) tesk::fail("line {}: `{}` outside a brush", n, content);
    if (block == Block::Vertices) return vertex(n, content);
    if (block == Block::Faces) return face(n, content);
    tesk::fail("line {}: unexpected `{}` at depth {}", n, content, depth);
  }
};

}  // namespace

std::string Value::text() const {
  // The case numbers are the variant's indices, so reordering its alternatives means changing this
  // switch.
  switch (v.index()) {
    case 0: {
      const auto& a = std::get<0>(v);
      return tesk::text::f32(a[0]) + " " + tesk::text::f32(a[1]) + " " + tesk::text::f32(a[2]);
    }
    case 1: return tesk::text::f32(std::get<1>(v));
    case 2: return std::to_string(std::get<2>(v));
    case 3: return std::get<3>(v) ? "1" : "0";
    case 4: return fmt::format("{:08x}", std::get<4>(v).argb);
    default: return std::get<5>(v);
  }
}

const Value* Entity::get(std::string_view name) const {
  // The pointer returned leads into `properties` and dies when that vector reallocates.
  for (const auto& [k, v] : properties)
    if (eq_ascii_nocase(k, name)) return &v;
  return nullptr;
}

std::optional<float> Entity::f32(std::string_view name) const {
  const Value* v = get(name);
  if (!v) return std::nullopt;
  if (auto f = v->float_()) return *f;
  // Integers beyond 2^24 in magnitude may be rounded.
  if (auto i = v->int_()) return static_cast<float>(*i);
  return std::nullopt;
}

std::array<float, 3> Entity::angles() const {
  const Value* v = get("angles");
  return v && v->vec3() ? *v->vec3() : std::array<float, 3>{};
}

std::array<float, 3> Entity::position() const {
  const Value* v = get("position");
  return v && v->vec3() ? *v->vec3() : std::array<float, 3>{};
}

const std::vector<Entity>* Map::prefab(std::string_view name) const {
  // Lowercased just as `close` does when storing.
  auto it = prefabs.find(lower_ascii(name));
  return it == prefabs.end() ? nullptr : &it->second;
}

Map parse(std::string_view text) {
  Parser p;
  size_t n = 0, at = 0;
  // With `<=` a text ending in a newline gets one last empty piece, which is skipped as blank;
  // `at` then passes the size and the loop ends.
  while (at <= text.size()) {
    size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view piece = text.substr(at, lf - at);
    ++n;
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    // The trimmed copy serves only this test. `line` needs the original piece, whose tabs give the
    // depth.
    if (!trim_start(piece).empty()) p.line(n, piece);
    at = lf + 1;
  }
  // No top-level line follows the last section, so it is stored here.
  p.close();
  if (!p.seen_global) tesk::fail("no global section");
  if (p.skipped > MAX_SKIP_NOTES)
    p.map.notes.push_back(fmt::format("{} more sections or brushes left out", p.skipped - MAX_SKIP_NOTES));
  return std::move(p.map);
}

}  // namespace tesk_bake::reflex::map
