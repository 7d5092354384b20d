/*
 * Writes job sources, presets and patches as JSON and reads them back. Each writer emits its keys
 * in a fixed order with null for absent values; the text forms run a writer over a string, and the
 * tree forms parse that text and sort its keys, so both come from one writer. The readers go the
 * other way: a record reader matches keys or array positions to a table of names and passes the
 * field's index to a switch. The name tables, the writers and the switches therefore have to agree
 * on order.
 */
#include "jobs/job/wire.h"

#include <algorithm>

#include "core/error.h"
#include "core/json.h"

namespace tesk_bake::job {
namespace json = tesk::json;
namespace {

using json::Value;
using json::Writer;

// The position found here is cast to Preset, so the names must stand in the enum's order.
constexpr std::array<std::string_view, 2> PRESETS{"fast", "default"};

// Positions are the case numbers in read_meta_patch, so a key moved here must move there too.
constexpr std::array<std::string_view, MetaPatch::KEYS> META_KEYS{"name",    "title", "author",
                                                                   "description", "version", "tags"};

// Positions are the case numbers in read_options_patch and follow the order in which serialize
// writes the keys. The length is OptionsPatch::KEYS: one name too many does not compile, but one
// too few leaves an empty name at the end.
constexpr std::array<std::string_view, OptionsPatch::KEYS> OPTION_KEYS{
    "game",           "overbright",     "textures_max",     "normal_max",      "orm_max",
    "emissive_max",   "textures_legacy", "sky_max",         "sky_out",         "lightmap_max",
    "lightmap_atlas", "probe_size",     "probe_samples",    "source_exposure", "prop_lod",
    "prop_budget",    "halo2_scale",    "swbf2_scale",      "swbf2_mode",      "reflex_props",
    "reflex_prop_tris", "ground_cover", "no_post",          "no_common",       "region",
    "player_half",    "player_eye",     "skin",             "gravity",         "collision_merge_angle",
    "collision_spread", "minimap",      "shots",            "shots_pose"};

constexpr std::array<std::string_view, 1> PATHS{"paths"};
constexpr std::array<std::string_view, 2> PATHS_STEAM{"paths", "steam"};
constexpr std::array<std::string_view, 1> PATH{"path"};
constexpr std::array<std::string_view, 2> PATH_USMAP{"path", "usmap"};

// ---- writing ----

template <typename T, typename F>
void put_opt(Writer& w, const std::optional<T>& v, F&& put) {
  // The key has already been written by the caller, so an absent value must still write something:
  // null keeps key and value paired.
  if (v)
    put(*v);
  else
    w.null();
}

// An empty list comes out as [], which stays distinct from the null of a list that was not set.
void put_strings(Writer& w, const std::vector<std::string>& v) {
  w.begin_array();
  for (const auto& s : v) w.string(s);
  w.end_array();
}

template <typename T, size_t N>
void put_floats(Writer& w, const std::array<T, N>& v) {
  w.begin_array();
  for (T x : v) {
    // Floats keep their own path, because widening first would hand the writer 0.10000000149011612
    // for 0.1f.
    if constexpr (std::is_same_v<T, float>)
      w.f32(x);
    else
      w.f64(x);
  }
  w.end_array();
}

// Keys sorted by name, recursively; members keep their values.
void sort_keys(Value& v) {
  // Array items are visited but not reordered, since their position carries meaning; only object
  // members are sorted.
  for (auto& item : v.items) sort_keys(item);
  for (auto& m : v.members) sort_keys(m.value);
  // Compares keys as plain strings, so the metadata keys end up as author, description, name,
  // tags, title, version.
  std::stable_sort(v.members.begin(), v.members.end(),
                   [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
}

template <typename T>
Value tree_of(const T& x) {
  // Going through the text keeps the tree in step with the writer: a field added to serialize
  // shows up here without further work.
  Value v = json::parse(to_json(x));
  sort_keys(v);
  return v;
}

// ---- reading ----

std::string read_text(const Value& v) { return json::read_string(v, "a string"); }

std::vector<std::string> read_strings(const Value& v) {
  std::vector<std::string> out;
  for (const Value& s : json::read_array(v, "a sequence")) out.push_back(read_text(s));
  return out;
}

template <typename T, size_t N>
std::array<T, N> read_fixed(const Value& v) {
  // Built once for each element type and length, for example "an array of length 6" for the still
  // pose.
  static const std::string expected = "an array of length " + std::to_string(N);
  // The length is checked before the loop, which indexes N items without a check of its own.
  const auto& items = json::read_array_of(v, N, expected);
  std::array<T, N> out{};
  for (size_t i = 0; i < N; ++i) {
    if constexpr (std::is_same_v<T, float>)
      out[i] = json::read_f32(items[i]);
    else
      out[i] = json::read_f64(items[i]);
  }
  return out;
}

template <typename F>
auto opt(const Value& v, F&& f) {
  // The return type follows the reader passed in, so one wrapper serves text, numbers, lists and
  // fixed arrays.
  return json::read_optional(v, std::forward<F>(f));
}

// Sets the lowest n bits, one for each field: 6 gives 63, or 0b111111. Shifting a 64-bit value by
// 64 is undefined, hence the separate case for n of 64 and above.
constexpr uint64_t all_optional(size_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

}  // namespace

// ---- Source ----

void serialize(Writer& w, const Source& s) {
  // The tag and the fields of the alternative share one flat object, as in
  // {"kind":"valorant","path":"p","usmap":null}.
  w.begin_object().key("kind").string(s.wire_name());
  std::visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        // The order of the branches matters. Source2 also has paths, so the general paths branch
        // would take it and drop steam; Valorant would fall through to the last branch and lose
        // usmap.
        if constexpr (std::is_same_v<T, Source::Valorant>) {
          w.key("path").string(k.path).key("usmap");
          put_opt(w, k.usmap, [&](const std::string& u) { w.string(u); });
        } else if constexpr (std::is_same_v<T, Source::Source2>) {
          w.key("paths");
          put_strings(w, k.paths);
          w.key("steam").boolean(k.steam);
        } else if constexpr (requires { k.paths; }) {
          w.key("paths");
          put_strings(w, k.paths);
        } else {
          w.key("path").string(k.path);
        }
      },
      s.v);
  w.end_object();
}

namespace {

// Reads the fields of alternative I, with the tag already handled by the caller. Only one of items
// and members is used, as array says. The branches choose the field names and a callback that
// fills body, and the record reader then calls it with each field's index.
template <size_t I>
Source source_body(std::span<const Value> items, std::span<const json::Member> members, bool array) {
  using T = std::variant_alternative_t<I, decltype(Source::v)>;
  // One text for each kind, such as "struct variant Source::Valorant", built on first use and
  // alive from then on.
  static const std::string expecting = std::string("struct variant Source::") + std::string(KIND_NAMES[I].name);
  T body{};
  json::Record r;
  r.expecting = expecting;
  std::function<void(size_t, const Value&)> field;
  if constexpr (std::is_same_v<T, Source::Valorant>) {
    r.fields = PATH_USMAP;
    // Bit i stands for field i, so 0b10 lets usmap be missing while path stays required.
    r.optional = 0b10;
    field = [&](size_t f, const Value& v) {
      if (f == 0)
        body.path = read_text(v);
      else
        body.usmap = opt(v, read_text);
    };
  } else if constexpr (std::is_same_v<T, Source::Source2>) {
    r.fields = PATHS_STEAM;
    field = [&](size_t f, const Value& v) {
      if (f == 0)
        body.paths = read_strings(v);
      else
        body.steam = json::read_bool(v, "a boolean");
    };
  } else if constexpr (requires { body.paths; }) {
    r.fields = PATHS;
    field = [&](size_t, const Value& v) { body.paths = read_strings(v); };
  } else {
    r.fields = PATH;
    field = [&](size_t, const Value& v) { body.path = read_text(v); };
  }
  // In the array form fields are matched by position. In the object form the member list still
  // contains the tag, so its name is passed along to keep it from being taken for an unknown
  // field.
  if (array)
    json::read_record_items(items, r, field);
  else
    json::read_record_members(members, r, field, "kind");
  // The variant picks its alternative by type. That works because the number in PathList and
  // OnePath makes each kind a type of its own; without it Pk3 and Source1 would be the same type
  // and the choice ambiguous.
  return Source{std::move(body)};
}

template <size_t... I>
Source source_of(size_t kind, std::span<const Value> items, std::span<const json::Member> members, bool array,
                 std::index_sequence<I...>) {
  using Fn = Source (*)(std::span<const Value>, std::span<const json::Member>, bool);
  static constexpr Fn table[] = {&source_body<I>...};
  return table[kind](items, members, array);
}

}  // namespace

// Accepts an object with a "kind" member anywhere in it, or an array whose first item is the kind.
// For example, ["pk3", ["a.pk3"]] and {"paths":["a.pk3"],"kind":"pk3"} give the same Source.
Source read_source(const Value& v) {
  const auto seq = std::make_index_sequence<Source::KINDS>();
  if (v.kind == json::Kind::Object) {
    const Value* tag = nullptr;
    // The tag decides how the other members are read, so it is found first. The loop runs to the
    // end instead of stopping at the first hit, so that a second "kind" is reported.
    for (const auto& m : v.members) {
      if (m.key != "kind") continue;
      if (tag) json::duplicate_field("kind");
      tag = &m.value;
    }
    if (!tag) json::missing_field("kind");
    size_t kind = json::read_variant(*tag, SOURCE_KINDS);
    return source_of(kind, {}, v.members, false, seq);
  }
  if (v.kind == json::Kind::Array) {
    if (v.items.empty()) json::missing_field("kind");
    size_t kind = json::read_variant(v.items[0], SOURCE_KINDS);
    // Dropping the tag makes the alternative's first field item 0, as its name table expects.
    return source_of(kind, std::span<const Value>(v.items).subspan(1), {}, true, seq);
  }
  json::invalid_type(v, "internally tagged enum Source");
}

// ---- Preset ----

void serialize(Writer& w, Preset p) { w.string(preset_name(p)); }

// Takes "fast", {"fast":null} or {"fast":{}}. Unlike the TOML reader it refuses an empty array as
// the value.
Preset read_preset(const Value& v) {
  if (v.kind == json::Kind::String) return static_cast<Preset>(json::variant_named(v.s, PRESETS));
  if (v.kind == json::Kind::Object) {
    if (v.members.size() != 1) json::invalid_value(v, "map with a single key");
    const auto& m = v.members[0];
    auto p = static_cast<Preset>(json::variant_named(m.key, PRESETS));
    bool unit = m.value.is_null() || (m.value.kind == json::Kind::Object && m.value.members.empty());
    if (!unit) json::invalid_type(m.value, "unit value");
    return p;
  }
  json::invalid_type(v, "string or map");
}

// ---- MetaPatch ----

void serialize(Writer& w, const MetaPatch& p) {
  auto text = [&](const std::string& s) { w.string(s); };
  w.begin_object();
  w.key("name");
  put_opt(w, p.name, text);
  w.key("title");
  put_opt(w, p.title, text);
  w.key("author");
  put_opt(w, p.author, text);
  w.key("description");
  put_opt(w, p.description, text);
  w.key("version");
  put_opt(w, p.version, [&](uint32_t v) { w.u64(v); });
  w.key("tags");
  put_opt(w, p.tags, [&](const auto& tags) {
    w.begin_array();
    // Tags are written as pairs, not as an object, so repeated keys and their order survive:
    // [["a","1"],["a","2"]].
    for (const auto& [k, val] : tags) w.begin_array().string(k).string(val).end_array();
    w.end_array();
  });
  w.end_object();
}

MetaPatch read_meta_patch(const Value& v) {
  // Refuses scalars up front with the struct's name; objects are matched by key and arrays by
  // position.
  if (v.kind != json::Kind::Object && v.kind != json::Kind::Array) json::invalid_type(v, "struct MetaPatch");
  MetaPatch p;
  // With every field optional, {} reads as a patch that sets nothing.
  json::Record r{"struct MetaPatch", META_KEYS, all_optional(MetaPatch::KEYS), true};
  json::read_record(v, r, [&](size_t f, const Value& x) {
    switch (f) {
      case 0: p.name = opt(x, read_text); break;
      case 1: p.title = opt(x, read_text); break;
      case 2: p.author = opt(x, read_text); break;
      case 3: p.description = opt(x, read_text); break;
      case 4: p.version = opt(x, [](const Value& y) { return json::read_u32(y, "u32"); }); break;
      case 5:
        p.tags = opt(x, [](const Value& y) {
          std::vector<std::pair<std::string, std::string>> tags;
          for (const Value& t : json::read_array(y, "a sequence")) {
            // A tag needs exactly a key and a value, so both indexes below are in range.
            const auto& kv = json::read_array_of(t, 2, "a tuple of size 2");
            tags.emplace_back(read_text(kv[0]), read_text(kv[1]));
          }
          return tags;
        });
        break;
    }
  });
  return p;
}

// ---- OptionsPatch ----

void serialize(Writer& w, const OptionsPatch& p) {
  auto text = [&](const std::string& s) { w.string(s); };
  // Generic, so the 32-bit limits and the 64-bit counts share it; widening an unsigned value loses
  // nothing.
  auto u = [&](auto v) { w.u64(v); };
  auto b = [&](bool v) { w.boolean(v); };
  auto f = [&](float v) { w.f32(v); };
  // The order of the calls below is the order of the bytes, and it has to match OPTION_KEYS.
  w.begin_object();
  w.key("game");
  put_opt(w, p.game, text);
  w.key("overbright");
  put_opt(w, p.overbright, u);
  w.key("textures_max");
  put_opt(w, p.textures_max, u);
  w.key("normal_max");
  put_opt(w, p.normal_max, u);
  w.key("orm_max");
  put_opt(w, p.orm_max, u);
  w.key("emissive_max");
  put_opt(w, p.emissive_max, u);
  w.key("textures_legacy");
  put_opt(w, p.textures_legacy, b);
  w.key("sky_max");
  put_opt(w, p.sky_max, u);
  w.key("sky_out");
  put_opt(w, p.sky_out, text);
  w.key("lightmap_max");
  put_opt(w, p.lightmap_max, u);
  w.key("lightmap_atlas");
  put_opt(w, p.lightmap_atlas, u);
  w.key("probe_size");
  put_opt(w, p.probe_size, u);
  w.key("probe_samples");
  put_opt(w, p.probe_samples, u);
  w.key("source_exposure");
  put_opt(w, p.source_exposure, f);
  w.key("prop_lod");
  put_opt(w, p.prop_lod, u);
  w.key("prop_budget");
  put_opt(w, p.prop_budget, u);
  w.key("halo2_scale");
  put_opt(w, p.halo2_scale, f);
  w.key("swbf2_scale");
  put_opt(w, p.swbf2_scale, f);
  w.key("swbf2_mode");
  put_opt(w, p.swbf2_mode, text);
  w.key("reflex_props");
  put_opt(w, p.reflex_props, b);
  w.key("reflex_prop_tris");
  put_opt(w, p.reflex_prop_tris, u);
  w.key("ground_cover");
  put_opt(w, p.ground_cover, b);
  w.key("no_post");
  put_opt(w, p.no_post, b);
  w.key("no_common");
  put_opt(w, p.no_common, b);
  w.key("region");
  // The region holds doubles and the player box floats; put_floats picks the number format from
  // the element type.
  put_opt(w, p.region, [&](const auto& a) { put_floats(w, a); });
  w.key("player_half");
  put_opt(w, p.player_half, [&](const auto& a) { put_floats(w, a); });
  w.key("player_eye");
  put_opt(w, p.player_eye, f);
  w.key("skin");
  put_opt(w, p.skin, f);
  w.key("gravity");
  put_opt(w, p.gravity, f);
  w.key("collision_merge_angle");
  put_opt(w, p.collision_merge_angle, f);
  w.key("collision_spread");
  put_opt(w, p.collision_spread, f);
  w.key("minimap");
  put_opt(w, p.minimap, u);
  w.key("shots");
  put_opt(w, p.shots, [&](const auto& s) { put_strings(w, s); });
  w.key("shots_pose");
  put_opt(w, p.shots_pose, [&](const auto& a) { put_floats(w, a); });
  w.end_object();
}

OptionsPatch read_options_patch(const Value& v) {
  if (v.kind != json::Kind::Object && v.kind != json::Kind::Array) json::invalid_type(v, "struct OptionsPatch");
  OptionsPatch p;
  auto u32 = [](const Value& x) { return json::read_u32(x, "u32"); };
  auto u64 = [](const Value& x) { return json::read_u64(x, "u64"); };
  auto f32 = [](const Value& x) { return json::read_f32(x, "f32"); };
  auto b = [](const Value& x) { return json::read_bool(x, "a boolean"); };
  // Sets the lowest 34 bits, one for each option, so a sender may leave out whatever it does not
  // set.
  json::Record r{"struct OptionsPatch", OPTION_KEYS, all_optional(OptionsPatch::KEYS), true};
  json::read_record(v, r, [&](size_t f, const Value& x) {
    // The case numbers are positions in OPTION_KEYS. A key inserted before "sky_max" would shift
    // every case from 7 on, so a new one is simplest to add at the end. Types and lengths are
    // checked here; the caps on values are checked when the patch is applied.
    switch (f) {
      case 0: p.game = opt(x, read_text); break;
      case 1: p.overbright = opt(x, u32); break;
      case 2: p.textures_max = opt(x, u32); break;
      case 3: p.normal_max = opt(x, u32); break;
      case 4: p.orm_max = opt(x, u32); break;
      case 5: p.emissive_max = opt(x, u32); break;
      case 6: p.textures_legacy = opt(x, b); break;
      case 7: p.sky_max = opt(x, u32); break;
      case 8: p.sky_out = opt(x, read_text); break;
      case 9: p.lightmap_max = opt(x, u32); break;
      case 10: p.lightmap_atlas = opt(x, u32); break;
      case 11: p.probe_size = opt(x, u32); break;
      case 12: p.probe_samples = opt(x, u32); break;
      case 13: p.source_exposure = opt(x, f32); break;
      case 14: p.prop_lod = opt(x, u64); break;
      case 15: p.prop_budget = opt(x, u64); break;
      case 16: p.halo2_scale = opt(x, f32); break;
      case 17: p.swbf2_scale = opt(x, f32); break;
      case 18: p.swbf2_mode = opt(x, read_text); break;
      case 19: p.reflex_props = opt(x, b); break;
      case 20: p.reflex_prop_tris = opt(x, u64); break;
      case 21: p.ground_cover = opt(x, b); break;
      case 22: p.no_post = opt(x, b); break;
      case 23: p.no_common = opt(x, b); break;
      case 24: p.region = opt(x, read_fixed<double, 3>); break;
      case 25: p.player_half = opt(x, read_fixed<float, 3>); break;
      case 26: p.player_eye = opt(x, f32); break;
      case 27: p.skin = opt(x, f32); break;
      case 28: p.gravity = opt(x, f32); break;
      case 29: p.collision_merge_angle = opt(x, f32); break;
      case 30: p.collision_spread = opt(x, f32); break;
      case 31: p.minimap = opt(x, u32); break;
      case 32: p.shots = opt(x, read_strings); break;
      case 33: p.shots_pose = opt(x, read_fixed<float, 6>); break;
    }
  });
  return p;
}

// ---- compact text and trees ----

template <typename T>
static std::string compact(const T& x) {
  // The writer appends to this string, so it has to be declared before the writer and outlive it.
  std::string out;
  Writer w(out);
  serialize(w, x);
  return out;
}

std::string to_json(const Source& s) { return compact(s); }
std::string to_json(Preset p) { return compact(p); }
std::string to_json(const OptionsPatch& p) { return compact(p); }
std::string to_json(const MetaPatch& p) { return compact(p); }

Value to_value(const Source& s) { return tree_of(s); }
// A preset is a lone string, so its tree has no keys to sort.
Value to_value(Preset p) { return tree_of(p); }
Value to_value(const OptionsPatch& p) { return tree_of(p); }
Value to_value(const MetaPatch& p) { return tree_of(p); }

}  // namespace tesk_bake::job
