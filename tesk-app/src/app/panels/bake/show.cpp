/*
 * Draws the form that sets up a bake and starts the run from it. The form lives in the application
 * state, so edits last from frame to frame, while the offered games and the source are worked out
 * anew on each one. Once a game is picked and its source found, a worker is started to list its
 * maps; the maps then fill the left column and the options, metadata, cameras and output folder
 * the right. The button below turns the form into jobs, starts a worker for them and only then
 * replaces the application's current run.
 */
#include "app/panels/bake/show.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>

#include "app/app.h"
#include "core/error.h"
#include "core/text.h"
#include "jobs/dispatch/engines.h"
#include "menus/modal_size.h"
#include "panels/look.h"
#include "shell/ui/helpers.h"
#include "shell/window/frame.h"

namespace tesk_app::ui::bake {

namespace fs = std::filesystem;
using tesk_bake::games::Game;
using worker::protocol::Request;

namespace {

// A row whose hover text shows while the pointer rests on any part of it.
template <class Draw>
bool hovered_row(const char* hover, Draw&& draw) {
  // The group turns everything draw submits into one item, and look::hover follows EndGroup
  // directly so that it applies to that item.
  ImGui::BeginGroup();
  bool changed = draw();
  ImGui::EndGroup();
  look::hover(hover);
  return changed;
}

// The four row helpers differ in the type of the optional they edit; an empty optional means the
// form sets nothing for that option.
bool row_u32(const char* label, std::optional<uint32_t>& v, uint32_t shown, uint32_t lo, uint32_t hi, const char* hover) {
  return hovered_row(hover, [&] { return over(label, v, shown, lo, hi); });
}
bool row_u64(const char* label, std::optional<uint64_t>& v, uint64_t shown, uint64_t lo, uint64_t hi, const char* hover) {
  return hovered_row(hover, [&] { return over(label, v, shown, lo, hi); });
}
bool row_f32(const char* label, std::optional<float>& v, float shown, float lo, float hi, const char* hover) {
  return hovered_row(hover, [&] { return over(label, v, shown, lo, hi); });
}
bool row_bool(const char* label, std::optional<bool>& v, bool shown, const char* hover) {
  return hovered_row(hover, [&] { return over_bool(label, v, shown); });
}

constexpr const char* ONLY_NEAR_HOVER =
    "Bake what is placed within the radius of x, y, in the game's units, so a corner bakes in seconds";
constexpr const char* SKY_HOVER = "Also write each map's skybox beside it as <map>.sky.png, its six faces in a strip";

// The purposes in the combo's order, which is not their codes' order.
constexpr tesk::CameraPurpose PURPOSES[4] = {tesk::CameraPurpose::Thumbnail, tesk::CameraPurpose::Overview,
                                             tesk::CameraPurpose::Menu, tesk::CameraPurpose::Other};

// Cuts at the last slash or backslash, so "maps/dm/arena.bsp" gives "arena.bsp" with its extension
// kept. A name without a separator comes back whole, and one that ends in a separator gives an
// empty key.
std::string map_key_of(std::string_view map) {
  if (const size_t cut = map.find_last_of("/\\"); cut != std::string_view::npos) map.remove_prefix(cut + 1);
  return std::string(map);
}

}  // namespace

// Drops the previous names, ticks, error and lister, then starts a worker to list the source's
// maps. The game is recorded as listed before the worker starts, so a failed start is not tried
// again on every frame; its error stays in the form for the map column to show.
void list(app::App& a, const tesk_bake::job::Source& source) {
  Form& form = a.form;
  form.listed = form.game;
  form.map_names.clear();
  form.chosen.clear();
  form.error.reset();
  form.lister.reset();
  form.list_answered = false;
  try {
    form.lister.emplace(a.start_worker(Request{Request::List{source}}));
  } catch (const tesk::Error& e) {
    form.error = e.what();
  }
}

// Picking the game already chosen returns early, which keeps its map list and ticks. Another game
// clears them, since map names belong to one game. form.listed is not touched here: show compares
// it with form.game to decide on a new listing.
void choose(app::App& a, std::string_view id) {
  Form& form = a.form;
  if (form.game == id) return;
  form.game = std::string(id);
  form.map_names.clear();
  form.chosen.clear();
  form.error.reset();
  form.lister.reset();
}


// The optional is both the tick and the value: ticking fills it with the default x, y and radius,
// unticking empties it and forgets what was typed. Returns whether the user changed something this
// frame.
bool region(std::optional<std::array<double, 3>>& value) {
  bool ticked = value.has_value();
  bool changed = false;
  if (ImGui::Checkbox("Only near", &ticked)) {
    if (ticked) value = std::array<double, 3>{Shown::REGION[0], Shown::REGION[1], Shown::REGION[2]};
    else value.reset();
    changed = true;
  }
  look::hover(ONLY_NEAR_HOVER);
  if (value) {
    auto& r = *value;
    const double lo = 1, hi = 1000000;
    ImGui::SameLine();
    ImGui::TextUnformatted("x");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(80);
    changed |= ImGui::DragScalar("##region-x", ImGuiDataType_Double, &r[0], 1.0f);
    ImGui::SameLine();
    ImGui::TextUnformatted("y");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(80);
    changed |= ImGui::DragScalar("##region-y", ImGuiDataType_Double, &r[1], 1.0f);
    ImGui::SameLine();
    ImGui::TextUnformatted("radius");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(80);
    // Only the radius is bounded; x and y may be any position, negative ones included. AlwaysClamp
    // applies the bounds to typed numbers too, not just to dragging.
    changed |= ImGui::DragScalar("##region-r", ImGuiDataType_Double, &r[2], 1.0f, &lo, &hi, nullptr,
                                 ImGuiSliderFlags_AlwaysClamp);
    // Also catches a radius that did not come from this field: a stored 0 becomes 1. Such a
    // correction is not reported as a change.
    r[2] = std::clamp(r[2], lo, hi);
  }
  return changed;
}

// Edits an optional triple behind a check box. Unticked, it shows the default greyed out and
// leaves the optional empty.
bool vec3(const char* label, const char* hover, std::optional<std::array<float, 3>>& value, const float (&shown)[3]) {
  bool ticked = value.has_value();
  bool changed = false;
  // The drag field below has the same fixed id in every call, so the label is pushed to keep two
  // of these rows apart.
  ImGui::PushID(label);
  if (ImGui::Checkbox(label, &ticked)) {
    if (ticked) value = std::array<float, 3>{shown[0], shown[1], shown[2]};
    else value.reset();
    changed = true;
  }
  look::hover(hover);
  // The field edits a copy, because there may be no stored value to point at; the copy is written
  // back only when the optional holds one.
  std::array<float, 3> show = value ? *value : std::array<float, 3>{shown[0], shown[1], shown[2]};
  ImGui::SameLine();
  ImGui::BeginDisabled(!value);
  ImGui::SetNextItemWidth(180);
  if (ImGui::DragFloat3("##xyz", show.data(), 0.5f) && value) {
    *value = show;
    changed = true;
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  return changed;
}

using tesk_bake::bake::report::OptionRow;

// The options patch's entries an engine's rows may set, by their wire keys.
template <class T>
struct Field {
  // Pairs a wire key with a pointer to the patch member it sets, so that one lookup serves every
  // row of a type.
  std::string_view key;
  std::optional<T> tesk_bake::job::OptionsPatch::*member;
};
using Patch = tesk_bake::job::OptionsPatch;
// An engine row is drawn only if its key is in the table for its own type, so a new numeric or
// boolean option needs an entry in one of these four tables.
constexpr Field<uint32_t> U32_FIELDS[] = {{"overbright", &Patch::overbright}};
constexpr Field<uint64_t> U64_FIELDS[] = {{"reflex_prop_tris", &Patch::reflex_prop_tris}};
constexpr Field<float> F32_FIELDS[] = {{"halo2_scale", &Patch::halo2_scale},
                                       {"swbf2_scale", &Patch::swbf2_scale},
                                       {"source_exposure", &Patch::source_exposure},
                                       {"collision_merge_angle", &Patch::collision_merge_angle},
                                       {"collision_spread", &Patch::collision_spread}};
constexpr Field<bool> BOOL_FIELDS[] = {
    {"no_common", &Patch::no_common}, {"ground_cover", &Patch::ground_cover}, {"reflex_props", &Patch::reflex_props}};

// Returns a pointer into the given patch, or null for a key the table lacks. "overbright" looked
// up in U32_FIELDS gives the address of o.overbright; the same key in F32_FIELDS gives null.
template <class T, size_t N>
std::optional<T>* field(Patch& o, const Field<T> (&fields)[N], std::string_view key) {
  for (const Field<T>& f : fields)
    if (f.key == key) return &(o.*f.member);
  return nullptr;
}

void swbf2_mode(Patch& o, const OptionRow& r) {
  // The combo below dereferences o.swbf2_mode without a check, so it relies on this call to have
  // filled it.
  default_mode(o);
  ImGui::TextUnformatted(r.label.data());
  ImGui::SameLine();
  ImGui::SetNextItemWidth(160);
  // The visible label was drawn as text on the left, so the combo's own is hidden behind ## and
  // only the key serves as its id.
  if (ImGui::BeginCombo(fmt::format("##{}", r.key).c_str(), o.swbf2_mode->c_str())) {
    for (std::string_view m : SWBF2_MODES)
      if (ImGui::Selectable(std::string(m).c_str(), *o.swbf2_mode == m)) o.swbf2_mode = std::string(m);
    ImGui::EndCombo();
  }
}

// The engine's own rows of one place of the form, in the engine's order.
void engine_rows(Patch& o, std::span<const OptionRow> rows, OptionRow::Place place) {
  using T = OptionRow::Type;
  // options calls this twice with the same rows, once for each place, so a row appears in the one
  // it names and keeps its order there.
  for (const OptionRow& r : rows) {
    if (r.place != place) continue;
    // Only the pointer is handed on, so the label and the hover text must end in a null, as string
    // literals do.
    const char* label = r.label.data();
    const char* hover = r.hover.data();
    switch (r.type) {
      case T::U32:
        // A key without a field is passed over and draws nothing. The row's default and bounds are
        // cast to the field's type, so they must fit it.
        if (auto* v = field(o, U32_FIELDS, r.key))
          row_u32(label, *v, static_cast<uint32_t>(r.shown), static_cast<uint32_t>(r.lo), static_cast<uint32_t>(r.hi),
                  hover);
        break;
      case T::U64:
        if (auto* v = field(o, U64_FIELDS, r.key))
          row_u64(label, *v, static_cast<uint64_t>(r.shown), static_cast<uint64_t>(r.lo), static_cast<uint64_t>(r.hi),
                  hover);
        break;
      case T::F32:
        if (auto* v = field(o, F32_FIELDS, r.key))
          row_f32(label, *v, static_cast<float>(r.shown), static_cast<float>(r.lo), static_cast<float>(r.hi), hover);
        break;
      case T::Bool:
        if (auto* v = field(o, BOOL_FIELDS, r.key)) row_bool(label, *v, r.shown != 0, hover);
        break;
      case T::Region:
        // This kind has one fixed member, so the row's key, default and bounds are not used.
        region(o.region);
        break;
      case T::Swbf2Mode:
        swbf2_mode(o, r);
        break;
    }
  }
}

// Edits the preset and the option overrides. Switching the preset leaves the overrides as they
// are, so a texture size set under Full still applies after a click on Fast.
void options(Form& form, std::string_view engine) {
  auto& o = form.options;
  using P = tesk_bake::job::Preset;
  look::strong("Options");
  // A Selectable takes the full width by default; giving it the size of its text lets both presets
  // stand on one line.
  if (ImGui::Selectable("Full", form.preset == P::Default, 0, ImGui::CalcTextSize("Full"))) form.preset = P::Default;
  look::hover("Everything: lighting passes, acoustics, the minimap");
  ImGui::SameLine();
  if (ImGui::Selectable("Fast", form.preset == P::Fast, 0, ImGui::CalcTextSize("Fast"))) form.preset = P::Fast;
  look::hover("Seconds rather than minutes: small textures and no post passes. For a look, not for shipping");

  row_u32("Texture size", o.textures_max, Shown::TEXTURES_MAX, 64, 8192, "The longest side a colour texture keeps");
  // The lower bound is 0 rather than a smallest size, because 0 turns the minimap off.
  row_u32("Minimap size", o.minimap, Shown::MINIMAP, 0, 4096, "Pixels a side; 0 for no minimap");
  const std::span<const OptionRow> rows = tesk_bake::bake::engines::option_rows(engine);
  engine_rows(o, rows, OptionRow::Place::Main);

  // A closed header only hides these rows; values set in them stay in the patch.
  if (ImGui::CollapsingHeader("Advanced")) {
    row_u32("Normal map size", o.normal_max, Shown::NORMAL_MAX, 64, 8192, "");
    row_u32("Sky size", o.sky_max, Shown::SKY_MAX, 64, 4096, "");
    row_u32("Lightmap page", o.lightmap_max, Shown::LIGHTMAP_MAX, 256, 8192, "");
    row_u32("Probe size", o.probe_size, Shown::PROBE_SIZE, 16, 512, "Pixels a face of a reflection probe");
    row_u32("Probe samples", o.probe_samples, Shown::PROBE_SAMPLES, 1, 512, "");
    row_u64("Prop detail level", o.prop_lod, Shown::PROP_LOD, 0, 8, "Which level of detail props are taken at");
    row_f32("Gravity", o.gravity, Shown::GRAVITY, 1, 4000, "What spawn fixing drops a player with");
    row_f32("Eye height", o.player_eye, Shown::PLAYER_EYE, 1, 200, "");
    row_bool("Skip post passes", o.no_post, Shown::NO_POST, "No lights, sky and sun visibility, acoustics or minimap");
    row_u32("Material map size", o.orm_max, Shown::ORM_MAX, 64, 8192, "Occlusion, roughness and metal");
    row_u32("Emissive map size", o.emissive_max, Shown::EMISSIVE_MAX, 64, 8192, "");
    row_u32("Lightmap atlas", o.lightmap_atlas, Shown::LIGHTMAP_ATLAS, 512, 16384, "The side a lightmap atlas may grow to");
    row_bool("Uncompressed textures", o.textures_legacy, Shown::TEXTURES_LEGACY,
             "Store textures as PNG and JPEG rather than block-compressed, as bakes before BC did");
    row_u64("Prop budget", o.prop_budget, Shown::PROP_BUDGET, 0, 100000000,
            "Vertices props may add in all: what the map collides with first, then the biggest. 0 for every prop");
    ImGui::TextUnformatted("Player");
    vec3("Half size", "The box spawn fixes and probes use", o.player_half, Shown::HALF);
    row_f32("Skin", o.skin, Shown::SKIN, 0, 4, "How far a trace stops short of a surface");
    engine_rows(o, rows, OptionRow::Place::Advanced);
    // The tick is read back from the optional on each frame, so there is no second flag to keep in
    // step.
    bool sky = o.sky_out.has_value();
    // The empty text only marks the choice; each job gets its own path.
    if (ImGui::Checkbox("Sky strip", &sky)) {
      if (sky) o.sky_out = std::string();
      else o.sky_out.reset();
    }
    look::hover(SKY_HOVER);
  }

  ImGui::TextUnformatted("Stills");
  const bool fast = form.preset == P::Fast;
  // A fast bake greys the stills out but leaves form.stills alone, so the ticks are back when Full
  // is chosen again.
  ImGui::BeginDisabled(fast);
  for (const StillRow& s : STILL_ROWS) {
    ImGui::SameLine();
    bool ticked = std::find(form.stills.begin(), form.stills.end(), s.key) != form.stills.end();
    // The check box works on a local flag; the list of keys is changed only on a click.
    if (ImGui::Checkbox(s.label, &ticked)) toggle_still(form.stills, s.key, ticked);
    look::hover(s.hover);
  }
  ImGui::EndDisabled();
  if (fast) {
    ImGui::SameLine();
    weak("none in a fast bake");
  }
}

void metadata(Form& form) {
  if (!ImGui::BeginTable("meta", 2)) return;
  auto label = [](const char* t) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(t);
    ImGui::TableNextColumn();
  };
  label("Title");
  ImGui::SetNextItemWidth(300);
  // One title cannot serve several maps, so with two or more chosen a disabled field over an empty
  // local is shown. form.title is kept and comes back when the choice shrinks to one map or none.
  if (form.chosen.size() > 1) {
    ImGui::BeginDisabled();
    std::string none;
    ImGui::InputTextWithHint("##title-many", "each map keeps its own", &none);
    ImGui::EndDisabled();
  } else {
    ImGui::InputText("##title", &form.title);
  }
  label("Author");
  ImGui::SetNextItemWidth(300);
  ImGui::InputText("##author", &form.author);
  label("Description");
  ImGui::InputTextMultiline("##description", &form.description, ImVec2(300, ImGui::GetTextLineHeight() * 2 + 8));
  label("Version");
  // DragScalar takes its bounds by pointer, so they need variables; these span the whole range of
  // the 32-bit version.
  const uint32_t lo = 0, hi = 4294967295u;
  ImGui::SetNextItemWidth(120);
  ImGui::DragScalar("##version", ImGuiDataType_U32, &form.version, 1.0f, &lo, &hi);
  label("Tags");
  if (form.tags.empty()) {
    // A multi-line field has no hint of its own in this toolkit: the hint sits under it.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Drawn through the draw list, the hint takes no room in the layout and the field lands on top
    // of it.
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + 4, at.y + 3), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                                        "key = value, one a line");
  }
  // An empty field gets a transparent background so the hint beneath shows through. The colour is
  // pushed in both cases, which keeps the single pop below matched even if typing fills the field
  // in between.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, form.tags.empty() ? ImVec4(0, 0, 0, 0) : ImGui::GetStyleColorVec4(ImGuiCol_FrameBg));
  ImGui::InputTextMultiline("##tags", &form.tags, ImVec2(300, ImGui::GetTextLineHeight() * 4 + 8));
  ImGui::PopStyleColor();
  ImGui::EndTable();
}

