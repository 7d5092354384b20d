/*
 * Learns how long bake stages take and turns that into a fraction for a progress display.
 * Memory::learn stores a job's seconds under its engine and its map, and weights hands them to the
 * next job as expected seconds. A Tracker made from them takes stage and progress events in time
 * order and sets finished weight against total weight. load and save keep a Memory as TOML and
 * swallow tesk::Error, so a bad file costs only the history.
 */
#include "shell/progress.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/core.h>

#include "core/error.h"
#include "core/fs.h"
#include "jobs/job/event.h"
#include "readers/steam/steam.h"
#include "readers/tomlkit/text.h"
#include "readers/tomlkit/toml.h"

namespace tesk_app::progress {
namespace fs = std::filesystem;
using tesk_bake::tomlkit::kind_of;

namespace {

std::map<std::string, Stages> table_of_stages(const toml::node& n, std::string_view name) {
  const auto* t = n.as_table();
  if (!t) tesk::fail("invalid type: {}, expected a table for key `{}`", kind_of(n), name);
  std::map<std::string, Stages> out;
  for (auto&& [key, entry] : *t) {
    const std::string k(key.str());
    const auto* stages = entry.as_table();
    if (!stages) tesk::fail("invalid type: {}, expected a table for key `{}.{}`", kind_of(entry), name, k);
    // Made before the stages are read, so an empty sub-table still yields an entry, which weights
    // then returns in place of the defaults.
    Stages& into = out[k];
    for (auto&& [stage, value] : *stages) {
      float seconds;
      if (const auto* f = value.as_floating_point()) seconds = static_cast<float>(f->get());
      else if (const auto* i = value.as_integer()) seconds = static_cast<float>(i->get());
      else tesk::fail("invalid type: {}, expected a float for key `{}.{}.{}`", kind_of(value), name, k, stage.str());
      into[std::string(stage.str())] = seconds;
    }
  }
  return out;
}

void write_tables(std::string& out, std::string_view name, const std::map<std::string, Stages>& tables) {
  namespace tk = tesk_bake::tomlkit;
  out += fmt::format("[{}]\n", name);
  for (const auto& [key, stages] : tables) {
    // Map keys hold slashes, which a bare TOML key cannot, so they go through key_text; `name`
    // goes in raw and has to be a bare key.
    out += fmt::format("\n[{}.{}]\n", name, tk::key_text(key));
    for (const auto& [stage, seconds] : stages) out += tk::key_text(stage) + " = " + tk::float_text(seconds) + "\n";
  }
}

}  // namespace

std::string map_key(std::string_view engine, std::string_view map, tesk_bake::job::Preset preset) {
  return fmt::format("{}/{}/{}", engine, map, tesk_bake::job::preset_name(preset));
}

const Stages& default_weights() {
  static const Stages w = {
      {"textures", 6},         {"collision", 6},      {"geometry", 3},         {"models", 3},
      {"assemble", 2},         {"colliders", 2},      {"probes", 2},           {"skies", 2},
      {"sky visibility", 3},   {"sun visibility", 3}, {"acoustic lattice", 1}, {"acoustic edges", 3},
      {"acoustic enclosure", 2}, {"minimap", 2},      {"write", 1},
  };
  return w;
}

Stages Memory::weights(std::string_view engine, std::string_view map, tesk_bake::job::Preset preset) const {
  if (auto it = maps.find(map_key(engine, map, preset)); it != maps.end()) return it->second;
  if (auto it = engines.find(std::string(engine)); it != engines.end()) return it->second;
  return default_weights();
}

void Memory::learn(std::string_view engine, std::string_view map, tesk_bake::job::Preset preset,
                   const tesk_bake::job::Timings& timings) {
  Stages fresh;
  // Gathered by name first, so a phase name that occurs twice moves the engine's average once.
  for (const tesk_bake::job::Phase& p : timings.phases) fresh[p.name] = p.wall;
  Stages& average = engines[std::string(engine)];
  for (const auto& [stage, seconds] : fresh) {
    auto [it, inserted] = average.try_emplace(stage, seconds);
    // An average of 4 seconds that meets 8 becomes 6, and 7 after another 8. Stages absent from
    // this job keep their average.
    if (!inserted) it->second = it->second + (seconds - it->second) * 0.5f;
  }
  // Comes last because the move empties `fresh`, which the loop above reads.
  maps[map_key(engine, map, preset)] = std::move(fresh);
}

Memory Memory::read(std::string_view text) {
  const toml::table doc = tesk_bake::tomlkit::parse(text);
  Memory m;
  if (const toml::node* n = doc.get("engines")) m.engines = table_of_stages(*n, "engines");
  if (const toml::node* n = doc.get("maps")) m.maps = table_of_stages(*n, "maps");
  return m;
}

std::string Memory::text() const {
  std::string out;
  write_tables(out, "engines", engines);
  out += '\n';
  write_tables(out, "maps", maps);
  return out;
}

Memory Memory::load(const std::optional<fs::path>& folder) {
  if (!folder) return {};
  const std::optional<std::string> text = tesk_bake::steam::read_text(*folder / FILE_NAME);
  if (!text) return {};
  try {
    return read(*text);
  } catch (const tesk::Error&) {
    return {};
  }
}

void Memory::save(const std::optional<fs::path>& folder) const {
  if (!folder) return;
  std::error_code ec;
  fs::create_directories(*folder, ec);
  try {
    tesk::fs::write_file((*folder / FILE_NAME).native(), text());
  } catch (const tesk::Error&) {
    // the file keeps what it held; the memory stays in the process
  }
}

Tracker Tracker::with(Stages weights) {
  Tracker t;
  t.weights = std::move(weights);
  return t;
}

void Tracker::stage(std::string_view name, float at) {
  if (current) {
    for (auto& [stage, seconds] : took)
      if (stage == *current) {
        // Added, not set: a stage that runs from 0 to 2 and again from 5 to 6 ends up with 3
        // seconds.
        seconds += at - since;
        break;
      }
    done.push_back(std::move(*current));
    current.reset();
  }
  // Follows the push above, so a stage that starts over is running and not also done.
  std::erase(done, name);
  // A new weight enlarges the total that fraction divides by, so the raw estimate can fall here;
  // `shown` hides that.
  weights.try_emplace(std::string(name), 1.0f);
  if (std::none_of(took.begin(), took.end(), [&](const auto& t) { return t.first == name; }))
    took.emplace_back(std::string(name), 0.0f);
  current = std::string(name);
  since = at;
  reported = 0;
}

void Tracker::progress(std::string_view name, float fraction, float at) {
  if (current && *current == name) reported = fraction;
  else stage(name, at);
}

float Tracker::fraction(float at) {
  float total = 0;
  for (const auto& [stage, w] : weights) total += w;
  total = std::max(total, 0.001f);
  float finished = 0;
  for (const std::string& stage : done)
    if (auto it = weights.find(stage); it != weights.end()) finished += it->second;
  float running = 0;
  if (current)
    if (auto it = weights.find(*current); it != weights.end()) {
      const float w = it->second;
      // With weights 6, 2 and 2, the first stage done and the second reported at 0.5, the result
      // is (6 + 1) / 10 = 0.7. A report of exactly 1 goes to the time curve instead.
      if (reported > 0 && reported < 1) {
        running = w * reported;
      } else {
        const float t = std::max(0.0f, at - since);
        // Approaches the full weight without a jump: 63% of it at t = w, 95% at t = 3w, so a stage
        // that overruns its expected time slows down.
        running = w * (1 - std::exp(-t / std::max(w, 0.05f)));
      }
    }
  const float f = std::clamp((finished + running) / total, 0.0f, 0.99f);
  if (f > shown) shown = f;  // a NaN compares false and leaves `shown`
  return shown;
}

}  // namespace tesk_app::progress
