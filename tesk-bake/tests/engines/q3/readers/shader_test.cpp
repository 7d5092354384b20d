/*
 * Checks the shader script reader from the bottom up: text to tokens, tokens to directives,
 * directives to definitions and stages, and then the material state derived from them. Most tests
 * walk a table of small scripts and name the failing row through a trace or message. The keyword
 * tests wrap a bare directive in a shader or stage first, so that each row goes through the full
 * parser. The last tests load whole sets from scratch folders and archives, where file order,
 * shadowing and size caps decide which definitions remain.
 */
#include "engines/q3/readers/shader.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/log.h"
#include "readers/pk3/pk3.h"
#include "readers/pk3/scratch.h"
#include "readers/pk3/zip_writer.h"

namespace {

using namespace tesk_bake::q3::shader;
using tesk_test::Scratch;
namespace zip = tesk_test::zip;
using Strings = std::vector<std::string>;

// A line end is a token of its own, since directives stop there. The string copy lets it stand in
// the expected lists.
const std::string NL(LINE_END);

// Copies the views into strings, so the result outlives the text they point into.
Strings strings(std::span<const std::string_view> views) { return Strings(views.begin(), views.end()); }
// The views point into s, so they are valid only as long as s is. A temporary passed here lasts to
// the end of the full statement.
std::vector<std::string_view> views(const Strings& s) { return {s.begin(), s.end()}; }

TEST(ShaderLexer, Tokens) {
  struct Case {
    const char* name;
    std::string text;
    Strings tokens;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"one line", "a b", {"a", "b", NL}},
      {"braces split words", "x{y}z", {"x", "{", "y", "}", "z", NL}},
      {"crlf", "a\r\nb\r", {"a", NL, "b", NL}},
      {"lone cr is white space", "a\rb\n", {"a", "b", NL}},
      {"empty lines keep their ends", "\n\n", {NL, NL}},
      {"line comment", "a // b { c\nd", {"a", NL, "d", NL}},
      {"block comment joins", "a/*x*/b {", {"ab", "{", NL}},
      {"block across lines", "a /* x\n y { */ b\nc", {"a", NL, "b", NL, "c", NL}},
      {"block in a path", "map textures/*.tga\nnext */ after", {"map", "textures", NL, "after", NL}},
      {"never closed", "a /* b\nc\nd", {"a", NL, NL, NL}},
      {"slashes inside quotes", "\"a//b\" c", {"\"a", NL}},
      {"line comment before block", "a //* b\nc */", {"a", NL, "c", "*/", NL}},
      {"unicode space", "a\xc2\xa0" "b\xe3\x80\x80" "c", {"a", "b", "c", NL}},
      {"byte order mark is kept", "\xef\xbb\xbfname {", {"\xef\xbb\xbfname", "{", NL}},
  };
  for (const auto& c : cases) EXPECT_EQ(strings(tokenize(c.text).list), c.tokens) << c.name;
}

TEST(ShaderLexer, DirectivesFloatsAndWaves) {
  Tokens tokens = tokenize("Map Textures/A.tga extra { x\nEnd");
  const auto& t = tokens.list;
  // The tokens are Map, Textures/A.tga, extra, {, x, line end, End, line end. The keyword is
  // lowered while the arguments keep their case. The brace at index 3 stops the directive and is
  // not consumed, so next is 3 and the caller still sees it.
  Directive d = directive(t, 0);
  EXPECT_EQ(d.keyword, "map");
  EXPECT_EQ(strings(d.args), (Strings{"Textures/A.tga", "extra"}));
  EXPECT_EQ(d.next, 3u);
  // Index 6 is End. Its line end at 7 is left for the caller in the same way as the brace.
  d = directive(t, 6);
  EXPECT_EQ(d.keyword, "end");
  EXPECT_TRUE(d.args.empty());
  EXPECT_EQ(d.next, 7u);
  // With no line end or brace to stop at, the directive runs to the end of the list. Only next is
  // read afterwards, because the strings behind the views are gone once this statement ends.
  d = directive(views(Strings{"last", "a"}), 0);
  EXPECT_EQ(d.next, 2u);

  // Parentheses separate numbers and give none themselves, so loose ones add nothing to the list.
  EXPECT_EQ(floats(views(Strings{"(", "1", "0.5", "0", ")"})), (std::vector<float>{1, 0.5f, 0}));
  // "2)(3" splits into 2 and 3, but a comma does not split: "1,2" is one bad number and reads as
  // 0, like "x". A leading plus and infinity are accepted.
  EXPECT_EQ(floats(views(Strings{"(1", "x", "2)(3", "1,2", "+4", "-inf"})),
            (std::vector<float>{1, 0, 2, 3, 0, 4, -std::numeric_limits<float>::infinity()}));

  using W = std::optional<tesk::Wave>;
  struct Case {
    Strings args;
    W wave;
  };
  // The first number of a Wave is its kind: sin 0, triangle 1, square 2, sawtooth 3,
  // inversesawtooth 4, noise 5, and an unknown name falls back to 0. Exactly the four arguments
  // after the name are read, whatever follows. Parentheses glued to numbers are therefore
  // harmless, as in "(1" and "4)", while a loose one uses up an argument and leaves too few
  // numbers. A word that is not a number reads as 0 and does not reject the wave.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"sin", "0", "1", "0"}, std::nullopt},  // needs more than four arguments
      {{"sin", "0", "1", "0", "1"}, tesk::Wave{0, 0, 1, 0, 1}},
      {{"SQUARE", "1", "2", "3", "4", "junk"}, tesk::Wave{2, 1, 2, 3, 4}},
      {{"bogus", "1", "2", "3", "4"}, tesk::Wave{0, 1, 2, 3, 4}},
      {{"noise", "(1", "2", "3", "4)"}, tesk::Wave{5, 1, 2, 3, 4}},
      {{"triangle", "(", "0", "1", "0", "1", ")"}, std::nullopt},  // reads "(", 0, 1, 0: three numbers
      {{"sawtooth", "a", "b", "c", "d"}, tesk::Wave{3, 0, 0, 0, 0}},
      {{"inversesawtooth", "1", "2", "3", "4"}, tesk::Wave{4, 1, 2, 3, 4}},
  };
  // The first row has no arguments, so args[0] may not be touched for its message.
  for (const auto& c : cases) EXPECT_EQ(wave_of(views(c.args)), c.wave) << (c.args.empty() ? "" : c.args[0]);
}

