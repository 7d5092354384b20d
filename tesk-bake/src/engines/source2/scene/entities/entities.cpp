#include "engines/source2/scene/entities/entities.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <type_traits>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "engines/source2/resources/vfs/vfs.h"
#include "readers/pk3/pk3.h"

namespace tesk_bake::source2::entities {
namespace {

constexpr std::string_view LOG = "tesk_bake::source2::entities";
constexpr double PI = 3.14159265358979323846;

using q3::entities::trim;

std::optional<std::string_view> key(const RawEntity& e, std::string_view k) {
  auto it = e.keys.find(k);
  if (it == e.keys.end()) return std::nullopt;
  return std::string_view(it->second);
}

bool is(const RawEntity& e, std::string_view classname) { return key(e, "classname") == classname; }

std::optional<float> number(const RawEntity& e, std::string_view k) {
  auto v = key(e, k);
  if (!v) return std::nullopt;
  return tesk::text::parse_f32(trim(*v));
}

float positive_or_one(const RawEntity& e, std::string_view k) {
  std::optional<float> f = number(e, k);
  return f && std::isfinite(*f) && *f > 0 ? *f : 1.0f;
}

// True unless the trimmed value is exactly "0".
bool flag(const RawEntity& e, std::string_view k) {
  auto v = key(e, k);
  return !v || trim(*v) != "0";
}

bool trimmed_is(const RawEntity& e, std::string_view k, std::string_view want) {
  auto v = key(e, k);
  return v && trim(*v) == want;
}

// An optional sign, then digits only; none on overflow.
std::optional<int64_t> whole(const RawEntity& e, std::string_view k) {
  auto v = key(e, k);
  if (!v) return std::nullopt;
  std::string_view s = trim(*v);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  std::optional<uint64_t> u = tesk::text::parse_u64(s);
  if (!u || s.empty() || s[0] == '+') return std::nullopt;
  if (*u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return neg ? -int64_t(*u) : int64_t(*u);
}

Rgb linear_clamped(const Rgb& c) {
  Rgb out;
  for (size_t i = 0; i < 3; ++i) out[i] = srgb_to_linear(std::clamp(c[i], 0.0f, 1.0f));
  return out;
}

float clamp01(float f) { return std::clamp(f, 0.0f, 1.0f); }

// Accessors keeping the constness of the tree.
template <typename V>
auto* object_of(V& v) {
  return std::get_if<kv3::Object>(&v.v);
}
template <typename V>
V* member_of(V& v, std::string_view key) {
  if (auto* o = object_of(v))
    for (auto& m : *o)
      if (m.first == key) return &m.second;
  return nullptr;
}

// Over a tree the caller owns (V non-const), keys and text values are moved out rather
// than copied: a lump's tree is dropped right after.
template <typename V>
RawEntity entity_from(V& value) {
  RawEntity e;
  auto* o = object_of(value);
  if (!o) return e;
  for (auto& m : *o) {
    std::optional<std::string> t;
    if constexpr (!std::is_const_v<V>) {
      if (std::string* text = std::get_if<std::string>(&m.second.v)) t = std::move(*text);
    }
    if (!t) t = scalar(m.second);
    if (!t) continue;
    std::string k = std::move(m.first);
    for (char& c : k)
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
    e.keys.insert_or_assign(std::move(k), std::move(*t));
  }
  return e;
}

template <typename V>
void entities_from(V& root, std::vector<RawEntity>& out) {
  V* list = member_of(root, "m_entityKeyValues");
  auto* items = list ? std::get_if<kv3::Array>(&list->v) : nullptr;
  if (!items) return;
  for (auto& el : *items) {
    if (!el.object()) continue;
    RawEntity e;
    if (V* kv = member_of(el, "keyValues3Data")) {
      V* values = member_of(*kv, "values");
      e = entity_from(values ? *values : *kv);
    } else if (const kv3::Value* blob = el.get("m_keyValuesData")) {
      const kv3::Blob* b = std::get_if<kv3::Blob>(&blob->v);
      if (!b || b->bytes.empty()) continue;
      kv3::Value decoded;
      try {
        decoded = kv3::parse(b->bytes);
      } catch (const tesk::Error&) {
        continue;  // a broken entity blob drops that entity only
      }
      kv3::Value* values = member_of(decoded, "values");
      e = entity_from(values ? *values : decoded);
    } else {
      continue;
    }
    if (!e.keys.empty()) out.push_back(std::move(e));
  }
}

void parse_lump(const ResourceReader& read, const std::string& lump, std::vector<RawEntity>& out,
                std::set<std::string>& seen, size_t depth) {
  if (depth >= MAX_LUMP_DEPTH) {
    tesk::log::warn(LOG, "{}: entity lumps nested deeper than {}", lump, MAX_LUMP_DEPTH);
    return;
  }
  if (!seen.insert(q3::pk3::normalize(lump)).second) {
    tesk::log::warn(LOG, "{}: entity lump already read", lump);
    return;
  }
  std::optional<kv3::Value> root = tesk::with_context(lump, [&]() -> std::optional<kv3::Value> {
    std::optional<resource::Resource> r = read(lump);
    if (!r) return std::nullopt;
    return r->kv3("DATA");
  });
  if (!root) {
    tesk::log::warn(LOG, "{}: missing entity lump", lump);
    return;
  }
  entities_from(*root, out);
  for (const kv3::Value& c : root->array("m_childLumps")) {
    const std::string* s = c.string();
    if (!s) continue;
    std::string child = *s;
    std::replace(child.begin(), child.end(), '\\', '/');
    parse_lump(read, child, out, seen, depth + 1);
  }
}

}  // namespace

float srgb_to_linear(float c) {
  return c <= 0.04045f ? c / 12.92f : float(std::pow((double(c) + 0.055) / 1.055, 2.4));
}

namespace {

// Appends the text of one scalar; false (nothing appended) for kinds without one.
// Arrays append their elements' texts joined with spaces.
bool append_scalar(const kv3::Value& value, std::string& out) {
  auto integer = [&](auto i) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
    return true;
  };
  struct Visit {
    std::string& out;
    decltype(integer)& put;
    bool operator()(const kv3::Null&) const { return false; }
    bool operator()(bool b) const { return out += b ? '1' : '0', true; }
    bool operator()(int64_t i) const { return put(i); }
    bool operator()(uint64_t u) const { return put(u); }
    bool operator()(double d) const {
      if (std::fabs(d) < 1e9 && d == std::trunc(d)) return put(int64_t(d));
      return out += tesk::text::f64(d), true;
    }
    bool operator()(const std::string& s) const { return out += s, true; }
    bool operator()(const kv3::Blob&) const { return false; }
    bool operator()(const kv3::Object&) const { return false; }
    bool operator()(const kv3::Array& a) const {
      bool first = true;
      for (const kv3::Value& e : a) {
        const size_t mark = out.size();
        if (!first) out += ' ';
        if (append_scalar(e, out))
          first = false;
        else
          out.resize(mark);
      }
      return true;
    }
  };
  return std::visit(Visit{out, integer}, value.v);
}

}  // namespace

std::optional<std::string> scalar(const kv3::Value& value) {
  std::string out;
  if (!append_scalar(value, out)) return std::nullopt;
  return out;
}

RawEntity entity_of(const kv3::Value& value) { return entity_from(value); }

void entities_of_lump(const kv3::Value& root, std::vector<RawEntity>& out) { entities_from(root, out); }

void parse(const vfs::Source2Vfs& vfs, std::string_view lump, std::vector<RawEntity>& out) {
  parse([&](std::string_view name) { return vfs.read_resource(name); }, lump, out);
}

void parse(const ResourceReader& read, std::string_view lump, std::vector<RawEntity>& out) {
  std::set<std::string> seen;
  parse_lump(read, std::string(lump), out, seen, 0);
}

const RawEntity* sky_entity(const std::vector<RawEntity>& entities) {
  const RawEntity* any = nullptr;
  for (const RawEntity& e : entities) {
    if (!is(e, "env_sky")) continue;
    auto name = key(e, "skyname");
    if (!name || name->empty()) continue;
    if (!trimmed_is(e, "startdisabled", "1")) return &e;
    if (!any) any = &e;
  }
  return any;
}

std::optional<std::string> sky_material(const std::vector<RawEntity>& entities) {
  std::optional<std::string_view> name;
  if (const RawEntity* sky = sky_entity(entities)) name = key(*sky, "skyname");
  if (!name) {
    for (const RawEntity& e : entities)
      if (is(e, "worldspawn")) {
        name = key(e, "skyname");
        break;
      }
  }
  if (!name || name->empty()) return std::nullopt;
  std::string n(*name);
  for (char& c : n) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  while (n.ends_with("_c")) n.resize(n.size() - 2);
  while (n.ends_with(".vmat")) n.resize(n.size() - 5);
  if (n.size() >= 10 && n.starts_with("materials/")) return n + ".vmat";
  return "materials/skybox/" + n + ".vmat";
}

std::optional<Rgb> color_of(const RawEntity& entity, std::string_view k) {
  auto v = key(entity, k);
  if (!v) return std::nullopt;
  std::vector<float> nums;
  std::string_view s = *v;
  size_t i = 0;
  while (i < s.size() && nums.size() < 3) {
    while (i < s.size() && q3::entities::white_space_at(s, i)) i += q3::entities::white_space_at(s, i);
    size_t j = i;
    while (j < s.size() && !q3::entities::white_space_at(s, j)) ++j;
    if (j > i)
      if (std::optional<float> f = tesk::text::parse_f32(s.substr(i, j - i))) nums.push_back(*f);
    i = j;
  }
  if (nums.size() < 3) return std::nullopt;
  Rgb c{nums[0], nums[1], nums[2]};
  if (c[0] > 1.5f || c[1] > 1.5f || c[2] > 1.5f)
    for (float& x : c) x /= 255.0f;
  return c;
}

Rgb sky_tint(const std::vector<RawEntity>& entities) {
  const RawEntity* sky = sky_entity(entities);
  if (!sky) return {1, 1, 1};
  float brightness = positive_or_one(*sky, "brightnessscale");
  Rgb c = linear_clamped(color_of(*sky, "tint_color").value_or(Rgb{1, 1, 1}));
  for (float& x : c) x *= brightness;
  return c;
}

std::optional<Fog> fog_of(const std::vector<RawEntity>& entities) {
  for (const RawEntity& e : entities) {
    if (!is(e, "env_gradient_fog") || trimmed_is(e, "startdisabled", "1")) continue;
    Fog f;
    float strength = positive_or_one(e, "fogstrength");
    Rgb c = linear_clamped(color_of(e, "fogcolor").value_or(Rgb{1, 1, 1}));
    for (float& x : c) x *= strength;
    f.color = c;
    f.source = "env_gradient_fog";
    f.start = number(e, "fogstart").value_or(0);
    f.end = number(e, "fogend").value_or(4000);
    f.max_opacity = clamp01(number(e, "fogmaxopacity").value_or(1));
    f.falloff = number(e, "fogfalloffexponent").value_or(1);
    f.height_exponent = number(e, "fogverticalexponent").value_or(1);
    std::optional<float> hs = number(e, "fogstartheight"), he = number(e, "fogendheight");
    if (hs && he) f.height = true, f.height_start = *hs, f.height_end = *he;
    return f;
  }
  for (const RawEntity& e : entities) {
    if (!is(e, "env_cubemap_fog") || trimmed_is(e, "startdisabled", "1")) continue;
    Fog f;
    f.source = "env_cubemap_fog";
    f.start = number(e, "cubemapfogstartdistance").value_or(0);
    f.end = number(e, "cubemapfogenddistance").value_or(4000);
    f.max_opacity = clamp01(number(e, "cubemapfogmaxopacity").value_or(1));
    f.falloff = number(e, "cubemapfogfalloffexponent").value_or(1);
    f.height_exponent = number(e, "cubemapfogheightexponent").value_or(1);
    std::optional<float> hs = number(e, "cubemapfogheightstart"), he = number(e, "cubemapfogheightend");
    if (hs && he && !trimmed_is(e, "cubemapheightfog", "0")) f.height = true, f.height_start = *hs, f.height_end = *he;
    return f;
  }
  return std::nullopt;
}

std::optional<SunEnv> sun_env(const RawEntity& e) {
  if (!is(e, "light_environment")) return std::nullopt;
  std::array<double, 3> angles{0, 0, 0};
  if (std::optional<tesk::Vec3> a = e.vec3("angles")) angles = {a->x, a->y, a->z};
  std::optional<float> pitch_key = number(e, "pitch");
  double p = (pitch_key ? double(*pitch_key) : -angles[0]) * PI / 180.0;
  double y = angles[1] * PI / 180.0;
  double d[3] = {-std::cos(p) * std::cos(y), -std::sin(p), std::cos(p) * std::sin(y)};
  double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!std::isfinite(len) || len <= 0) return std::nullopt;
  SunEnv s;
  for (size_t i = 0; i < 3; ++i) s.direction[i] = float(d[i] / len);
  if (!std::isfinite(s.direction[0]) || !std::isfinite(s.direction[1]) || !std::isfinite(s.direction[2]))
    return std::nullopt;
  Rgb c = linear_clamped(color_of(e, "color").value_or(Rgb{1, 1, 1}));
  float m = std::max({0.0f, c[0], c[1], c[2]});
  for (size_t i = 0; i < 3; ++i) s.color[i] = m > 0 ? c[i] / m : 1.0f;
  s.intensity = m * positive_or_one(e, "brightness") * positive_or_one(e, "brightnessscale");
  std::optional<int64_t> direct = whole(e, "directlight");
  std::optional<int64_t> index = whole(e, "bakedshadowindex");
  if (index && *index >= 0 && *index <= 3 && flag(e, "baked_light_indexing") && (!direct || *direct != 0))
    s.shadow_channel = uint8_t(*index);
  s.baked = !s.shadow_channel && (!direct || *direct == 0 || *direct == 1);
  s.angular_diameter = number(e, "angulardiameter").value_or(0.5f);
  s.specular = flag(e, "renderspecular");
  s.shadows = flag(e, "castshadows");
  return s;
}

}  // namespace tesk_bake::source2::entities
