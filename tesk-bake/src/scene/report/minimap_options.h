// The minimap settings carried in the bake options.
#pragma once

#include <cstdint>
#include <string>

namespace tesk_bake::minimap {

struct Options {
  uint32_t resolution = 512;  // pixels along the longer side; 0 = no minimap
  uint32_t supersample = 3;   // raster samples per pixel along each axis
  bool operator==(const Options&) const = default;
};

// "Options { resolution: 512, supersample: 3 }", as the options text nests it.
std::string debug_text(const Options& o);

}  // namespace tesk_bake::minimap
