// The sRGB decode of baked IW light, e ≤ 0.04045 ? e / 12.92 : ((e + 0.055) / 1.055)^2.4
// in float, inside the lighting module. The power is the C library's powf(x, 2.4f) to
// the bit: `srgb_to_linear` finds it through tables, calling powf only where its own
// result lies too near a rounding midpoint to be sure; `srgb_to_linear_plain` always calls
// powf. Any float is taken (negative: the linear branch; NaN and inf: powf's answer).
#pragma once

namespace tesk_bake::iw::lighting {

float srgb_to_linear(float e);
// `srgb_to_linear` of four floats in place, and of twelve (three channels' lanes).
void srgb_to_linear4(float* e);
void srgb_to_linear12(float* e);
float srgb_to_linear_plain(float e);

namespace detail {
// powf(x, 2.4f) by the tables, for the test that holds it to powf over whole binades.
float pow_2_4(float x);
}  // namespace detail

}  // namespace tesk_bake::iw::lighting
