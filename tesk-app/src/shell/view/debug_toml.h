// Reading the view settings from a parsed settings file. Kept apart from debug.h because
// it pulls in toml++ (through readers/tomlkit): include it only from .cpp files.
#pragma once

#include "readers/tomlkit/toml.h"
#include "shell/view/debug.h"

namespace tesk_app::view::debug {

// The view settings from the node of `ui.view` (`ui_table.get("view")`); nullptr, for a
// `ui` table without `view`, gives the default. Every one of the 18 keys is read on its
// own and takes its default when missing; other keys are ignored. Raises `tesk::Error`
// naming the key and what it wanted, e.g. "ui.view: expected a table, found string",
// "ui.view.mode: expected an integer from 0 to 4294967295, found float",
// "ui.view.colliders: expected one of off, edges, solids, both, found \"Both\"".
// Such an error makes the whole settings file unread.
DebugView read_view(const toml::node* view);

}  // namespace tesk_app::view::debug
