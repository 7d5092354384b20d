/*
 * Converts the viewport's debug view to and from the "ui.view" table of the settings text. Name
 * tables tie each choice to its word in the file and its label, and both the writer and the reader
 * go through them, so the two directions agree. Reading starts from a default view and overwrites
 * the fields whose keys are present; the first bad value throws an error that carries its key. A
 * new field has to be added to the key list, the comparison, the writer and the reader alike.
 */
#include "shell/view/debug.h"

#include <bit>
#include <cmath>
#include <cstdio>

#include "core/error.h"
#include "core/text.h"
#include "shell/view/debug_toml.h"

namespace tesk_app::view::debug {
namespace {

// One choice of a setting: `word` is its spelling in the settings text, `label` its readable name.
// The row's position in its table is the enum value.
struct Names {
  std::string_view word;
  std::string_view label;
};

// Rows must stay in the order of the enum's values, because lookups cast between the two. Renaming
// a word makes the reader refuse settings that still hold the old one.
constexpr std::array<Names, 4> COLLIDERS_NAMES{{
    {"off", "Off"}, {"edges", "Edges"}, {"solids", "Solids"}, {"both", "Edges and solids"}}};
constexpr std::array<Names, 5> COLOR_BY_NAMES{{
    {"flags", "Flags"}, {"owner", "Owner"}, {"kind", "Kind"}, {"source", "Source"}, {"size", "Size"}}};
constexpr std::array<Names, 5> RADIUS_NAMES{{{"auto", "Auto"},
                                              {"all", "Everywhere"},
                                              {"near", "Within 1024"},
                                              {"mid", "Within 2048"},
                                              {"far", "Within 4096"}}};
constexpr std::array<Names, 5> PICK_NAMES{{{"auto", "Nearest"},
                                            {"colliders", "Colliders"},
                                            {"surfaces", "Surfaces"},
                                            {"props", "Props"},
                                            {"markers", "Markers"}}};

// The match is exact and case-sensitive, and the row number becomes the enum value: "solids" in
// the colliders table gives value 2, while "Solids" gives none.
template <typename E, size_t N>
std::optional<E> find_word(const std::array<Names, N>& names, std::string_view w) {
  for (size_t i = 0; i < N; ++i)
    if (names[i].word == w) return static_cast<E>(i);
  return std::nullopt;
}

// "\"off\", \"edges\", ..." for the message of an unknown word.
template <size_t N>
std::string word_list(const std::array<Names, N>& names) {
  std::string s;
  for (size_t i = 0; i < N; ++i) {
    // The last separator is " or ", so the colliders read: "off", "edges", "solids" or "both".
    if (i) s += i + 1 == N ? " or " : ", ";
    s += '"';
    s += names[i].word;
    s += '"';
  }
  return s;
}

void append_basic_string(std::string& out, std::string_view raw) {
  // TOML text must be UTF-8; a filter that is not would make the whole file unreadable.
  const std::string s = tesk::text::valid_utf8(raw) ? std::string(raw) : tesk::text::lossy_utf8(raw);
  out += '"';
  // The bytes are taken as unsigned: where char is signed, the bytes of a multi-byte UTF-8
  // character would be negative and be escaped as control characters.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      // The escape needs seven bytes: the backslash, the u, four digits and the terminating zero.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void append_exposure(std::string& out, float v) {
  if (std::isnan(v)) {
    out += "nan";  // TOML spells it in lower case only
    return;
  }
  tesk::text::append_float(out, v);  // "1.0", "1e-5", "inf", "-inf": all TOML floats
}

// The value goes in as it stands, so the caller must pass text that is already valid TOML, such as
// a number or a boolean.
void line(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += " = ";
  out += value;
  out += '\n';
}

void line_bool(std::string& out, std::string_view key, bool v) { line(out, key, v ? "true" : "false"); }

// Quotes the word without escaping it, which suits the table words because they are made of
// lower-case letters only. Free text has to go through append_basic_string instead.
void line_word(std::string& out, std::string_view key, std::string_view w) {
  out += key;
  out += " = \"";
  out += w;
  out += "\"\n";
}

// --- reading ---

[[noreturn]] void fail_key(std::string_view key, std::string message) {
  // The context names the full key, such as ui.view.mode, so that the message points at the entry
  // to correct. Since this never returns, the readers can end on it without a return value.
  throw tesk::Error(std::move(message)).context(fmt::format("ui.view.{}", key));
}

[[noreturn]] void wrong_type(std::string_view key, const toml::node& n, std::string_view wanted) {
  fail_key(key, fmt::format("invalid type: {}, expected {}", tesk_bake::tomlkit::kind_of(n), wanted));
}

uint32_t read_u32(std::string_view key, const toml::node& n) {
  // A float is refused even when it is whole: 3.0 is a wrong type here, 3 is accepted.
  const auto* i = n.as_integer();
  if (!i) wrong_type(key, n, "an integer from 0 to 4294967295");
  const int64_t v = i->get();
  // The range is checked while the value is still 64 bits wide; narrowed first, 4294967296 would
  // turn into 0 and pass.
  if (v < 0 || v > int64_t{UINT32_MAX})
    fail_key(key, fmt::format("invalid value: integer {}, expected an integer from 0 to 4294967295", v));
  return static_cast<uint32_t>(v);
}

float read_number(std::string_view key, const toml::node& n) {
  if (const auto* f = n.as_floating_point()) {
    // For example, 3.5e38 reads as infinity and -3.5e38 as minus infinity. A NaN or infinity
    // written in the file fails the isfinite test and goes through the plain cast.
    const double d = f->get();
    // Past the largest float (after rounding) the value is an infinity, said outright
    // because the plain conversion of an out-of-range double is undefined.
    if (std::isfinite(d) && std::fabs(d) >= 3.4028235677973366e38)
      return std::copysign(INFINITY, static_cast<float>(d > 0 ? 1 : -1));
    return static_cast<float>(d);
  }
  // Lets a whole number be written without a decimal point. Any 64-bit integer is within float
  // range, but large ones are rounded: 16777217 becomes 16777216.
  if (const auto* i = n.as_integer()) return static_cast<float>(i->get());
  wrong_type(key, n, "a number");
}

bool read_bool(std::string_view key, const toml::node& n) {
  const auto* b = n.as_boolean();
  if (!b) wrong_type(key, n, "a boolean");
  return b->get();
}

std::string read_string(std::string_view key, const toml::node& n) {
  const auto* s = n.as_string();
  if (!s) wrong_type(key, n, "a string");
  return s->get();
}

template <typename E, size_t N>
E read_word(std::string_view key, const toml::node& n, const std::array<Names, N>& names) {
  const auto* s = n.as_string();
  if (!s) wrong_type(key, n, "one of " + word_list(names));
  // Unlike a missing key, an unknown word is an error and does not fall back to the default.
  if (auto e = find_word<E>(names, s->get())) return *e;
  fail_key(key, fmt::format("unknown variant {}, expected one of {}", tesk::text::quoted(s->get()),
                            word_list(names)));
}

}  // namespace

// In these lookups `at` throws std::out_of_range for a value with no row, so an enum that gains a
// value needs its table extended too.
std::string_view word(Colliders v) { return COLLIDERS_NAMES.at(static_cast<size_t>(v)).word; }
std::string_view word(ColorBy v) { return COLOR_BY_NAMES.at(static_cast<size_t>(v)).word; }
std::string_view word(Radius v) { return RADIUS_NAMES.at(static_cast<size_t>(v)).word; }
std::string_view word(PickTarget v) { return PICK_NAMES.at(static_cast<size_t>(v)).word; }
std::string_view label(Colliders v) { return COLLIDERS_NAMES.at(static_cast<size_t>(v)).label; }
std::string_view label(ColorBy v) { return COLOR_BY_NAMES.at(static_cast<size_t>(v)).label; }
std::string_view label(Radius v) { return RADIUS_NAMES.at(static_cast<size_t>(v)).label; }
std::string_view label(PickTarget v) { return PICK_NAMES.at(static_cast<size_t>(v)).label; }

std::optional<Colliders> colliders_of(std::string_view w) { return find_word<Colliders>(COLLIDERS_NAMES, w); }
std::optional<ColorBy> color_by_of(std::string_view w) { return find_word<ColorBy>(COLOR_BY_NAMES, w); }
std::optional<Radius> radius_of(std::string_view w) { return find_word<Radius>(RADIUS_NAMES, w); }
std::optional<PickTarget> pick_of(std::string_view w) { return find_word<PickTarget>(PICK_NAMES, w); }

// Each row has a bit of its own, and together they fill 0x1 to 0x40000, so a set of groups fits in
// one 32-bit mask. The rows follow their headings, not their bits: 0x8000 comes straight after
// 0x400. Rows with the same heading stand together.
const std::array<MarkerGroup, 19> MARKER_GROUPS{{
    {0x1, "Spawns", "Play"},
    {0x2, "Triggers", "Play"},
    {0x4, "Teleport destinations", "Play"},
    {0x8, "Doors", "Play"},
    {0x10, "Breakables", "Play"},
    {0x20, "Hurt volumes", "Play"},
    {0x40, "Ladders", "Play"},
    {0x80, "Use volumes", "Play"},
    {0x100, "Rides and movers", "Play"},
    {0x200, "Sites", "Play"},
    {0x400, "Entities", "Level"},
    {0x8000, "Prop bounds", "Level"},
    {0x10000, "Cameras", "Level"},
    {0x40000, "Bounds and kill height", "Level"},
    {0x20000, "Problems", "Level"},
    {0x800, "Lights", "Light and sound"},
    {0x1000, "Reflection probes", "Light and sound"},
    {0x2000, "Light grid", "Light and sound"},
    {0x4000, "Sound graph", "Light and sound"},
}};

// The keys are in the order in which append_view_table writes them.
const std::array<std::string_view, 18> VIEW_KEYS{
    "mode",      "exposure", "surfaces", "props",    "translucent", "sky",
    "wire",      "colliders", "color_by", "xray",    "isolate",     "hide_sky",
    "radius",    "filter",    "show",     "labels",  "pick",        "hud"};

// Exposure is compared by its bits, so a NaN equals an identical NaN and a view holding one still
// equals its own copy; with a plain float comparison it never would. The price is that 0.0 and
// -0.0 count as different.
bool operator==(const DebugView& a, const DebugView& b) {
  return a.mode == b.mode && std::bit_cast<uint32_t>(a.exposure) == std::bit_cast<uint32_t>(b.exposure) &&
         a.surfaces == b.surfaces && a.props == b.props && a.translucent == b.translucent &&
         a.sky == b.sky && a.wire == b.wire && a.colliders == b.colliders && a.color_by == b.color_by &&
         a.xray == b.xray && a.isolate == b.isolate && a.hide_sky == b.hide_sky &&
         a.radius == b.radius && a.filter == b.filter && a.show == b.show && a.labels == b.labels &&
         a.pick == b.pick && a.hud == b.hud;
}

// The header opens a table that lasts until the next header, so `out` must end at a line start,
// and any key appended afterwards without a new header would land in ui.view.
void append_view_table(std::string& out, const DebugView& v) {
  out += "[ui.view]\n";
  line(out, "mode", std::to_string(v.mode));
  out += "exposure = ";
  // Written apart from the `line` helpers because the number is appended straight to `out`.
  append_exposure(out, v.exposure);
  out += '\n';
  line_bool(out, "surfaces", v.surfaces);
  line_bool(out, "props", v.props);
  line_bool(out, "translucent", v.translucent);
  line_bool(out, "sky", v.sky);
  line_bool(out, "wire", v.wire);
  line_word(out, "colliders", word(v.colliders));
  line_word(out, "color_by", word(v.color_by));
  line_bool(out, "xray", v.xray);
  line_bool(out, "isolate", v.isolate);
  line_bool(out, "hide_sky", v.hide_sky);
  line_word(out, "radius", word(v.radius));
  out += "filter = ";
  // The filter is free text, so it is escaped here, unlike the fixed words around it.
  append_basic_string(out, v.filter);
  out += '\n';
  line(out, "show", std::to_string(v.show));
  line_bool(out, "labels", v.labels);
  line_word(out, "pick", word(v.pick));
  line_bool(out, "hud", v.hud);
}

// A null node means that the table is absent and gives the defaults. On an error the partly filled
// view is dropped, so a caller gets a complete view or an exception.
DebugView read_view(const toml::node* view) {
  DebugView v;
  if (!view) return v;
  const toml::table* t = view->as_table();
  if (!t)
    throw tesk::Error(fmt::format("invalid type: {}, expected a table", tesk_bake::tomlkit::kind_of(*view)))
        .context("ui.view");
  // Runs the reader only when the key is present, so a missing key leaves the field's default.
  // Keys not asked for below are never looked at, which is how unknown ones are ignored.
  auto with = [&](std::string_view key, auto&& read) {
    if (const toml::node* n = t->get(key)) read(*n);
  };
  // The keys are read in this fixed order, not in the order of the file, so with several bad
  // values the error names the earliest one here: a bad "mode" is reported before a bad "hud".
  with("mode", [&](const toml::node& n) { v.mode = read_u32("mode", n); });
  with("exposure", [&](const toml::node& n) { v.exposure = read_number("exposure", n); });
  with("surfaces", [&](const toml::node& n) { v.surfaces = read_bool("surfaces", n); });
  with("props", [&](const toml::node& n) { v.props = read_bool("props", n); });
  with("translucent", [&](const toml::node& n) { v.translucent = read_bool("translucent", n); });
  with("sky", [&](const toml::node& n) { v.sky = read_bool("sky", n); });
  with("wire", [&](const toml::node& n) { v.wire = read_bool("wire", n); });
  with("colliders", [&](const toml::node& n) { v.colliders = read_word<Colliders>("colliders", n, COLLIDERS_NAMES); });
  with("color_by", [&](const toml::node& n) { v.color_by = read_word<ColorBy>("color_by", n, COLOR_BY_NAMES); });
  with("xray", [&](const toml::node& n) { v.xray = read_bool("xray", n); });
  with("isolate", [&](const toml::node& n) { v.isolate = read_bool("isolate", n); });
  with("hide_sky", [&](const toml::node& n) { v.hide_sky = read_bool("hide_sky", n); });
  with("radius", [&](const toml::node& n) { v.radius = read_word<Radius>("radius", n, RADIUS_NAMES); });
  with("filter", [&](const toml::node& n) { v.filter = read_string("filter", n); });
  with("show", [&](const toml::node& n) { v.show = read_u32("show", n); });
  with("labels", [&](const toml::node& n) { v.labels = read_bool("labels", n); });
  with("pick", [&](const toml::node& n) { v.pick = read_word<PickTarget>("pick", n, PICK_NAMES); });
  with("hud", [&](const toml::node& n) { v.hud = read_bool("hud", n); });
  return v;
}

}  // namespace tesk_app::view::debug
