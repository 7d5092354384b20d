// Float text of the debug renderings (options text, pose record): shortest decimal that
// reads back at the value's width, always with a fraction ("800.0"), in exponent form
// below 1e-4 and from 1e16 up ("1e-7", "1.5e16"); "NaN", "inf", "-inf".
#pragma once

#include <string>

namespace tesk_bake::shots {

std::string debug_f32(float v);
std::string debug_f64(double v);

}  // namespace tesk_bake::shots