TEST(ShaderParser, Definitions) {
  struct Case {
    const char* name;
    std::string text;
    Strings names;
    std::vector<size_t> stages;
  };
  // A name is the last word before an opening brace, however many line ends lie between, so in
  // "name x { }" the word name is dropped. Names are lowered and keep their quotes. Only a brace
  // directly inside the shader opens a stage; deeper braces open none, which is why "inner braces"
  // has two stages, not three. Text that ends too early still yields the definition and stage
  // begun so far, stray closing braces are passed over, and a word with no brace after it defines
  // nothing.
  const std::vector<Case> cases = {
      {"empty", "", {}, {}},
      {"comments only", "// a\n/* b { } */\n", {}, {}},
      {"joined name", "a/*x*/b {\n}", {"ab"}, {0}},
      {"quotes are kept", "\"Quoted\" { }", {"\"quoted\""}, {0}},
      {"brace two lines later", "Name\n\n{\n}", {"name"}, {0}},
      {"dropped candidate", "name x { }", {"x"}, {0}},
      {"duplicates both kept", "a { } a { { } }", {"a", "a"}, {0, 1}},
      {"stage on one line", "textures/a { { map textures/a.tga } }", {"textures/a"}, {1}},
      {"map outside a stage", "textures/a { map textures/a.tga }", {"textures/a"}, {0}},
      {"inner braces", "s { { { map a } map b } { } }", {"s"}, {2}},
      {"open at the end", "s { surfaceparm sky { map a", {"s"}, {1}},
      {"stray closes", "} } s { }", {"s"}, {0}},
      {"name at the end", "s { } lonely", {"s"}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto defs = parse(c.text);
    Strings names;
    std::vector<size_t> stages;
    // The two lists grow together, so a row's names and stage counts match up by position.
    // Duplicates stay separate here; choosing between them is left to ShaderSet.
    for (const auto& d : defs) names.push_back(d.name), stages.push_back(d.stages.size());
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(stages, c.stages);
  }
  auto inner = parse("s { { { map a } map b } }");
  // The map in the inner braces is set first and then replaced by the later one, so a is gone.
  EXPECT_EQ(inner[0].stages[0].map, "b");  // inner directives apply to the same stage
  auto open = parse("s { surfaceparm sky { map A");
  EXPECT_EQ(open[0].stages[0].map, "a");
  EXPECT_EQ(open[0].surface_parms, (std::set<std::string>{"sky"}));
  // parse knows only the text and leaves file empty. Definitions obtained through ShaderSet::load
  // carry the script's path.
  EXPECT_TRUE(parse("s { }")[0].file.empty());
}

// Wraps shader-level directives in a definition named s. It uses EXPECT and falls back to an empty
// definition because a fatal ASSERT cannot be used in a function that returns a value.
ShaderDef one(const std::string& body) {
  auto defs = parse("s {\n" + body + "\n}");
  EXPECT_EQ(defs.size(), 1u);
  return defs.empty() ? ShaderDef{} : defs[0];
}

TEST(ShaderParser, ShaderKeywords) {
  struct Case {
    const char* body;
    std::function<void(const ShaderDef&)> check;
  };
  // cull is stored as 0 for back, 1 for none or disable and 2 for front, and a bare cull goes back
  // to 0. A numeric sort is cut to a whole number and held within 0 to 255, so 300 gives 255, -4
  // gives 0 and 2.9 gives 2, with nan as 0. Names map to fixed numbers. An unknown name clears an
  // earlier sort instead of leaving it, as "sort 5" followed by "sort abc" shows.
  const std::vector<Case> cases = {
      {"cull back", [](const ShaderDef& d) { EXPECT_EQ(d.cull, 0); }},
      {"cull FRONT", [](const ShaderDef& d) { EXPECT_EQ(d.cull, 2); }},
      {"cull backsided", [](const ShaderDef& d) { EXPECT_EQ(d.cull, 2); }},
      {"cull disable", [](const ShaderDef& d) { EXPECT_EQ(d.cull, 1); }},
      {"cull none\ncull", [](const ShaderDef& d) { EXPECT_EQ(d.cull, 0); }},
      {"sort 300", [](const ShaderDef& d) { EXPECT_EQ(d.sort, 255); }},
      {"sort -4", [](const ShaderDef& d) { EXPECT_EQ(d.sort, 0); }},
      {"sort 2.9", [](const ShaderDef& d) { EXPECT_EQ(d.sort, 2); }},
      {"sort nan", [](const ShaderDef& d) { EXPECT_EQ(d.sort, 0); }},
      {"sort Additive", [](const ShaderDef& d) { EXPECT_EQ(d.sort, 9); }},
      {"sort 5\nsort abc", [](const ShaderDef& d) { EXPECT_EQ(d.sort, std::nullopt); }},
      {"sort nearest", [](const ShaderDef& d) { EXPECT_EQ(d.sort, 16); }},
      {"skyparms - 512 -", [](const ShaderDef& d) {
         // The directive alone marks a sky, even when a dash says there is no box.
         EXPECT_TRUE(d.sky);
         EXPECT_EQ(d.sky_box, std::nullopt);
         EXPECT_EQ(d.cloud_height, 512);
       }},
      {"skyparms Env/Sky", [](const ShaderDef& d) {
         EXPECT_EQ(d.sky_box, "env/sky");
         // 128 is the height used when the argument is missing; the next row shows the same for a
         // word that is not a number.
         EXPECT_EQ(d.cloud_height, 128);
       }},
      {"skyparms env/a full -", [](const ShaderDef& d) { EXPECT_EQ(d.cloud_height, 128); }},
      {"q3map_sun 1 1 1 100 x 220 50", [](const ShaderDef& d) {
         // Here a bad word is skipped, so seven arguments still give the six numbers needed. The
         // next row has only five numbers and gives no sun. In fogparms, by contrast, a bad word
         // keeps its place and reads as 0.
         EXPECT_EQ(d.sun, (std::array<float, 6>{1, 1, 1, 100, 220, 50}));
       }},
      {"q3map_sunExt 1 1 1 100 220", [](const ShaderDef& d) { EXPECT_EQ(d.sun, std::nullopt); }},
      {"fogparms ( 1 x 1 ) 64", [](const ShaderDef& d) { EXPECT_EQ(d.fog_parms, (std::array<float, 4>{1, 0, 1, 64})); }},
      {"fogparms ( 1 1 1 )", [](const ShaderDef& d) { EXPECT_EQ(d.fog_parms, std::nullopt); }},
      {"surfaceparm NoLightmap extra\nsurfaceparm water\nsurfaceparm", [](const ShaderDef& d) {
         // Only the first argument of each line is taken, lowered, and a line without one adds
         // nothing.
         EXPECT_EQ(d.surface_parms, (std::set<std::string>{"nolightmap", "water"}));
       }},
      {"deformVertexes wave 0 sin 0 1 0 1", [](const ShaderDef& d) {
         ASSERT_TRUE(d.deform);
         EXPECT_EQ(d.deform->kind, 0);
         // The spread is one over the first argument: 4 gives 0.25 in the next row. Zero cannot be
         // inverted and gives 100 instead.
         EXPECT_EQ(d.deform->spread, 100);
         // The wave starts after the word wave and the divisor, so its five arguments are sin 0 1
         // 0 1.
         EXPECT_EQ(d.deform->wave, (tesk::Wave{0, 0, 1, 0, 1}));
       }},
      {"deformVertexes wave 4 triangle 0 1 0 1", [](const ShaderDef& d) { EXPECT_EQ(d.deform->spread, 0.25f); }},
      {"deformVertexes foo\ndeformVertexes bulge 3 2 1\ndeformVertexes autosprite", [](const ShaderDef& d) {
         ASSERT_TRUE(d.deform);
         // The unknown foo stores nothing, so the bulge, kind 2, takes the one slot, and the
         // autosprite after it does not replace it.
         EXPECT_EQ(d.deform->kind, 2);
         EXPECT_EQ(d.deform->bulge, (tesk::Vec3{3, 2, 1}));
         EXPECT_EQ(d.deform->wave, std::nullopt);
         // Every deformVertexes line is counted, including the unknown one and the one that found
         // the slot taken.
         EXPECT_EQ(d.deform_count, 3u);
         EXPECT_TRUE(d.has_deform);
         // The flag is kept apart from the stored deform, so autosprite is known even though the
         // bulge holds the slot.
         EXPECT_TRUE(d.autosprite);
       }},
      {"deformVertexes autosprite2", [](const ShaderDef& d) {
         EXPECT_EQ(d.deform->kind, 5);
         EXPECT_TRUE(d.autosprite);
       }},
      {"deformVertexes normal 0.5 2", [](const ShaderDef& d) {
         EXPECT_EQ(d.deform->kind, 1);
         // The two numbers become the third and last fields of a wave of kind 5, the noise kind,
         // with zeros between.
         EXPECT_EQ(d.deform->wave, (tesk::Wave{5, 0, 0.5f, 0, 2}));
       }},
      {"deformVertexes move 0 0 8 sin 0 1 0 0.5", [](const ShaderDef& d) {
         EXPECT_EQ(d.deform->kind, 3);
         EXPECT_EQ(d.deform->vector, (tesk::Vec3{0, 0, 8}));
         // The vector takes the three arguments after move, and the wave takes the five that
         // follow.
         EXPECT_EQ(d.deform->wave, (tesk::Wave{0, 0, 1, 0, 0.5f}));
       }},
      {"deformVertexes move 0 0 sin 0 1 0 0.5", [](const ShaderDef& d) {
         EXPECT_EQ(d.deform, std::nullopt);  // the wave begins at the fifth argument
         // Starting at the fifth argument leaves four, one fewer than wave_of needs. Nothing is
         // stored, but the line still counts.
         EXPECT_EQ(d.deform_count, 1u);
       }},
      {"deformvertexes", [](const ShaderDef& d) {
         // The keyword is enough to set the flag, with no argument to say which deform is meant.
         EXPECT_TRUE(d.has_deform);
         EXPECT_FALSE(d.autosprite);
       }},
      {"qer_editorimage Textures/A.TGA\nq3map_lightimage L.tga\nq3map_surfacelight 300", [](const ShaderDef& d) {
         // Image paths are lowered but keep their extension.
         EXPECT_EQ(d.editor_image, "textures/a.tga");
         EXPECT_EQ(d.light_image, "l.tga");
         EXPECT_EQ(d.surface_light, 300);
       }},
      {"qer_editorimage a\nqer_editorimage\nq3map_surfacelight x", [](const ShaderDef& d) {
         // A directive without its argument clears the value set by an earlier line.
         EXPECT_EQ(d.editor_image, std::nullopt);
         EXPECT_EQ(d.surface_light, 0);
       }},
      {"nomipmap\npolygonOffset", [](const ShaderDef& d) {
         EXPECT_FALSE(d.no_mipmaps);  // not a keyword without the s
         EXPECT_TRUE(d.polygon_offset);
       }},
      {"nopicmip", [](const ShaderDef& d) { EXPECT_TRUE(d.no_mipmaps); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The row is parsed afresh each time, so no state passes from one row to the next.
    c.check(one(c.body));
  }
}

// Adds a stage around the body and parses it through one, so a stage directive is tested inside a
// real definition. As there, a wrong count is reported and an empty Stage returned.
Stage stage(const std::string& body) {
  ShaderDef d = one("{\n" + body + "\n}");
  EXPECT_EQ(d.stages.size(), 1u);
  return d.stages.empty() ? Stage{} : d.stages[0];
}

TEST(ShaderParser, StageKeywords) {
  struct Case {
    const char* body;
    std::function<void(const Stage&)> check;
  };
  using A = std::optional<tesk::AlphaFunc>;
  // Later lines replace earlier ones, and a bare or unknown value resets the field instead of
  // keeping the old one. The blend rows reduce pairs of factors to a few modes: one with one or
  // src_alpha with one is Add, src_alpha with one_minus_src_alpha is Blend, and dst_color first,
  // or zero with src_color, is Filter. A single GL_SRC_ALPHA is already Blend, and a third factor
  // is ignored.
  const std::vector<Case> cases = {
      {"map Textures/A.TGA", [](const Stage& s) { EXPECT_EQ(s.map, "textures/a.tga"); }},
      {"clampMap $LightMap", [](const Stage& s) { EXPECT_EQ(s.map, "$lightmap"); }},
      {"map a\nmap", [](const Stage& s) { EXPECT_EQ(s.map, std::nullopt); }},
      {"animMap 8 A b c d e f g h i j", [](const Stage& s) {
         EXPECT_EQ(s.fps, 8);
         // Ten frames are given and the first eight are kept.
         EXPECT_EQ(s.frames, (Strings{"a", "b", "c", "d", "e", "f", "g", "h"}));
         // The first frame also becomes map, so code that looks only at map still finds an image.
         EXPECT_EQ(s.map, "a");
       }},
      {"map x\nanimMap 2", [](const Stage& s) {
         EXPECT_TRUE(s.frames.empty());
         // animMap without frames clears the earlier map too, since it sets map from a first frame
         // it does not have.
         EXPECT_EQ(s.map, std::nullopt);
       }},
      {"blendFunc GL_DST_COLOR GL_ZERO", [](const Stage& s) { EXPECT_EQ(s.blend, BlendFunc::Filter); }},
      {"blendFunc GL_ONE GL_ZERO", [](const Stage& s) { EXPECT_EQ(s.blend, BlendFunc::None); }},
      {"blendFunc gl_one gl_one gl_zero", [](const Stage& s) { EXPECT_EQ(s.blend, BlendFunc::Add); }},
      {"blendFunc GL_SRC_ALPHA", [](const Stage& s) { EXPECT_EQ(s.blend, BlendFunc::Blend); }},
      {"blendFunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA", [](const Stage& s) { EXPECT_EQ(s.blend, BlendFunc::Blend); }},
      {"blendFunc GL_SRC_ALPHA GL_ONE", [](const Stage& s) { EXPECT_EQ(s.blend, BlendFunc::Add); }},
      {"blendFunc Add", [](const Stage& s) { EXPECT_EQ(s.blend, BlendFunc::Add); }},
      {"blendFunc filter", [](const Stage& s) { EXPECT_EQ(s.blend, BlendFunc::Filter); }},
      {"blendFunc gl_zero gl_src_color", [](const Stage& s) { EXPECT_EQ(s.blend, BlendFunc::Filter); }},
      {"blendFunc gl_dst_color gl_one_minus_dst_alpha", [](const Stage& s) { EXPECT_EQ(s.blend, BlendFunc::Filter); }},
      {"blendFunc add\nblendFunc", [](const Stage& s) { EXPECT_EQ(s.blend, BlendFunc::None); }},
      {"alphaFunc GE128", [](const Stage& s) { EXPECT_EQ(s.alpha_func, A(tesk::AlphaFunc::Ge128)); }},
      {"alphaFunc gt0", [](const Stage& s) { EXPECT_EQ(s.alpha_func, A(tesk::AlphaFunc::Gt0)); }},
      {"alphaFunc LT128", [](const Stage& s) { EXPECT_EQ(s.alpha_func, A(tesk::AlphaFunc::Lt128)); }},
      {"alphaFunc gt0\nalphaFunc lt127", [](const Stage& s) { EXPECT_EQ(s.alpha_func, std::nullopt); }},
      {"depthFunc EQUAL\ndepthWrite", [](const Stage& s) {
         // The two flags are independent: an equal depth test does not switch depth writes off.
         EXPECT_TRUE(s.depth_equal);
         EXPECT_TRUE(s.depth_write);
       }},
      {"depthFunc equal\ndepthFunc", [](const Stage& s) { EXPECT_FALSE(s.depth_equal); }},
      {"rgbGen identityLighting", [](const Stage& s) { EXPECT_TRUE(s.identity); }},
      {"rgbGen identity\nrgbGen vertex", [](const Stage& s) { EXPECT_FALSE(s.identity); }},
      {"rgbGen wave sin 0 1 0 2", [](const Stage& s) { EXPECT_EQ(s.rgb_wave, (tesk::Wave{0, 0, 1, 0, 2})); }},
      {"rgbGen wave sin 0 1 0 2\nrgbGen", [](const Stage& s) { EXPECT_EQ(s.rgb_wave, std::nullopt); }},
      {"alphaGen wave square 0 1 0 2", [](const Stage& s) { EXPECT_EQ(s.alpha_wave, (tesk::Wave{2, 0, 1, 0, 2})); }},
      {"alphaGen wave square 0 1 0 2\nalphaGen vertex", [](const Stage& s) { EXPECT_EQ(s.alpha_wave, std::nullopt); }},
      {"tcGen Environment\ntcGen base", [](const Stage& s) { EXPECT_TRUE(s.env_map); }},
      {"tcMod stretch sin ( 1 0.5 0 1 )", [](const Stage& s) { EXPECT_TRUE(s.tcmods.empty()); }},
      {"tcMod stretch sin 1 0.5 0 1", [](const Stage& s) {
         ASSERT_EQ(s.tcmods.size(), 1u);
         // Stretch is kind 4 and keeps a full wave, so the four plain fields are 0. In the row
         // before, the loose parenthesis takes the place of a number, the wave fails, and the
         // whole modifier is dropped.
         EXPECT_EQ(s.tcmods[0], (tesk::TcMod{4, 0, 0, 0, 0, tesk::Wave{0, 1, 0.5f, 0, 1}}));
       }},
      {"tcMod transform 1 0 0 1 0.5 0.25", [](const Stage& s) {
         ASSERT_EQ(s.tcmods.size(), 1u);
         // Transform has six numbers and TcMod four plain fields, so the last two, 0.5 and 0.25,
         // are carried in the first two numbers of the wave. That wave is storage only; its kind 0
         // does not mean a sine here.
         EXPECT_EQ(s.tcmods[0], (tesk::TcMod{5, 1, 0, 0, 1, tesk::Wave{0, 0.5f, 0.25f, 0, 0}}));
       }},
      {"tcMod turb 0 0.1 0 1", [](const Stage& s) {
         ASSERT_EQ(s.tcmods.size(), 1u);
         // Turb names no wave form, so its four numbers are stored behind kind 0.
         EXPECT_EQ(s.tcmods[0], (tesk::TcMod{3, 0, 0, 0, 0, tesk::Wave{0, 0, 0.1f, 0, 1}}));
       }},
      {"tcMod scroll 0.5 -1\ntcMod scale 2 2\ntcMod rotate 30\ntcMod scroll 1\ntcMod wobble 1 2", [](const Stage& s) {
         // Five lines leave three entries, in script order. "scroll 1" lacks its second number and
         // wobble is unknown, and neither leaves an empty entry behind.
         ASSERT_EQ(s.tcmods.size(), 3u);
         EXPECT_EQ(s.tcmods[0], (tesk::TcMod{0, 0.5f, -1, 0, 0, std::nullopt}));
         EXPECT_EQ(s.tcmods[1], (tesk::TcMod{1, 2, 2, 0, 0, std::nullopt}));
         EXPECT_EQ(s.tcmods[2], (tesk::TcMod{2, 30, 0, 0, 0, std::nullopt}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    c.check(stage(c.body));
  }
}

TEST(ShaderDefinition, DerivedState) {
  using tesk::BlendMode;
  struct Case {
    const char* name;
    std::string text;
    BlendMode blend;
    bool depth_write;
    // The sort that kind() settles on, which is filled in even when the script gives none.
    uint8_t sort;
    // No value means that no stage supplies such an image.
    std::optional<std::string> diffuse, glow;
  };
  // The blend mode comes from the first stage, even one without a map, so a lightmap followed by a
  // filter stage is Opaque. The diffuse image is chosen separately: a map matching the shader's
  // own name goes first, otherwise the first one that is neither a $ image nor an environment
  // stage. The script's own sort wins; failing that, polygon offset gives 4, depth writing 3,
  // additive 9 and other blends 5. Multiply with depthWrite therefore sorts at 3. A glow map is a
  // later additive stage whose image differs from the diffuse one.
  const std::vector<Case> cases = {
      {"no stages", "s { }", BlendMode::Opaque, true, 3, std::nullopt, std::nullopt},
      {"lightmap then filter", "s { { map $lightmap } { map t/a.tga\nblendFunc filter } }", BlendMode::Opaque, true, 3,
       "t/a.tga", std::nullopt},
      {"single filter", "s { { map t/a.tga\nblendFunc filter } }", BlendMode::Multiply, false, 5, "t/a.tga", std::nullopt},
      {"filter with depth write", "s { { map t/a.tga\nblendFunc filter\ndepthWrite } }", BlendMode::Multiply, true, 3,
       "t/a.tga", std::nullopt},
      {"single additive", "s { { map t/a.tga\nblendFunc add } }", BlendMode::Additive, false, 9, "t/a.tga", std::nullopt},
      {"alpha blend", "s { { map t/a.tga\nblendFunc blend } }", BlendMode::Alpha, false, 5, "t/a.tga", std::nullopt},
      {"polygon offset sorts 4", "s { polygonOffset\n{ map t/a.tga\nblendFunc blend } }", BlendMode::Alpha, false, 4,
       "t/a.tga", std::nullopt},
      {"own sort wins", "s { sort 7\n{ map t/a.tga } }", BlendMode::Opaque, true, 7, "t/a.tga", std::nullopt},
      {"glow", "s { { map t/a.tga } { map t/glow.tga\nblendFunc add } }", BlendMode::Opaque, true, 3, "t/a.tga",
       "t/glow.tga"},
      {"glow equal to diffuse", "s { { map t/a.tga } { map t/a.tga\nblendFunc add } }", BlendMode::Opaque, true, 3,
       "t/a.tga", std::nullopt},
      {"own name first", "textures/x/y { { map t/other.tga\nblendFunc filter } { map textures/x/y.tga\nblendFunc blend } }",
       BlendMode::Multiply, false, 5, "textures/x/y.tga", std::nullopt},
      {"environment stage passed over", "s { { map t/env.tga\ntcGen environment } { map t/b.tga } }", BlendMode::Opaque,
       true, 3, "t/b.tga", std::nullopt},
      {"only lightmaps", "s { { map $lightmap } { map $whiteimage } }", BlendMode::Opaque, true, 3, std::nullopt,
       std::nullopt},
      {"stage without a map represents", "s { { rgbGen vertex\nblendFunc add } { map t/a.tga } }", BlendMode::Additive,
       false, 9, "t/a.tga", std::nullopt},
      // OpenArena's jump-pad flame: frames without alpha, added by their generated alpha.
      {"alpha-weighted add",
       "textures/sfx/b_flame-oasago\n{\n\tsurfaceparm nolightmap\n\tcull disable\n\t{\n\t\tanimmap 10 "
       "textures/sfx/b_flame2.tga textures/sfx/b_flame1.tga\n\t\tblendfunc gl_src_alpha gl_one\n\t\talphaGen "
       "wave sawtooth 0 1 0 10 \n\t}\n}\n",
       BlendMode::Additive, false, 9, "textures/sfx/b_flame2.tga", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto defs = parse(c.text);
    ASSERT_EQ(defs.size(), 1u);
    const ShaderDef& d = defs[0];
    EXPECT_EQ(d.blend_mode(), c.blend);
    EXPECT_EQ(d.depth_write(), c.depth_write);
    // kind() gathers the same state in one value, so blend and depth_write are checked again to
    // keep it in step with the separate methods.
    tesk::MaterialKind k = d.kind();
    EXPECT_EQ(k.sort, c.sort);
    EXPECT_EQ(k.blend, c.blend);
    EXPECT_EQ(k.depth_write, c.depth_write);
    // Null when no stage qualifies. Otherwise it points into the definition, which defs keeps
    // alive.
    const Stage* diffuse = d.diffuse_stage();
    EXPECT_EQ(diffuse ? diffuse->map : std::nullopt, c.diffuse);
    EXPECT_EQ(d.glow_map(), c.glow);
  }
}

TEST(ShaderDefinition, KindFlagsAndParms) {
  using A = std::optional<tesk::AlphaFunc>;
  struct Case {
    const char* text;
    std::function<void(const ShaderDef&, const tesk::MaterialKind&)> check;
  };
  // Front culling counts as two-sided, just like no culling. For the alpha test, a $lightmap
  // stage's function is used only if no texture stage has one, while an environment stage counts
  // as a texture stage: its lt128 comes ahead of the gt0 after it. parms() gathers bits from the
  // surface parameters: water with nolightmap gives 6, and the four names in the later row give
  // only three bits, 0x181.
  const std::vector<Case> cases = {
      {"s { cull front }", [](const ShaderDef&, const tesk::MaterialKind& k) { EXPECT_TRUE(k.two_sided); }},
      {"s { cull none }", [](const ShaderDef&, const tesk::MaterialKind& k) { EXPECT_TRUE(k.two_sided); }},
      {"s { cull back }", [](const ShaderDef&, const tesk::MaterialKind& k) { EXPECT_FALSE(k.two_sided); }},
      {"s { surfaceparm sky }", [](const ShaderDef&, const tesk::MaterialKind& k) { EXPECT_TRUE(k.sky); }},
      {"s { skyparms - - - }", [](const ShaderDef&, const tesk::MaterialKind& k) { EXPECT_TRUE(k.sky); }},
      {"s { nomipmaps\npolygonoffset }", [](const ShaderDef&, const tesk::MaterialKind& k) {
         EXPECT_TRUE(k.no_mips);
         EXPECT_TRUE(k.polygon_offset);
         EXPECT_FALSE(k.sky);
       }},
      {"s { { map t/a.tga\ntcGen environment } }", [](const ShaderDef&, const tesk::MaterialKind& k) { EXPECT_TRUE(k.env_map); }},
      {"s { { map $lightmap\nalphaFunc gt0 } { map t/a.tga\nalphaFunc ge128 } }",
       [](const ShaderDef&, const tesk::MaterialKind& k) { EXPECT_EQ(k.alpha_test, A(tesk::AlphaFunc::Ge128)); }},
      {"s { { map $lightmap\nalphaFunc gt0 } { map t/a.tga } }",
       [](const ShaderDef&, const tesk::MaterialKind& k) { EXPECT_EQ(k.alpha_test, A(tesk::AlphaFunc::Gt0)); }},
      {"s { { map t/env.tga\ntcGen environment\nalphaFunc lt128 } { map t/b.tga\nalphaFunc gt0 } }",
       [](const ShaderDef&, const tesk::MaterialKind& k) { EXPECT_EQ(k.alpha_test, A(tesk::AlphaFunc::Lt128)); }},
      {"s { surfaceparm nolightmap\nsurfaceparm water }", [](const ShaderDef& d, const tesk::MaterialKind&) { EXPECT_EQ(d.parms(), 6); }},
      {"s { surfaceparm metalsteps\nsurfaceparm alphashadow\nsurfaceparm dust\nsurfaceparm nodraw }",
       [](const ShaderDef& d, const tesk::MaterialKind&) { EXPECT_EQ(d.parms(), 0x1 | 0x100 | 0x80); }},
      {"s { }", [](const ShaderDef& d, const tesk::MaterialKind& k) {
         EXPECT_EQ(d.parms(), 0);
         // A definition with no directives has to equal a default MaterialKind, so changing a
         // default on either side breaks this check.
         EXPECT_EQ(k, tesk::MaterialKind{});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto defs = parse(c.text);
    ASSERT_EQ(defs.size(), 1u);
    c.check(defs[0], defs[0].kind());
  }
}

// The two archives and the loose file share names on purpose. A path found in both archives is
// read once, from pak1, and after that the scripts are taken in sorted path order, with each later
// definition replacing an earlier one of the same name.
TEST(ShaderSet, LoadsEveryScriptLastDefinitionWins) {
  Scratch s;
  s.put("g/pak0.pk3", zip::build({
                          zip::stored("scripts/base.shader", "textures/a { surfaceparm water }\nshared { sort 1 }"),
                          zip::stored("scripts/a.shader", "textures/base_wall/foo { }"),
                          zip::stored("scripts.shader", "top { }"),
                          zip::stored("shaders/x.shader", "wrongdir { }"),
                          zip::stored("scripts/notes.txt", "txt { }"),
                      }));
  s.put("g/pak1.pk3", zip::build({
                          zip::stored("scripts/base.shader", "textures/a { surfaceparm lava }\nshared { sort 2 }"),
                          zip::stored("scripts/b.shader", "textures/a { sort 3 }\ntwice { sort 1 }\ntwice { sort 2 }"),
                          zip::stored("scripts/sub/x.shader", "sub { }"),
                          zip::stored("scripts/bad.shader", std::string("bad\xff name { }")),
                      }));
  // A loose file with capitals in its path, to show that the folder and extension match in any
  // case and that the key is lowered.
  s.put("g/Scripts/Extra.SHADER", "loose { }");
  tesk_bake::q3::pk3::Vfs v;
  v.add_path(s.path("g"));
  ShaderSet set = ShaderSet::load(v);
  // base.shader is listed once though both archives hold it. scripts.shader, shaders/x.shader and
  // notes.txt are left out by folder or extension, while the subfolder is included.
  EXPECT_EQ(set.files, (Strings{"scripts/a.shader", "scripts/b.shader", "scripts/bad.shader", "scripts/base.shader",
                                "scripts/extra.shader", "scripts/sub/x.shader"}));
  const ShaderDef* a = set.get("textures/a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->file, "scripts/base.shader");  // b < base in byte order, so base comes later
  // Only lava: pak0's base.shader, which says water, is hidden as a whole by pak1's file of the
  // same path.
  EXPECT_EQ(a->surface_parms, (std::set<std::string>{"lava"}));
  EXPECT_EQ(set.get("shared")->sort, 2);
  // Within one script the later definition wins as well.
  EXPECT_EQ(set.get("twice")->sort, 2);
  // Lookup ignores case. The next two checks show that it neither strips an extension nor removes
  // quotes.
  ASSERT_TRUE(set.get("Textures/Base_Wall/Foo"));
  EXPECT_EQ(set.get("textures/base_wall/foo.tga"), nullptr);
  EXPECT_EQ(set.get("\"textures/a\""), nullptr);
  EXPECT_EQ(set.get("top"), nullptr);
  EXPECT_EQ(set.get("wrongdir"), nullptr);
  EXPECT_EQ(set.get("txt"), nullptr);
  EXPECT_TRUE(set.get("sub"));
  EXPECT_TRUE(set.get("loose"));
  EXPECT_EQ(set.get("loose")->file, "scripts/extra.shader");
  EXPECT_TRUE(set.get("name"));  // the invalid byte became U+FFFD inside "bad\ufffd", then "name" opened
  // The seven are textures/base_wall/foo, textures/a, twice, name, shared, loose and sub.
  EXPECT_EQ(set.defs.size(), 7u);
  EXPECT_TRUE(ShaderSet::load(tesk_bake::q3::pk3::Vfs{}).defs.empty());
}

// A script is parsed up to its byte and token caps exactly, and one byte or token past
// either gives nothing; the set skips such a script with a warning naming it and still
// reads the others.
TEST(ShaderSet, ScriptsPastTheCapsAreSkipped) {
  struct Case {
    const char* name;
    std::string text;
    size_t defs;
  };
  // "s { }" costs four tokens, counting its closing line end, and each newline before it costs
  // one, so MAX_SCRIPT_TOKENS - 4 newlines land exactly on the cap. It is five bytes long, hence
  // the - 5 for the byte cap. The last row reaches the token cap with newlines alone and then adds
  // a word joined across a comment, so that joining is covered by the cap too.
  const std::vector<Case> cases = {
      {"tokens at the cap", std::string(MAX_SCRIPT_TOKENS - 4, '\n') + "s { }", 1},
      {"one token past", std::string(MAX_SCRIPT_TOKENS - 3, '\n') + "s { }", 0},
      {"bytes at the cap", "s { }" + std::string(MAX_SCRIPT_BYTES - 5, ' '), 1},
      {"one byte past", "s { }" + std::string(MAX_SCRIPT_BYTES - 4, ' '), 0},
      {"joined words past the cap", std::string(MAX_SCRIPT_TOKENS, '\n') + "a/**/b", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool over = false;
    EXPECT_EQ(parse(c.text, &over).size(), c.defs);
    // The flag tells a refused script from one that simply defines nothing, as both return an
    // empty list.
    EXPECT_EQ(over, c.defs == 0);
  }

  Scratch s;
  // Spaces deflate well, so the stored entry is small and only inflating it passes the byte limit.
  // It is refused while the archive is being read, before parse sees it.
  s.put("g/pak0.pk3", zip::build({zip::deflated("scripts/big.shader", "s { }" + std::string(MAX_SCRIPT_BYTES, ' ')),
                                  zip::stored("scripts/ok.shader", "ok { }")}));
  // This one is well under the byte cap but past the token cap, so it is read in full and then
  // refused by the parser.
  s.put("g/scripts/lines.shader", std::string(MAX_SCRIPT_TOKENS, '\n') + "lines { }");
  tesk_bake::q3::pk3::Vfs v;
  v.add_path(s.path("g"));
  tesk::log::Capture logs;
  ShaderSet set = ShaderSet::load(v);
  // A skipped script is missing from files as well, so files lists only what was really parsed.
  EXPECT_EQ(set.files, (Strings{"scripts/ok.shader"}));
  EXPECT_TRUE(set.get("ok"));
  // One warning for each way of being refused, big before lines as in path order. The first comes
  // from the archive reader and names the archive; the second comes from the script loader.
  EXPECT_EQ(logs.lines(),
            (Strings{"WARN tesk_bake::q3: " + s.path("g/pak0.pk3") +
                         ": inflate scripts/big.shader: the stream inflates past the 4194304 byte limit",
                     "WARN tesk_bake::q3: scripts/lines.shader: past the 4194304 byte or 1048576 token cap of a shader "
                     "script; skipped"}));
}

}  // namespace
