/*
 * Scans a model's key-value text line by line for its prop base, health and number of break
 * models, without building a tree. parse takes the text out of the resource's data and hands it to
 * parse_text, which keeps a stack of open section names to know where each key stands. Both return
 * nothing when none of the wanted keys is found.
 */
#include "engines/source2/resources/propdata/propdata.h"

#include <vector>

#include "core/error.h"
#include "core/text.h"

namespace tesk_bake::source2::propdata {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && tesk::text::is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && tesk::text::is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view unquote(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<PropData> parse_text(std::string_view text) {
  PropData out;
  bool found = false;
  std::vector<std::string> sections;
  // Name from a "key =" line whose opening bracket is still to come on a later line.
  std::string pending;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.starts_with("<!--")) continue;
    if (line == "{" || line == "[") {
      sections.push_back(std::move(pending));
      pending.clear();
      continue;
    }
    if (line == "}" || line == "]" || line == "}," || line == "],") {
      // A surplus closing bracket is ignored, as popping an empty stack is undefined.
      if (!sections.empty()) sections.pop_back();
      pending.clear();
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      pending.clear();
      continue;
    }
    const std::string_view key = unquote(trim(line.substr(0, eq)));
    std::string_view value = trim(line.substr(eq + 1));
    while (value.ends_with(',')) value.remove_suffix(1);
    if (value.empty()) {
      pending = std::string(key);
      continue;
    }
    if (value == "{" || value == "[") {
      sections.emplace_back(key);
      continue;
    }
    // sections[0] is the outermost bracket, whatever its name; the section directly inside it
    // decides.
    if (sections.size() < 2) continue;
    const std::string& second = sections[1];
    if (sections.size() == 2 && second == "prop_data" && key == "base") {
      out.base = std::string(unquote(value));
      found = true;
    } else if (sections.size() == 2 && second == "prop_data" && key == "health") {
      // Text that is not a number gives -1 but still counts as found.
      out.health = tesk::text::parse_f32(value).value_or(-1.0f);
      found = true;
    } else if (second == "break_list" && key == "model") {
      ++out.break_models;
      found = true;
    }
  }
  if (!found) return std::nullopt;
  return out;
}

std::optional<PropData> parse(const resource::Resource& r) {
  std::optional<kv3::Value> data;
  try {
    data = r.kv3("DATA");
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
  if (!data->object()) return std::nullopt;
  const kv3::Value* info = data->get("m_modelInfo");
  if (!info) return std::nullopt;
  std::string text;
  if (const kv3::Object* o = info->object(); o && !o->empty())
    if (const kv3::Value* t = info->get("m_keyValueText"); t && t->string()) text = *t->string();
  return parse_text(text);
}

}  // namespace tesk_bake::source2::propdata
