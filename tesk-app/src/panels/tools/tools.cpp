/*
 * Builds worker requests and button states from the window's selections; nothing here starts the
 * worker. An absent cache becomes an empty list in the request instead of an error, and enabled()
 * reports the buttons that need a cache as off in that case.
 */
#include "panels/tools/tools.h"

#include "core/text.h"

namespace tesk_app::ui::tools {

using worker::protocol::Request;

std::vector<std::string> text(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(tesk::text::lossy_utf8(p.native()));
  return out;
}

namespace {
std::vector<std::string> cache_list(const Tools& t) {
  if (!t.cache) return {};
  return text({*t.cache});
}
}  // namespace

Request verify(const Tools& t) { return Request{Request::Krin{"verify", text(t.files), {}, false}}; }
Request preview(const Tools& t) { return Request{Request::Krin{"gc", cache_list(t), text(t.folders), true}}; }
Request let_go(const Tools& t) { return Request{Request::Krin{"gc", cache_list(t), text(t.folders), false}}; }
Request compact(const Tools& t) { return Request{Request::Krin{"compact", cache_list(t), {}, false}}; }

Enabled enabled(const Tools& t) {
  const bool idle = !t.worker;
  // Shared by preview and let_go, which send the same "gc" request and differ only in its last
  // flag.
  const bool gc = idle && t.cache && !t.folders.empty();
  return {idle && !t.files.empty(), gc, gc, idle && t.cache.has_value()};
}

void remove_folder(Tools& t, size_t i) {
  if (i < t.folders.size()) t.folders.erase(t.folders.begin() + ptrdiff_t(i));
}

}  // namespace tesk_app::ui::tools
