/*
 * Condenses the report's counts, writes them with the options text, its hash and the wall-clock
 * time into the symbols, and stores the finished symbols in that same report.
 */
#include <chrono>
#include <span>

#include "payload/payload.h"
#include "q3bake/bake.h"
#include "report/options.h"

namespace tesk_bake::q3bake {

namespace {
std::map<std::string, uint32_t> low_counts(const bake::report::Counts& c) {
  std::map<std::string, uint32_t> out;
  // The cast keeps a count modulo 2^32, so 4294967301 would become 5.
  for (const auto& [k, n] : c) out.emplace(k, static_cast<uint32_t>(n));
  return out;
}
}  // namespace

void attach(bake::report::Report& report, const bake::report::Options& options, uint8_t kind,
            tesk::symbols::Symbols symbols) {
  const std::string text = options.text();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  auto& b = symbols.bake;
  b.generator = "tesk-bake 0.12.0";
  b.kind = kind;
  b.options = text;
  b.options_hash =
      tesk::content_hash(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // number.
  b.created_unix = secs > 0 ? static_cast<uint64_t>(secs) : 0;

  auto& r = symbols.report;
  r.skipped_faces = low_counts(report.skipped_faces);
  r.dropped_entities = low_counts(report.dropped_brush_entities);
  r.skipped_shaders.clear();
  for (const auto& [k, v] : report.skipped_shaders) r.skipped_shaders.emplace(k, v);
  r.unresolved_models = report.unresolved_models;
  r.unresolved = report.unresolved_textures;
  r.notes = report.notes;
  // Moved last, because `b` and `r` refer into `symbols`.
  report.symbols = std::move(symbols);
}

}  // namespace tesk_bake::q3bake
