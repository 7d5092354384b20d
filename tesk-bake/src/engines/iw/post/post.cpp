/*
 * Reads picture settings out of two kinds of game text. `parse_vision` goes through key and value
 * lines, finds each key in `VISION_KEYS` and lets the kind of that row decide how the numbers are
 * stored. `parse_exp_fog` and `parse_vision_name` work on script text: both get the raw argument
 * list of a call from `call_args` and take it apart themselves. The parsers share no changing
 * state and can be called in any order.
 */
#include "engines/iw/post/post.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/text.h"
#include "readers/entities/entities.h"

namespace tesk_bake::iw::post {
namespace {

using q3::entities::lower_ascii;
using q3::entities::trim;
using q3::entities::white_space_at;

using V = VisionValues;

// The code point that ends just before byte `end`, or none when the bytes there are
// not one whole UTF-8 sequence.
std::optional<UChar32> code_point_before(std::string_view s, size_t end) {
  // Steps back over continuation bytes (10xxxxxx) to a lead byte, four bytes at most, the longest
  // UTF-8 sequence.
  size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  if (start == end) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = static_cast<int32_t>(start);
  UChar32 c = 0;
  U8_NEXT(p, i, static_cast<int32_t>(end), c);
  // The second test catches a stray continuation byte: for "a" followed by 0x80 the walk stops at
  // "a", the decoder uses one byte, and `i` falls short of `end`.
  if (c < 0 || static_cast<size_t>(i) != end) return std::nullopt;
  return c;
}

// Letters and digits as Unicode counts them (Alphabetic, or any number category), and
// "_": the characters an identifier goes on with.
bool continues_identifier(UChar32 c) {
  if (c == '_') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

// True for an empty string, which lets a "(" follow the call name directly.
bool all_white(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = white_space_at(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Appends every piece of `s` between white space and double quotes that reads as a
// number.
void numbers_of(std::string_view s, std::vector<float>& out) {
  // Quotes only separate, so "1.0 0.9 0.8" gives three numbers with or without them. A piece that
  // is not a number is skipped and the rest still count.
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '"') {
      ++i;
      continue;
    }
    if (const size_t n = white_space_at(s, i)) {
      i += n;
      continue;
    }
    const size_t start = i;
    while (i < s.size() && s[i] != '"' && white_space_at(s, i) == 0) ++i;
    if (auto f = tesk::text::parse_f32(s.substr(start, i - start))) out.push_back(*f);
  }
}

}  // namespace

// Keys must be in lower case here, because `parse_vision` lowers the key it read and then compares
// exactly.
const std::array<VisionKey, 27> VISION_KEYS{{
    {"r_filmmidtint", OptionalTriple{&V::mid_tint}},
    {"r_filmcontrast", Contrast{}},
    {"r_filmsaturation", OptionalTriple{&V::saturation}},
    {"r_filmcolortemp", OptionalTriple{&V::color_temp}},
    {"r_filmbleach", OptionalTriple{&V::bleach}},
    {"r_filmbrightness", First{&V::brightness}},
    {"r_filmdesaturation", First{&V::desaturation}},
    {"r_filmlighttint", Tint{&V::light_tint}},
    {"r_filmdarktint", Tint{&V::dark_tint}},
    {"r_glowradius0", First{&V::bloom_radius}},
    {"r_glowbloomcutoff", First{&V::bloom_cutoff}},
    {"r_glowbloomdesaturation", First{&V::bloom_desaturation}},
    {"r_glowbloomintensity0", First{&V::bloom_intensity}},
    {"r_filmmidstart", First{&V::mid_start}},
    {"r_filmmidend", First{&V::mid_end}},
    {"r_filmdarkfeather", First{&V::dark_feather}},
    {"r_filmlightfeather", First{&V::light_feather}},
    {"r_scurveshoulderstrength", First{&V::curve_shoulder}},
    {"r_scurvelinearstrength", First{&V::curve_linear}},
    {"r_scurvelinearangle", First{&V::curve_linear_angle}},
    {"r_scurvetoestrength", First{&V::curve_toe}},
    {"r_scurvetoenumerator", First{&V::curve_toe_numerator}},
    {"r_scurvetoedenominator", First{&V::curve_toe_denominator}},
    {"r_filmenable", Flag{&V::film_enable}},
    {"r_filminvert", Flag{&V::film_invert}},
    {"r_glow", Flag{&V::bloom_enable}},
    {"r_scurveenable", Flag{&V::curve_enable}},
}};

// Fields whose key does not appear keep their `VisionValues` defaults, and a repeated key
// overwrites what its earlier line set. Unknown keys and lines without a number are passed over.
VisionValues parse_vision(std::string_view text) {
  VisionValues v;
  std::vector<float> nums;
  size_t at = 0;
  // The last line may lack a newline: `end` is then the text size and `at` moves one past it,
  // which ends the loop.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const size_t c = line.find("//"); c != std::string_view::npos) line = line.substr(0, c);
    line = trim(line);

    std::string_view key = line, rest;
    // The key ends at the first white space. A line without any leaves `rest` empty, yields no
    // numbers and is skipped.
    for (size_t i = 0; i < line.size(); ++i)
      if (const size_t n = white_space_at(line, i)) {
        key = line.substr(0, i);
        rest = line.substr(i + n);
        break;
      }
    nums.clear();
    numbers_of(rest, nums);
    if (nums.empty()) continue;
    const std::string lower = lower_ascii(key);
    const auto row = std::find_if(VISION_KEYS.begin(), VISION_KEYS.end(),
                                  [&](const VisionKey& k) { return k.key == lower; });
    if (row == VISION_KEYS.end()) continue;
    // Numbers after the third are ignored; with one or two there is no triple, though `first` is
    // still usable.
    const std::optional<tesk::Vec3> triple =
        nums.size() >= 3 ? std::optional<tesk::Vec3>(tesk::Vec3{nums[0], nums[1], nums[2]}) : std::nullopt;
    struct Set {
      VisionValues& v;
      float first;
      const std::optional<tesk::Vec3>& triple;
      void operator()(First f) const { v.*f.field = first; }
      void operator()(Flag f) const { v.*f.field = first != 0; }
      void operator()(Tint f) const {
        // A tint line with fewer than three numbers leaves the field alone, whereas an
        // `OptionalTriple` line of that kind resets its field to none.
        if (triple) v.*f.field = *triple;
      }
      void operator()(OptionalTriple f) const { v.*f.field = triple; }
      // "1.4" sets the contrast to 1.4 and clears the triple; "1.4 1.3 1.2" sets the contrast to
      // 1.4 and stores all three as well.
      void operator()(Contrast) const {
        v.contrast = first;
        v.contrast_rgb = triple;
      }
    };
    std::visit(Set{v, nums[0], triple}, row->kind);
  }
  return v;
}

// Gives the text between the parentheses of the first call to `name`, found in any ASCII case. The
// result is a view into `text`, which must outlive it.
std::optional<std::string_view> call_args(std::string_view text, std::string_view name) {
  if (name.empty()) return std::nullopt;
  // Lowering ASCII changes no byte count, so positions found in `hay` hold in `text`, and the
  // arguments come back in their original case.
  const std::string hay = lower_ascii(text), needle = lower_ascii(name);
  // The next "(" is looked up again only once an occurrence passes it, so that many
  // occurrences before one far "(" cost one scan.
  size_t open = 0;
  bool looked = false;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) {
    if (at > 0) {
      const std::optional<UChar32> before = code_point_before(text, at);
      // Skips a match that is the tail of a longer name, such as "mySetExpFog"; "::setExpFog"
      // passes. A longer name to the right, as in "setExpFogNow(", fails the white space test
      // below.
      if (before && continues_identifier(*before)) continue;
    }
    const size_t after = at + needle.size();
    if (!looked || open < after) {
      open = hay.find('(', after);
      looked = true;
    }
    if (open == std::string::npos) return std::nullopt;  // no later occurrence has one either
    if (!all_white(text.substr(after, open - after))) continue;
    // Stops at the first ")", so a nested call is cut short: "f(g(1), 2)" gives "g(1".
    const size_t close = hay.find(')', open + 1);
    if (close == std::string::npos) return std::nullopt;
    return text.substr(open + 1, close - open - 1);
  }
  return std::nullopt;
}