// Lists the stored cameras of the chosen maps. Cameras of a map that is not ticked stay in the
// form and show again once it is.
void cameras(Form& form) {
  bool any = false;
  // A first pass, so that the heading appears only when a chosen map has an entry.
  for (const auto& m : form.chosen) any = any || form.cameras.count(camera_key(m));
  if (!any) return;
  look::gap(8);
  look::strong("Cameras");
  for (const auto& map : form.chosen) {
    // Uses find rather than the index operator, which would add an empty entry for each map
    // without cameras.
    auto it = form.cameras.find(camera_key(map));
    if (it == form.cameras.end()) continue;
    auto& list = it->second;
    const std::string key = map_key_of(map);
    // The removal waits until the loop is over: erasing inside it would shift the indices and
    // leave cam referring to a moved or missing element.
    std::optional<size_t> removed;
    // Widget names repeat in every row, so ids are made from the map's full name and the camera's
    // index; two maps whose short keys match stay apart.
    ImGui::PushID(map.c_str());
    for (size_t i = 0; i < list.size(); ++i) {
      auto& cam = list[i];
      ImGui::PushID(int(i));
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(key.c_str());
      ImGui::SameLine();
      ImGui::SetNextItemWidth(100);
      ImGui::InputText("##name", &cam.name);
      ImGui::SameLine();
      ImGui::SetNextItemWidth(110);
      const std::string combo = fmt::format("##purpose-{}-{}", key, i);
      if (ImGui::BeginCombo(combo.c_str(), std::string(tesk::purpose_name(cam.purpose)).c_str())) {
        for (auto p : PURPOSES)
          if (ImGui::Selectable(std::string(tesk::purpose_name(p)).c_str(), cam.purpose == p)) cam.purpose = p;
        ImGui::EndCombo();
      }
      ImGui::SameLine();
      // Rounded for display only: 12.6 is shown as 13, while the camera keeps its exact position.
      weak(fmt::format("{:.0f} {:.0f} {:.0f}", cam.pos.x, cam.pos.y, cam.pos.z));
      ImGui::SameLine();
      if (ImGui::SmallButton("Remove") && !removed) removed = i;
      ImGui::PopID();
    }
    ImGui::PopID();
    // Removing index 1 of three moves the last camera to index 1, and it takes over that row's id
    // on the next frame.
    if (removed) list.erase(list.begin() + ptrdiff_t(*removed));
  }
  weak("A thumbnail camera frames the stills. Cameras are part of the map's identity.");
}

