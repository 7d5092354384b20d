/*
 * Runs the bundle tool for one request and sends its report as a single JSON event. `serve` turns
 * the level names into paths, waits for the tool's report and emits what `report_value` builds
 * from it; `share_value` fills in the optional sharing part. Nothing is caught here, so an
 * exception from the tool or the conversion leaves `serve` before the event is emitted.
 */
#include "worker/bundle.h"

#include <algorithm>
#include <filesystem>

#include "tools/bundle/bundle.h"
#include "worker/server.h"

namespace tesk_app::worker::bundle {

namespace json = tesk::json;
using json::Member;
using json::Value;
namespace share = tesk_bake::share;

namespace {

Value text(const std::string& s) { return Value::string(s); }
// Counts stay unsigned all the way, so a value above 2^63 - 1 does not pass through a signed type.
Value u64(uint64_t v) { return Value::unsigned_integer(v); }

// Sorting here lets the callers list members in any order: path, id, blobs, bytes, raw, carried,
// rewritten goes out as blobs, bytes, carried, id, path, raw, rewritten. Building an object with
// Value::object directly would skip the sort. Arrays are not sorted and keep the report's order.
Value object(std::vector<Member> members) {
  // Bytewise, as std::string compares.
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  return Value::object(std::move(members));
}

Value share_value(const share::ShareReport& s) {
  const share::SharedRow& h = s.shared;
  Value shared = object({{"path", text(h.path)},
                         {"id", text(h.id)},
                         {"blobs", u64(h.blobs)},
                         {"bytes", u64(h.bytes)},
                         {"raw", u64(h.raw)},
                         {"carried", u64(h.carried)},
                         {"rewritten", Value::boolean(h.rewritten)}});
  std::vector<Value> levels;
  for (const share::LevelRow& l : s.levels) {
    // In a level's row "shared" is a number, while the "shared" beside "levels" in the enclosing
    // object is itself an object.
    levels.push_back(object({{"source", text(l.source)},
                             {"out", text(l.out)},
                             {"name", text(l.name)},
                             {"source_identity", text(l.source_identity)},
                             {"identity", text(l.identity)},
                             {"renamed", Value::boolean(l.renamed)},
                             {"fat", Value::boolean(l.fat)},
                             {"images", u64(l.images)},
                             {"raw", u64(l.raw)},
                             {"embedded", u64(l.embedded)},
                             {"embedded_raw", u64(l.embedded_raw)},
                             {"shared", u64(l.shared)},
                             {"shared_runs", u64(l.shared_runs)},
                             {"rewritten", Value::boolean(l.rewritten)}}));
  }
  return object({{"shared", std::move(shared)}, {"levels", Value::array(std::move(levels))}});
}

}  // namespace

Value report_value(const tesk_bake::bundle::Report& r) {
  std::vector<Value> embed;
  for (const share::EmbedReport& e : r.embed) {
    embed.push_back(object({{"out", text(e.out)},
                            {"source_identity", text(e.source_identity)},
                            {"identity", text(e.identity)},
                            {"embedded", u64(e.embedded)},
                            {"embedded_bytes", u64(e.embedded_bytes)}}));
  }
  std::vector<Value> strip;
  // Each entry is a two-element array, path first and id second, so a reader tells them apart by
  // position and swapping them would go unnoticed.
  for (const auto& [path, id] : r.strip) strip.push_back(Value::array({text(path), text(id)}));
  std::vector<Value> files;
  for (const tesk_bake::bundle::Object& o : r.files)
    files.push_back(object({{"name", text(o.name)}, {"bytes", u64(o.bytes)}, {"etag", text(o.etag)}}));
  // "share" is present even when the report has no sharing part: it is then null, so readers must
  // test the value, not whether the key exists.
  return object({{"out", text(r.out)},
                 {"embed", Value::array(std::move(embed))},
                 {"strip", Value::array(std::move(strip))},
                 {"files", Value::array(std::move(files))},
                 {"share", r.share ? share_value(*r.share) : Value::null_value()},
                 {"bytes", u64(r.bytes)},
                 {"dry_run", Value::boolean(r.dry_run)}});
}

void serve(const protocol::Request::Bundle& request) {
  std::vector<std::filesystem::path> levels(request.levels.begin(), request.levels.end());
  // The paths are passed in the request's order, with duplicates kept and an empty list passed on
  // as it is; this function checks none of them itself.
  const tesk_bake::bundle::Report report = tesk_bake::bundle::bundle(levels, request.options);
  server::emit(protocol::Wire{protocol::Wire::Bundled{report_value(report)}});
}

}  // namespace tesk_app::worker::bundle
