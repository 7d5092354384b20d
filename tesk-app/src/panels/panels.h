// The records of the panels the shell's frame cycle and layout touch: the Inspect view,
// the Library and the Outliner here; the New bake form, the bake run, and the Bundles and
// Blob files windows in their own modules, included so the shell reaches them all from
// one place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/json.h"
#include "panels/bake/form.h"
#include "panels/bundles/bundles.h"
#include "panels/queue/run.h"
#include "panels/tools/tools.h"
#include "shell/progress.h"
#include "worker/client.h"
#include "worker/protocol.h"

namespace tesk_app::ui {

// A receiver of one background result: a channel whose sender belongs to a thread.
template <typename T>
using Receiver = std::shared_ptr<tesk::Unbounded<T>>;

namespace inspect {

// The Properties panel's tabs in their order.
enum class Tab : uint8_t { Level, Selection, Problems, Outliner, Probe };

// What the reader opened: a level (its map name stands for the level report until the
// inspection panels bring it) or a blob-store file.
struct Opened {
  struct Level {
    std::string name;  // the level report's map name
  };
  struct Store {};
  std::variant<Level, Store> v;
};

struct EditForm {};

struct Inspect {
  Receiver<std::variant<Opened, std::string>> reader;  // a report or an error text
  std::optional<Opened> opened;
  std::optional<std::string> error;
  std::optional<worker::client::Client> probe, stills, edit;
  std::vector<std::string> probe_lines;
  std::optional<bool> probe_failed;
  std::optional<EditForm> edit_form;
  std::optional<std::string> edit_note;
  std::optional<std::string> stills_note;
  std::optional<std::filesystem::path> path;
  bool reopen = false;  // open `path` again once the stills worker has ended
  Tab tab = Tab::Level;

  bool has_level() const { return opened && std::holds_alternative<Opened::Level>(opened->v); }
  // A fresh state for `path` (the old one and its workers dropped), keeping the tab. The
  // reader thread comes with the inspection panels; until then nothing is read.
  void open(const std::filesystem::path& path);
};

}  // namespace inspect

namespace library {

struct Card {
  std::filesystem::path path;
};

struct Library {
  bool scanned = false;                // ever scanned
  Receiver<std::vector<Card>> scan;    // a scan is pending while set
  std::vector<Card> cards;
  std::string filter;
  std::set<std::filesystem::path> bundle;  // level paths chosen for bundles
  uint64_t refreshes = 0;              // scans asked for (the scan itself comes with the Library)

  // Asks for a scan over the output folder and the library folders.
  void refresh();
  // Takes the scanned cards when they arrived: drops the receiver, keeps in `bundle` only
  // paths equal, component by component, to a new card's, replaces the cards.
  void hear();
};

}  // namespace library

namespace outliner {
struct Outliner {};
}  // namespace outliner

}  // namespace tesk_app::ui
