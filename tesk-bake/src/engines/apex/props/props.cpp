#include "engines/apex/props/props.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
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
  std::vector<std::string> names;
  std::map<std::string, size_t, std::less<>> index;
  if (auto lump = sprp::read(bsp)) {
    out.statics = std::move(lump->props);
    for (auto& n : lump->names) {
      index[n] = names.size();  // a repeated name: the later position
      names.push_back(std::move(n));
    }
  }
  for (const auto& p : entity_props) {
    auto [it, fresh] = index.try_emplace(p.model, names.size());
    if (fresh) names.push_back(p.model);
    out.entity_models.push_back(it->second);
  }
  out.entity_props = std::move(entity_props);

  using Result = std::variant<mdl::Model, std::string>;
  auto results = tesk::pool::map_ordered<Result>(names.size(), [&](size_t i) -> Result {
    try {
      auto found = vfs.find(rpak::string_to_guid(names[i]));
      if (!found) found = vfs.find(rpak::string_to_guid(lower_ascii(names[i])));
      if (!found) tesk::fail("{} is in none of the paks", names[i]);
      return mdl::read(vfs, *found->pak, *found->entry);
    } catch (const tesk::Error& e) {
      return e.message();
    }
  });

  std::vector<uint64_t> guids;
  for (const auto& r : results)
    if (auto* m = std::get_if<mdl::Model>(&r)) guids.insert(guids.end(), m->materials.begin(), m->materials.end());
  std::sort(guids.begin(), guids.end());
  guids.erase(std::unique(guids.begin(), guids.end()), guids.end());
  auto resolved = tesk::pool::map_ordered<material::Resolved>(
      guids.size(), [&](size_t i) { return material::resolve_guid(vfs, guids[i]); });
  std::map<uint64_t, uint32_t> at;
  table.reserve(guids.size());
  for (size_t i = 0; i < guids.size(); ++i) at[guids[i]] = table.push(std::move(resolved[i]));

  std::vector<std::string> failures;
  size_t decoded = 0;
  for (auto& r : results) {
    if (auto* err = std::get_if<std::string>(&r)) {
      failures.push_back(std::move(*err));
      out.models.emplace_back();
      continue;
    }
    Decoded d;
    d.model = std::move(std::get<mdl::Model>(r));
    for (uint64_t g : d.model.materials) d.materials.push_back(at.at(g));
    for (auto& lod : d.model.lods)
      for (auto& mesh : lod.meshes) {
        if (mesh.material >= d.materials.size()) continue;
        const uint32_t t = d.materials[mesh.material];
        if (t >= table.alpha_blend.size() || !table.alpha_blend[t]) continue;
        for (auto& v : mesh.vertices) v.alpha_cut = uint8_t(255 - v.color[3]);
      }
    ++decoded;
    out.models.emplace_back(std::move(d));
  }
  report.note(fmt::format("{} prop models decoded, {} prop materials", decoded, guids.size()));
  if (!failures.empty()) {
    report.note(fmt::format("{} prop models could not be read", failures.size()));
    for (size_t i = 0; i < std::min(failures.size(), SHOWN_FAILURES); ++i) report.note("prop model: " + failures[i]);
  }
  return out;
}

}  // namespace tesk_bake::apex::props
