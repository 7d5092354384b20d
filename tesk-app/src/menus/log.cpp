/*
 * Collects logged entries in one vector and puts off copying the latest batch until someone reads.
 * The readers all go through item_log, which first joins that batch to the end, so order is kept.
 */
#include "menus/log.h"

namespace tesk_app::ui::menu {

namespace {
std::vector<Logged> g_log;
const std::vector<Logged>* g_later = nullptr;  // goes after g_log's entries
}

std::vector<Logged>& item_log() {
  if (g_later) {
    g_log.insert(g_log.end(), g_later->begin(), g_later->end());
    g_later = nullptr;
  }
  return g_log;
}

void clear_log() {
  g_log.clear();
  g_later = nullptr;
}

void append_later(const std::vector<Logged>& entries) {
  item_log();  // an earlier batch goes first
  g_later = &entries;
}

// The pointers lead into g_log, so a later append or clear_log can leave them dangling.
std::vector<const Logged*> menu_entries(std::string_view menu) {
  std::vector<const Logged*> out;
  for (const auto& l : item_log())
    if (l.menu == menu) out.push_back(&l);
  return out;
}

const Logged* logged(std::string_view label, std::string_view menu) {
  for (const auto& l : item_log())
    if (l.label == label && (menu.empty() || l.menu == menu)) return &l;
  return nullptr;
}

}  // namespace tesk_app::ui::menu
