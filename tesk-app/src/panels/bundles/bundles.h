// The Bundles window's state, the bundle request it sends for the Library's chosen
// levels, and the worker's report read into plain numbers and names for drawing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "tools/bundle/options.h"
#include "worker/client.h"
#include "worker/protocol.h"

namespace tesk_app::ui::bundles {

// One per application, not saved; closing the window keeps it and its worker.
struct Bundles {
  tesk_bake::bundle::Mode mode = tesk_bake::bundle::Mode::Shared;
  std::string out;  // the target folder as typed
  uint64_t min_maps = 2;
  uint64_t part_mb = 256;
  std::set<std::filesystem::path> fat;  // levels that keep their own images; may hold unchosen ones
  std::optional<worker::client::Client> worker;
  bool dry_run = false;      // the running (or last) request is a preview
  bool answered = false;     // the running worker sent `bundled` or `failed`
  std::optional<tesk::json::Value> report;
  std::optional<std::string> status;
};

// The request for `chosen` (in the Library's path order): every path as text, the options from the
// record with `part_mb` in bytes and `fat` the level names of the paths both chosen and
// marked, paths without a file name left out.
worker::protocol::Request request(const Bundles& b, const std::vector<std::filesystem::path>& chosen, bool dry_run);
// Whether "Preview" and "Write the bundle" are enabled.
bool can_start(const Bundles& b);
// Why they are not: "A bundle is being made; wait for it to end." while its worker
// runs, else "Type or browse to a new, empty folder to put the bundle in." without one;
// empty when they are enabled.
std::string start_hint(const Bundles& b);

// The report as the block draws it. Numbers that are missing, negative, fractional or
// of another kind read 0, texts that are missing read empty, and values of any other
// shape are passed over.
struct Report {
  struct Level {
    std::string name;
    uint64_t images = 0, embedded = 0, embedded_raw = 0, shared = 0, shared_runs = 0;
    bool fat = false, renamed = false;
  };
  struct Embed {
    std::string out;
    uint64_t embedded = 0, embedded_bytes = 0;
  };
  bool dry_run = false;
  bool has_share = false;
  uint64_t blobs = 0, raw = 0, bytes_on_disk = 0, carried = 0;
  std::vector<Level> levels;
  std::vector<Embed> embed;
  std::vector<std::string> strip;
  uint64_t files = 0, bytes = 0;
  std::string out;
};
Report read_report(const tesk::json::Value& v);

// The lines of the report block above its grid and buttons, as drawn.
std::string heading(const Report& r);                 // "What it would do" / "What it wrote"
std::string shared_line(const Report& r);             // "Shared: {} images, …"
std::string notes(const Report::Level& l);            // "keeps its own, renamed: …"
std::string files_line(const Report& r);              // "{} files, {} in all, in {}"
std::string mb(uint64_t bytes);                       // "{:.1} MB"

}  // namespace tesk_app::ui::bundles
