#include "menus/log.h"

namespace tesk_app::ui::menu {

namespace {
std::vector<Logged> g_log;
}

std::vector<Logged>& item_log() { return g_log; }
void clear_log() { g_log.clear(); }

std::vector<const Logged*> menu_entries(std::string_view menu) {
  std::vector<const Logged*> out;
  for (const auto& l : g_log)
    if (l.menu == menu) out.push_back(&l);
  return out;
}

const Logged* logged(std::string_view label, std::string_view menu) {
  for (const auto& l : g_log)
    if (l.label == label && (menu.empty() || l.menu == menu)) return &l;
  return nullptr;
}

}  // namespace tesk_app::ui::menu