// Draws the map column: listing state, filter, bulk buttons and one check box for each map that
// passes the filter.
void maps(app::App& a, shell::Frame& f) {
  Form& form = a.form;
  look::strong("Maps");
  ImGui::SameLine();
  // The lister is present while a listing is in progress; without it the line reads like "3 of
  // 40", chosen against listed.
  if (form.lister) spinner(f, ImGui::GetTextLineHeight());
  else weak(fmt::format("{} of {}", form.chosen.size(), form.map_names.size()));
  if (form.error) look::error(*form.error);
  ImGui::SetNextItemWidth(180);
  ImGui::InputTextWithHint("##filter", "Filter", &form.filter);
  // Holds indices into form.map_names rather than names, so it stays valid while the ticks change
  // below.
  const auto visible = shown(form.map_names, form.filter);
  ImGui::SameLine();
  // Adds only the maps passing the filter and keeps earlier ticks. None, by contrast, clears every
  // tick, those of filtered-out maps included.
  if (ImGui::Button("All"))
    for (size_t i : visible) form.chosen.insert(form.map_names[i]);
  ImGui::SameLine();
  if (ImGui::Button("None")) form.chosen.clear();
  // Worked out after the two buttons, so it already reflects a click made in this frame.
  if (auto hidden = hidden_note(form.map_names, visible, form.chosen)) {
    ImGui::SameLine();
    weak(*hidden);
  }
  if (ImGui::BeginChild("maps")) {
    // Only the rows scrolled into view are submitted, which keeps a long list cheap. The clipper
    // assumes rows of equal height, so each must stay a single line.
    ImGuiListClipper clip;
    clip.Begin(int(visible.size()));
    while (clip.Step())
      for (int r = clip.DisplayStart; r < clip.DisplayEnd; ++r) {
        const std::string& name = form.map_names[visible[size_t(r)]];
        bool ticked = form.chosen.count(name) > 0;
        ImGui::PushID(r);
        if (ImGui::Checkbox(name.c_str(), &ticked)) {
          if (ticked) form.chosen.insert(name);
          else form.chosen.erase(name);
        }
        ImGui::PopID();
      }
  }
  ImGui::EndChild();
}

