#include "engines/source2/scene/entities/entities.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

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

// Keys are lower-cased in ASCII; a later repeat of a key replaces the earlier value.
void put(RawEntity& e, std::string_view key, std::string&& text) {
  std::string k(key);
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  e.keys.insert_or_assign(std::move(k), std::move(text));
}

RawEntity entity_from(const kv3::Value& value) {
  RawEntity e;
  auto* o = object_of(value);
  if (!o) return e;
  for (auto& m : *o)
    if (std::optional<std::string> t = scalar(m.second)) put(e, m.first, std::move(*t));
  return e;
}

void entities_from(const kv3::Value& root, std::vector<RawEntity>& out) {
  const kv3::Value* list = member_of(root, "m_entityKeyValues");
  auto* items = list ? std::get_if<kv3::Array>(&list->v) : nullptr;
  if (!items) return;
  for (auto& el : *items) {
    if (!el.object()) continue;
    RawEntity e;
    if (const kv3::Value* kv = member_of(el, "keyValues3Data")) {
      const kv3::Value* values = member_of(*kv, "values");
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
      const kv3::Value* values = member_of(decoded, "values");
      e = entity_from(values ? *values : decoded);
    } else {
      continue;
    }
    if (!e.keys.empty()) out.push_back(std::move(e));
  }
}

void append_integer(std::string& out, auto i) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
}
void append_double(std::string& out, double d) {
  if (std::fabs(d) < 1e9 && d == std::trunc(d))
    append_integer(out, int64_t(d));
  else
    out += tesk::text::f64(d);
}

// The same records read straight from the block, without its tree: every value is read
// or skipped in stored order, so the block fails where kv3::parse fails.
struct LumpReader {
  kv3::Reader& r;
  using Kind = kv3::Head::Kind;

  // append_scalar over a value as it is read.
  bool text_of(const kv3::Head& h, std::string& out) {
    switch (h.kind) {
      case Kind::Null:
      case Kind::Blob: return false;
      case Kind::Bool: out += h.boolean ? '1' : '0'; return true;
      case Kind::Int: append_integer(out, h.i); return true;
      case Kind::UInt: append_integer(out, h.u); return true;
      case Kind::Double: append_double(out, h.d); return true;
      case Kind::String: out += *h.text; return true;
      case Kind::Object: r.skip(h); return false;
      case Kind::Array: {
        bool first = true;
        for (uint64_t i = 0; i < h.count; ++i) {
          const size_t mark = out.size();
          if (!first) out += ' ';
          if (text_of(r.child(h), out))
            first = false;
          else
            out.resize(mark);
        }
        r.end(h);
        return true;
      }
    }
    return false;
  }

  // entity_from over an object as it is read.
  RawEntity entity(const kv3::Head& h) {
    RawEntity e;
    if (h.kind != Kind::Object) {
      r.skip(h);
      return e;
    }
    for (uint64_t i = 0; i < h.count; ++i) {
      const std::string_view k = r.key();
      std::string t;
      if (text_of(r.child(h), t)) put(e, k, std::move(t));
    }
    return e;
  }

  // Its first "values" member's entity, else its own.
  RawEntity entity_or_values(const kv3::Head& h) {
    if (h.kind != Kind::Object) {
      r.skip(h);
      return {};
    }
    RawEntity own;
    std::optional<RawEntity> values;
    for (uint64_t i = 0; i < h.count; ++i) {
      const std::string_view k = r.key();
      const kv3::Head c = r.child(h);
      if (values) {
        r.skip(c);
      } else if (k == "values") {
        values = entity(c);
      } else {
        std::string t;
        if (text_of(c, t)) put(own, k, std::move(t));
      }
    }
    return values ? std::move(*values) : std::move(own);
  }

  // One element of "m_entityKeyValues", as entities_from takes it.
  std::optional<RawEntity> element(const kv3::Head& h) {
    if (h.kind != Kind::Object) {
      r.skip(h);
      return std::nullopt;
    }
    std::optional<RawEntity> kv;
    bool blob_seen = false;
    std::span<const uint8_t> blob;
    for (uint64_t i = 0; i < h.count; ++i) {
      const std::string_view k = r.key();
      const kv3::Head c = r.child(h);
      if (!kv && k == "keyValues3Data") {
        kv = entity_or_values(c);
      } else if (!blob_seen && k == "m_keyValuesData") {
        blob_seen = true;
        if (c.kind == Kind::Blob) blob = c.blob;
        r.skip(c);
      } else {
        r.skip(c);
      }
    }
    if (kv) return kv;
    if (blob.empty()) return std::nullopt;
    try {
      kv3::Reader nested(blob);
      LumpReader n{nested};
      return n.entity_or_values(nested.root());
    } catch (const tesk::Error&) {
      return std::nullopt;  // a broken entity blob drops that entity only
    }
  }

  // The root's entities and its "m_childLumps" texts as stored.
  void lump(std::vector<RawEntity>& out, std::vector<std::string>& children) {
    const kv3::Head h = r.root();
    if (h.kind != Kind::Object) return r.skip(h);
    bool ents_seen = false, children_seen = false;
    for (uint64_t i = 0; i < h.count; ++i) {
      const std::string_view k = r.key();
      const kv3::Head c = r.child(h);
      if (!ents_seen && k == "m_entityKeyValues") {
        ents_seen = true;
        if (c.kind != Kind::Array) {
          r.skip(c);
          continue;
        }
        const size_t need = out.size() + static_cast<size_t>(std::min<uint64_t>(c.count, kv3::MAX_RESERVE));
        if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
        for (uint64_t j = 0; j < c.count; ++j)
          if (std::optional<RawEntity> e = element(r.child(c)); e && !e->keys.empty()) out.push_back(std::move(*e));
        r.end(c);
      } else if (!children_seen && k == "m_childLumps") {
        children_seen = true;
        if (c.kind != Kind::Array) {
          r.skip(c);
          continue;
        }
        for (uint64_t j = 0; j < c.count; ++j) {
          const kv3::Head s = r.child(c);
          if (s.kind == Kind::String) children.push_back(*s.text);
          r.skip(s);
        }
        r.end(c);
      } else {
        r.skip(c);
      }
    }
  }
};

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
  // The entities go straight into `out` and are taken back if the block fails.
  const size_t mark = out.size();
  std::optional<std::vector<std::string>> children =
      tesk::with_context(lump, [&]() -> std::optional<std::vector<std::string>> {
        std::optional<resource::Resource> r = read(lump);
        if (!r) return std::nullopt;
        auto found = r->blocks("DATA");
        if (found.empty()) tesk::fail("no DATA block");
        return tesk::with_context("DATA block", [&] {
          std::vector<std::string> names;
          try {
            kv3::Reader reader(found.front());
            LumpReader{reader}.lump(out, names);
          } catch (...) {
            out.erase(out.begin() + static_cast<ptrdiff_t>(mark), out.end());
            throw;
          }
          return names;
        });
      });
  if (!children) {
    tesk::log::warn(LOG, "{}: missing entity lump", lump);
    return;
  }
  for (std::string& child : *children) {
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
  struct Visit {
    std::string& out;
    bool operator()(const kv3::Null&) const { return false; }
    bool operator()(bool b) const { return out += b ? '1' : '0', true; }
    bool operator()(int64_t i) const { return append_integer(out, i), true; }
    bool operator()(uint64_t u) const { return append_integer(out, u), true; }
    bool operator()(double d) const { return append_double(out, d), true; }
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
  return std::visit(Visit{out}, value.v);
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
