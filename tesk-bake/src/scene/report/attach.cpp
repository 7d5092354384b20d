/*
 * Completes the symbols of a bake and moves them into its report. The report's tallies and lists
 * are copied into the summary, so the report still holds its own afterwards.
 */
#include "scene/report/attach.h"

#include <chrono>
#include <map>
#include <span>
#include <string>

#include "payload/payload.h"
#include "scene/report/options.h"

namespace tesk_bake::bake {

namespace {

// Keeps the low 32 bits of each count; the map puts the keys in sorted order.
std::map<std::string, uint32_t> low_counts(const report::Counts& c) {
  std::map<std::string, uint32_t> out;
  for (const auto& [k, n] : c) out.emplace(k, static_cast<uint32_t>(n));
  return out;
}

}  // namespace

void attach(report::Report& report, const report::Options& options, uint8_t kind, tesk::symbols::Symbols symbols) {
  const std::string text = options.text();
  // Hashes the very text stored below as `options`, so that the two agree.
  const uint64_t hash = tesk::content_hash(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();

  symbols.bake.generator = "tesk-bake 0.12.0";
  symbols.bake.options = text;
  symbols.bake.options_hash = hash;
  // A clock set before 1970 gives a negative count, which the unsigned field would turn into a
  // huge time; it is stored as 0.
  symbols.bake.created_unix = secs > 0 ? static_cast<uint64_t>(secs) : 0;
  symbols.bake.kind = kind;

  tesk::symbols::ReportSym sum;
  sum.skipped_faces = low_counts(report.skipped_faces);
  sum.dropped_entities = low_counts(report.dropped_brush_entities);
  for (const auto& [k, v] : report.skipped_shaders) sum.skipped_shaders.emplace(k, v);
  sum.unresolved_models = report.unresolved_models;
  sum.unresolved = report.unresolved_textures;
  sum.notes = report.notes;
  symbols.report = std::move(sum);
  report.symbols = std::move(symbols);
}

}  // namespace tesk_bake::bake
