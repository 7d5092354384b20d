// Small helpers of the Reflex scene steps.
#pragma once

#include <string>
#include <string_view>

namespace tesk_bake::reflex::scene {

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace tesk_bake::reflex::scene
