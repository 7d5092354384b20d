/*
 * Turns the text of a material definition into a flat table of lower-case parameter names and
 * string values, then answers rendering questions from that table. Parsing picks the shader block
 * and folds its entries; for a patch it keeps only the include path and two packed lists of
 * changes. Resolving a patch loads and parses the included material through the caller's loader,
 * recursively, and lays the changes over the result. The queries on a material read its strings
 * afresh at each call, so they see whatever the table holds then, and a patch has to be resolved
 * before they describe the material it stands for.
 */
#include "engines/source/vmt/vmt.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "core/text.h"
#include "images/surfaceprops/surfaceprops.h"

namespace tesk_bake::source::vmt {

namespace {

using keyvalues::Pairs;
using keyvalues::Value;

// The result is a view into the caller's characters, so it must not outlive them; text of nothing
// but spaces gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && tesk::text::is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && tesk::text::is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) { return tesk::text::lower_ascii(s); }

bool same_nocase(std::string_view a, std::string_view b) { return a.size() == b.size() && lower(a) == lower(b); }

// With duplicate keys the earliest entry wins here, whereas fold lets the latest win. The pointer
// leads into the parsed tree and is good only while that tree lives.
const Value* first(const Pairs& ps, std::string_view key) {
  for (const auto& [k, v] : ps)
    if (same_nocase(k, key)) return &v;
  return nullptr;
}

// Null passes through, as in text_of, so the result of first can be handed over unchecked; a
// missing key and a value of the wrong type both end as null.
const Pairs* block_of(const Value* v) {
  if (!v) return nullptr;
  const auto* b = std::get_if<Value::Block>(&v->v);
  return b ? &b->pairs : nullptr;
}

const std::string* text_of(const Value* v) {
  if (!v) return nullptr;
  const auto* s = std::get_if<Value::Str>(&v->v);
  return s ? &s->text : nullptr;
}

// None when the trimmed text does not parse, which lets callers tell an unreadable value from a
// zero.
std::optional<float> number(std::string_view s) { return tesk::text::parse_f32(trim(s)); }

// Runs of spaces yield no empty words. The words are views, so the text they came from must stay
// alive while they are used.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && tesk::text::is_ascii_space(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !tesk::text::is_ascii_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The vector rule: trimmed, brackets, braces and spaces stripped from both ends, the
// tokens that read as numbers in order.
std::vector<float> vector_of(std::string_view text) {
  std::string_view t = trim(text);
  const auto strip = [](char c) { return c == '[' || c == ']' || c == '{' || c == '}' || c == ' '; };
  while (!t.empty() && strip(t.front())) t.remove_prefix(1);
  while (!t.empty() && strip(t.back())) t.remove_suffix(1);
  std::vector<float> out;
  // Words that are not numbers are dropped rather than failing the whole value: "[1 x 0.5]" gives
  // 1 and 0.5, so callers have to check the count.
  for (std::string_view w : words(t))
    if (auto n = tesk::text::parse_f32(w)) out.push_back(*n);
  return out;
}

bool blank(const std::optional<std::string>& s) { return !s || trim(*s).empty(); }

// Leading comparison signs are skipped without being evaluated: ">=dx90" and "<dx90" both count.
// After "dx" only digits may follow, so "dx90_20b" does not. The key must be lower case already.
bool dx_block(std::string key) {
  size_t i = 0;
  while (i < key.size() && (key[i] == '<' || key[i] == '>' || key[i] == '=')) ++i;
  std::string_view k = std::string_view(key).substr(i);
  if (!k.starts_with("dx")) return false;
  return std::all_of(k.begin() + 2, k.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A missing key, a block in its place and unreadable text all give the fallback.
float scroll_number(const Pairs& ps, std::string_view key, float fallback) {
  const std::string* t = text_of(first(ps, key));
  if (!t) return fallback;
  return number(*t).value_or(fallback);
}

}  // namespace

// Adds to what the map holds, overwriting equal names, so a repeated key ends with its last value.
// Names are lower-cased here, which the exact lookups of the queries rely on. Blocks other than
// DirectX-level ones, such as proxies, are left out.
void fold(const Pairs& entries, std::map<std::string, std::string>& map) {
  for (const auto& [k, v] : entries) {
    if (const auto* s = std::get_if<Value::Str>(&v.v)) {
      map[lower(k)] = s->text;
    } else if (dx_block(lower(k))) {
      // Every DirectX-level block applies, in file order; the later one wins.
      fold(std::get<Value::Block>(v.v).pairs, map);
    }
  }
}

// Packs a whole map into one string so that a patch's changes fit in the string-only parameter
// table: byte 1 parts a name from its value, byte 2 parts one pair from the next. An empty map
// gives an empty string.
std::string encode(const std::map<std::string, std::string>& map) {
  std::string out;
  for (const auto& [k, v] : map) {  // a std::map is in key byte order already
    if (!out.empty()) out.push_back('\x02');
    out += k;
    out.push_back('\x01');
    out += v;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> decode(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  // The last piece ends at the text's size, which moves i one past it and ends the loop. An empty
  // text makes one pass with an empty piece, which has no separator and so adds no pair.
  while (i <= text.size()) {
    size_t end = text.find('\x02', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(i, end - i);
    if (const size_t sep = piece.find('\x01'); sep != std::string_view::npos)
      out.emplace_back(piece.substr(0, sep), piece.substr(sep + 1));
    i = end + 1;
  }
  return out;
}

MaterialDef parse(std::string_view text) {
  const Pairs top = keyvalues::parse(text);
  // The first top-level entry that is a block is the shader, and its key the shader's name; plain
  // strings before it and everything after it are ignored.
  const std::pair<std::string, Value>* shader = nullptr;
  for (const auto& e : top)
    if (std::holds_alternative<Value::Block>(e.second.v)) {
      shader = &e;
      break;
    }
  if (!shader) tesk::fail("vmt has no shader block");
  MaterialDef m;
  m.shader = lower(shader->first);
  const Pairs& body = std::get<Value::Block>(shader->second.v).pairs;
  if (m.shader == "patch") {
    if (const std::string* inc = text_of(first(body, "include"))) m.params["include"] = *inc;
    // Both lists are stored even when their block is absent, then as empty strings. Folding each
    // into its own map keeps an insert and a replace of the same name apart until the patch is
    // resolved.
    for (const auto& [name, key] : {std::pair{"insert", &INSERT}, std::pair{"replace", &REPLACE}}) {
      std::map<std::string, std::string> fresh;
      if (const Pairs* b = block_of(first(body, name))) fold(*b, fresh);
      m.params[*key] = encode(fresh);
    }
    return m;
  }
  fold(body, m.params);
  // Fold passed over the proxies block, so the one proxy of interest is looked up in the tree.
  // Each step takes null from the one before, so a missing level just leaves var null.
  const Pairs* proxies = block_of(first(body, "proxies"));
  const Pairs* scroll = proxies ? block_of(first(*proxies, "texturescroll")) : nullptr;
  const std::string* var = scroll ? text_of(first(*scroll, "texturescrollvar")) : nullptr;
  if (var) {
    const float rate = scroll_number(*scroll, "texturescrollrate", 1.0f);
    const float angle = scroll_number(*scroll, "texturescrollangle", 0.0f);
    // The variable, rate and angle become one parameter of three words, which water_params splits
    // again; the variable is lower-cased because it is compared exactly there.
    m.params[TEXTURE_SCROLL] =
        fmt::format("{} {} {}", lower(trim(*var)), tesk::text::f32(rate), tesk::text::f32(angle));
  }
  return m;
}

// The chain gathers the include paths followed so far, and the recursion hands the same one down.
// A material that is not a patch comes back unchanged, whatever the depth.
MaterialDef resolve_depth(MaterialDef material, const Loader& loader, uint32_t depth, std::vector<std::string>& chain) {
  if (material.shader != "patch") return material;
  auto inc = material.params.find("include");
  if (inc == material.params.end()) tesk::fail("patch material has no include");
  std::string path = inc->second;
  std::replace(path.begin(), path.end(), '\\', '/');
  path.erase(0, path.find_first_not_of('/') == std::string::npos ? path.size() : path.find_first_not_of('/'));
  // Paths are compared in lower case, so a cycle is seen even when its spelling varies, while the
  // loader gets the path with its case kept.
  const std::string key = lower(path);
  if (std::find(chain.begin(), chain.end(), key) != chain.end()) tesk::fail("patch include cycle through `{}`", path);
  // Counting from depth 0, the includes at depths 0 to 3 are loaded; a patch reached at depth 4
  // fails, but an ordinary material there is fine.
  if (depth > 3) tesk::fail("patch include `{}` nests deeper than {} levels", path, 4);
  chain.push_back(key);
  const std::optional<std::string> text = loader(path);
  if (!text) tesk::fail("patch include `{}` not found", path);
  // The include is fully resolved first, so in a nest of patches the outermost one is applied last
  // and has the final say.
  MaterialDef base = resolve_depth(parse(*text), loader, depth + 1, chain);
  const auto pairs_of = [&](const std::string& k) {
    auto it = material.params.find(k);
    return it == material.params.end() ? decltype(decode("")){} : decode(it->second);
  };
  // An insert only fills in names the base lacks. Replace runs second and overwrites or adds, so
  // it wins where a name is in both lists: base 1, insert 2, replace 3 ends as 3.
  for (auto& [k, v] : pairs_of(INSERT)) base.params.try_emplace(k, v);
  for (auto& [k, v] : pairs_of(REPLACE)) base.params[k] = v;
  return base;
}

std::optional<Rgb8> color_value(std::string_view text) {
  const std::string_view t = trim(text);
  const std::vector<float> n = vector_of(t);
  if (n.size() != 3) return std::nullopt;
  // An opening brace means 0 to 255, and so does any component above 1. Thus "[1 0.5 0]" scales to
  // 255, 128, 0 and "[255 128 0]" is taken as it is, while "{1 1 1}" stays a near-black 1, 1, 1.
  const bool bytes = t.starts_with('{') || n[0] > 1.0f || n[1] > 1.0f || n[2] > 1.0f;
  const float scale = bytes ? 1.0f : 255.0f;
  Rgb8 out;
  for (size_t i = 0; i < 3; ++i) {
    const float v = std::round(n[i] * scale);
    out[i] = static_cast<uint8_t>(v > 0 ? std::min(v, 255.0f) : 0.0f);  // NaN gives 0
  }
  return out;
}

// Slashes are unified before the prefix is tested, so "\Materials\Metal\Wall.VTF" becomes
// "metal/wall".
std::string normalise_texture(std::string_view text) {
  std::string s = lower(text);
  std::replace(s.begin(), s.end(), '\\', '/');
  s.erase(0, std::min(s.find_first_not_of('/'), s.size()));
  if (s.size() > 9 && s.starts_with("materials/")) s.erase(0, 10);
  if (s.size() >= 4 && s.ends_with(".vtf")) s.resize(s.size() - 4);
  return s;
}

// ---- queries ----

std::optional<std::string> MaterialDef::get(std::string_view name) const {
  // The lookup is exact; callers pass names in lower case, as fold stores them.
  auto it = params.find(std::string(name));
  if (it == params.end()) return std::nullopt;
  return it->second;
}

// Absent or unreadable text counts as unset, and so does "0"; other numbers, negative ones
// included, count as set.
bool MaterialDef::flag(std::string_view name) const {
  const auto v = get(name);
  if (!v) return false;
  const auto n = number(*v);
  return n && *n != 0.0f;  // NaN compares unequal to zero
}

std::optional<std::array<float, 2>> MaterialDef::float2(std::string_view name) const {
  const auto v = get(name);
  if (!v) return std::nullopt;
  const std::vector<float> n = vector_of(*v);
  // A lone number sets the first component and leaves the second 0, unlike float3, which spreads
  // it over all three. Numbers past the second are ignored.
  if (n.size() == 1) return std::array<float, 2>{n[0], 0.0f};
  if (n.size() >= 2) return std::array<float, 2>{n[0], n[1]};
  return std::nullopt;
}

std::optional<std::array<float, 3>> MaterialDef::float3(std::string_view name) const {
  const auto v = get(name);
  if (!v) return std::nullopt;
  const std::vector<float> n = vector_of(*v);
  if (n.size() == 1) return std::array<float, 3>{n[0], n[0], n[0]};
  if (n.size() != 3) return std::nullopt;
  // Only the brace selects the 0 to 255 scale here: "{255 0 0}" gives 1, 0, 0, but "[2 2 2]" stays
  // 2, since tints may exceed 1.
  const float s = trim(*v).starts_with('{') ? 1.0f / 255.0f : 1.0f;
  return std::array<float, 3>{n[0] * s, n[1] * s, n[2] * s};
}

namespace {
bool watery(const std::string& shader) { return shader == "refract" || shader == "water"; }
}  // namespace

tesk::BlendMode MaterialDef::blend_mode() const {
  // The order decides when several apply: additive beats translucent, and a water or refract
  // shader is blended even with neither flag. Alpha testing alone leaves the material opaque.
  if (shader == "decalmodulate") return tesk::BlendMode::Multiply;
  if (flag("$additive")) return tesk::BlendMode::Additive;
  if (flag("$translucent")) return tesk::BlendMode::Alpha;
  if (watery(shader)) return tesk::BlendMode::Alpha;
  return tesk::BlendMode::Opaque;
}

bool MaterialDef::depth_write() const {
  switch (blend_mode()) {
    case tesk::BlendMode::Opaque:
      return true;
    case tesk::BlendMode::Alpha:
      // A blended material writes depth only if it is alpha tested as well; water and refract
      // never do, even with that flag.
      return flag("$alphatest") && !watery(shader);
    default:
      return false;
  }
}

tesk::MaterialKind MaterialDef::kind() const {
  tesk::MaterialKind k;
  k.blend = blend_mode();
  k.depth_write = depth_write();
  if (flag("$alphatest")) {
    k.alpha_test = tesk::AlphaFunc::Ge128;
    const auto ref = get("$alphatestreference");
    const auto n = ref ? number(*ref) : std::nullopt;
    // A reference below one half, such as 0.3, loosens the test to any alpha above zero. A missing
    // or unreadable one keeps the 128 threshold. The negated comparison sends NaN to the looser
    // test too.
    if (n && !(*n >= 0.5f)) k.alpha_test = tesk::AlphaFunc::Gt0;
  }
  k.two_sided = flag("$nocull");
  k.polygon_offset = flag("$decal") || shader == "decalmodulate";
  k.env_map = false;
  k.no_mips = flag("$nolod") || flag("$nomip");
  k.sky = flag("%compilesky");
  // The first match wins, so a sky flag outranks a decal flag, and that outranks water. Blend and
  // depth_write must be set before this point; what reaches the last case is alpha blended without
  // depth writes.
  if (k.sky) k.sort = 2;
  else if (flag("$decal")) k.sort = 4;
  else if (watery(shader)) k.sort = 9;
  else if (shader == "decalmodulate") k.sort = 4;
  else if (k.blend == tesk::BlendMode::Opaque) k.sort = 3;
  else if (k.depth_write) k.sort = 3;
  else if (k.blend == tesk::BlendMode::Additive) k.sort = 9;
  else k.sort = 5;
  return k;
}

std::optional<std::string> MaterialDef::draw_texture() const {
  auto t = get("$basetexture");
  if (blank(t)) t = get("$basetexture2");
  if (!blank(t)) return normalise_texture(*t);
  if (!watery(shader)) return std::nullopt;
  // For water without a base texture the first key present settles it: if its value is blank the
  // answer is none, and the later keys are not tried.
  for (const char* k : {"%tooltexture", "$normalmap", "$bumpmap"})
    if (auto v = get(k)) return blank(v) ? std::nullopt : std::optional(normalise_texture(*v));
  return std::nullopt;
}

std::optional<std::string> MaterialDef::bump_map() const {
  if (flag("$ssbump")) return std::nullopt;
  const bool water = shader == "water";
  // Water looks at $normalmap first, other shaders, refract included, at $bumpmap first. A blank
  // value falls through to the second key, unlike in draw_texture.
  for (const char* k : {water ? "$normalmap" : "$bumpmap", water ? "$bumpmap" : "$normalmap"})
    if (auto v = get(k); !blank(v)) return normalise_texture(*v);
  return std::nullopt;
}

EnvmapMask MaterialDef::envmap_mask() const {
  // A mask texture of its own takes precedence over either alpha channel flag.
  if (!blank(get("$envmapmask"))) return EnvmapMask::Texture;
  if (flag("$basealphaenvmapmask")) return EnvmapMask::BaseAlpha;
  if (flag("$normalmapalphaenvmapmask")) return EnvmapMask::NormalAlpha;
  return EnvmapMask::None;
}

bool MaterialDef::lightmapped() const {
  for (const char* s : {"water", "lightmappedgeneric", "worldtwotextureblend", "worldvertextransition",
                        "lightmappedreflective", "lightmapped_4wayblend"})
    if (shader == s) return true;
  return false;
}

std::optional<Rgb8> MaterialDef::water_color() const {
  if (!watery(shader)) return std::nullopt;
  // An unreadable first colour gives none here, whereas water_params goes on to the next key and
  // ends with a default.
  for (const char* k : {"$fogcolor", "$refracttint", "$reflecttint"})
    if (auto v = get(k)) return color_value(*v);  // the first present one only
  return std::nullopt;
}

namespace {
std::string without_space(std::string_view s) {
  std::string out;
  for (char c : s)
    if (!tesk::text::is_ascii_space(c)) out.push_back(c);
  return out;
}
}  // namespace

std::optional<WaterParams> MaterialDef::water_params() const {
  if (!watery(shader)) return std::nullopt;
  WaterParams w;
  const auto fogenable = get("$fogenable");
  // Fog is off only when the value without its spaces is exactly "0"; a missing value or "0.0"
  // leaves it on.
  w.fog_enabled = !(fogenable && without_space(*fogenable) == "0");

  // An explicit $scroll1 comes first; the transform and the scroll proxy are consulted only
  // without it.
  if (auto s = float2("$scroll1")) {
    w.scroll1 = *s;
  } else {
    std::vector<float> nums;
    if (auto bt = get("$bumptransform"))
      for (std::string_view t : words(*bt))
        if (auto n = tesk::text::parse_f32(t)) nums.push_back(*n);
    if (nums.size() >= 6) {
      w.scroll1 = {nums[4], nums[5]};
    } else if (auto ts = get(TEXTURE_SCROLL)) {
      const auto t = words(*ts);
      const auto rate = t.size() >= 3 ? tesk::text::parse_f32(t[1]) : std::nullopt;
      const auto angle = t.size() >= 3 ? tesk::text::parse_f32(t[2]) : std::nullopt;
      if (t.size() >= 3 && t[0] == "$bumptransform" && rate && angle) {
        // The angle is in degrees and turns the rate into a direction: rate 2 at 90 degrees
        // scrolls by about 0, 2.
        const double a = static_cast<double>(*angle) * M_PI / 180.0;
        w.scroll1 = {static_cast<float>(*rate * std::cos(a)), static_cast<float>(*rate * std::sin(a))};
      }
    }
  }
  w.scroll2 = float2("$scroll2").value_or(std::array<float, 2>{0, 0});

  w.fog_color = {0.2f, 0.3f, 0.35f};
  for (const char* k : {"$fogcolor", "$refracttint", "$reflecttint"}) {
    const auto v = get(k);
    const auto c = v ? color_value(*v) : std::nullopt;
    if (!c) continue;  // an unreadable colour falls through
    w.fog_color = {(*c)[0] / 255.0f, (*c)[1] / 255.0f, (*c)[2] / 255.0f};
    break;
  }
  const auto num = [&](const char* k) -> std::optional<float> {
    const auto v = get(k);
    return v ? number(*v) : std::nullopt;
  };
  const float start = num("$fogstart").value_or(0.0f);
  // Written so that a negative start and NaN both become 0; the end below is held to at least 1 in
  // the same manner.
  w.fog_start = start > 0 ? start : 0.0f;
  if (w.fog_enabled) {
    const auto end = num("$fogend");
    w.fog_end = end ? (*end > 1 ? *end : 1.0f) : 512.0f;
  } else {
    w.fog_end = 8192.0f;
  }
  // An absent or malformed tint is neutral white; otherwise each component is held between 0 and
  // 4, with NaN going to 0.
  const auto tint = [&](const char* k) {
    std::array<float, 3> t{1, 1, 1};
    if (auto f = float3(k))
      for (size_t i = 0; i < 3; ++i) t[i] = (*f)[i] > 0 ? std::min((*f)[i], 4.0f) : 0.0f;
    return t;
  };
  w.reflect_tint = tint("$reflecttint");
  w.refract_tint = tint("$refracttint");
  w.reflect_amount = num("$reflectamount").value_or(1.0f);
  w.refract_amount = num("$refractamount").value_or(0.2f);
  return w;
}

uint16_t MaterialDef::parms() const {
  uint16_t bits = 0;
  // The bits are independent and may combine: 1 for a surface class of 2, 2 for unlitgeneric, 4
  // for water or refract, 8 for ice. The mask 6 drops the other bits of the surface value, so 514
  // (512 + 2) still counts as class 2.
  if (watery(shader)) bits |= 4;
  const auto prop = get("$surfaceprop");
  if (!blank(prop))
    if (auto c = bake::surfaceprops::surface_of_prop(trim(*prop)); c && (*c & 6) == 2) bits |= 1;
  if (shader == "unlitgeneric") bits |= 2;
  if (prop && lower(without_space(*prop)) == "ice") bits |= 8;
  return bits;
}

bool MaterialDef::invisible() const {
  for (const char* k : {"%compilenodraw", "%compileclip", "%compileplayerclip", "%compiletrigger", "%compilehint",
                        "%compileskip", "%compilenpcclip", "%compileinvisible", "%compilefog"})
    if (flag(k)) return true;
  return false;
}

std::optional<std::pair<float, float>> MaterialDef::rim_light() const {
  // The flag must be set to a nonzero number; boost and exponent alone give none. With it set, a
  // missing or unreadable boost is 1 and exponent 4.
  if (!flag("$rimlight")) return std::nullopt;
  const auto num = [&](const char* k, float d) {
    const auto v = get(k);
    return v ? number(*v).value_or(d) : d;
  };
  return std::pair{num("$rimlightboost", 1.0f), num("$rimlightexponent", 4.0f)};
}

}  // namespace tesk_bake::source::vmt
