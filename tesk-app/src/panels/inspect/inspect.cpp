// The Inspect record: opening a file on its own thread, the open thread's reading, the
// probe, stills and edit requests, and the form of the metadata edit.
#include "panels/inspect/inspect.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "codec/shots.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "file/explain.h"
#include "file/level_file.h"
#include "level/build.h"
#include "text/unicode.h"
#include "tools/blobs/blobs.h"

namespace tesk_app::ui::inspect {

namespace fs = std::filesystem;
using worker::protocol::Request;

// Reads a file into an `Opened` on another thread and starts the probe, stills and edit workers
// for it. `Inspect::open` clears the record and spawns a thread that runs `read` and sends the
// result through a channel; the thread works on its own copies and does not touch the record. The
// worker methods build a request, call the `Starter` and turn a throw into text for the view. For
// an edit, `begin_edit` must have filled the form before `send_edit` has anything to send.
std::function<void(const fs::path&)> open_hook;

namespace {

constexpr const char* PRESET_NAMES[4] = {"other", "thumb", "wide", "uhd"};

// `s` without Unicode white space at either end.
std::string inspect_trim(std::string_view s) {
  // The pieces must be views into `s`, since their pointers are subtracted from its start. For "
  // a b " the pieces are "a" and "b", giving offsets 2 and 5 and the result "a b", inner space
  // kept.
  const auto pieces = text::split_white(s);
  if (pieces.empty()) return {};
  const size_t a = size_t(pieces.front().data() - s.data());
  const size_t b = size_t(pieces.back().data() + pieces.back().size() - s.data());
  return std::string(s.substr(a, b - a));
}

// Adds a picture of `image` when it decodes within what is left of `budget`; a picture
// refused for the budget is logged once per open.
void inspect_add(std::vector<Picture>& out, std::string name, const tesk::BakedImage& image, uint64_t& budget,
                 bool& logged) {
  auto p = picture(std::move(name), image, budget);
  if (!p) {
    // Whether the image would have fitted alone tells a decode failure from the budget.
    if (!logged && uint64_t(image.width) * image.height > budget) {
      tesk::log::warn("inspect", "pictures past {} texels in all are left out", PICTURE_TEXELS);
      logged = true;
    }
    return;
  }
  // Clamped because the budget is unsigned: taking off more than is left would wrap to a huge
  // allowance.
  budget -= std::min<uint64_t>(budget, uint64_t(p->pixels.width) * p->pixels.height);
  out.push_back(std::move(*p));
}

// Stills and minimap have a try block each, so a broken stills section does not cost the minimap.
// They share one budget, and stills are served first.
std::vector<Picture> inspect_pictures(const tesk::file::LevelFile& lf, uint64_t budget) {
  std::vector<Picture> out;
  bool logged = false;
  try {
    if (auto bytes = lf.ext_bytes("tesk.shots")) {
      for (const auto& s : tesk::codec::shots_decode(*bytes)) {
        const auto code = size_t(s.preset);
        inspect_add(out, fmt::format("{} still", code < 4 ? PRESET_NAMES[code] : "other"), s.image, budget, logged);
      }
    }
  } catch (const tesk::Error&) {
    // A missing or bad shots section gives no stills, silently.
  }
  try {
    if (auto mm = tesk::file::minimap(lf)) inspect_add(out, "minimap", mm->image, budget, logged);
  } catch (const tesk::Error&) {
  }
  return out;
}

}  // namespace

std::variant<Opened, std::string> read(const fs::path& path, uint64_t budget) {
  bool level = false;
  try {
    // Inside the try, so a fault thrown by the hook comes back as error text like any other.
    if (open_hook) open_hook(path);
    if (tesk_bake::blobs::is_krin(path)) return Opened{Opened::Krin{tesk_bake::inspect::krin(path, {})}};
    // Set only after the blob-store check: errors up to here keep their own message, later ones
    // are explained as a level's.
    level = true;
    auto report = std::make_shared<tesk_bake::inspect::LevelReport>(tesk_bake::inspect::level(path, {}));
    auto lf = tesk::file::LevelFile::read(path.native());
    return Opened{Opened::Level{inspect_pictures(lf, budget), std::move(report)}};
  } catch (const tesk::Error& e) {
    // The level reader speaks of its buffers; the user is told what the file is.
    return level ? tesk::file::explain_read_failure(path.native(), e) : e.message();
  } catch (...) {
    return ui::error_text(std::current_exception());
  }
}

void Inspect::open(const fs::path& p, Wake wake, const Spawn& spawn) {
  if (tab == Tab::Probe) tab = Tab::Level;
  reading.reset();
  opened.reset();
  error.reset();
  probe.reset();
  stills.reset();
  edit.reset();
  probe_lines.clear();
  status.reset();
  form.reset();
  edit_status.reset();
  reopen = false;
  probe_failed.reset();
  path = p;
  if (p.empty()) return;
  auto ch = std::make_shared<tesk::Unbounded<std::variant<Opened, std::string>>>();
  reading = ch;
  // Sending, closing and waking go in this order, so whoever is woken finds the result already
  // there.
  auto err = spawn([ch, p, wake = std::move(wake)]() {
    ch->send(read(p));
    ch->close_tx();
    if (wake) wake();
  });
  // No thread means nobody will ever send, so the channel is dropped and the view does not wait on
  // it.
  if (err) {
    reading.reset();
    error = *err;
  }
}

void Inspect::start_probe(const Starter& start, bool problems) {
  if (!path) return;
  probe_lines.clear();
  probe_failed.reset();
  Request r;
  r.v = Request::Probe{tesk::text::lossy_utf8(path->native()), problems};
  try {
    // The new client is made before the old one is let go; if `start` throws, `probe` is left as
    // it was.
    auto c = start(r);
    probe.reset();
    probe.emplace(std::move(c));
  } catch (...) {
    probe_lines.push_back(ui::error_text(std::current_exception()));
  }
}

void Inspect::stills_from(const Starter& start, const Pose& pose, const std::vector<std::string>& keys) {
  if (!path) return;
  status = "Rendering stills…";
  Request r;
  Request::Shots s;
  s.path = tesk::text::lossy_utf8(path->native());
  s.shots = keys;
  // Index 5, the roll, is skipped: the request carries x, y, z, yaw, pitch and fov.
  s.pose = std::array<float, 6>{pose[0], pose[1], pose[2], pose[3], pose[4], pose[6]};
  r.v = std::move(s);
  try {
    auto c = start(r);
    stills.reset();
    stills.emplace(std::move(c));
  } catch (...) {
    status = ui::error_text(std::current_exception());
  }
}

void Inspect::begin_edit() {
  const auto* l = level();
  if (!l || !l->report) return;
  const auto& r = *l->report;
  // Version 3 becomes 4, and a level without one (0) becomes 1; the greatest value stays, as
  // adding 1 would wrap to 0.
  const uint32_t n = r.meta_version == std::numeric_limits<uint32_t>::max() ? r.meta_version : r.meta_version + 1;
  const fs::path src(r.path);
  const std::string stem = src.has_filename() ? tesk::text::lossy_utf8(src.stem().native()) : std::string();
  // For "maps/arena.tesk" at version 3 this gives "maps/arena-v4.tesk".
  const fs::path out = src.parent_path() / fmt::format("{}-v{}.tesk", stem, n);
  EditForm f;
  f.title = r.title;
  f.author = r.author;
  f.description = r.description;
  for (const auto& [k, v] : r.tags) {
    if (!f.tags.empty()) f.tags += "\n";
    f.tags += fmt::format("{} = {}", k, v);
  }
  f.out = tesk::text::lossy_utf8(out.native());
  f.version = n;
  f.origin = false;
  form = std::move(f);
  edit_status.reset();
}

void Inspect::send_edit(const Starter& start) {
  const auto* l = level();
  if (!l || !l->report || !form) return;
  Request::Edit e;
  // The source is the path in the report the form was filled from, not the record's `path`.
  e.path = l->report->path;
  e.out = inspect_trim(form->out);
  e.meta.title = inspect_trim(form->title);
  e.meta.author = inspect_trim(form->author);
  e.meta.description = inspect_trim(form->description);
  e.meta.version = form->version;
  e.meta.tags = key_values(form->tags);
  e.origin = form->origin;
  Request r;
  r.v = std::move(e);
  try {
    auto c = start(r);
    edit.reset();
    edit.emplace(std::move(c));
  } catch (...) {
    edit_status = ui::error_text(std::current_exception());
  }
}

// "a = 1\nb\n= 2\nc =" gives (a, 1) and (c, empty), and "x=y=z" gives (x, y=z). Repeated keys are
// all kept.
std::vector<std::pair<std::string, std::string>> key_values(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  // After the last line `at` is size + 1, which ends the loop; empty text makes one pass over an
  // empty line and yields nothing.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = inspect_trim(line.substr(0, eq));
    if (key.empty()) continue;
    out.emplace_back(std::move(key), inspect_trim(line.substr(eq + 1)));
  }
  return out;
}

}  // namespace tesk_app::ui::inspect