// Turns the form into a run. Each step that can fail comes before the application's run and
// settings are touched; a failure puts its text in a.note and returns, leaving the dialog open and
// the earlier run in place.
void start(app::App& a, const Game& row, const tesk_bake::job::Source& source) {
  Form& form = a.form;
  std::vector<worker::protocol::BakeJob> list;
  try {
    list = jobs(form, row, a.settings.symbols);
  } catch (const tesk::Error& e) {
    a.note = e.what();
    return;
  }
  {
    std::error_code ec;
    // With an error code the call does not throw, and a folder that already exists is no error.
    fs::create_directories(fs::path(form.output), ec);
    if (ec) {
      a.note = fmt::format("{}: {}", form.output, std::strerror(ec.value()));
      return;
    }
  }
  queue::Run run;
  run.source = source;
  run.engine = std::string(source.engine());
  run.threads = a.settings.jobs;
  run.memory = a.settings.memory_gib;
  run.out = form.output;
  run.bakes = std::move(list);
  try {
    Request::Bake b{source, {}};
    // The request gets clones because the run keeps its own jobs, from which the views are made
    // below.
    for (const auto& j : run.bakes) b.jobs.push_back(j.clone());
    run.worker.emplace(a.start_worker(Request{std::move(b)}, run.threads, run.memory));
  } catch (const tesk::Error& e) {
    a.note = e.what();
    return;
  }
  // The choices are remembered as defaults only once a worker has started, so a failed attempt
  // does not change them.
  a.settings.author = form.author;
  a.settings.preset = form.preset;
  a.settings.output_dir = form.output;
  a.settings.stills = form.stills;
  // Reads run.bakes and run.engine, so it must come before the run is moved into the application.
  for (const auto& j : run.bakes) run.jobs.push_back(queue::JobView::fresh(j, run.engine, a.memory));
  a.run.reset();
  a.run.emplace(std::move(run));
  // Clearing the kind is also how show learns that the start succeeded; after a failure it is
  // still set.
  a.modal.reset();
  a.settings.ui.queue = true;
  a.save_settings();
}

