#include "text/text.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace tesk_diag::text {

std::string parms_of(uint32_t parms) {
  static constexpr std::array<std::string_view, 9> WORDS = {"metalsteps", "nolightmap", "water", "slick", "lava",
                                                            "slime",      "flesh",      "dust",  "alphashadow"};
  std::string out;
  for (size_t bit = 0; bit < WORDS.size(); ++bit) {
    if (!(parms & (1u << bit))) continue;
    if (!out.empty()) out += ' ';
    out += WORDS[bit];
  }
  return out;
}

std::string fmt_size(Vec3 min, Vec3 max) {
  return fmt::format("{:.0f}x{:.0f}x{:.0f}", max.x - min.x, max.y - min.y, max.z - min.z);
}

std::string fmt_aabb(Vec3 min, Vec3 max) {
  return fmt::format("{:.0f}..{:.0f} {:.0f}..{:.0f} {:.0f}..{:.0f}", min.x, max.x, min.y, max.y, min.z, max.z);
}

std::string fmt_point(Vec3 p) { return fmt::format("{:.0f},{:.0f},{:.0f}", p.x, p.y, p.z); }

}  // namespace tesk_diag::text