std::optional<ExpFog> parse_exp_fog(std::string_view text) {
  const std::optional<std::string_view> args = call_args(text, "setExpFog");
  if (!args) return std::nullopt;
  std::vector<float> n;
  for (size_t at = 0; at <= args->size();) {
    size_t comma = args->find(',', at);
    if (comma == std::string_view::npos) comma = args->size();
    if (auto f = tesk::text::parse_f32(trim(args->substr(at, comma - at)))) n.push_back(*f);
    at = comma + 1;
  }
  // Needs start, halfway distance and three colour parts. Written as a negated comparison, the
  // test also refuses a halfway distance that is NaN.
  if (n.size() < 5 || !(n[1] > 0)) return std::nullopt;
  ExpFog fog;
  fog.start = n[0] >= 0 ? n[0] : 0.0f;
  fog.halfway = n[1];
  fog.color = {n[2], n[3], n[4]};
  // The sixth number is an opacity only when a seventh follows. With six numbers `max_opacity`
  // keeps its default; with "..., 0.8, 0" at the end it becomes 0.8.
  if (n.size() >= 7) fog.max_opacity = std::clamp(n[5], 0.0f, 1.0f);
  return fog;
}

std::optional<std::string> parse_vision_name(std::string_view text) {
  const std::optional<std::string_view> args = call_args(text, "VisionSetNaked");
  if (!args) return std::nullopt;
  // Without a comma `find` gives npos, and the minimum then takes the whole argument list.
  std::string_view first = trim(args->substr(0, std::min(args->find(','), args->size())));
  while (!first.empty() && first.front() == '"') first.remove_prefix(1);
  while (!first.empty() && first.back() == '"') first.remove_suffix(1);
  // A name looked up through getDvar is known only when the script runs. `VisionSetNaked( getDvar(
  // "mapname" ), 0 )` arrives here as `getDvar( "mapname`, still holds the word and answers none;
  // `"mp_crash", 0` gives mp_crash.
  if (first.empty() || lower_ascii(first).find("getdvar") != std::string::npos) return std::nullopt;
  return std::string(first);
}

}  // namespace tesk_bake::iw::post
