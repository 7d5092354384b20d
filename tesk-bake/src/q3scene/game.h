// Which idTech3 game a map is baked as, and the lighting chain that follows from it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "q3/entities.h"
#include "report/options.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::q3::scene {

struct Chain {
  std::string code;  // "q3", "urt", ...
  uint32_t map_bits = 0;
  uint32_t hardware_bits = 0;
  float gamma = 1.0f;
  float lightmap_gain = 1.0f;
  float post_exposure = 1.0f;
  uint8_t map_kind = 0;
  bool operator==(const Chain&) const = default;
};

// The game option decides; otherwise Urban Terror map names and entities, else Quake
// III Arena.
Chain detect_game(std::string_view map, std::span<const entities::RawEntity> entities,
                  const bake::report::Options& options);

// The two report lines naming the game and the chain.
void note_chain(const Chain& chain, bake::report::Report& report);

}  // namespace tesk_bake::q3::scene
