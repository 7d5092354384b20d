/*
 * Converts between the bundle panel's state and the worker's messages. On the way out, can_start
 * and start_hint judge the form and request packs it with the chosen levels. On the way back,
 * read_report copies the worker's JSON into a plain Report, from which the remaining functions
 * build display text. The reading is lenient: a member that is absent or of the wrong kind leaves
 * a zero, an empty string or false, and no error is raised.
 */
#include "panels/bundles/bundles.h"

#include <fmt/format.h>

#include <cmath>

#include "core/text.h"
#include "tools/share/share.h"

namespace tesk_app::ui::bundles {

namespace fs = std::filesystem;
using tesk::json::Kind;
using tesk::json::Value;

worker::protocol::Request request(const Bundles& b, const std::vector<fs::path>& chosen, bool dry_run) {
  worker::protocol::Request::Bundle r;
  for (const auto& p : chosen) r.levels.push_back(tesk::text::lossy_utf8(p.native()));
  r.options.mode = b.mode;
  r.options.out = b.out;
  r.options.min_maps = b.min_maps;
  // The field is in units of 1048576 bytes, the same unit mb prints, so 5 is sent as 5242880.
  r.options.part_bytes = b.part_mb << 20;
  for (const auto& p : chosen) {
    // Marks are looked up per chosen level, so one left on a level that is no longer chosen is not
    // sent.
    if (!b.fat.count(p)) continue;
    // The name the sharing compares levels by, so the worker finds the level it marks.
    std::string name = tesk_bake::share::stem_of(p);
    if (!name.empty()) r.options.fat.push_back(std::move(name));
  }
  r.options.dry_run = dry_run;
  return worker::protocol::Request{std::move(r)};
}

// A folder made only of white space counts as empty, and a held worker blocks a second start.
bool can_start(const Bundles& b) {
  if (b.worker) return false;
  for (char c : b.out)
    if (!tesk::text::is_ascii_space(c)) return true;
  return false;
}

// The worker is tested first because can_start is false in both cases and could not tell which
// hint applies. An empty string means the start is allowed.
std::string start_hint(const Bundles& b) {
  if (b.worker) return "A bundle is being made; wait for it to end.";
  if (!can_start(b)) return "Type or browse to a new, empty folder to put the bundle in.";
  return "";
}

namespace {

// Accepts a null pointer, so the result of a lookup can be passed straight in. Negative numbers
// count as 0, and a float counts only when it is whole: 3.0 gives 3, 2.5 gives 0.
uint64_t bundle_count(const Value* v) {
  if (!v) return 0;
  switch (v->kind) {
    case Kind::Uint: return v->u;
    case Kind::Int: return v->i > 0 ? uint64_t(v->i) : 0;
    case Kind::Float:
      if (std::isfinite(v->f) && v->f >= 0 && std::floor(v->f) == v->f) return tesk::text::saturate_u64(v->f);
      return 0;
    default: return 0;
  }
}
uint64_t bundle_count(const Value& o, std::string_view key) {
  return o.kind == Kind::Object ? bundle_count(o.find(key)) : 0;
}
std::string bundle_text(const Value& o, std::string_view key) {
  if (o.kind != Kind::Object) return {};
  const Value* v = o.find(key);
  return v && v->kind == Kind::String ? v->s : std::string();
}
bool bundle_flag(const Value& o, std::string_view key) {
  if (o.kind != Kind::Object) return false;
  const Value* v = o.find(key);
  return v && v->kind == Kind::Bool && v->b;
}
// Returns a pointer into the parsed value, valid only as long as that value lives; null covers a
// parent that is no object, a missing key and a wrong kind alike.
const Value* bundle_member(const Value& o, std::string_view key, Kind kind) {
  if (o.kind != Kind::Object) return nullptr;
  const Value* v = o.find(key);
  return v && v->kind == kind ? v : nullptr;
}

}  // namespace

Report read_report(const Value& v) {
  Report r;
  r.dry_run = bundle_flag(v, "dry_run");
  if (const Value* share = bundle_member(v, "share", Kind::Object)) {
    // Set even when the share object is empty, which separates a report without sharing from one
    // whose counts are all zero.
    r.has_share = true;
    if (const Value* s = bundle_member(*share, "shared", Kind::Object)) {
      r.blobs = bundle_count(*s, "blobs");
      r.raw = bundle_count(*s, "raw");
      r.bytes_on_disk = bundle_count(*s, "bytes");
      r.carried = bundle_count(*s, "carried");
    }
    if (const Value* levels = bundle_member(*share, "levels", Kind::Array))
      for (const Value& l : levels->items) {
        if (l.kind != Kind::Object) continue;
        Report::Level x;
        x.name = bundle_text(l, "name");
        x.images = bundle_count(l, "images");
        x.embedded = bundle_count(l, "embedded");
        x.embedded_raw = bundle_count(l, "embedded_raw");
        x.shared = bundle_count(l, "shared");
        x.shared_runs = bundle_count(l, "shared_runs");
        x.fat = bundle_flag(l, "fat");
        x.renamed = bundle_flag(l, "renamed");
        r.levels.push_back(std::move(x));
      }
  }
  if (const Value* embed = bundle_member(v, "embed", Kind::Array))
    for (const Value& e : embed->items) {
      if (e.kind != Kind::Object) continue;
      // Filled by position, so the order must match the fields of the embed entry: output, count,
      // bytes.
      r.embed.push_back({bundle_text(e, "out"), bundle_count(e, "embedded"), bundle_count(e, "embedded_bytes")});
    }
  if (const Value* strip = bundle_member(v, "strip", Kind::Array))
    for (const Value& s : strip->items)
      if (s.kind == Kind::String) r.strip.push_back(s.s);
  // Only the number of entries is kept; their contents are not looked at.
  if (const Value* files = bundle_member(v, "files", Kind::Array)) r.files = files->items.size();
  r.bytes = bundle_count(v, "bytes");
  r.out = bundle_text(v, "out");
  return r;
}

std::string mb(uint64_t bytes) { return fmt::format("{:.1f} MB", double(bytes) / 1048576.0); }

std::string heading(const Report& r) { return r.dry_run ? "What it would do" : "What it wrote"; }

// A dry run shows just the unpacked size, as in "Shared: 12 images, 3.0 MB unpacked" for 3145728
// raw bytes. The carried part appears only when its count is above zero.
std::string shared_line(const Report& r) {
  std::string size = r.dry_run ? fmt::format("{} unpacked", mb(r.raw))
                               : fmt::format("{} on disk ({} unpacked)", mb(r.bytes_on_disk), mb(r.raw));
  std::string carried = r.carried > 0 ? fmt::format(", {} carried over", r.carried) : std::string();
  return fmt::format("Shared: {} images, {}{}", r.blobs, size, carried);
}

// Both flags together give "keeps its own, renamed: it was baked before keys"; with neither, the
// text is empty.
std::string notes(const Report::Level& l) {
  std::string s;
  if (l.fat) s = "keeps its own";
  if (l.renamed) s += std::string(s.empty() ? "" : ", ") + "renamed: it was baked before keys";
  return s;
}

std::string files_line(const Report& r) { return fmt::format("{} files, {} in all, in {}", r.files, mb(r.bytes), r.out); }

}  // namespace tesk_app::ui::bundles
