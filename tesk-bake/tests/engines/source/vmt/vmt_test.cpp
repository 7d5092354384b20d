// Material files to shader and parameters: DirectX blocks, the scroll proxy, patches
// over their includes, the encoded lists, and the three value functions.
#include <gtest/gtest.h>

#include <map>

#include "engines/source/vmt/vmt.h"
#include "images/surfaceprops/surfaceprops.h"
#include "readers/pk3/scratch.h"

namespace {

using namespace tesk_bake::source::vmt;
using tesk_bake::bake::surfaceprops::surface_of_prop;
using tesk_test::message_of;

TEST(Vmt, ShaderBlockAndDxFolding) {
  // The pair before the shader block is skipped, keys are folded to lower case and values keep
  // their spelling and backslashes. "$detail" ends as y, so the hdr, dx90_20b and !dx90 blocks
  // that follow must not be merged, while the plain dx block is. Of two keys that fold to one, the
  // later value stays.
  const MaterialDef m = parse(
      "\"note\" \"text first\"\n"
      "LightmappedGeneric {\n"
      "  $BaseTexture Foo\\Bar\n"
      "  \">=dx90\" { $detail x }\n"
      "  \"<dx90\" { $detail y }\n"
      "  hdr { $detail z }\n"
      "  dx90_20b { $detail w }\n"
      "  \"!dx90\" { $detail v }\n"
      "  dx { $plain 1 }\n"
      "  $Same a $SAME b\n"
      "}\n");
  EXPECT_EQ(m.shader, "lightmappedgeneric");
  const std::map<std::string, std::string> want = {
      {"$basetexture", "Foo\\Bar"}, {"$detail", "y"}, {"$plain", "1"}, {"$same", "b"}};
  EXPECT_EQ(m.params, want);
  EXPECT_EQ(message_of([] { parse("a b c d"); }), "vmt has no shader block");
  EXPECT_EQ(message_of([] { parse("a {"); }), "unterminated block opened on line 1");
}

TEST(Vmt, TextureScroll) {
  // The proxy is stored as one string, "variable rate angle". A missing or unreadable rate becomes
  // 1 and a missing angle 0. An empty variable name is still recorded, hence the leading space in
  // " 1 0", but no variable at all, or a block in its place, records nothing.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"texturescrollvar $BaseTextureTransform texturescrollrate .5", "$basetexturetransform 0.5 0"},
      {"texturescrollvar $BaseTextureTransform texturescrollrate fast", "$basetexturetransform 1 0"},
      {"TextureScrollVar \" $X \" TextureScrollRate \" 2 \" texturescrollangle 90", "$x 2 90"},
      {"texturescrollvar \"\"", " 1 0"},
      {"texturescrollrate 2", "<none>"},
      {"texturescrollvar { }", "<none>"},
  };
  for (const auto& [inner, want] : table) {
    const MaterialDef m = parse("unlitgeneric { Proxies { TextureScroll { " + inner + " } } }");
    auto it = m.params.find(TEXTURE_SCROLL);
    EXPECT_EQ(it == m.params.end() ? "<none>" : it->second, want) << inner;
  }
}

TEST(Vmt, EncodedLists) {
  const std::string enc = encode({{"b", "2"}, {"a", "1"}});
  // Key and value are joined by \x01 and pairs by \x02, sorted by key. The literal is cut after
  // \x01 because a hex escape takes in every hex digit that follows it: "\x011" would be one
  // character.
  EXPECT_EQ(enc, std::string("a\x01" "1\x02" "b\x01" "2"));
  EXPECT_EQ(decode(enc), (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}}));
  EXPECT_TRUE(decode("").empty());
  // The first \x01 of an entry splits it and later ones stay in the value. Empty entries and those
  // without a separator are dropped, but "z" with nothing after its separator keeps an empty
  // value.
  EXPECT_EQ(decode(std::string("\x02k\x01v\x01w\x02nosep\x02z\x01")),
            (std::vector<std::pair<std::string, std::string>>{{"k", "v\x01w"}, {"z", ""}}));
  EXPECT_EQ(encode({}), "");
}

