/*
 * Exposes two linked-in font byte ranges, bounded by begin and end symbols, as spans that copy and
 * own nothing.
 */
#include "shell/fonts/fonts.h"

extern "C" const uint8_t tesk_font_sans_begin[], tesk_font_sans_end[];
extern "C" const uint8_t tesk_font_mono_begin[], tesk_font_mono_end[];

namespace tesk_app::shell::fonts {

std::span<const uint8_t> sans() { return {tesk_font_sans_begin, tesk_font_sans_end}; }
std::span<const uint8_t> mono() { return {tesk_font_mono_begin, tesk_font_mono_end}; }

}  // namespace tesk_app::shell::fonts
