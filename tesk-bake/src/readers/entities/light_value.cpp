/*
 * Splits a light's value at ASCII blanks, collects the pieces that parse as numbers, and lets
 * their count decide how the four results are filled.
 */
#include "readers/entities/light_value.h"

#include <vector>

#include "core/text.h"

namespace tesk_bake::source::lights {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<std::array<float, 4>> light_value(const q3::entities::RawEntity& e, std::string_view key) {
  const auto v = e.get(key);
  if (!v) return std::nullopt;
  std::vector<float> n;
  std::string_view rest = *v;
  while (!rest.empty()) {
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !blank(rest[end])) ++end;
    // Only trailing blanks were left.
    if (end == 0) break;
    if (auto f = tesk::text::parse_f32(rest.substr(0, end))) n.push_back(*f);
    rest.remove_prefix(end);
  }
  // A lone number goes last behind a white colour: "300" gives 255, 255, 255, 300. Two numbers, or
  // more than four, give none.
  if (n.size() == 1) return std::array<float, 4>{255, 255, 255, n[0]};
  if (n.size() == 3) return std::array<float, 4>{n[0], n[1], n[2], 1};
  if (n.size() == 4) return std::array<float, 4>{n[0], n[1], n[2], n[3]};
  return std::nullopt;
}

}  // namespace tesk_bake::source::lights
