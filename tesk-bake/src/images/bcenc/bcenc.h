// Block encoders of level images: BC4, BC5, BC7 and BC6H (unsigned), each over an
// image padded to whole 4x4 blocks and cut into row bands (BC6H: ranges of block rows)
// that run on the pool.
//
// Output never depends on the pool's thread count: bands are encoded independently
// and land in band order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/vec.h"

namespace tesk_bake::bcenc {

struct Padded {
  std::vector<uint8_t> texels;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Rounds both sides up to multiples of 4, repeating the last column and row.
Padded pad_to_blocks(std::span<const uint8_t> texels, uint32_t width, uint32_t height, uint32_t bytes_per_texel);

// One byte per texel.
std::vector<uint8_t> bc4(std::span<const uint8_t> texels, uint32_t width, uint32_t height);
// Two bytes per texel (R, G).
std::vector<uint8_t> bc5(std::span<const uint8_t> texels, uint32_t width, uint32_t height);
// Four bytes per texel (R, G, B, A); `alpha` says whether alpha matters.
std::vector<uint8_t> bc7(std::span<const uint8_t> texels, uint32_t width, uint32_t height, bool alpha);
// Three floats per texel (R, G, B, linear light); rows the input does not hold whole
// are black.
std::vector<uint8_t> bc6h(std::span<const float> texels, uint32_t width, uint32_t height);
// The same from a plane of RGB texels, without a copy into floats first.
std::vector<uint8_t> bc6h(std::span<const tesk::Vec3> texels, uint32_t width, uint32_t height);

// Settings of the two search-driven kernels. The defaults are what the bake uses; the
// benchmark also runs a slower, more thorough setting.
struct Bc7Settings {
  bool alpha = false;
  uint32_t refine[8] = {2, 2, 2, 2, 2, 2, 2, 0};
  bool skip_mode2 = true;
  uint32_t tries_mode1 = 8;  // two-subset partitions tried, best ranked first
  uint32_t tries_mode3 = 4;
  uint32_t tries_mode7 = 0;
  uint32_t tries_mode0 = 2;  // three-subset partitions
  uint32_t tries_mode2 = 8;
  uint32_t channel_refine = 2;  // refinement of the separate channel of modes 4 and 5
  uint32_t rotations = 3;       // colour channels tried in that separate slot (opaque)
  uint32_t ranked_rotations = 1;  // of those, how many are tried, best estimate first
  uint32_t polish = 1;          // passes nudging the winner's endpoint codes
  uint32_t refined_partitions = 1;  // of the tried partitions (or rotations), how many get refined
  uint32_t good_enough = 48;        // a block error at which the partitioned modes are not tried
  // Two- and three-subset modes (opaque) are not tried either while the block error is at
  // most this multiple of the least line-fit residual their partition ranking finds.
  float skip_two = 1.25f;
  float skip_three = 1.5f;

  static Bc7Settings bake(bool alpha);
  static Bc7Settings slow(bool alpha);
};

struct Bc6hSettings {
  bool slow = true;
  uint32_t refine_one = 2;
  uint32_t refine_two = 2;
  uint32_t tries_two = 10;   // two-region partitions tried, best ranked first
  uint32_t refined_two = 3;  // of their unrefined fits (partition and precision), how many get refined
  uint32_t precisions = 1;   // storable endpoint precisions fitted per partition, finest first

  static Bc6hSettings bake() { return {}; }
  static Bc6hSettings slower() { return {true, 4, 4, 32, 32 * 10, 6}; }
};

std::vector<uint8_t> bc7_with(std::span<const uint8_t> texels, uint32_t width, uint32_t height, const Bc7Settings& s);
std::vector<uint8_t> bc6h_with(std::span<const float> texels, uint32_t width, uint32_t height, const Bc6hSettings& s);

// f32 to the unsigned half the BC6H path stores: negatives, zero and NaN to 0, at or
// past 65536 (and infinity) to 65504, otherwise nearest with ties away from zero.
uint16_t to_unsigned_half(float v);

// Single blocks, for tests: 16 texels in row order.
void bc4_block(const uint8_t values[16], uint8_t out[8]);
void bc7_block(const uint8_t rgba[64], const Bc7Settings& s, uint8_t out[16]);
void bc6h_block(const uint16_t halves[48], const Bc6hSettings& s, uint8_t out[16]);

}  // namespace tesk_bake::bcenc
