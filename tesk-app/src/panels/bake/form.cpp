/*
 * Turns the New bake form into worker jobs and supplies the small rules its widgets show. A
 * catalogue row is picked through offered, its folders reach the worker through source_of, and
 * jobs combines that row with the form's values into one request per chosen map. The filter works
 * in two steps: shown gives indexes into the listing, and hidden_note compares those with the
 * chosen set. Nothing here draws or keeps state between calls.
 */
#include "panels/bake/form.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "core/error.h"
#include "core/text.h"

namespace tesk_app::ui::bake {

namespace fs = std::filesystem;
using tesk_bake::games::Game;

namespace {

std::string_view form_trim(std::string_view s) {
  while (!s.empty() && tesk::text::is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && tesk::text::is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Text that is blank after trimming becomes none, which lets jobs leave a metadata field unset
// instead of sending an empty string.
std::optional<std::string> form_trimmed(std::string_view s) {
  std::string_view t = form_trim(s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> Form::meta(std::string_view tags) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!tags.empty()) {
    size_t end = tags.find('\n');
    // With no newline left, end is npos and substr takes the whole remainder; the next statement
    // then empties tags, which ends the loop.
    std::string_view line = tags.substr(0, end);
    tags = end == std::string_view::npos ? std::string_view() : tags.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Only the first "=" splits, so "url=a=b" gives the key "url" and the value "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = form_trim(line.substr(0, eq));
    if (key.empty()) continue;
    out.emplace_back(std::string(key), std::string(form_trim(line.substr(eq + 1))));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// For example "maps/q3dm17.bsp" gives "q3dm17", while "maps/.bsp" leaves an empty stem and so
// gives ".bsp". The suffix test is case-sensitive: "A.BSP" stays as it is.
std::string camera_key(std::string_view map) {
  std::string_view key = map;
  if (const size_t cut = key.find_last_of("/\\"); cut != std::string_view::npos) key.remove_prefix(cut + 1);
  std::string_view stem = key;
  if (stem.ends_with(".bsp")) stem.remove_suffix(4);
  return std::string(stem.empty() ? key : stem);
}

std::vector<const Game*> offered(const std::map<std::string, tesk_bake::games::Detection>& d) {
  return offered_by(d, [](const Game& g) { return g.available(); });
}

std::vector<const Game*> offered_among(const std::map<std::string, tesk_bake::games::Detection>& d,
                                       const std::vector<std::string_view>& engines) {
  return offered_by(d, [&](const Game& g) { return g.available_among(engines); });
}

std::optional<tesk_bake::job::Source> source_of(const Game& g,
                                                const std::map<std::string, tesk_bake::games::Detection>& d,
                                                const std::vector<std::string>& extra) {
  auto it = d.find(std::string(g.id));
  if (it == d.end()) return std::nullopt;
  // A detection holding anything other than Found has no folders to read, so it ends the same way
  // as a missing entry.
  const auto* found = std::get_if<tesk_bake::games::Found>(&it->second);
  if (!found) return std::nullopt;
  std::vector<fs::path> more(extra.begin(), extra.end());
  return g.source(found->folders, more);
}

std::vector<worker::protocol::BakeJob> jobs(const Form& form, const Game& row, bool symbols) {
  const fs::path folder(form.output);
  std::vector<worker::protocol::BakeJob> out;
  std::map<std::string, std::string> taken;  // output path → the map that takes it
  // Every path is checked before any job is kept, so a refusal leaves nothing behind.
  for (const std::string& map : form.chosen) {
    std::string path = tesk::text::lossy_utf8(worker::client::level_path(folder, map).native());
    // emplace leaves an existing entry alone, so on a clash it->second is still the map that
    // claimed the path first, and the message can name both.
    auto [it, fresh] = taken.emplace(path, map);
    if (!fresh) tesk::fail("Two chosen maps would both be written to {}: {} and {}.", path, it->second, map);
  }
  const auto tags = Form::meta(form.tags);
  for (const std::string& map : form.chosen) {
    worker::protocol::BakeJob j;
    j.map = map;
    const fs::path level = worker::client::level_path(folder, map);
    j.out = tesk::text::lossy_utf8(level.native());
    j.preset = form.preset;
    j.options = form.options;
    // Fast sets an empty list rather than leaving shots unset, so the stills ticked in the form
    // are not sent with that preset.
    if (form.preset == tesk_bake::job::Preset::Fast) j.options.shots = std::vector<std::string>();
    else j.options.shots = form.stills;
    // A game already set in the options wins; the row's value only fills a gap.
    if (!j.options.game && row.bake_game) j.options.game = std::string(*row.bake_game);
    // Here sky_out acts as a switch: whatever text it holds is replaced by a path in the output
    // folder built from the level's stem, so several maps do not share one sky file.
    if (j.options.sky_out) j.options.sky_out = tesk::text::lossy_utf8((folder / (level.stem().native() + ".sky.png")).native());
    // A title describes one level, so it is dropped when several maps are chosen; author,
    // description, version and tags go to all of them.
    if (form.chosen.size() == 1) j.meta.title = form_trimmed(form.title);
    j.meta.author = form_trimmed(form.author);
    j.meta.description = form_trimmed(form.description);
    if (form.version != 0) j.meta.version = form.version;
    j.meta.tags = tags;
    if (auto c = form.cameras.find(camera_key(map)); c != form.cameras.end()) j.cameras = c->second;
    j.symbols = symbols;
    out.push_back(std::move(j));
  }
  return out;
}

std::string bake_label(size_t chosen) {
  if (chosen == 0) return "Choose a map";
  if (chosen == 1) return "Bake 1 map";
  return fmt::format("Bake {} maps", chosen);
}

bool can_bake(const Form& form, bool run_worker_held) {
  return !form.chosen.empty() && !form.output.empty() && !run_worker_held;
}

// With three maps chosen and one of them visible, the result is "2 ticked maps hidden by the
// filter". The min keeps the unsigned subtraction from wrapping if the listing repeats a name and
// seen exceeds the chosen count.
std::optional<std::string> hidden_note(const std::vector<std::string>& names, const std::vector<size_t>& visible,
                                       const std::set<std::string>& chosen) {
  size_t seen = 0;
  for (size_t i : visible)
    if (i < names.size() && chosen.count(names[i])) ++seen;
  // A chosen map the listing no longer holds is hidden too: it is baked all the same.
  const size_t hidden = chosen.size() - std::min(seen, chosen.size());
  if (hidden == 0) return std::nullopt;
  return fmt::format("{} ticked {} hidden by the filter", hidden, hidden == 1 ? "map" : "maps");
}

std::vector<size_t> shown(const std::vector<std::string>& names, std::string_view filter) {
  std::string needle(filter);
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
  // above 127 would be where char is signed.
  std::transform(needle.begin(), needle.end(), needle.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  std::vector<size_t> out;
  std::string low;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!needle.empty()) {
      low.assign(names[i]);
      std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      if (low.find(needle) == std::string::npos) continue;
    }
    out.push_back(i);
  }
  return out;
}

// Removing first means a key is never held twice, but ticking one already present moves it to the
// end: "thumb", "wide" becomes "wide", "thumb".
void toggle_still(std::vector<std::string>& stills, std::string_view key, bool ticked) {
  stills.erase(std::remove(stills.begin(), stills.end(), key), stills.end());
  if (ticked) stills.emplace_back(key);
}

void default_mode(tesk_bake::job::OptionsPatch& o) {
  if (!o.swbf2_mode) o.swbf2_mode = std::string(SWBF2_MODES[0]);
}

}  // namespace tesk_app::ui::bake
