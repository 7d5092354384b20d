#include "engines/apex/props/props.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "core/error.h"
#include "core/pool.h"
#include "core/text.h"

namespace tesk_bake::apex::props {

namespace {

constexpr size_t SHOWN_FAILURES = 8;

using tesk::text::lower_ascii;

}  // namespace

bool is_ground_cover(std::string_view path) {
  const std::string p = lower_ascii(path);
  if (p.find("foliage/") == std::string::npos && p.find("foliage\\") == std::string::npos) return false;
  for (const char* word : {"tree", "stump", "trunk", "palm", "log_"})
    if (p.find(word) != std::string::npos) return false;
  return true;
}

Loaded load(const vfs::ApexVfs& vfs, const bsp::Rbsp& bsp, std::vector<entities::EntityProp> entity_props,
            material::Table& table, bake::report::Report& report) {
  Loaded out;
  // The calling thread's share is kept to what must be in order: names are looked up
  // through a hash of views (each name copied once), models are decoded and their
  // materials mapped on the pool straight into their slots.
  std::optional<sprp::StaticPropLump> lump = sprp::read(bsp);
  std::vector<std::string> names;
  names.reserve((lump ? lump->names.size() : 0) + entity_props.size());  // never moved: the views stay
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(names.capacity());
  if (lump) {
    out.statics = std::move(lump->props);
    for (auto& n : lump->names) {
      names.push_back(std::move(n));
      index.insert_or_assign(std::string_view(names.back()), names.size() - 1);  // a repeated name: the later position
    }
  }
  out.entity_models.reserve(entity_props.size());
  for (const auto& p : entity_props) {
    auto it = index.find(std::string_view(p.model));
    if (it == index.end()) {
      names.push_back(p.model);
      it = index.emplace(std::string_view(names.back()), names.size() - 1).first;
    }
    out.entity_models.push_back(it->second);
  }
  out.entity_props = std::move(entity_props);

  const size_t n = names.size();
  out.models.resize(n);
  std::vector<std::string> errors(n);
  tesk::pool::each_ordered(n, [&](size_t i) {
    try {
      auto found = vfs.find(rpak::string_to_guid(names[i]));
      if (!found) found = vfs.find(rpak::string_to_guid(lower_ascii(names[i])));
      if (!found) tesk::fail("{} is in none of the paks", names[i]);
      out.models[i].emplace().model = mdl::read(vfs, *found->pak, *found->entry);
    } catch (const tesk::Error& e) {
      out.models[i].reset();
      errors[i] = e.message();
    }
  });

  std::vector<uint64_t> guids;
  for (const auto& m : out.models)
    if (m) guids.insert(guids.end(), m->model.materials.begin(), m->model.materials.end());
  std::sort(guids.begin(), guids.end());
  guids.erase(std::unique(guids.begin(), guids.end()), guids.end());
  auto resolved = tesk::pool::map_ordered<material::Resolved>(
      guids.size(), [&](size_t i) { return material::resolve_guid(vfs, guids[i]); });
  std::vector<uint32_t> at(guids.size());  // per sorted GUID, its table index
  table.reserve(guids.size());
  for (size_t i = 0; i < guids.size(); ++i) at[i] = table.push(std::move(resolved[i]));

  // Each model's slots point into the table, and meshes of alpha-blended materials take
  // their cut from the vertex alpha; models touch only their own bytes.
  tesk::pool::for_each(n, [&](size_t i) {
    if (!out.models[i]) return;
    Decoded& d = *out.models[i];
    d.materials.reserve(d.model.materials.size());
    for (uint64_t g : d.model.materials)
      d.materials.push_back(at[size_t(std::lower_bound(guids.begin(), guids.end(), g) - guids.begin())]);
    for (auto& lod : d.model.lods)
      for (auto& mesh : lod.meshes) {
        if (mesh.material >= d.materials.size()) continue;
        const uint32_t t = d.materials[mesh.material];
        if (t >= table.alpha_blend.size() || !table.alpha_blend[t]) continue;
        for (auto& v : mesh.vertices) v.alpha_cut = uint8_t(255 - v.color[3]);
      }
  });

  std::vector<std::string> failures;
  size_t decoded = 0;
  for (size_t i = 0; i < n; ++i) {
    if (out.models[i])
      ++decoded;
    else
      failures.push_back(std::move(errors[i]));
  }
  report.note(fmt::format("{} prop models decoded, {} prop materials", decoded, guids.size()));
  if (!failures.empty()) {
    report.note(fmt::format("{} prop models could not be read", failures.size()));
    for (size_t i = 0; i < std::min(failures.size(), SHOWN_FAILURES); ++i) report.note("prop model: " + failures[i]);
  }
  return out;
}

}  // namespace tesk_bake::apex::props
