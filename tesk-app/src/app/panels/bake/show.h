// The New bake dialog's body and its start: the game, the maps, the option rows, the
// metadata and cameras, the output folder and the bake button.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "jobs/job/job.h"
#include "panels/bake/form.h"

namespace tesk_app::app {
struct App;
}
namespace tesk_app::shell {
struct Frame;
}

namespace tesk_app::ui::bake {

// Chooses game `id`: another id than the chosen one empties the maps, the choice and the
// error and drops the lister at once, so a late answer of the old game never lands.
void choose(app::App& a, std::string_view id);
// Lists the chosen game's maps with `source`: `listed` becomes the game, the old lister
// is dropped, a start failure leaves its chain in `error`.
void list(app::App& a, const tesk_bake::job::Source& source);
// One frame of the form in the open dialog; carries out what the user did.
void show(app::App& a, shell::Frame& f);
// The map column: heading with count or spinner, error, filter, "All", "None", the list.
void maps(app::App& a, shell::Frame& f);
// The metadata grid "meta".
void metadata(Form& form);
// The Cameras section, when a chosen map has an entry.
void cameras(Form& form);
// Starts a bake of the chosen maps of game `row`: on success the run is replaced, the
// dialog closed, the queue shown and the settings saved; on failure only the status
// note changes.
void start(app::App& a, const tesk_bake::games::Game& row, const tesk_bake::job::Source& source);
// The option rows for the chosen game's engine key.
void options(Form& form, std::string_view engine);
// "Only near": x, y and a radius (1 to 1000000) while set.
bool region(std::optional<std::array<double, 3>>& value);
// A checkbox and three drags at 0.5 a point, enabled only while set.
bool vec3(const char* label, const char* hover, std::optional<std::array<float, 3>>& value, const float (&shown)[3]);

}  // namespace tesk_app::ui::bake