// Draws the dialog from top to bottom and returns early while something is lacking: the scan's
// result, a game to offer, a choice, or the source of the chosen game. Code after those returns
// can rely on both the row and the source.
void show(app::App& a, shell::Frame& f) {
  Form& form = a.form;
  const auto games = offered(a.detections);
  if (a.scan) {
    spinner(f, ImGui::GetTextLineHeight());
    ImGui::SameLine();
    ImGui::TextUnformatted("Looking for games…");
    return;
  }
  if (games.empty()) {
    ImGui::TextUnformatted("No games were found. Point the application at one in Settings.");
    if (ImGui::Button("Open Settings")) {
      // The host opens the switched kind next frame; this one's popup goes now.
      a.modal = modal::SETTINGS;
      ImGui::CloseCurrentPopup();
    }
    return;
  }
  const Game* row = form.game ? tesk_bake::games::game(*form.game) : nullptr;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Game");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(320);
  const std::string closed = row ? std::string(row->title) : "Choose a game";
  if (ImGui::BeginCombo("##game", closed.c_str())) {
    for (const Game* g : games)
      if (ImGui::Selectable(std::string(g->title).c_str(), row == g)) choose(a, g->id);
    ImGui::EndCombo();
  }
  // Looked up again because the combo may have just changed form.game; with the old row, the rest
  // of the frame would mix one game's source with another's form.
  row = form.game ? tesk_bake::games::game(*form.game) : nullptr;
  if (!row) return;
  std::vector<std::string> extra;
  // A game without an entry in the settings leaves the list empty.
  if (auto it = a.settings.games.find(std::string(row->id)); it != a.settings.games.end()) extra = it->second.extra;
  auto source = source_of(*row, a.detections, extra);
  if (!source) {
    ImGui::TextUnformatted("That game is no longer where it was. Check Settings.");
    return;
  }
  // Runs once for a newly chosen game, since list records the game before doing anything that can
  // fail.
  if (form.listed != form.game) list(a, *source);
  ImGui::Separator();

  // Room for the button row: one frame height plus the two gaps of 4 drawn above and below it.
  const float strip = ImGui::GetFrameHeight() + 8;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // Half the width after the gap between the columns: 808 wide with spacing 8 gives 400 each. The
  // floor at zero matters because BeginChild reads a negative size as a distance from the far
  // edge.
  const float half = std::max(0.0f, (avail.x - ImGui::GetStyle().ItemSpacing.x) / 2);
  const float body = std::max(0.0f, avail.y - strip - ImGui::GetStyle().ItemSpacing.y);
  ImGui::BeginChild("##map-column", ImVec2(half, body));
  maps(a, f);
  ImGui::EndChild();
  ImGui::SameLine();
  if (ImGui::BeginChild("setup", ImVec2(half, body))) {
    options(form, row->engine);
    look::gap(8);
    look::strong("About the map");
    metadata(form);
    weak("These are part of the map's identity: changing them later makes a different map.");
    cameras(form);
    look::gap(8);
    look::strong("Output");
    ImGui::SetNextItemWidth(300);
    ImGui::InputText("##output", &form.output);
    ImGui::SameLine();
    // The callback only wraps the chosen folder as an OutputDir result; form.output is not written
    // here.
    if (ImGui::Button("Browse…"))
      a.pick_folder([](fs::path p) { return app::Picked{app::Picked::OutputDir{std::move(p)}}; });
  }
  ImGui::EndChild();

  // The click is acted on after EndChild, so the whole frame is drawn before start replaces the
  // run.
  bool clicked = false;
  if (ImGui::BeginChild("go", ImVec2(0, strip))) {
    look::gap(4);
    // A finished run has no worker and does not block a new bake, which then takes its place.
    const bool running = a.run && a.run->worker;
    ImGui::BeginDisabled(!can_bake(form, running));
    clicked = ImGui::Button(bake_label(form.chosen.size()).c_str());
    ImGui::EndDisabled();
    if (running) {
      ImGui::SameLine();
      ImGui::TextUnformatted("A bake is running; see the queue.");
    }
    look::gap(4);
  }
  ImGui::EndChild();
  if (clicked) {
    start(a, *row, *source);
    // Closes the popup only when start cleared the kind; otherwise the form stays open for another
    // try.
    if (!a.modal) ImGui::CloseCurrentPopup();
  }
}

}  // namespace tesk_app::ui::bake
