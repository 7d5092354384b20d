// The Inspect view: the file open for inspection, read on an open thread into a report
// with its pictures; the probe and stills workers it starts; the Level, Probe and
// blob-store bodies the Properties panel draws; and the metadata edit's form and dialog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "panels/receiver.h"
#include "shell/ui/picture.h"
#include "tools/inspect/inspect.h"
#include "worker/client.h"
#include "worker/protocol.h"

namespace tesk_app::shell {
struct Frame;
}

namespace tesk_app::ui::inspect {

// The Properties panel's tabs in their order.
enum class Tab : uint8_t { Level, Selection, Problems, Outliner, Probe };

// What the open thread delivers: a level with its pictures (stills in stored order, then
// the minimap) and report, or a blob-store file's report.
struct Opened {
  struct Level {
    std::vector<Picture> pictures;
    std::shared_ptr<tesk_bake::inspect::LevelReport> report;
    const std::string& name() const { return report->name; }
  };
  struct Krin {
    tesk_bake::inspect::KrinReport report;
  };
  std::variant<Level, Krin> v;
};

// The metadata edit's form.
struct EditForm {
  std::string title, author, description;
  std::string tags;  // "key = value", one a line
  std::string out;   // the copy's path
  uint32_t version = 0;
  bool origin = false;
};

// Starts a worker for a request (the settings' budget and the window's wake bound in);
// throws `tesk::Error` when it cannot.
using Starter = std::function<worker::client::Client(const worker::protocol::Request&)>;

// The camera pose of a stills render: x, y, z, yaw, pitch, roll, fov.
using Pose = std::array<float, 7>;

// Together at most this many decoded texels for the pictures of one open; pictures past
// it are skipped like ones that do not decode.
inline constexpr uint64_t PICTURE_TEXELS = uint64_t{1} << 28;

struct Inspect {
  std::optional<std::filesystem::path> path;
  Receiver<std::variant<Opened, std::string>> reading;  // a result or an error text
  std::optional<Opened> opened;
  std::optional<std::string> error;
  std::optional<worker::client::Client> probe;
  std::vector<std::string> probe_lines;
  std::optional<worker::client::Client> stills;
  std::optional<std::string> status;
  std::optional<EditForm> form;
  std::optional<worker::client::Client> edit;
  std::optional<std::string> edit_status;
  bool reopen = false;  // read `path` again (the stills worker has ended)
  std::optional<bool> probe_failed;
  Tab tab = Tab::Level;

  bool has_level() const { return opened && std::holds_alternative<Opened::Level>(opened->v); }
  const Opened::Level* level() const { return opened ? std::get_if<Opened::Level>(&opened->v) : nullptr; }

  // Opens `p` for inspection: "Probe" falls back to "Level", every other tab stays;
  // everything else is reset (the three workers end) and an open thread reads the file.
  // An empty path only resets. A thread that cannot be made leaves its reason as `error`.
  void open(const std::filesystem::path& p, Wake wake, const Spawn& spawn);
  // Starts the probe of the inspected file (nothing without a path): lines and verdict
  // cleared; a start failure becomes the only line.
  void start_probe(const Starter& start, bool problems);
  // Starts a stills render from `pose` for the still size keys `stills` (nothing without
  // a path): the status says "Rendering stills…"; a start failure becomes the status and
  // keeps the earlier client.
  void stills_from(const Starter& start, const Pose& pose, const std::vector<std::string>& stills);
  // Fills the form from the opened level (nothing for anything else): version + 1
  // (saturating), the copy "{stem}-v{n}.tesk" beside the file, the tags one "{} = {}" a
  // line; the edit status cleared, a running edit left alone.
  void begin_edit();
  // Sends the form to an edit worker (see `edit`); nothing without a level and a form.
  void send_edit(const Starter& start);
};

// What the open thread does for one path: the report (and, for a level, its pictures
// within `budget` texels), or the error text with its causes joined by ": " (a file that
// is no level, or is cut short, in the plain words of `tesk::file::explain_read_failure`).
// Never throws.
std::variant<Opened, std::string> read(const std::filesystem::path& path, uint64_t budget = PICTURE_TEXELS);


// "key = value" lines: split at the first "=", both sides trimmed; lines without "=" or
// with an empty key skipped, empty values kept, order kept.
std::vector<std::pair<std::string, std::string>> key_values(std::string_view text);

// The facts the viewport gives about the level's GPU scene, in order (key, value).
using Facts = std::vector<std::pair<std::string, std::string>>;

// The status row: a spinner while the stills worker runs, then the status text.
void status_row(Inspect& in, shell::Frame& f);
// The "inspect" scroll area's content for the opened value: a blob-store file's body
// whatever the tab, else the Level body on "Level" and the Probe body on "Probe".
void panel(Opened& opened, Tab tab, const Facts& facts, Inspect& in, const Starter& start, shell::Frame& f);
void level(Opened::Level& l, const Facts& facts, shell::Frame& f);
void probe(Inspect& in, const Starter& start, shell::Frame& f);
void krin(const tesk_bake::inspect::KrinReport& r);

// The "Edit metadata" dialog's body; true when it asks to close the window.
bool edit(Inspect& in, const Starter& start, shell::Frame& f);

// A hook for tests: runs at the start of every open thread; may throw to stand for a fault.
extern std::function<void(const std::filesystem::path&)> open_hook;

}  // namespace tesk_app::ui::inspect
