/*
 * Gathers the program's state into a list of lines and joins them at the end, so a line feed
 * stands between lines but not after the last. The games come from the catalogue and not from the
 * detections, so a game without a detection still gets its line.
 */
#include "shell/diagnostics.h"

#include <fmt/core.h>

#include "core/text.h"

namespace tesk_app::diagnostics {
namespace bg = tesk_bake::games;

namespace {

std::string lossy(const std::filesystem::path& p) { return tesk::text::lossy_utf8(p.native()); }

std::string status(const bg::Game& game, const games::Detections& detections) {
  // Availability is asked first, so an unavailable game reads "off" even when a folder was
  // detected.
  if (std::optional<std::string> why = game.available()) return "off: " + *why;
  const auto it = detections.find(std::string(game.id));
  if (it == detections.end()) return "not found";
  if (const auto* f = std::get_if<bg::Found>(&it->second)) return "found at " + lossy(f->root);
  if (const auto* bad = std::get_if<bg::Invalid>(&it->second))
    return fmt::format("invalid at {}: {}", lossy(bad->folder), bad->reason);
  return "not found";
}

}  // namespace

std::string text(std::optional<std::string_view> gpu, const std::vector<tesk_bake::steam::Library>& libraries,
                 const games::Detections& detections, const std::optional<std::vector<std::string>>& tail) {
  std::vector<std::string> lines;
  lines.emplace_back(VERSION_LINE);
  lines.push_back(fmt::format("GPU: {}", gpu ? *gpu : "none the window can draw levels with"));
  std::string libs;
  for (size_t i = 0; i < libraries.size(); ++i) {
    if (i) libs += ", ";
    libs += lossy(libraries[i].path);
  }
  lines.push_back("Steam libraries: " + libs);
  for (const bg::Game& game : bg::catalogue()) lines.push_back(fmt::format("  {}: {}", game.id, status(game, detections)));
  lines.emplace_back("log:");
  if (tail) {
    // A tail of 75 lines gives 15, so entries 15 to 74 are kept. The size is compared first
    // because an unsigned subtraction would wrap for a shorter tail.
    const size_t from = tail->size() > LOG_LINES ? tail->size() - LOG_LINES : 0;
    lines.insert(lines.end(), tail->begin() + static_cast<std::ptrdiff_t>(from), tail->end());
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace tesk_app::diagnostics
