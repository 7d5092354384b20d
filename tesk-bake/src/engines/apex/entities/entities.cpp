/*
 * Turns the text of a map's entities into the records the level build uses. The entity list is
 * built by appending the separate files and then the lump, and the other functions are stateless
 * filters over that list which pick entities by exact classname. Entities that lack a required key
 * are skipped, while optional keys fall back to defaults. List order matters: props store their
 * index in it, and fog controllers of equal priority keep it.
 */
#include "engines/apex/entities/entities.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/text.h"

namespace tesk_bake::apex::entities {

namespace {

bool is(const RawEntity& e, std::string_view classname) {
  auto c = e.get("classname");
  return c && *c == classname;
}

std::optional<uint64_t> decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = uint64_t(c - '0');
    // Tests for overflow before it happens: v * 10 + d fits exactly when v is at most (UINT64_MAX
    // - d) / 10. At v = 1844674407370955161 a digit 5 still fits and a 6 fails.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// A key trimmed and read as one number, kept when positive and finite.
std::optional<float> scale_from(const RawEntity& e, std::string_view key) {
  auto v = e.f32(key);
  if (!v) return std::nullopt;
  // A number that is present but not positive and finite counts as 1, not as missing, so a scale
  // of "0" beside a modelscale of "2" gives 1.
  return std::isfinite(*v) && *v > 0 ? *v : 1.0f;
}

// The total order of f32 as a signed integer key.
int32_t total_order(float f) {
  const int32_t i = std::bit_cast<int32_t>(f);
  // Flipping the lower 31 bits of a negative makes larger magnitudes sort lower; -0.0 becomes -1,
  // just under +0.0 at 0.
  return i < 0 ? int32_t(uint32_t(i) ^ 0x7FFFFFFF) : i;
}

}  // namespace

std::vector<RawEntity> read(const bsp::Rbsp& bsp, const bsp::EntityFiles& files) {
  std::vector<RawEntity> out;
  auto add = [&](std::span<const uint8_t> bytes) {
    const std::string text =
        tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    auto parsed = q3::entities::parse(text);
    out.insert(out.end(), std::make_move_iterator(parsed.begin()), std::make_move_iterator(parsed.end()));
  };
  for (const auto& [name, bytes] : files) add(bytes);
  if (auto lump = bsp.bytes(0x00)) add(*lump);
  return out;
}

std::pair<std::vector<EntityProp>, uint64_t> entity_props(const std::vector<RawEntity>& entities) {
  std::vector<EntityProp> props;
  uint64_t creatures = 0;
  for (size_t i = 0; i < entities.size(); ++i) {
    const RawEntity& e = entities[i];
    const bool door = is(e, "prop_door");
    if (!door && !is(e, "prop_script") && !is(e, "prop_dynamic") && !is(e, "prop_dynamic_lightweight")) continue;
    auto model = e.get("model");
    if (!model || model->size() < 5 || !model->ends_with(".rmdl")) continue;
    auto disabled = e.get("StartDisabled");
    if (disabled && *disabled == "1") continue;
    // Counted after the StartDisabled test and before the origin is read, so a disabled creature
    // is not in the count but one without an origin is.
    if (model->starts_with("mdl/creatures/")) {
      ++creatures;
      continue;
    }
    auto origin = e.vec3("origin");
    if (!origin) continue;
    EntityProp p;
    p.model = std::string(*model);
    p.entity = static_cast<uint32_t>(i);
    p.origin = *origin;
    p.angles = e.vec3("angles").value_or(tesk::Vec3{});
    p.scale = scale_from(e, "scale").value_or(scale_from(e, "modelscale").value_or(1.0f));
    auto solid = e.get("solid");
    p.solid = !(solid && *solid == "0");
    auto skin = e.get("skin");
    auto n = skin ? decimal(*skin) : std::nullopt;
    // Text that is no plain decimal, such as "-1", or a number past 32 bits selects skin 0.
    p.skin = n && *n <= UINT32_MAX ? static_cast<uint32_t>(*n) : 0;
    p.door = door;
    props.push_back(std::move(p));
  }
  return {std::move(props), creatures};
}

std::vector<tesk::Spawn> spawns(const std::vector<RawEntity>& entities) {
  std::vector<tesk::Spawn> out;
  for (const RawEntity& e : entities) {
    tesk::SpawnKind kind;
    if (is(e, "info_spawnpoint_human_start"))
      kind = tesk::SpawnKind::Start;
    else if (is(e, "info_spawnpoint_human"))
      kind = tesk::SpawnKind::Deathmatch;
    else
      continue;
    auto o = e.vec3("origin");
    if (!o) continue;
    tesk::Spawn s;
    s.kind = kind;
    // Map z is up and becomes level y, and map y is negated: (10, 20, 30) turns into (10, 30,
    // -20).
    s.pos = {o->x, o->z, -o->y};
    auto angles = e.vec3("angles");
    s.yaw = angles ? angles->y - 90.0f : -90.0f;
    auto team = e.get("teamnum");
    if (!team) team = e.get("teamnumber");
    if (team && *team != "0" && *team != "-1") s.team = std::string(*team);
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<size_t> brush_model_of(const RawEntity& entity) {
  auto model = entity.get("model");
  if (!model || !model->starts_with('*')) return std::nullopt;
  auto v = decimal(model->substr(1));
  if (!v || *v > SIZE_MAX) return std::nullopt;
  return static_cast<size_t>(*v);
}

std::vector<std::reference_wrapper<const RawEntity>> fog_controllers(const std::vector<RawEntity>& entities) {
  std::vector<std::reference_wrapper<const RawEntity>> out;
  for (const RawEntity& e : entities) {
    if (!is(e, "env_fog_controller")) continue;
    auto enable = e.get("fogenable");
    if (enable && *enable == "0") continue;
    // Holds a reference into the caller's vector, so the result is valid only while that vector
    // lives and is not reallocated.
    out.push_back(e);
  }
  auto priority = [](const RawEntity& e) { return total_order(e.f32("priority").value_or(0.0f)); };
  std::stable_sort(out.begin(), out.end(), [&](const RawEntity& a, const RawEntity& b) { return priority(a) > priority(b); });
  return out;
}

}  // namespace tesk_bake::apex::entities
