// The IW post-settings texts: vision files, the call finder and its identifier
// boundaries, `setExpFog` and `VisionSetNaked`, each as a table of texts and the whole
// value they must give.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "engines/iw/post/post.h"

namespace {

namespace P = tesk_bake::iw::post;
using tesk::Vec3;

// The table must hold no duplicate key and no capital letter, and an empty text must leave every
// value at its default.
TEST(IwPost, VisionKeyTableIsComplete) {
  std::set<std::string_view> keys;
  for (const P::VisionKey& k : P::VISION_KEYS) {
    // insert gives false for a key already in the set, so a duplicate fails here and is printed by
    // name.
    EXPECT_TRUE(keys.insert(k.key).second) << k.key;
    // ParseVision writes its keys in upper and mixed case and expects them to be found, while the
    // table itself holds them without ASCII capitals.
    for (char c : k.key) EXPECT_FALSE(c >= 'A' && c <= 'Z') << k.key;
  }
  // Counts the distinct keys, so adding or removing a table entry means changing this number too.
  EXPECT_EQ(keys.size(), 27u);
  EXPECT_EQ(P::parse_vision(""), P::VisionValues{});
}

// The whole struct is compared, so a line that also changes a field it should leave alone fails
// its case.
TEST(IwPost, ParseVision) {
  struct Case {
    const char* what;
    std::string text;
    // An empty function means the text must change nothing, as when a comment cuts the number
    // away.
    std::function<void(P::VisionValues&)> want;  // applied to the defaults
  };
  // Two cases traced: in "r_filminvert -0", "r_glow 0.001" and "r_scurveenable 0 1" only the glow
  // flag turns on, since -0 equals 0 and only the first number of a flag counts. In "x 1 1.0f 2 3"
  // the pieces x and 1.0f are no numbers, so 1, 2, 3 move up to fill the triple.
  const Case cases[] = {
      {"comment lines and trailing comments", "// r_filmbrightness 9\nr_filmBrightness 0.5 // 7\n",
       [](auto& v) { v.brightness = 0.5f; }},
      {"a comment cuts the number away", "r_filmbrightness //0.5\n", [](auto&) {}},
      {"carriage return at the line's end", "r_glowRadius0 3\r\nr_filmMidEnd 0.5\r", [](auto& v) {
         v.bloom_radius = 3;
         // This line ends in a bare carriage return with no newline after it, which must not spoil
         // the number.
         v.mid_end = 0.5f;
       }},
      {"a key without numbers changes nothing", "r_filmbrightness\nr_filmdesaturation words here\n", [](auto&) {}},
      {"quoted values, several numbers in one pair", "r_glowBloomCutoff \"0.5\"\nr_filmLightTint \"0.1 0.2\" 0.3\n",
       [](auto& v) {
         v.bloom_cutoff = 0.5f;
         // The first two numbers share one pair of quotes and the third stands bare, yet they form
         // one triple.
         v.light_tint = {0.1f, 0.2f, 0.3f};
       }},
      {"quotes split pieces without white space", "r_filmDarkTint \"0.1\"\"0.2\"\"0.3\"",
       [](auto& v) { v.dark_tint = {0.1f, 0.2f, 0.3f}; }},
      {"upper and mixed case keys", "R_FILMENABLE 1\nR_sCurveEnable 1\nr_GLOW 1\n", [](auto& v) {
         v.film_enable = true;
         v.curve_enable = true;
         v.bloom_enable = true;
       }},
      {"a flag is set by any first number but 0", "r_filminvert -0\nr_glow 0.001\nr_scurveenable 0 1\n",
       [](auto& v) { v.bloom_enable = true; }},
      {"an optional triple is reset by a shorter line", "r_filmmidtint 1 2 3\nr_filmmidtint 4 5\n", [](auto&) {}},
      {"an optional triple takes the first three of more", "r_filmSaturation 1 2 3 4\nr_filmBleach 0.5 0.5 0.5\n",
       [](auto& v) {
         // The fourth number, 4, is dropped.
         v.saturation = Vec3{1, 2, 3};
         v.bleach = Vec3{0.5f, 0.5f, 0.5f};
       }},
      {"a tint keeps its triple against a shorter line", "r_filmLightTint 0.1 0.2 0.3\nr_filmLightTint 0.5 0.5\n",
       [](auto& v) { v.light_tint = {0.1f, 0.2f, 0.3f}; }},
      {"contrast: the first number, the triple only with three",
       "r_filmContrast 1.5 1.2 1.1\nr_filmColorTemp 6500 1 1\n", [](auto& v) {
         v.contrast = 1.5f;
         // The first number, 1.5, goes both to the single contrast and to the triple. The next
         // case shows that a later line with one number replaces the former and puts the triple
         // back to its default.
         v.contrast_rgb = Vec3{1.5f, 1.2f, 1.1f};
         v.color_temp = Vec3{6500, 1, 1};
       }},
      {"contrast alone resets its triple", "r_filmContrast 1.5 1.2 1.1\nr_filmcontrast 0.9\n",
       [](auto& v) { v.contrast = 0.9f; }},
      {"unreadable pieces drop and the numbers move up", "r_filmcolortemp x 1 1.0f 2 3\n",
       [](auto& v) { v.color_temp = Vec3{1, 2, 3}; }},
      {"the number forms: sign, exponent, infinity", "r_scurveToeStrength +2e1\nr_scurveLinearAngle -inf\n",
       [](auto& v) {
         v.curve_toe = 20;
         // Infinity equals itself, so the comparison by == works here as it would not for NaN.
         v.curve_linear_angle = -INFINITY;
       }},
      {"unknown keys and later lines", "r_filmtweakbrightness 5\nr_filmMidStart 0.1\nr_filmMidStart 0.2\n",
       [](auto& v) { v.mid_start = 0.2f; }},
      {"Unicode white space trims and splits", "\u3000r_filmDarkFeather\u00a00.25\u2003\nr_filmLightFeather\t0.75",
       [](auto& v) {
         // The key follows an ideographic space, and a no-break space parts it from its number, so
         // splitting on ASCII white space alone would miss this line.
         v.dark_feather = 0.25f;
         v.light_feather = 0.75f;
       }},
      {"every s-curve key",
       "r_sCurveShoulderStrength 1\nr_sCurveLinearStrength 2\nr_sCurveToeNumerator 3\nr_sCurveToeDenominator 4\n"
       "r_glowBloomDesaturation 5\nr_glowBloomIntensity0 6\n",
       [](auto& v) {
         // Each key gets a different number, so two keys wired to each other's fields would show.
         v.curve_shoulder = 1;
         v.curve_linear = 2;
         v.curve_toe_numerator = 3;
         v.curve_toe_denominator = 4;
         v.bloom_desaturation = 5;
         v.bloom_intensity = 6;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    P::VisionValues want;
    c.want(want);
    // Floats are compared exactly: 0.1 read from the text must give the same float as the literal
    // 0.1f.
    EXPECT_EQ(P::parse_vision(c.text), want);
  }
}

TEST(IwPost, CallArgs) {
  struct Case {
    const char* what;
    std::string text;
    // nullopt means no call was found, while an empty string means a call with nothing between its
    // parentheses.
    std::optional<std::string> want;
  };
  // In "setExpFogx(1); _setExpFog(2); setExpFog(3)" the first name runs on into x and the second
  // follows an underscore, so only the third counts and gives "3". The argument text stops at the
  // first closing parenthesis, so "((1), 2)" gives "(1".
  const Case cases[] = {
      {"plain", "setExpFog(1, 2);", "1, 2"},
      {"case ignored, white space before \"(\", nothing trimmed", "\tSETEXPFOG \t( a )", " a "},
      {"empty arguments", "setexpfog()", ""},
      {"an ASCII letter before", "xsetExpFog(1)", std::nullopt},
      {"a digit before", "9setExpFog(1)", std::nullopt},
      {"an underscore before", "_setExpFog(1)", std::nullopt},
      {"a Latin letter before", "\u00e9setExpFog(1)", std::nullopt},
      {"a CJK letter before", "\u65e5setExpFog(1)", std::nullopt},
      {"an Arabic-Indic digit before", "\u0663setExpFog(1)", std::nullopt},
      {"a letter number before", "\u216bsetExpFog(1)", std::nullopt},
      {"a superscript digit before", "\u00b2setExpFog(1)", std::nullopt},
      {"punctuation before", "\u2014setExpFog(1)", "1"},
      {"a stray byte before is no letter", "\xffsetExpFog(1)", "1"},
      {"no-break space before", "\u00a0setExpFog(1)", "1"},
      {"a longer name", "setExpFogx(1)", std::nullopt},
      {"a word between name and \"(\"", "setExpFog x(1)", std::nullopt},
      {"the search goes on past a non-call", "setExpFogx(1); _setExpFog(2); setExpFog(3)", "3"},
      {"no \"(\" at all", "setExpFog;", std::nullopt},
      {"no \")\" ends the search", "setExpFog(1, 2\nsetExpFog(3, 4", std::nullopt},
      {"no \")\" after a later-qualifying call either", "setExpFog x (1); setExpFog(2", std::nullopt},
      {"parentheses do not nest", "setExpFog((1), 2)", "(1"},
      {"the first \")\" after \"(\"", "setExpFog(a) b)", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string_view> got = P::call_args(c.text, "setExpFog");
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.want);
    if (got) {
      // The result must be a view into the given text and not into a lowered copy, so it stays
      // valid only as long as that text does.
      EXPECT_GE(got->data(), c.text.data()) << "a part of the given text";
      EXPECT_LE(got->data() + got->size(), c.text.data() + c.text.size());
    }
  }
  EXPECT_EQ(P::call_args("VisionSetNaked(\"x\")", "visionsetnaked"), "\"x\"") << "the name's case is ignored too";
}

TEST(IwPost, ParseExpFog) {
  // The maximum opacity comes first in ExpFog but last here, so that cases without one can leave
  // it out.
  auto fog = [](float start, float halfway, std::array<float, 3> color, std::optional<float> max = std::nullopt) {
    return std::optional<P::ExpFog>(P::ExpFog{max, start, halfway, color});
  };
  struct Case {
    const char* what;
    std::string text;
    std::optional<P::ExpFog> want;
  };
  // The sixth number becomes the maximum opacity only when a seventh follows, and is clamped to
  // 0..1, so 2 gives 1 and -2 gives 0. Unreadable arguments drop before positions are assigned:
  // without level.start, 500 becomes the start and 100 the halfway distance.
  const Case cases[] = {
      {"five numbers", "setExpFog( 100, 500, 0.5, 0.6, 0.7 );", fog(100, 500, {0.5f, 0.6f, 0.7f})},
      {"six numbers: the sixth unused", "setExpFog(100, 500, 0.5, 0.6, 0.7, 0.25);", fog(100, 500, {0.5f, 0.6f, 0.7f})},
      {"seven numbers: max opacity", "setExpFog(100, 500, 0.5, 0.6, 0.7, 0.25, 0);",
       fog(100, 500, {0.5f, 0.6f, 0.7f}, 0.25f)},
      {"max opacity clamped high", "setExpFog(1, 2, 3, 4, 5, 2, 0)", fog(1, 2, {3, 4, 5}, 1.0f)},
      {"max opacity clamped low", "setExpFog(1, 2, 3, 4, 5, -2, 0)", fog(1, 2, {3, 4, 5}, 0.0f)},
      {"a variable first argument drops, the rest move up", "setExpFog(level.start, 500, 100, 0.5, 0.6, 0.7);",
       fog(500, 100, {0.5f, 0.6f, 0.7f})},
      {"a negative start is 0", "setExpFog(-50, 500, 0, 0, 0)", fog(0, 500, {0, 0, 0})},
      {"a NaN start is 0", "setExpFog(nan, 500, 0, 0, 0)", fog(0, 500, {0, 0, 0})},
      {"white space of every kind around the pieces", "setExpFog(\t1 ,\u00a02,3 ,4,\n5)", fog(1, 2, {3, 4, 5})},
      {"halfway 0: no fog", "setExpFog(100, 0, 0.5, 0.6, 0.7)", std::nullopt},
      {"halfway below 0: no fog", "setExpFog(100, -1, 0.5, 0.6, 0.7)", std::nullopt},
      {"halfway NaN: no fog", "setExpFog(100, NaN, 0.5, 0.6, 0.7)", std::nullopt},
      {"four numbers: no fog", "setExpFog(100, 500, 0.5, 0.6, x)", std::nullopt},
      {"no call", "VisionSetNaked(\"a\");", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(P::parse_exp_fog(c.text), c.want);
  }
}

// Unlike call_args, a call without a usable name and a text without a call give the same nullopt.
TEST(IwPost, ParseVisionName) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> want;
  };
  // White space is trimmed before the quotes and not again after, so the quoted " x " keeps its
  // inner spaces. An argument with getdvar in any case is refused, even inside quotes.
  const Case cases[] = {
      {"quoted, before the first comma", "VisionSetNaked( \"mp_crash\", 0 );", "mp_crash"},
      {"its case kept", "visionsetnaked(\"Mp_Crash_Night\")", "Mp_Crash_Night"},
      {"unquoted", "VisionSetNaked(mp_x)", "mp_x"},
      {"quotes trimmed after white space", "VisionSetNaked(\" x \")", " x "},
      {"a variable through getdvar", "VisionSetNaked(getDvar(\"mapname\"), 0);", std::nullopt},
      {"GetDvar in any case", "VisionSetNaked(\"GETDVAR\")", std::nullopt},
      {"empty quotes", "VisionSetNaked(\"\", 5)", std::nullopt},
      {"no arguments", "VisionSetNaked()", std::nullopt},
      {"no call", "setExpFog(1, 2, 3, 4, 5)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(P::parse_vision_name(c.text), c.want);
  }
}

}  // namespace
