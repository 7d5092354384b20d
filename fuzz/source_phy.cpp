// PHY collision files over arbitrary bytes: a model or an error, and a model always holds
// 1..257 pieces of at least 4 points, one solid number per piece below the solid count.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "engines/source/phy/phy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace phy = tesk_bake::source::phy;
  phy::PhyModel m;
  try {
    m = phy::load(std::span<const uint8_t>(data, size));
  } catch (const tesk::Error&) {
    return 0;
  }
  if (m.pieces.empty() || m.pieces.size() > phy::MAX_PIECES + 1) __builtin_trap();
  if (m.piece_solid.size() != m.pieces.size()) __builtin_trap();
  for (size_t i = 0; i < m.pieces.size(); ++i) {
    if (m.pieces[i].size() < 4) __builtin_trap();
    if (m.piece_solid[i] >= m.solid_names.size()) __builtin_trap();
  }
  return 0;
}