TEST(Vmt, PatchesResolveOverTheirIncludes) {
  std::map<std::string, std::string> files = {
      {"materials/foo.vmt", "LightmappedGeneric { $a 0 $c 3 }"},
      {"materials/self.vmt", "patch { include materials/self.vmt }"},
      {"materials/missing.vmt", "patch { include materials/none.vmt }"},
      {"materials/bad.vmt", "patch { insert { $a 1 } }"},
  };
  // p1 to p5 each include the next and p6 is a real material, so the starting point sets how many
  // includes a patch goes through.
  for (int i = 1; i <= 5; ++i)
    files[fmt::format("materials/p{}.vmt", i)] = fmt::format("patch {{ include materials/p{}.vmt }}", i + 1);
  files["materials/p6.vmt"] = "unlitgeneric { $x 1 }";
  std::vector<std::string> asked;
  const Loader load = [&](std::string_view path) -> std::optional<std::string> {
    // Requests are recorded before the lookup, which lets the test check the path after
    // normalising and that the file was asked for once.
    asked.emplace_back(path);
    auto it = files.find(std::string(path));
    return it == files.end() ? std::nullopt : std::optional(it->second);
  };
  // Each call starts with an empty chain at depth 0; a chain left over from an earlier case could
  // be mistaken for a cycle.
  const auto resolve = [&](const std::string& text) {
    std::vector<std::string> chain;
    return resolve_depth(parse(text), load, 0, chain);
  };
  // `insert` adds what is missing and never overrides, so "$a" stays 0 and "$d" becomes 4.
  // `replace` overrides "$c" with 9 and also adds "$b", which the include lacks.
  const MaterialDef m = resolve("patch { include \"\\\\materials\\\\foo.vmt\" insert { $a 1 $d 4 } replace { $b 2 $c 9 } }");
  EXPECT_EQ(asked, std::vector<std::string>{"materials/foo.vmt"});
  EXPECT_EQ(m.shader, "lightmappedgeneric");
  EXPECT_EQ(m.params, (std::map<std::string, std::string>{{"$a", "0"}, {"$b", "2"}, {"$c", "9"}, {"$d", "4"}}));

  // Starting at p1, the includes p1 to p4 use up the four levels and p5 is refused by name.
  // Starting at p3 below takes p3, p4, p5 and p6, exactly four. The self case is reported as a
  // cycle on the second visit, well before the depth limit.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"patch { include materials/self.vmt }", "patch include cycle through `materials/self.vmt`"},
      {"patch { include materials/p1.vmt }", "patch include `materials/p5.vmt` nests deeper than 4 levels"},
      {"patch { include materials/missing.vmt }", "patch include `materials/none.vmt` not found"},
      {"patch { include materials/bad.vmt }", "patch material has no include"},
      {"patch { include { x y } }", "patch material has no include"},
  };
  for (const auto& [text, want] : errors) EXPECT_EQ(message_of([&, &text = text] { resolve(text); }), want) << text;
  // Four patches in a row still resolve.
  EXPECT_EQ(resolve("patch { include materials/p3.vmt }").shader, "unlitgeneric");
  const MaterialDef plain = parse("Water { $x 1 }");
  std::vector<std::string> chain;
  // A material that is no patch comes back with its parameters unchanged.
  EXPECT_EQ(resolve_depth(plain, load, 0, chain).params, plain.params);
}

TEST(Vmt, ColorValues) {
  // In brackets, values up to 1 are scaled by 255: 0.5 gives 127.5, rounded to 128. One value
  // above 1 makes the whole triple bytes, so in "[2 0.5 0]" the 0.5 rounds to 1. Words are skipped
  // before counting, which is why "[1 x 1 1]" has its three numbers; results are clamped to
  // 0..255.
  const std::vector<std::pair<std::string, std::optional<Rgb8>>> table = {
      {"[1 0.5 0]", Rgb8{255, 128, 0}}, {"{255 128 0}", Rgb8{255, 128, 0}}, {"[2 0.5 0]", Rgb8{2, 1, 0}},
      {"[1 1]", std::nullopt},          {"1 2 3 4", std::nullopt},          {"[1 x 1 1]", Rgb8{255, 255, 255}},
      {"[-1 0 300]", Rgb8{0, 0, 255}},  {"  { 10 20 30 }  ", Rgb8{10, 20, 30}}, {"", std::nullopt},
      {"{0.5 0.5 0.5}", Rgb8{1, 1, 1}},
  };
  for (const auto& [text, want] : table) EXPECT_EQ(color_value(text), want) << text;
}

TEST(Vmt, SurfacesAndTextureNames) {
  // A surface is a multiple of 512 plus low bits: metalgrate is 13 * 512 + 2 = 6658. "concrete" is
  // a known surface whose value is 0, which callers must keep apart from the empty result for an
  // unknown or empty name.
  const std::vector<std::pair<std::string, std::optional<uint32_t>>> surfaces = {
      {" Dirt ", 512},  {"metalgrate", 6658}, {"chain", 14 * 512 + 2}, {"Metal", 2}, {"wood_crate", 4},
      {"concrete", 0},  {"", std::nullopt},   {"lava", std::nullopt},  {"ice", 6 * 512},
      {"plastic_milkcrate", 11 * 512}};
  for (const auto& [name, want] : surfaces) EXPECT_EQ(surface_of_prop(name), want) << name;
  // Leading slashes go first, then one "materials/" prefix, then the extension. A slash behind the
  // prefix therefore survives in "/x", and a bare "materials" is kept as a name. Spaces are not
  // trimmed, unlike in surface names.
  const std::vector<std::pair<std::string, std::string>> textures = {
      {"Materials\\Brick\\Wall01.VTF", "brick/wall01"}, {"//materials/x.vtf", "x"}, {"materials/", ""},
      {"materials//x", "/x"}, {".vtf", ""}, {" Brick/x ", " brick/x "}, {"materials", "materials"}};
  for (const auto& [text, want] : textures) EXPECT_EQ(normalise_texture(text), want) << text;
}

}  // namespace
